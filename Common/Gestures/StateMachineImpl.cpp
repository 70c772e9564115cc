/*
 * Implements the machinery shared by the gesture machines. The constructor walks up the parents to
 * the touch device and its manager. Init subscribes to their tolerance and handedness values
 * before a subclass's InnerInit, and the settings methods carry the TraceState flag. ProcessData
 * routes each frame: a let-go frame stands the machine down, and a frame nothing can move passes
 * by. Otherwise it runs PreProcessData, then event turns or whole-frame passes that commit
 * mNextState into mCurrentState, then PostProcessData. The rest are movement queries and timer
 * bookkeeping, with the same-direction answer cached per frame for the whole process.
 */
#include "Common/Gestures/StateMachineImpl.h"

#include "Common/Devices/SettingValue.h"
#include "Common/Devices/TouchDevice.h"
#include "Common/Filters/NodeValue.h"
#include "Common/Foundation/MathUtilities.h"
#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/TouchUtils.h"
#include "Common/Gestures/GestureCoordinator.h"
#include "Common/Settings/SettingsMap.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <variant>

using namespace TouchEvents;

namespace {

// One answer per frame for every machine and device of the process: the
// machines of a chain all ask about the same frame.
struct SDirectionCache {
    // The key of the cached answer: the frame's time stamp and the device it came from.
    double timestamp = 0.0;
    const CTouchDevice* device = nullptr;
    // Starts true, the answer for a frame with no move records.
    bool answer = true;
    // Move records of the frame last answered, read when a later frame has only one.
    size_t records = 0;
};

SDirectionCache gDirectionCache;

constexpr const char* kTraceState = "TraceState";

// A single row; FromSettings judges the flag against index 0.
constexpr SSetting kMachineSettings[] = {
    Setting(kTraceState, EParameterIDNothing, ESettingType::eFlag, ESettingLife::eSaved).SetBy(ESettingSetter::eDriver),
};

} // namespace

std::span<const SSetting> CStateMachineImpl::MachineSettings()
{
    return kMachineSettings;
}

CStateMachineImpl::CStateMachineImpl(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I,
                                     ERunModel model_I)
    : CDataFilter(parent_I, std::move(name_I), id_I), mRunModel(model_I)
{
    int depth = 0;
    for (COrvObservable* node = parent_I; node != nullptr; node = node->GetParent()) {
        if (auto* device = dynamic_cast<CTouchDevice*>(node)) {
            mTouchDevice = device;
            // depth counts steps above the parent, and the machine sits one below its parent: a
            // machine whose parent is the device gets 1, and DeviceValuePath gives this/../name.
            mDepthBelowDevice = depth + 1;
            COrvObservable* list = device->GetParent();
            // The manager is the device's grandparent, past the list holding the device; it is
            // null when the device has no parent.
            mDeviceManager = list != nullptr ? list->GetParent() : nullptr;
            break;
        }
        ++depth;
    }
}

CStateMachineImpl::~CStateMachineImpl()
{
    if (mTouchDevice != nullptr && !mTouchDevice->IsGoingAway()) {
        for (unsigned long id : mStartedTimers) {
            mTouchDevice->CancelTDTimer(TimerData(this, id));
        }
    }
}

std::string CStateMachineImpl::DeviceValuePath(const std::string& name_I) const
{
    // One ../ per step: depth 2 gives this/../../MinGestureDataPoints.
    std::string path = "this/";
    for (int i = 0; i < mDepthBelowDevice; ++i) {
        path += "../";
    }
    return path + name_I;
}

std::string CStateMachineImpl::ManagerValuePath(const std::string& name_I) const
{
    // Two more steps, device to list to manager, as the constructor found it.
    return DeviceValuePath("../../" + name_I);
}

void CStateMachineImpl::Init()
{
    // Base first, then the shared subscriptions, then the subclass's InnerInit, so a subclass's
    // own subscriptions follow these.
    CDataFilter::Init();
    if (mDeviceManager != nullptr) {
        SubscribeTo(ManagerValuePath("ParallelMovementTolerance"),
                    &CStateMachineImpl::ParallelMovementToleranceChanged);
        SubscribeTo(ManagerValuePath("SameSpeedTolerance"), &CStateMachineImpl::SameSpeedToleranceChanged);
    }
    if (mTouchDevice != nullptr) {
        SubscribeTo(DeviceValuePath("LeftHandedMode"), &CStateMachineImpl::TabletHandednessChanged);
    }
    InnerInit();
}

std::shared_ptr<CSettingsMap> CStateMachineImpl::ToSettings(bool verbose_I) const
{
    std::shared_ptr<CSettingsMap> map = CDataFilter::ToSettings(verbose_I);
    // With the trace off, the base's map returns as it is, null included.
    if (!mTraceState) {
        return map;
    }
    if (!map) {
        map = CSettingsMap::New();
    }
    // Reuses a map the base made under the machine's name, so its other keys stay beside the flag.
    std::shared_ptr<CSettingsMap> own = map->ObjectForKey<CSettingsMap>(Name());
    if (!own) {
        own = CSettingsMap::New();
        map->SetKeyAndObject(Name(), own);
    }
    own->SetKeyAndBool(kTraceState, true);
    return map;
}

void CStateMachineImpl::FromSettings(std::shared_ptr<CSettingsMap> map_I)
{
    if (map_I) {
        if (std::shared_ptr<CSettingsMap> own = map_I->ObjectForKey<CSettingsMap>(Name())) {
            // Judged as every flag of the file is: one that does not fit
            // (an element of a type the format does not know too) is said,
            // and the trace stays off.
            using EState = SettingTable::SVerdict::EState;
            const SSetting& row = kMachineSettings[0];
            const SettingTable::SVerdict verdict = SettingTable::Judge(row, *own, row.name);
            // On only for a fitting, true value; any other verdict leaves the trace off.
            mTraceState = verdict.state == EState::eFits && verdict.flag;
            if (verdict.state == EState::eUnfit) {
                COrvVariantBase::ReportOutOfRange(CSettingsPlace::Of(*this) + "/" + row.name, verdict.shown,
                                                  SettingTable::Reason(row, verdict), "false");
            }
        }
    }
    CDataFilter::FromSettings(map_I);
}

bool CStateMachineImpl::ProcessData(TouchData& frame_IO)
{
    // Each frame starts with no change pending; PreProcessData or a row may then set one.
    mNextState = mCurrentState;
    if (!::plat::ShortcutsOn()) {
        // Every turn taken and no frame passed by, until shortcuts are on
        // again and a turn has learnt the rows once more.
        mRowTriggers = nullptr;
    }
    // Checked before PassesBy, so even a resting machine stands down.
    if (frame_IO.LettingGo()) {
        LetGo(frame_IO);
        return true;
    }
    if (PassesBy(frame_IO)) {
        CopyExtents(frame_IO);
        return true;
    }
    // False also skips CopyExtents and PostProcessData.
    if (!PreProcessData(frame_IO)) {
        return true;
    }
    CopyExtents(frame_IO);
    // Whole-frame passes run even on a frame with no events; event turns need at least one event
    // and a frame that NoTurnIn does not bar.
    if (mRunModel == ERunModel::eWholeFramePasses) {
        RunPasses(frame_IO);
    } else if (frame_IO.eventCount() != 0 && !NoTurnIn(frame_IO)) {
        RunEvents(frame_IO);
    }
    PostProcessData(frame_IO);
    return true;
}

void CStateMachineImpl::SetRowCounts(uint64_t state_I, uint64_t counts_I)
{
    // Only states below kCountedStates (4) keep counts; a higher state asserts and is ignored.
    if (state_I >= kCountedStates) {
        ORV_ASSERT_MSG("No finger counts are kept for this state");
        return;
    }
    mRowCounts[state_I] = counts_I;
}

void CStateMachineImpl::CopyExtents(const TouchData& frame_I)
{
    // A frame with zero physical width carries no extents, and the last values stay.
    if (frame_I.PhysicalExtents().x != 0) {
        mLogicalExtents = frame_I.LogicalExtents();
        mCountsPerMM = frame_I.CountsPerMM();
    }
}

void CStateMachineImpl::RunEvents(TouchData& frame_IO)
{
    // What a turn in a state may do, and the event types its rows take
    // where the turn only tries rows (every type otherwise, and until the
    // machine's first turn has run its table and made them known).
    uint64_t turnsState = mCurrentState;
    ETurns turns = ETurns::eAnything;
    EventTypeSet taken = kEveryEvent;
    bool known = false;
    const auto learn = [&](uint64_t state) {
        turnsState = state;
        turns = TurnsIn(state);
        known = mRowTriggers != nullptr && state < kIndexedStates;
        // Narrowed to the state's row triggers only when the turn is restricted and a table has
        // been indexed.
        taken = turns != ETurns::eAnything && known ? mRowTriggers[state] : kEveryEvent;
    };
    learn(mCurrentState);
    // The events the frame holds now, walked in place: events only ever go
    // on at the end, so what the machine appends follows the last of them.
    const EventPos last = std::prev(frame_IO.eventsEnd());
    EventPos event = frame_IO.eventsBegin();
    for (;;) {
        const EventPos next = std::next(event);
        const bool atLast = event == last;
        const uint64_t state = mCurrentState;
        // Relearns when the committed state has moved, or once the first Transit has made the
        // triggers known.
        if (state != turnsState || (!known && mRowTriggers != nullptr)) {
            learn(state);
        }
        // A turn that only tries rows, for an event no row of the state
        // takes, would do nothing.
        if (mNextState != state || (taken & On(event->first)) != 0) {
            EventPos turn = event;
            mRowFired = false;
            StateMachine(frame_IO, turn);
            // Committed after each turn, so the next event sees the new state.
            mCurrentState = mNextState;
            // Under eFrameRowsOnly with rows that take every event, the guards read only the
            // frame. If this turn fired nothing and kept the state, every later event would do the
            // same, so the frame ends here.
            if (!mRowFired && mCurrentState == state && turns == ETurns::eFrameRowsOnly && mRowTriggers != nullptr &&
                state < kIndexedStates && mRowTriggers[state] == kEveryEvent) {
                break;
            }
        }
        if (atLast) {
            break;
        }
        event = next;
    }
}

void CStateMachineImpl::RunPasses(TouchData& frame_IO)
{
    int passes = 0;
    do {
        // Commits the previous pass's result at the top, so Entering and Leaving compare across
        // one pass.
        mCurrentState = mNextState;
        // Passing the end position as the event tells the rows to search the whole frame.
        EventPos wholeFrame = frame_IO.eventsEnd();
        StateMachine(frame_IO, wholeFrame);
        if (++passes == kMaxFramePasses) {
            PassLimitReached(frame_IO);
            ::plat::ReportAssertion("\"Too many times through the machine\"", __FILE__, __LINE__);
            break;
        }
    } while (mNextState != mCurrentState);
    mCurrentState = mNextState;
}

void CStateMachineImpl::ForceState(uint64_t state_I, const char* why_I)
{
    // Traced only for a real change.
    if (mTraceState && mCurrentState != state_I) {
        Trace(mCurrentState, nullptr, state_I, why_I);
    }
    mCurrentState = state_I;
    mNextState = state_I;
}

void CStateMachineImpl::Trace(uint64_t from_I, const TouchData::EventEntry* event_I, uint64_t to_I,
                              const char* why_I) const
{
    // For example, a forced change reads PinchSpreadRecognizerSM2: active --standDown--> idle.
    std::string line = Name() + ": " + StateName(from_I) + " --";
    if (event_I == nullptr) {
        line += why_I != nullptr ? why_I : "?";
    } else {
        const auto& names = NSTouchUtils::EventNames();
        const auto name = names.find(event_I->first);
        line += name != names.end() ? name->second : std::to_string(event_I->first);
        // Tap events show their finger count; timer events show their id when this machine started
        // them, and (other) when not.
        if (const auto* fingers = std::get_if<uint32_t>(&event_I->second); fingers && event_I->first == tap) {
            line += "(" + std::to_string(*fingers) + ")";
        } else if (const auto* timerData = std::get_if<TimerData>(&event_I->second)) {
            line += timerData->owner == this ? "(" + std::to_string(timerData->id) + ")" : "(other)";
        }
    }
    line += "--> ";
    line += StateName(to_I);
    ::plat::Syslog(::plat::LogLevel::Debug, line);
}

void CStateMachineImpl::LetGo(TouchData&)
{
    StandDown();
}

void CStateMachineImpl::StandDown()
{
    // Releases the gesture before going idle, so another machine may take it.
    if (mCoordObj) {
        mCoordObj->ReleaseOwnership(this);
    }
    if (mTouchDevice != nullptr) {
        for (unsigned long id : mStartedTimers) {
            mTouchDevice->CancelTDTimer(TimerData(this, id));
        }
    }
    mFingerMoveTotals.clear();
    mCogMoveTotal = SDoublePoint();
    // State 0, which StateName calls idle.
    ForceState(0, "standDown");
}

const char* CStateMachineImpl::StateName(uint64_t state_I) const
{
    // Any state but 0 reads ?.
    return state_I == 0 ? "idle" : "?";
}

void CStateMachineImpl::SetTDTimer(double seconds_I, unsigned long id_I)
{
    if (mTouchDevice == nullptr) {
        return;
    }
    // Records each id once. Ids stay recorded after a cancel or a firing, so StandDown and the
    // destructor cancel every id the machine ever started.
    if (std::find(mStartedTimers.begin(), mStartedTimers.end(), id_I) == mStartedTimers.end()) {
        mStartedTimers.push_back(id_I);
    }
    mTouchDevice->SetTDTimer(seconds_I, TimerData(this, id_I));
}

void CStateMachineImpl::CancelTDTimer(unsigned long id_I)
{
    if (mTouchDevice != nullptr) {
        mTouchDevice->CancelTDTimer(TimerData(this, id_I));
    }
}

bool CStateMachineImpl::IsOwnTimer(EventPos event_I, unsigned long id_I) const
{
    // Matches both the timer type and the {this, id} pair, so another machine's timer with the
    // same id does not match.
    return event_I->first == timer &&
           TouchData::Extract<timer>(event_I) == TimerData(const_cast<CStateMachineImpl*>(this), id_I);
}

std::vector<MoveData> CStateMachineImpl::GetAllFingerMoveData(TouchData& frame_I, bool raw_I) const
{
    std::vector<MoveData> records;
    const EventType type = raw_I ? rawMove : stdMove;
    for (EventPos event : frame_I.eventsOfType(type)) {
        records.push_back(TouchData::Extract<stdMove>(event));
    }
    return records;
}

double CStateMachineImpl::CalcFingerAngle(const SPoint& a_I, const SPoint& b_I) const
{
    const double dx = static_cast<double>(b_I.x) - a_I.x;
    const double dy = static_cast<double>(b_I.y) - a_I.y;
    const double degrees = MathUtilities::RadianToDegree(std::atan2(dy, dx));
    // atan2 gives -180 to 180 degrees and negatives are shifted up: dx 0, dy -5 gives -90, then
    // 270, so the range is [0, 360).
    return degrees < 0.0 ? degrees + 360.0 : degrees;
}

double CStateMachineImpl::CalcFingerDistanceInMM(const SPoint& a_I, const SPoint& b_I) const
{
    // Each axis uses its own resolution: at 10 counts per mm, (0, 0) to (30, 40) counts is 3 by 4
    // mm, a distance of 5 mm.
    const double dx = a_I.x / mCountsPerMM.x - b_I.x / mCountsPerMM.x;
    const double dy = a_I.y / mCountsPerMM.y - b_I.y / mCountsPerMM.y;
    return std::sqrt(dx * dx + dy * dy);
}

bool CStateMachineImpl::HasAnyFingerMovement(TouchData& frame_I) const
{
    for (EventPos event : frame_I.eventsOfType(stdMove)) {
        if (SquaredLength(TouchData::Extract<stdMove>(event).movement) != 0.0) {
            return true;
        }
    }
    return false;
}

uint32_t CStateMachineImpl::NumberOfFingerMovements(TouchData& frame_I) const
{
    uint32_t moves = 0;
    for (EventPos event : frame_I.eventsOfType(stdMove)) {
        if (SquaredLength(TouchData::Extract<stdMove>(event).movement) != 0.0) {
            ++moves;
        }
    }
    return moves;
}

CStateMachineImpl::SMoveSummary CStateMachineImpl::SummarizeFingerMoves(TouchData& frame_I, bool raw_I)
{
    SMoveSummary summary;
    for (EventPos event : frame_I.eventsOfType(raw_I ? rawMove : stdMove)) {
        const SDoublePoint& movement = TouchData::Extract<stdMove>(event).movement;
        // Keeps only the first two movements but counts every record.
        if (summary.records < summary.first.size()) {
            summary.first[summary.records] = movement;
        }
        ++summary.records;
        if (SquaredLength(movement) != 0.0) {
            ++summary.moved;
        }
    }
    return summary;
}

bool CStateMachineImpl::FingersAreMovingInSameDirection(TouchData& frame_I, bool raw_I)
{
    // The key is the time stamp and device only; raw_I does not enter it.
    if (frame_I.timestamp() == gDirectionCache.timestamp && mTouchDevice == gDirectionCache.device) {
        return gDirectionCache.answer;
    }
    gDirectionCache.timestamp = frame_I.timestamp();
    gDirectionCache.device = mTouchDevice;
    const SMoveSummary moves = SummarizeFingerMoves(frame_I, raw_I);
    bool answer = gDirectionCache.answer;
    // No records answers true. One record keeps the previous answer, unless the previous frame had
    // none, which gives false. When all moved, the first two directions are compared. In a mix,
    // the answer is true only when none moved: three records with one moving give false.
    if (moves.records == 0) {
        answer = true;
    } else if (moves.records == 1) {
        // One record cannot tell a direction: keep the last pair's answer.
        if (gDirectionCache.records == 0) {
            answer = false;
        }
    } else if (moves.moved == moves.records) {
        // Only the first two records are compared, against the parallel-movement tolerance.
        answer = MathUtilities::AngleBetweenVectors(moves.first[0], moves.first[1]) <= mParallelMovementTolerance;
    } else {
        answer = moves.moved == 0;
    }
    gDirectionCache.records = moves.records;
    gDirectionCache.answer = answer;
    return answer;
}

bool CStateMachineImpl::FingersAreMovingAtSameSpeed(TouchData& frame_I, bool raw_I) const
{
    const SMoveSummary moves = SummarizeFingerMoves(frame_I, raw_I);
    if (moves.records == 0) {
        return true;
    }
    if (moves.records == 1) {
        // A lone record counts as the same speed only when it did not move.
        return moves.moved == 0;
    }
    if (moves.moved != moves.records) {
        return moves.moved == 0;
    }
    const double m0 = SquaredLength(moves.first[0]);
    const double m1 = SquaredLength(moves.first[1]);
    // All records moved, so neither square is zero. With a setting of 5 stored as 25, lengths 3
    // and 12 give squares 9 and 144, a ratio of 16, so the speeds count as the same.
    const double ratio = m0 > m1 ? m0 / m1 : m1 / m0;
    return ratio <= mSameSpeedTolerance;
}

bool CStateMachineImpl::HasCenterOfGravityMovement(TouchData& frame_I, bool raw_I) const
{
    return frame_I.hasEvent(raw_I ? cogRawMove : cogStdMove);
}

SDoublePoint CStateMachineImpl::GetCenterOfGravityMoveData(TouchData& frame_I, bool raw_I) const
{
    const EventType type = raw_I ? cogRawMove : cogStdMove;
    for (EventPos event : frame_I.eventsOfType(type)) {
        // Only the first such event is read; none gives (0, 0).
        return TouchData::Extract<cogStdMove>(event);
    }
    return SDoublePoint();
}

uint16_t CStateMachineImpl::ParallelMovementToleranceChanged(COrvGeneric* node_I)
{
    if (auto value = ExpectedValue<double>(node_I, "pNewVal")) {
        // Stored as a magnitude: -20 reads as 20.
        mParallelMovementTolerance = std::fabs(*value);
        ORV_ASSERT_TEXT(mParallelMovementTolerance <= 180.0, "mParallelMovementTolerance <= 180.");
    }
    return 0;
}

uint16_t CStateMachineImpl::SameSpeedToleranceChanged(COrvGeneric* node_I)
{
    if (auto value = ExpectedValue<double>(node_I, "pNewVal")) {
        const double tolerance = std::fabs(*value);
        ORV_ASSERT_TEXT(tolerance >= 1.0, "mSameSpeedTolerance >= 1.");
        // Squared to match the ratio of squared lengths in FingersAreMovingAtSameSpeed: 5 becomes
        // 25.
        mSameSpeedTolerance = tolerance * tolerance;
    }
    return 0;
}

uint16_t CStateMachineImpl::TabletHandednessChanged(COrvGeneric* node_I)
{
    // Reads a uint8_t straight from the node first, falling back to a uint16_t new value.
    if (auto value = PeekValue<uint8_t>(dynamic_cast<COrvObservable*>(node_I))) {
        mHandedness = *value;
    } else if (auto wide = ExpectedValue<uint16_t>(node_I, "pNewVal")) {
        mHandedness = *wide;
    }
    return 0;
}

void CStateMachineImpl::ResetDirectionCache()
{
    // Time stamp 0, no device, answer true, no records.
    gDirectionCache = SDirectionCache();
}
