#pragma once

#include "Common/Filters/DataFilter.h"
#include "Common/Foundation/OrvSemaphore.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

class CEventPacket;

// Touch override: while the device's "TouchOverride" is true, the frame's
// recognition and pointer events become 18-byte records queued for a client
// that fetches them one at a time, and the frame ends here so that nothing
// reaches the system.
class CEventQueueFilter : public CDataFilter {
public:
    // Records kept for a client that stopped fetching; the oldest go first.
    static constexpr size_t kMaxQueuedRecords = 4096;
    static constexpr double kPanBlock = 15.0;
    static constexpr double kZoomBlock = 15.0;
    static constexpr double kRotateBlock = 10.0;

    explicit CEventQueueFilter(COrvObservable* parent_I);
    ~CEventQueueFilter() override;

    // Get on the touch-event key pops the oldest record into the reply.
    void PerformEventCommand(CEventPacket& event_IO) override;
    void Init() override;
    bool ProcessData(TouchData& frame_IO) override;
    virtual uint16_t HandleTouchOverrideChange(COrvGeneric* node_I);

    // The record for one event; false (code 0) when it makes none.
    bool TranslateEvent(TouchData::EventPos event_I, XtraTouchEventData& record_O);

    // A record a reply carries; false for data of any other size.
    static bool RecordFromPacket(const CEventPacket& event_I, XtraTouchEventData& record_O);

    size_t QueuedRecords() const;
    bool Queueing() const { return mQueueing; }

private:
    void ResetAccumulators();
    void Enqueue(const XtraTouchEventData& record_I);

    bool mDragging = false;
    bool mQueueing = false;
    std::deque<XtraTouchEventData> mQueue;
    SAccumulator mPanX;
    SAccumulator mPanY;
    SAccumulator mZoom;
    SAccumulator mRotate;
    std::shared_ptr<COrvSemaphore> mQueueLock;
};
