#include "Common/Devices/TouchFramePath.h"

#include "Common/Devices/TouchDevice.h"
#include "Common/Driver/DataLogQueue.h"
#include "Common/Driver/SystemInfo.h"
#include "Common/Filters/DataFilter.h"
#include "Common/Filters/NodeValue.h"
#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/OrvContainer.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Foundation/TimeStamp.h"
#include "Common/Settings/SettingsMap.h"
#include "Platform/Clock.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <typeinfo>

namespace {

// The rate is an average: before half a second of touching it means little.
constexpr double kRateWarmUpSeconds = 0.5;
// The manager's dead-man time where a device stands outside a manager.
constexpr double kDefaultDeadManSeconds = 10.0;

// The frame's own counters build lists of fingers; these walk it in place,
// which keeps the per-frame path free of allocations.
bool AnyFingerHas(const TouchData& frame_I, uint32_t bits_I)
{
    for (uint32_t i = 0; i < frame_I.numFingers(); ++i) {
        if (frame_I.finger(i).HasState(bits_I)) {
            return true;
        }
    }
    return false;
}

// Down, or hovering: not lifted and not stateless.
bool OnSurface(const Finger& finger_I)
{
    return finger_I.HasState(eDown) || !(finger_I.HasState(eUp) || finger_I.HasNoState());
}

bool AnyFingerOnSurface(const TouchData& frame_I)
{
    for (uint32_t i = 0; i < frame_I.numFingers(); ++i) {
        if (OnSurface(frame_I.finger(i))) {
            return true;
        }
    }
    return false;
}

// One of the path's reused frames, reset for its next use (unless its user
// overwrites it whole). While it is held, a nested use (the path re-entered
// from the chain) gets a frame of its own rather than overwriting one still
// on its way.
class CFrameLease {
public:
    CFrameLease(TouchData& reused_I, bool& busy_I, bool reset_I = true)
    {
        if (busy_I) {
            mOwn.emplace();
            mFrame = &*mOwn;
            return;
        }
        busy_I = true;
        mBusy = &busy_I;
        mFrame = &reused_I;
        if (reset_I) {
            mFrame->reset();
        }
    }
    ~CFrameLease()
    {
        if (mBusy != nullptr) {
            *mBusy = false;
        }
    }
    CFrameLease(const CFrameLease&) = delete;
    CFrameLease& operator=(const CFrameLease&) = delete;

    TouchData& Frame() { return *mFrame; }

private:
    TouchData* mFrame = nullptr;
    bool* mBusy = nullptr;
    std::optional<TouchData> mOwn;
};

std::string ReadableTypeName(const std::type_info& type_I)
{
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type_I.name(), nullptr, nullptr, &status),
                                                std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type_I.name());
}

} // namespace

// ---- "UnfilteredData" ----------------------------------------------------------

CTouchFramePath::CUnfilteredNode::CUnfilteredNode(CTouchFramePath& path_I, COrvObservable* parent_I,
                                                  EEventIdentifier id_I)
    : CFrameNode(TouchData(), parent_I, "UnfilteredData", id_I), mPath(path_I)
{
}

void CTouchFramePath::CUnfilteredNode::PerformEventCommand(CEventPacket& event_IO)
{
    // Another process may not set a frame: only a set from within the
    // driver (on its own thread) stores one.
    if (event_IO.Command() == ECommandSet && !event_IO.IsRemote()) {
        mPath.CopyLastReportOut();
    }
    CFrameNode::PerformEventCommand(event_IO);
}

void CTouchFramePath::CUnfilteredNode::FromSettings(std::shared_ptr<CSettingsMap> map_I)
{
    mPath.CopyLastReportOut();
    CFrameNode::FromSettings(std::move(map_I));
}

void CTouchFramePath::CUnfilteredNode::DefaultFromSettings(std::shared_ptr<CSettingsMap> map_I)
{
    mPath.CopyLastReportOut();
    CFrameNode::DefaultFromSettings(std::move(map_I));
}

void CTouchFramePath::CUnfilteredNode::SetData(std::shared_ptr<CSettingsMap> map_I, const std::string& path_I)
{
    mPath.CopyLastReportOut();
    CFrameNode::SetData(std::move(map_I), path_I);
}

// ---- Making and binding -------------------------------------------------------------

CTouchFramePath::CTouchFramePath(CTouchDevice& device_I)
    : mDevice(device_I),
      mTimerSemaphore(COrvSemaphore::New("CTouchDevice:timer")),
      mDataSemaphore(COrvSemaphore::New("CTouchDevice:data"))
{
    // Room for a long chain.
    constexpr size_t kStages = 32;
    mStages.reserve(kStages);
}

CTouchFramePath::~CTouchFramePath() = default;

void CTouchFramePath::Attach(const SNodes& nodes_I)
{
    mNodes = nodes_I;
    SetFilterList(nodes_I.filterList);
}

void CTouchFramePath::SetFilterList(COrvContainer* list_I)
{
    mNodes.filterList = list_I;
    mStages.clear();
    mStagesRead = ~uint64_t{0};
}

void CTouchFramePath::Reserve(size_t fingers_I)
{
    // A hand's worth at least, whatever the model says; a typical frame's
    // events are as many as a snapshot keeps positions of in place.
    constexpr size_t kMinFingers = 10;
    constexpr size_t kQueuedTimers = 16;
    const size_t fingers = std::max(fingers_I, kMinFingers);
    const size_t events = TouchData::kInlinePositions;
    for (TouchData* frame : {&mReportFrame, &mEventFrame, &mLastReportCopy}) {
        frame->reserve(fingers, CTouchDevice::MAX_NUM_OEM_SIDE_BUTTONS, events);
    }
    // Room for the reports of every model here (64 bytes and less, a few
    // hundred for the composite ones), so that a longer one does not grow it.
    constexpr size_t kReportBytes = 1024;
    mReportBytes.reserve(kReportBytes);
    // The values keep what they hold: only their room grows.
    for (CFrameNode* node : {mNodes.unfiltered, mNodes.filtered}) {
        TouchData room = node->GetVal();
        room.reserve(fingers, CTouchDevice::MAX_NUM_OEM_SIDE_BUTTONS, events);
        node->SetValNoNotify(std::move(room));
    }
    STSemaphoreLock lock(mTimerSemaphore);
    mTimerEvents.reserve(kQueuedTimers);
}

// ---- Report to frames -----------------------------------------------------------------

void CTouchFramePath::CarryReport(std::span<const uint8_t> report_I)
{
    // A report that makes the decoder, the log or a stage throw is dropped,
    // with any pass still to come; the next report is processed as usual.
    // The first time a step throws a kind of exception, the step says so.
    const char* step = "the decoder";
    try {
        CFrameLease lease(mReportFrame, mReportFrameBusy, !mDevice.DecodesWholeFrames());
        TouchData& frame = lease.Frame();
        // Decoded before any stage could re-enter the path, so one buffer
        // serves every report.
        mReportBytes.assign(report_I.begin(), report_I.end());
        if (!mDevice.ConvertToTouchData(mReportBytes, frame)) {
            WatchForSilenceWithoutFrame();
            return;
        }
        bool held = HoldsOldTouch(frame);
        step = "the frame path";
        SetExtents(frame);
        bool sensorPass = true;
        // Bounded by what is cached when the sensor pass is done, so a stage
        // that never removes its simulated finger cannot hold the loop.
        size_t simulatedPasses = 0;
        for (;;) {
            SetTimestamp(frame);
            for (uint32_t i = 0; i < frame.numFingers(); ++i) {
                Finger& finger = frame.finger(i);
                finger.RawData() = static_cast<const FingerData&>(finger);
            }
            step = "the frame log";
            LogFrame(frame);
            step = "the frame path";
            if (held) {
                // The touch from before the opening goes no further; side
                // buttons do.
                held = false;
                frame.removeAllFingers();
                frame.removeAllEvents();
                if (frame.numSidebuttons() == 0) {
                    WatchForSilenceWithoutFrame();
                    return;
                }
            }
            if (mHadFingers) {
                AddPendingEvents(frame);
            }
            mHadFingers = AnyFingerOnSurface(frame);
            if (sensorPass) {
                WatchForSilence(frame);
            }
            if (!RunChain(frame, EFrame::kReport)) {
                return;
            }

            if (sensorPass) {
                sensorPass = false;
                simulatedPasses = mSimulatedFingers.Size();
            }
            if (simulatedPasses == 0) {
                break;
            }
            Finger simulated;
            if (!mSimulatedFingers.GetNextFinger(simulated)) {
                break;
            }
            // Only a pass that follows needs the frame emptied. What clear
            // keeps the hand-over to "FilteredData" left in place.
            frame.clear();
            --simulatedPasses;
            frame.addFinger(simulated);
        }
    } catch (...) {
        ReportDroppedFrame(step, std::current_exception());
    }
}

void CTouchFramePath::SetExtents(TouchData& frame_IO)
{
    // Copied out of the values only after a store, which takes their locks
    // once per change rather than twice per frame.
    const bool logicalStored = mNodes.logicalExtents->CopyIfStored(mResolutionLogical, mLogicalStores);
    const bool physicalStored = mNodes.physicalExtents->CopyIfStored(mResolutionPhysical, mPhysicalStores);
    if (logicalStored || physicalStored) {
        mCountsPerMM = CSystemInfo::GetResolutionInMM(mResolutionPhysical, mResolutionLogical);
    }
    frame_IO.SetLogicalExtents(mResolutionLogical);
    frame_IO.SetPhysicalExtents(mResolutionPhysical);
    frame_IO.SetCountsPerMM(mCountsPerMM);
}

void CTouchFramePath::LogFrame(const TouchData& frame_I) const
{
    CDataLogQueue* log = CDataLogQueue::GetInstance();
    if (!log->GetActive()) {
        return;
    }
    const uint16_t device = mDevice.GetDeviceId();
    for (uint32_t i = 0; i < frame_I.numFingers(); ++i) {
        const Finger& finger = frame_I.finger(i);
        log->AddTouchRecord(device, CDataLogQueue::CRawTouchData{finger.ID(), finger.HasState(eDown),
                                                                 finger.Position().x, finger.Position().y,
                                                                 finger.Size().x, finger.Size().y,
                                                                 finger.Confidence()});
    }
}

void CTouchFramePath::SetTimestamp(TouchData& frame_IO)
{
    frame_IO.setRawDuration(mDevice.GetDurationForCurrentPacket());
    if (frame_IO.timestamp() != 0.0) {
        return;
    }
    // Lifted and hovering fingers may come in bursts: their frames are spaced
    // by the packet duration rather than by arrival.
    if (AnyFingerHas(frame_IO, eUp | eHover)) {
        mLastTimestamp += frame_IO.rawDuration();
    } else {
        mLastTimestamp = CTimeStamp::CurrentTimeInSeconds();
    }
    frame_IO.setTimestamp(mLastTimestamp);
}

uint16_t CTouchFramePath::UpdateRate(const TouchData& frame_I)
{
    if (!AnyFingerHas(frame_I, eDown)) {
        mRateStart = 0.0;
        mRateCount = 0;
        return 0;
    }
    if (mRateStart == 0.0) {
        mRateStart = frame_I.timestamp();
        mRateCount = 1;
        return 0;
    }
    ++mRateCount;
    const double elapsed = frame_I.timestamp() - mRateStart;
    if (elapsed <= kRateWarmUpSeconds) {
        return 0;
    }
    const double rate = mRateCount / elapsed;
    return rate >= 65535.0 ? uint16_t{65535} : static_cast<uint16_t>(rate);
}

// ---- The chain -------------------------------------------------------------------------

bool CTouchFramePath::Run(TouchData& frame_IO)
{
    return RunChain(frame_IO, EFrame::kOther);
}

void CTouchFramePath::CopyLastReportOut()
{
    if (mLastReportIn == ELastReportIn::kUnfilteredData) {
        mLastReportIn = ELastReportIn::kOwnCopy;
        mNodes.unfiltered->ReadVal([this](const TouchData& stored) { mLastReportCopy = stored; });
    }
}

TouchData& CTouchFramePath::LastReport()
{
    CopyLastReportOut();
    return mLastReportCopy;
}

bool CTouchFramePath::RunChain(TouchData& frame_IO, EFrame kind_I)
{
    // Subscribers of the unfiltered frame run outside the data lock. The
    // frame values are assigned over, keeping their storage.
    const char* step = "the unfiltered frame's subscribers";
    const CDataFilter* running = nullptr;
    try {
        if (kind_I == EFrame::kReport) {
            mLastReportIn = ELastReportIn::kUnfilteredData;
        } else {
            CopyLastReportOut();
        }
        mNodes.unfiltered->SetVal(frame_IO);
        STSemaphoreHold lock(mDataSemaphore.get());
        if (mNodes.filterList != nullptr) {
            // A stage may change the list: the walk sees that at its next
            // step, as one through the list itself would.
            for (size_t i = 0;; ++i) {
                if (mNodes.filterList->ListChanges() != mStagesRead) {
                    ReadStages();
                }
                if (i >= mStages.size()) {
                    break;
                }
                CDataFilter* stage = mStages[i];
                ORV_ASSERT_TEXT(stage != nullptr, "filter");
                running = stage;
                // A frame that lets go reaches every stage, whatever one says.
                if (stage != nullptr && !stage->ProcessData(frame_IO) && !frame_IO.LettingGo()) {
                    break;
                }
            }
        }
        running = nullptr;
        step = "the filtered frame's subscribers";
        mNodes.rate->SetVal(UpdateRate(frame_IO));
        // A report's frame is done with once filtered (a simulated pass
        // clears it first).
        if (kind_I == EFrame::kReport) {
            mNodes.filtered->ChangeVal([&frame_IO](TouchData& stored) { stored.TakeOver(frame_IO); });
        } else {
            mNodes.filtered->SetVal(frame_IO);
        }
        return true;
    } catch (...) {
        ReportDroppedFrame(running != nullptr ? "stage " + running->Name() : std::string(step),
                           std::current_exception());
        return false;
    }
}

void CTouchFramePath::ReadStages()
{
    const std::vector<COrvObservable*>& children = mNodes.filterList->ChildList();
    mStages.clear();
    for (COrvObservable* child : children) {
        mStages.push_back(child != nullptr ? child->AsStage() : nullptr);
    }
    mStagesRead = mNodes.filterList->ListChanges();
}

void CTouchFramePath::ReportDroppedFrame(const std::string& step_I, std::exception_ptr thrown_I) noexcept
{
    // Saying so must not throw in turn (out of memory, say): the frame path
    // never throws.
    try {
        std::string kind = "an exception of no standard type";
        std::string what;
        try {
            std::rethrow_exception(thrown_I);
        } catch (const std::exception& e) {
            kind = ReadableTypeName(typeid(e));
            what = e.what();
        } catch (...) {
        }
        {
            std::lock_guard<std::mutex> hold(mDroppedFramesLock);
            if (!mDroppedFrameKinds.emplace(step_I, kind).second) {
                return;
            }
        }
        const std::string text = "frame dropped: " + step_I + " threw " + kind + (what.empty() ? "" : ": " + what);
        ORV_ASSERT_TEXT(false, text.c_str());
    } catch (...) {
    }
}

// ---- Events for the next frame ---------------------------------------------------------

void CTouchFramePath::AddPendingEvents(TouchData& frame_IO)
{
    // Most frames find no timer queued, and then take no lock.
    if (mTimerEventsQueued.load(std::memory_order_acquire)) {
        STSemaphoreLock lock(mTimerSemaphore);
        for (const TouchEvents::TimerData& key : mTimerEvents) {
            frame_IO.addEvent<TouchEvents::timer>(key);
        }
        mTimerEvents.clear();
        mTimerEventsQueued.store(false, std::memory_order_relaxed);
    }
    if (mArbitrationPending) {
        frame_IO.addEvent<TouchEvents::arbitrationStarted>();
    }
    mArbitrationPending = false;
}

void CTouchFramePath::StartEventFrame(TouchData& frame_IO)
{
    SetExtents(frame_IO);
    frame_IO.setTimestamp(CTimeStamp::CurrentTimeInSeconds());
}

void CTouchFramePath::DeliverTimer(const TouchEvents::TimerData& key_I)
{
    // Fingers are on the sensor, so frames keep coming: ride on the next.
    if (mHadFingers) {
        STSemaphoreLock lock(mTimerSemaphore);
        mTimerEvents.push_back(key_I);
        mTimerEventsQueued.store(true, std::memory_order_release);
        return;
    }
    CFrameLease lease(mEventFrame, mEventFrameBusy);
    TouchData& frame = lease.Frame();
    StartEventFrame(frame);
    frame.addEvent<TouchEvents::timer>(key_I);
    RunChain(frame, EFrame::kOther);
}

void CTouchFramePath::DeliverArbitration()
{
    if (mHadFingers) {
        mArbitrationPending = true;
        return;
    }
    CFrameLease lease(mEventFrame, mEventFrameBusy);
    TouchData& frame = lease.Frame();
    StartEventFrame(frame);
    frame.addEvent<TouchEvents::arbitrationStarted>();
    RunChain(frame, EFrame::kOther);
}

size_t CTouchFramePath::QueuedTimerEvents() const
{
    STSemaphoreLock lock(mTimerSemaphore);
    return mTimerEvents.size();
}

// ---- Letting go ---------------------------------------------------------------------------

void CTouchFramePath::Opened()
{
    if (mOldTouch != EOldTouch::kNone) {
        mOldTouch = EOldTouch::kToTell;
        mOpenedNanos = plat::MomentNanos();
    }
}

void CTouchFramePath::SwitchedOn()
{
    if (mOldTouch == EOldTouch::kToTell) {
        mOpenedNanos = plat::MomentNanos();
    }
}

bool CTouchFramePath::CanBeOldTouch(const TouchData& frame_I) const
{
    // Judged by when the sensor made the report, however late it is read.
    // A sensor that tells its pace by its reports (a scan time) has told
    // none at the first one after an opening.
    const double said = mDevice.GetDurationForCurrentPacket();
    const double packet = said > 0.0 ? said : kUnsaidPacketSeconds;
    if (plat::MomentNanos() - mOpenedNanos > plat::SecondsToNanos(kOldTouchPackets * packet)) {
        return false;
    }
    return AnyFingerOnSurface(frame_I) && OnOldContactsOnly(frame_I);
}

bool CTouchFramePath::OnOldContactsOnly(const TouchData& frame_I) const
{
    for (uint32_t i = 0; i < frame_I.numFingers(); ++i) {
        const Finger& finger = frame_I.finger(i);
        const uint32_t contact = finger.FirmwareIndex();
        if (OnSurface(finger) && contact < 64 && (mOldContacts & (uint64_t{1} << contact)) == 0) {
            return false;
        }
    }
    return true;
}

bool CTouchFramePath::HoldsOldTouch(const TouchData& frame_I)
{
    switch (mOldTouch) {
    case EOldTouch::kNone:
        return false;
    case EOldTouch::kLetGoWithIt:
        // Reports that go on with no opening (a sensor silent for a while)
        // are read as ever.
        mOldTouch = EOldTouch::kNone;
        return false;
    case EOldTouch::kToTell:
        if (!CanBeOldTouch(frame_I)) {
            mOldTouch = EOldTouch::kNone;
            return false;
        }
        mOldTouch = EOldTouch::kHeld;
        return true;
    case EOldTouch::kHeld:
        if (!AnyFingerOnSurface(frame_I)) {
            mOldTouch = EOldTouch::kNone;
        } else if (!OnOldContactsOnly(frame_I)) {
            // A finger landed on a contact the touch from before lacked: a
            // touch of its own, with what stays of the old one, read whole.
            mOldTouch = EOldTouch::kNone;
            return false;
        }
        return true;
    }
    return false;
}

void CTouchFramePath::LiftAllFingers()
{
    // A touch the chain holds, or one held back from it, may still be on the
    // sensor when it is opened again.
    const bool holding = mOldTouch != EOldTouch::kNone;
    mOldTouch = mHadFingers || holding ? EOldTouch::kLetGoWithIt : EOldTouch::kNone;
    // A touch held back reached no frame here: its contacts stay known.
    if (!holding) {
        mOldContacts = 0;
    }
    TouchData& last = LastReport();
    for (uint32_t i = 0; i < last.numFingers() && mHadFingers; ++i) {
        const Finger& finger = last.finger(i);
        const uint32_t contact = finger.FirmwareIndex();
        if (contact < 64 && OnSurface(finger)) {
            mOldContacts |= uint64_t{1} << contact;
        }
    }
    if (last.numFingers() == 0 || !last.setAllFingersUp()) {
        return;
    }
    CFrameLease lease(mEventFrame, mEventFrameBusy);
    TouchData& frame = lease.Frame();
    frame = last;
    last.clear();
    frame.removeAllSidebuttons();
    // What the last frame carried has been delivered; what waits for the
    // next frame goes with this one, since no sensor frame may follow.
    frame.removeAllEvents();
    if (mHadFingers) {
        AddPendingEvents(frame);
    }
    mHadFingers = false;
    RunChain(frame, EFrame::kOther);
}

void CTouchFramePath::LetGo()
{
    // Nothing the chain waits for may come after this frame.
    if (mSilenceTimer) {
        mSilenceTimer->CancelTimer();
    }
    mLastReportNanos = 0;
    mHeldSidebuttons = 0;
    {
        STSemaphoreLock lock(mTimerSemaphore);
        mTimerEvents.clear();
        mTimerEventsQueued.store(false, std::memory_order_relaxed);
    }
    mArbitrationPending = false;
    CFrameLease lease(mEventFrame, mEventFrameBusy);
    TouchData& frame = lease.Frame();
    StartEventFrame(frame);
    frame.SetLettingGo(true);
    RunChain(frame, EFrame::kOther);
}

// ---- The silence watch ------------------------------------------------------------------------

void CTouchFramePath::WatchForSilence(const TouchData& frame_I)
{
    for (uint32_t i = 0; i < frame_I.numSidebuttons(); ++i) {
        const Sidebutton& button = frame_I.sidebutton(i);
        const uint64_t bit = button.ID() < 64 ? uint64_t{1} << button.ID() : 0;
        mHeldSidebuttons = button.State() != 0 ? mHeldSidebuttons | bit : mHeldSidebuttons & ~bit;
    }
    // Left running when nothing is held (it then finds nothing to do), so
    // that touches in a row restart nothing: steady frames stay free of
    // allocations.
    if (!mHadFingers && mHeldSidebuttons == 0) {
        return;
    }
    // Running already: it looks at the last report's time when it fires.
    const bool running = mLastReportNanos != 0;
    mLastReportNanos = plat::MomentNanos();
    if (running) {
        return;
    }
    if (!mSilenceTimer) {
        mSilenceTimer = CTimer::New(false);
        if (!mSilenceTimer || mSilenceTimer->Init([this] { SilenceTimerFired(); }) != ORVSTATUS_SUCCESS) {
            mSilenceTimer.reset();
            return;
        }
    }
    mSilenceTimer->StartTimer(DeadManSeconds());
}

void CTouchFramePath::WatchForSilenceWithoutFrame()
{
    if (mLastReportNanos == 0 || mHeldSidebuttons == 0) {
        return;
    }
    if ((mDevice.SidebuttonsDownInLastReport() & mHeldSidebuttons) == mHeldSidebuttons) {
        mLastReportNanos = plat::MomentNanos();
    }
}

double CTouchFramePath::DeadManSeconds() const
{
    const double seconds = mDeadManTimeout.load(std::memory_order_relaxed);
    return seconds > 0.0 ? seconds : kDefaultDeadManSeconds;
}

uint16_t CTouchFramePath::HandleDeadManTimeout(COrvGeneric* payload_I)
{
    const auto seconds = PeekValue<double>(dynamic_cast<COrvObservable*>(payload_I));
    mDeadManTimeout.store(seconds ? *seconds : 0.0, std::memory_order_relaxed);
    return 0;
}

void CTouchFramePath::SilenceTimerFired()
{
    if (!mHadFingers && mHeldSidebuttons == 0) {
        mLastReportNanos = 0;
        return;
    }
    // In whole nanoseconds: a remainder measured in seconds can come out
    // short of a nanosecond, and a timer armed for it would fall due at
    // once, again and again, on a clock that stands still until nothing is.
    const int64_t limit = std::max<int64_t>(1, plat::SecondsToNanos(DeadManSeconds()));
    const int64_t quiet = plat::MomentNanos() - mLastReportNanos;
    if (quiet < limit) {
        const int64_t remaining = limit - quiet;
        mSilenceTimer->StartTimer(static_cast<double>(remaining) / static_cast<double>(plat::kNanosPerSecond));
        return;
    }
    mLastReportNanos = 0;
    mDevice.LetGo();
}
