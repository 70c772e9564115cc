#pragma once

#include "Common/Devices/SettingTable.h"
#include "Common/Filters/DataFilter.h"
#include "Common/Foundation/Geometry.h"
#include "Common/Foundation/TouchData.h"
#include "Common/Foundation/TouchEvents.h"
#include "Common/Gestures/GestureCoordinator.h"
#include "Platform/Shortcuts.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <memory>
#include <span>
#include <string>
#include <vector>

// Movement totals by finger identifier, kept flat with room for a hand, so
// that fingers coming and going allocate nothing on the frame path.
class CMoveTotals {
public:
    CMoveTotals() { mTotals.reserve(kReserved); }
    // The finger's total, made (0, 0) when it has none.
    SDoublePoint& operator[](uint32_t id_I)
    {
        for (auto& entry : mTotals) {
            if (entry.first == id_I) {
                return entry.second;
            }
        }
        return mTotals.emplace_back(id_I, SDoublePoint()).second;
    }
    void clear() { mTotals.clear(); }
    bool empty() const { return mTotals.empty(); }
    size_t size() const { return mTotals.size(); }

private:
    static constexpr size_t kReserved = 16;
    std::vector<std::pair<uint32_t, SDoublePoint>> mTotals;
};
class CTouchDevice;

// Event types as a set, for the trigger column of a transition table.
using EventTypeSet = uint64_t;
constexpr EventTypeSet On(TouchEvents::EventType type_I)
{
    return EventTypeSet{1} << static_cast<unsigned>(type_I);
}
inline constexpr EventTypeSet kUpOrDown = On(TouchEvents::up) | On(TouchEvents::down);

// One row of a machine's transition table: from a state, on an event of the
// trigger set whose guard holds, run the action and go to the next state.
// With onlyIfActionTrue the row fires only when its action returns true.
template <class M>
struct STransition {
    using Guard = bool (M::*)(TouchData&, TouchData::EventPos) const;
    using Action = bool (M::*)(TouchData&, TouchData::EventPos);

    uint64_t from;
    EventTypeSet trigger;
    Guard guard;
    Action action;
    uint64_t to;
    bool onlyIfActionTrue = false;
};

// How a machine takes a frame. Each machine chooses one; none writes a loop
// of its own.
enum class ERunModel {
    // Event by event, in the frame's order: the first row of the state that
    // fires ends the event's turn.
    eFirstRowEndsTurn,
    // Event by event: a row back to its own state leaves the later rows of
    // that state open for the same event; a row to another state ends it.
    eSelfRowsStayOpen,
    // The whole frame at once: a row takes the first event of the frame its
    // trigger and guard accept; rows back to their own state leave the later
    // rows open, the first row to another state ends the pass. Passes repeat
    // while the state changes, at most kMaxFramePasses.
    eWholeFramePasses,
};

// What a machine's turn in a state may do, so that turns that cannot act
// are not taken. A machine says it per state (CStateMachineImpl::TurnsIn);
// saying more than its StateMachine keeps to changes what it does.
enum class ETurns {
    // Anything: every event of the frame takes its turn.
    eAnything,
    // Only try the rows of the state on the turn's event, and do the entry
    // and exit work of a state change: an event of a type no row of the
    // state takes gets no turn, nor does a frame of such events.
    eRowsOnly,
    // As eRowsOnly, and the rows take any event and their guards read the
    // frame, never the event: once a turn has passed with no row firing,
    // the frame's later events would pass the same way and take no turn.
    eFrameRowsOnly,
};

// Base of the gesture state machines: a filter stage that hands each event
// of a frame (a snapshot taken before it runs) to StateMachine and commits
// the next state after each one, or passes over the whole frame, as its run
// model says. Events a machine appends are not in its own snapshot; later
// stages see them.
class CStateMachineImpl : public CDataFilter {
public:
    using EventPos = TouchData::EventPos;

    // Passes over one frame before a whole-frame machine gives up on it.
    static constexpr int kMaxFramePasses = 26;

    CStateMachineImpl(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I,
                      ERunModel model_I = ERunModel::eFirstRowEndsTurn);
    // Cancels the machine's pending timers, unless its device goes with it
    // (the device stops them itself), so that none reaches another machine
    // made later at the same address.
    ~CStateMachineImpl() override;

    void Init() override;
    std::shared_ptr<CSettingsMap> ToSettings(bool verbose_I) const override;
    void FromSettings(std::shared_ptr<CSettingsMap> map_I) override;
    bool ProcessData(TouchData& frame_IO) override;

    // One turn: an event of the frame, or under whole-frame passes one pass,
    // when the event is the frame's end and the rows look for their own.
    virtual void StateMachine(TouchData& frame_IO, EventPos& event_IO) = 0;
    virtual void InnerInit() {}
    // False sits the frame out: no event handled, no state change.
    virtual bool PreProcessData(TouchData&) { return true; }
    virtual void PostProcessData(TouchData&) {}

    // For a pipeline switching the stage off, or a stage skipping frames:
    // releases a gesture the machine owns, cancels its timers and goes idle,
    // appending nothing.
    virtual void StandDown();
    // A frame that lets go (the device goes, pauses or is switched off):
    // the machine ends in the frame what it began and stands down. This
    // base only stands down.
    virtual void LetGo(TouchData& frame_IO);

    // Names for traces and test failures.
    virtual const char* StateName(uint64_t state_I) const;

    // With the trace on, every row that fires, and every state change made
    // outside the rows, says "<machine>: <from> --<event>--> <to>" to the
    // diagnostics at debug level. Off, it costs a test of this flag.
    void SetTraceState(bool on_I) { mTraceState = on_I; }
    // What every machine reads of its own map in the saved preferences
    // beside its nodes: its trace, "TraceState", saved while it is on.
    static std::span<const SSetting> MachineSettings();

    uint64_t CurrentState() const { return mCurrentState; }
    uint64_t NextState() const { return mNextState; }
    CTouchDevice* TouchDevice() const { return mTouchDevice; }
    void SetCoordinator(std::shared_ptr<CGestureCoordinator> coordinator_I) { mCoordObj = std::move(coordinator_I); }
    const std::shared_ptr<CGestureCoordinator>& Coordinator() const { return mCoordObj; }
    // Another machine sharing the coordinator owns the gesture. Asked by
    // every motion recogniser on every frame.
    bool GestureOwnedByAnother() const
    {
        return mCoordObj && !mCoordObj->IsOwnedBy(this) && !mCoordObj->IsOwnedBy(nullptr);
    }
    bool OwnsGesture() const { return mCoordObj && mCoordObj->IsOwnedBy(this); }
    bool GestureFree() const { return mCoordObj && mCoordObj->IsOwnedBy(nullptr); }

    int32_t TabletHandedness() const { return mHandedness; }
    double ParallelMovementTolerance() const { return mParallelMovementTolerance; }
    double SameSpeedTolerance() const { return mSameSpeedTolerance; }
    const SPoint& LogicalExtents() const { return mLogicalExtents; }
    const SDoublePoint& CountsPerMM() const { return mCountsPerMM; }

    // Move records of the frame (rawMove when raw, else stdMove), in order.
    std::vector<TouchEvents::MoveData> GetAllFingerMoveData(TouchData& frame_I, bool raw_I) const;
    double CalcFingerAngle(const SPoint& a_I, const SPoint& b_I) const;
    double CalcFingerDistanceInMM(const SPoint& a_I, const SPoint& b_I) const;
    uint32_t NumberOfFingerMovements(TouchData& frame_I) const;
    bool HasAnyFingerMovement(TouchData& frame_I) const;
    // Answered once per frame time stamp and device for the whole process.
    bool FingersAreMovingInSameDirection(TouchData& frame_I, bool raw_I);
    bool FingersAreMovingAtSameSpeed(TouchData& frame_I, bool raw_I) const;
    bool HasCenterOfGravityMovement(TouchData& frame_I, bool raw_I) const;
    SDoublePoint GetCenterOfGravityMoveData(TouchData& frame_I, bool raw_I) const;
    SPoint FlipPoint(const SPoint& p_I) const { return SPoint(p_I.x, mLogicalExtents.y - p_I.y); }

    uint16_t ParallelMovementToleranceChanged(COrvGeneric* node_I);
    uint16_t SameSpeedToleranceChanged(COrvGeneric* node_I);
    uint16_t TabletHandednessChanged(COrvGeneric* node_I);

    // The process-wide direction answer back to its initial state.
    static void ResetDirectionCache();

protected:
    // A value of the device manager and of the touch device, by path from
    // this machine wherever it stands in the chain.
    std::string ManagerValuePath(const std::string& name_I) const;
    std::string DeviceValuePath(const std::string& name_I) const;

    // The rows of the current state for this turn, as the run model says
    // (under whole-frame passes event_I is ignored: each row takes the first
    // event of the frame it accepts). Nothing fires once a row of this turn
    // has changed the state. The last row that fired, or null.
    template <class M, size_t N>
    const STransition<M>* Transit(const STransition<M> (&rows_I)[N], TouchData& frame_IO, EventPos event_I)
    {
        if (mNextState != mCurrentState) {
            return nullptr;
        }
        // With the shortcuts off every row is tried, and nothing is known
        // of the rows' triggers to skip a turn or a frame by.
        const SRowIndex<M, N>& index = ::plat::ShortcutsOn() ? IndexOf(rows_I) : EveryRow<M, N>();
        mRowTriggers = index.TriggerTable();
        const bool wholeFrame = mRunModel == ERunModel::eWholeFramePasses;
        const EventPos end = frame_IO.eventsEnd();
        // Events of a type no row of the state takes need no row tried.
        EventTypeSet present = 0;
        if (!wholeFrame) {
            present = event_I != end ? On(event_I->first) : 0;
        } else if (frame_IO.eventCount() != 0) {
            present = frame_IO.eventTypes();
        }
        if ((index.Triggers(mCurrentState) & present) == 0) {
            return nullptr;
        }
        M* self = static_cast<M*>(this);
        const STransition<M>* fired = nullptr;
        for (size_t i = index.First(mCurrentState); i < N; i = index.Next(i, mCurrentState)) {
            const STransition<M>& row = rows_I[i];
            if ((row.trigger & present) == 0 || row.from != mCurrentState) {
                continue;
            }
            EventPos at = end;
            if (!wholeFrame) {
                // The trigger took the turn's event's type already.
                at = Guarded(*self, row, frame_IO, event_I) ? event_I : end;
            } else {
                for (EventPos event = frame_IO.eventsBegin(); event != end; ++event) {
                    if (Takes(*self, row, frame_IO, event)) {
                        at = event;
                        break;
                    }
                }
            }
            if (at == end) {
                continue;
            }
            if (row.action != nullptr) {
                const bool done = (self->*row.action)(frame_IO, at);
                // What the action appended may serve the rows after it.
                if (wholeFrame) {
                    present = frame_IO.eventTypes();
                }
                if (row.onlyIfActionTrue && !done) {
                    continue;
                }
            }
            mNextState = row.to;
            if (mTraceState) {
                Trace(row.from, &*at, row.to);
            }
            fired = &row;
            mRowFired = true;
            if (mNextState != mCurrentState || mRunModel == ERunModel::eFirstRowEndsTurn) {
                break;
            }
        }
        return fired;
    }

    // A state change made outside the rows (a reset, a stand-down), traced
    // with why_I in the event's place.
    void ForceState(uint64_t state_I, const char* why_I);
    // Says one transition; event_I null for a forced one, named by why_I.
    void Trace(uint64_t from_I, const TouchData::EventEntry* event_I, uint64_t to_I,
               const char* why_I = nullptr) const;
    // A whole-frame machine went round kMaxFramePasses times in one frame.
    virtual void PassLimitReached(TouchData&) {}
    // What a turn in the state may do; a machine that says more than
    // eAnything runs one table.
    virtual ETurns TurnsIn(uint64_t) const { return ETurns::eAnything; }
    // The states the machine rests in, as bits 1 << state (states below 64):
    // its turns there only run rows, and PreProcessData and PostProcessData
    // do nothing, beyond shutting the machine out of state 0 while another
    // machine owns the gesture. A frame with no event a row of a resting
    // state takes then passes the machine by whole: most frames pass most
    // recognisers. Saying it of a state where either does more changes what
    // the machine does.
    void SetRestStates(uint64_t states_I) { mRestStates = states_I; }
    static constexpr uint64_t kEveryState = ~uint64_t{0};
    static constexpr uint64_t EveryStateBut(uint64_t state_I) { return ~(uint64_t{1} << state_I); }
    static constexpr uint64_t OnlyState(uint64_t state_I) { return uint64_t{1} << state_I; }
    // For a state (below kCountedStates) whose turns only run rows and
    // whose rows read nothing but the frame's confident finger count: the
    // counts, as bits 1 << count, at which one of them may fire. At another
    // count the frame takes no turn, and passes the machine by where it
    // rests.
    void SetRowCounts(uint64_t state_I, uint64_t counts_I);
    static constexpr uint64_t CountBit(uint32_t count_I) { return uint64_t{1} << count_I; }

    // Guards shared by the tables: the frame's confident finger count, and
    // the position mask of an up or down event.
    template <uint32_t N>
    bool CountIs(TouchData& frame_I, EventPos) const { return frame_I.ConfidentAdjustedFingerCount() == N; }
    template <uint32_t N>
    bool CountAbove(TouchData& frame_I, EventPos) const { return frame_I.ConfidentAdjustedFingerCount() > N; }
    template <uint64_t Mask>
    bool MaskIs(TouchData&, EventPos event_I) const { return TouchData::Extract<TouchEvents::up>(event_I).mask == Mask; }
    bool Always(TouchData&, EventPos) const { return true; }

    static double SquaredLength(const SDoublePoint& p_I) { return p_I.x * p_I.x + p_I.y * p_I.y; }

    // The move records of a frame as the direction and speed tests see
    // them: how many, how many moved, and the first two movements.
    struct SMoveSummary {
        size_t records = 0;
        size_t moved = 0;
        std::array<SDoublePoint, 2> first{};
    };
    static SMoveSummary SummarizeFingerMoves(TouchData& frame_I, bool raw_I);

    bool Entering(uint64_t state_I) const { return mCurrentState != state_I && mNextState == state_I; }
    bool Leaving(uint64_t state_I) const { return mCurrentState == state_I && mNextState != state_I; }
    bool Staying(uint64_t state_I) const { return mCurrentState == state_I && mNextState == state_I; }
    // Entering the state starts its timer {this, id}, leaving it cancels it.
    void TimedState(uint64_t state_I, unsigned long id_I, double seconds_I)
    {
        if (Entering(state_I)) {
            SetTDTimer(seconds_I, id_I);
        } else if (Leaving(state_I)) {
            CancelTDTimer(id_I);
        }
    }

    void SetTDTimer(double seconds_I, unsigned long id_I);
    void CancelTDTimer(unsigned long id_I);
    bool IsOwnTimer(EventPos event_I, unsigned long id_I) const;

    uint64_t mCurrentState = 0;
    uint64_t mNextState = 0;
    SPoint mLogicalExtents;
    CMoveTotals mFingerMoveTotals;
    SDoublePoint mCogMoveTotal;
    SDoublePoint mCountsPerMM{10.0, 10.0};
    double mParallelMovementTolerance = 30.0;
    double mSameSpeedTolerance = 25.0;
    int32_t mHandedness = 0;
    bool mTraceState = false;
    CTouchDevice* mTouchDevice = nullptr;
    COrvObservable* mDeviceManager = nullptr;

private:
    // The rows of each state of a table in table order, and the event types
    // they take, so that a turn tries only rows that could fire. Built once
    // per table; states past kIndexedStates, or a second table of the same
    // machine and size, fall back to trying every row.
    static constexpr uint64_t kIndexedStates = 64;
    static constexpr EventTypeSet kEveryEvent = ~EventTypeSet{0};
    template <class M, size_t N>
    class SRowIndex {
    public:
        // Every row, in order, for whatever state.
        SRowIndex() = default;
        explicit SRowIndex(const STransition<M> (&rows_I)[N]) : mTable(rows_I), mComplete(true)
        {
            mFirst.fill(N);
            mNext.fill(N);
            std::array<size_t, kIndexedStates> last{};
            last.fill(N);
            for (size_t i = 0; i < N; ++i) {
                const uint64_t state = rows_I[i].from;
                if (state >= kIndexedStates) {
                    mComplete = false;
                    continue;
                }
                (last[state] == N ? mFirst[state] : mNext[last[state]]) = i;
                last[state] = i;
                mTriggers[state] |= rows_I[i].trigger;
            }
        }
        bool Serves(const STransition<M>* rows_I) const { return rows_I == mTable; }
        size_t First(uint64_t state_I) const { return Indexed(state_I) ? mFirst[state_I] : 0; }
        // After row i of the state; a state changed by an action on the way
        // goes on row by row, as the table is read.
        size_t Next(size_t i_I, uint64_t state_I) const
        {
            // A complete index holds every row's state: the row's being of
            // the state says it is indexed.
            return mComplete && mTable[i_I].from == state_I ? mNext[i_I] : i_I + 1;
        }
        EventTypeSet Triggers(uint64_t state_I) const
        {
            return Indexed(state_I) ? mTriggers[state_I] : kEveryEvent;
        }
        // By state below kIndexedStates; null when not indexed.
        const EventTypeSet* TriggerTable() const { return mComplete ? mTriggers.data() : nullptr; }

    private:
        bool Indexed(uint64_t state_I) const { return mComplete && state_I < kIndexedStates; }

        const STransition<M>* mTable = nullptr;
        bool mComplete = false;
        std::array<size_t, kIndexedStates> mFirst{};
        std::array<size_t, N> mNext{};
        std::array<EventTypeSet, kIndexedStates> mTriggers{};
    };
    template <class M, size_t N>
    static const SRowIndex<M, N>& EveryRow()
    {
        static const SRowIndex<M, N> everyRow;
        return everyRow;
    }
    template <class M, size_t N>
    static const SRowIndex<M, N>& IndexOf(const STransition<M> (&rows_I)[N])
    {
        static const SRowIndex<M, N> index(rows_I);
        return index.Serves(rows_I) ? index : EveryRow<M, N>();
    }

    template <class M>
    static bool Guarded(M& self_I, const STransition<M>& row_I, TouchData& frame_I, EventPos event_I)
    {
        return row_I.guard == nullptr || (self_I.*row_I.guard)(frame_I, event_I);
    }
    template <class M>
    static bool Takes(M& self_I, const STransition<M>& row_I, TouchData& frame_I, EventPos event_I)
    {
        return (row_I.trigger & On(event_I->first)) != 0 && Guarded(self_I, row_I, frame_I, event_I);
    }
    // No event of the frame is of a type the rows of the state take, or no
    // row of it can fire at the frame's finger count, and the machine's
    // turns there only run rows: the frame takes no turn. The rows'
    // triggers are known once the machine's first turn has run its table.
    bool NoTurnIn(TouchData& frame_I) const
    {
        return mNextState == mCurrentState && mRowTriggers != nullptr && mCurrentState < kIndexedStates &&
               ((mRowTriggers[mCurrentState] & frame_I.eventTypes()) == 0 || CountBarsRows(frame_I)) &&
               TurnsIn(mCurrentState) != ETurns::eAnything;
    }
    // No row of the state can fire at the frame's finger count.
    bool CountBarsRows(TouchData& frame_I) const
    {
        const uint64_t state = mCurrentState;
        if (state >= kCountedStates || mRowCounts[state] == kEveryCount) {
            return false;
        }
        const uint32_t count = frame_I.ConfidentAdjustedFingerCount();
        return count < 64 && ((mRowCounts[state] >> count) & 1) == 0;
    }
    // Nothing in the frame can move the machine: it rests in its state, no
    // event is one the state's rows take, and it is not due to be shut out.
    bool PassesBy(TouchData& frame_I) const
    {
        const uint64_t state = mCurrentState;
        if (state >= kIndexedStates || ((mRestStates >> state) & 1) == 0 || mRowTriggers == nullptr ||
            (state == 0 && GestureOwnedByAnother())) {
            return false;
        }
        return (frame_I.eventTypes() & mRowTriggers[state]) == 0 || CountBarsRows(frame_I);
    }
    // The sensor's extents and resolution, from a frame that carries them.
    void CopyExtents(const TouchData& frame_I);
    // Each event the frame held on arrival, in order, one turn each.
    void RunEvents(TouchData& frame_IO);
    // Passes of the whole table over the frame until the state rests.
    void RunPasses(TouchData& frame_IO);

    // The event types each state's rows take, from the table the machine
    // last ran (null before its first turn); and whether a row fired in the
    // turn under way.
    const EventTypeSet* mRowTriggers = nullptr;
    // What SetRestStates and SetRowCounts said.
    uint64_t mRestStates = 0;
    static constexpr uint64_t kCountedStates = 4;
    static constexpr uint64_t kEveryCount = ~uint64_t{0};
    std::array<uint64_t, kCountedStates> mRowCounts{kEveryCount, kEveryCount, kEveryCount, kEveryCount};
    bool mRowFired = false;
    ERunModel mRunModel;
    // Steps from this machine up to its touch device.
    int mDepthBelowDevice = 0;
    std::vector<unsigned long> mStartedTimers;
    std::shared_ptr<CGestureCoordinator> mCoordObj;
};
