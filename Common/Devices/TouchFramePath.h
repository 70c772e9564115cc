#pragma once

// The frame path of a touch device: what carries a report's frame through
// the device's chain of stages. How a frame moves through it:
//
// - Taken: a report is decoded into the report frame; a timer, arbitration,
//   lift-all or let-go frame is built in the event frame. Both are kept and
//   reused, so that steady reports allocate nothing. A run nested in a chain
//   run (a stage that makes the device run another frame) finds its frame
//   busy and takes a new one.
// - Handed over: the frame is stored as "UnfilteredData", runs through the
//   stages of "FilterList" under the data lock, and becomes "FilteredData".
//   A report's frame is traded into "FilteredData" rather than copied, and
//   comes back holding no fingers, side buttons or events of its own; any
//   other frame is copied there.
// - Kept as the last report's frame (LastReport): what the report's run
//   stored as "UnfilteredData" is it, until anything else is to be stored
//   there; only then is it copied out.
// - Dropped: a step that throws drops its frame, and a report's passes
//   still to come; it says so once for each step and kind of exception.
//
// A sensor reports on and on while touched: one that falls silent for the
// dead-man time with fingers down or a side button held is taken to be
// gone, and the device lets go. So a sensor let go with fingers down and
// opened again (a session back, a resume, a plug) whose first report comes
// at once with fingers down is still under the touch it was let go with:
// that touch reaches no stage, its frames held back until every finger has
// lifted (side buttons go on without them); the next touch is read whole.

#include "Common/Foundation/OrvSemaphore.h"
#include "Common/Foundation/OrvVariant.h"
#include "Common/Foundation/OrvVariantRecordTypes.h"
#include "Common/Foundation/Timer.h"
#include "Common/Foundation/TouchData.h"
#include "Common/Foundation/TouchEvents.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

class CDataFilter;
class COrvContainer;
class CTouchDevice;

class CTouchFramePath {
public:
    using CFrameNode = COrvVariant<TouchData, ThreadPolicySemaphore>;
    // "UnfilteredData": a store from outside the path first has the path
    // copy the last report's frame out of it.
    class CUnfilteredNode;

    // The device's values the path reads and writes.
    struct SNodes {
        CFrameNode* unfiltered = nullptr;
        CFrameNode* filtered = nullptr;
        COrvContainer* filterList = nullptr;
        COrvVariant<uint16_t, ThreadPolicyUnsafeAccess>* rate = nullptr;
        COrvVariant<SPoint, ThreadPolicySemaphore>* logicalExtents = nullptr;
        COrvVariant<SPoint, ThreadPolicySemaphore>* physicalExtents = nullptr;
    };

    // The device decodes, names the packet's duration and the log's device,
    // and lets go when its sensor falls silent.
    explicit CTouchFramePath(CTouchDevice& device_I);
    ~CTouchFramePath();
    CTouchFramePath(const CTouchFramePath&) = delete;
    CTouchFramePath& operator=(const CTouchFramePath&) = delete;

    // Binds the values, once the device has made them.
    void Attach(const SNodes& nodes_I);
    // The chain's list, null once it is deleted.
    void SetFilterList(COrvContainer* list_I);
    // Room in the reused frames, the frame values and the timer queue for
    // this many fingers and a typical frame's events, so that the first
    // frames allocate nothing.
    void Reserve(size_t fingers_I);

    // ---- Frames -------------------------------------------------------------
    // Decodes, completes and logs the frame, brings pending timer and
    // arbitration events along and runs the chain; then one pass per
    // simulated finger. Never throws: a report that fails anywhere is dropped.
    void CarryReport(std::span<const uint8_t> report_I);
    // Runs a frame that is no report through the chain; false when a step
    // threw and the frame was dropped.
    bool Run(TouchData& frame_IO);
    // The last report's frame, before the chain.
    TouchData& LastReport();
    // Fingers were down or hovering in the last frame run.
    bool HadFingers() const { return mHadFingers; }
    // Where a stage adds fingers that are run after the sensor's own.
    FingerCache& SimulatedFingers() { return mSimulatedFingers; }
    const FingerCache& SimulatedFingers() const { return mSimulatedFingers; }

    // ---- Events for the next frame ------------------------------------------
    // While fingers are down the event rides on the next frame, else it
    // comes at once in a frame of its own.
    void DeliverTimer(const TouchEvents::TimerData& key_I);
    void DeliverArbitration();
    size_t QueuedTimerEvents() const;

    // ---- Letting go -----------------------------------------------------------
    // While fingers are down: one frame in which every finger lifts and no
    // side button is reported, carrying what was pending for the next frame.
    void LiftAllFingers();
    // Once the lift and the device's timers are done: the silence watch ends,
    // what waited for the next frame is dropped, and one frame that lets go
    // reaches every stage.
    void LetGo();
    // Follows the manager's "DeadManTimeout".
    uint16_t HandleDeadManTimeout(COrvGeneric* payload_I);
    // The sensor is opened (again), or switched off and read on: its first
    // report tells whether the touch it was let go with is still on it.
    void Opened();
    // Switched on again: a sensor that sent nothing while off tells with its
    // first report from now whether the touch is still on it.
    void SwitchedOn();
    // A touch still down at the opening is reported from then on at the
    // sensor's pace: a first report of fingers made (by the sensor's time of
    // it) within this many of its packets of the opening may be the touch
    // from before; one made later is a touch begun after the opening.
    static constexpr double kOldTouchPackets = 2.0;
    static constexpr double kUnsaidPacketSeconds = 0.01;

    // A step of the path threw: a broken invariant, said once for each step
    // and kind of exception, the first one's text with it.
    void ReportDroppedFrame(const std::string& step_I, std::exception_ptr thrown_I) noexcept;

private:
    // A report's frame becomes the last report's frame, and is traded into
    // "FilteredData"; any other frame is copied there.
    enum class EFrame : uint8_t { kReport, kOther };
    bool RunChain(TouchData& frame_IO, EFrame kind_I);
    // Reads the stages of "FilterList" into mStages.
    void ReadStages();
    // Extents and counts per millimetre of the sensor.
    void SetExtents(TouchData& frame_IO);
    // The packet's nominal duration; a time stamp the decoder left at 0 is
    // synthesised (lifted and hovering fingers) or the current time.
    void SetTimestamp(TouchData& frame_IO);
    // Packets per second since the first frame with a finger down; 0 during
    // the first half second and without a finger down.
    uint16_t UpdateRate(const TouchData& frame_I);
    // Every finger of a decoded frame goes to the touch log.
    void LogFrame(const TouchData& frame_I) const;
    // The timer and arbitration events waiting for the next frame, oldest
    // first, on a frame that follows one with fingers.
    void AddPendingEvents(TouchData& frame_IO);
    // A frame of its own for a timer or arbitration event: no fingers, the
    // current time.
    void StartEventFrame(TouchData& frame_IO);
    // Copies the last report's frame out of "UnfilteredData" where it is.
    void CopyLastReportOut();

    // Whether the decoded report's fingers are held back as the touch from
    // before the opening; a report in which nothing touches any more ends
    // that touch, held back too.
    bool HoldsOldTouch(const TouchData& frame_I);
    // Whether the first report's touch after an opening can be the one from
    // before: made soon enough after it, on no contact the old one lacked.
    bool CanBeOldTouch(const TouchData& frame_I) const;
    // Whether every finger on the sensor is on a contact the touch from
    // before had.
    bool OnOldContactsOnly(const TouchData& frame_I) const;

    // After a report: a timer runs while fingers are down or a side button
    // is held, and lets the device go when reports stop.
    void WatchForSilence(const TouchData& frame_I);
    // After a report that made no frame: one that still holds every held
    // side button is no silence.
    void WatchForSilenceWithoutFrame();
    void SilenceTimerFired();
    // The dead-man time the silence timer waits for.
    double DeadManSeconds() const;

    CTouchDevice& mDevice;
    SNodes mNodes;

    // Frames decoded and built into again and again; busy while in use.
    TouchData mReportFrame;
    bool mReportFrameBusy = false;
    TouchData mEventFrame;
    bool mEventFrameBusy = false;
    // The report's bytes for the decoder, kept to keep their room.
    std::vector<uint8_t> mReportBytes;

    // Where the last report's frame is: its run leaves it in
    // "UnfilteredData", and it is copied out into mLastReportCopy before
    // anything else is stored there.
    enum class ELastReportIn : uint8_t { kOwnCopy, kUnfilteredData };
    ELastReportIn mLastReportIn = ELastReportIn::kOwnCopy;
    TouchData mLastReportCopy;

    FingerCache mSimulatedFingers;
    bool mHadFingers = false;
    // The touch from before an opening: a let-go came with it on the sensor;
    // the first report after the opening is to tell; its frames are held.
    enum class EOldTouch : uint8_t { kNone, kLetGoWithIt, kToTell, kHeld };
    EOldTouch mOldTouch = EOldTouch::kNone;
    int64_t mOpenedNanos = 0;
    // The sensor's contacts (firmware indices below 64) the touch from
    // before had: a contact the sensor numbers otherwise is a new one.
    uint64_t mOldContacts = 0;
    double mLastTimestamp = 0.0;
    uint32_t mRateCount = 0;
    double mRateStart = 0.0;

    // Fired timer keys waiting for the next frame, oldest first, under
    // mTimerSemaphore; the flag says whether any wait, read without it.
    std::shared_ptr<COrvSemaphore> mTimerSemaphore;
    std::vector<TouchEvents::TimerData> mTimerEvents;
    std::atomic<bool> mTimerEventsQueued{false};
    bool mArbitrationPending = false;

    // The chain runs under it.
    std::shared_ptr<COrvSemaphore> mDataSemaphore;
    // The stages of "FilterList" as read at its change count mStagesRead, in
    // list order (null for a child that is no stage).
    std::vector<CDataFilter*> mStages;
    uint64_t mStagesRead = ~uint64_t{0};

    // The extents as last copied out of their values, with the store counts
    // they were copied at, and their counts per millimetre: they change only
    // on Connect and restores, and a sensor without a physical size reports
    // it once.
    SPoint mResolutionPhysical;
    SPoint mResolutionLogical;
    uint64_t mPhysicalStores = COrvVariant<SPoint, ThreadPolicySemaphore>::kNeverSeen;
    uint64_t mLogicalStores = COrvVariant<SPoint, ThreadPolicySemaphore>::kNeverSeen;
    SDoublePoint mCountsPerMM;

    // The (step, exception kind) pairs already reported as dropping frames.
    std::mutex mDroppedFramesLock;
    std::set<std::pair<std::string, std::string>> mDroppedFrameKinds;

    // Runs while fingers are on the surface or a side button is held; the
    // last report's time on the platform clock (0: not running). Whole
    // nanoseconds, so that whether the dead-man time has passed is exact.
    std::unique_ptr<CTimer> mSilenceTimer;
    int64_t mLastReportNanos = 0;
    // The manager's "DeadManTimeout", followed (0: none, or outside a
    // manager); set on the thread that sets the value.
    std::atomic<double> mDeadManTimeout{0.0};
    // Side buttons (bit by number) whose press came and release did not.
    uint64_t mHeldSidebuttons = 0;
};

class CTouchFramePath::CUnfilteredNode final : public CTouchFramePath::CFrameNode {
public:
    CUnfilteredNode(CTouchFramePath& path_I, COrvObservable* parent_I, EEventIdentifier id_I);

    void PerformEventCommand(CEventPacket& event_IO) override;
    void FromSettings(std::shared_ptr<CSettingsMap> map_I) override;
    void DefaultFromSettings(std::shared_ptr<CSettingsMap> map_I) override;
    void SetData(std::shared_ptr<CSettingsMap> map_I, const std::string& path_I) override;

private:
    CTouchFramePath& mPath;
};
