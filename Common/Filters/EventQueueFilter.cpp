/*
 * Turns the events of each frame into fixed-size records while touch override is on. The records
 * go into a bounded queue guarded by a semaphore. A client drains the queue one Get at a time
 * through PerformEventCommand. HandleTouchOverrideChange switches queueing on and off, and
 * ProcessData feeds TranslateEvent, which keeps drag state and pan, zoom and rotate accumulators
 * across frames.
 */
#include "Common/Filters/EventQueueFilter.h"

#include "Common/Filters/NodeValue.h"
#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Foundation/PacketCommands.h"

#include <cmath>
#include <cstring>

namespace {

using namespace TouchEvents;

// The code written into each record; 0 means the event produces no record.
enum ERecordCode : uint16_t {
    kNoRecord = 0,
    kTapOne = 1,
    kCursorMove = 2,
    kAddFingerLeft = 3,
    kAddFingerRight = 4,
    kTapTwo = 5,
    kDrag = 6,
    kDragEnd = 7,
    kPanTwo = 8,
    kZoomOut = 9,
    kZoomIn = 10,
    kRotateNegative = 11,
    kRotatePositive = 12,
    kSwipeOther = 13,
    kSwipeLeft = 14,
    kTapThree = 15,
    kTapFour = 16,
};

// Maps a tap's finger count of 1 to 4 onto its record code.
uint16_t TapCode(uint32_t fingers_I)
{
    switch (fingers_I) {
    case 1:
        return kTapOne;
    case 2:
        return kTapTwo;
    case 3:
        return kTapThree;
    case 4:
        return kTapFour;
    default:
        // Any other count asserts and yields kNoRecord, so the tap is dropped.
        ORV_ASSERT_MSG("Strange number of fingers in tap structure");
        return kNoRecord;
    }
}

} // namespace

CEventQueueFilter::CEventQueueFilter(COrvObservable* parent_I)
    : CDataFilter(parent_I, Stages::kEventQueue), mQueueLock(COrvSemaphore::New("CEventQueueFilter:queue"))
{
}

CEventQueueFilter::~CEventQueueFilter() = default;

void CEventQueueFilter::Init()
{
    CDataFilter::Init();
    SubscribeTo(DevicePath("TouchOverride"), &CEventQueueFilter::HandleTouchOverrideChange);
}

uint16_t CEventQueueFilter::HandleTouchOverrideChange(COrvGeneric* node_I)
{
    // When the node yields no bool, the queueing state is left unchanged.
    const auto queueing = ExpectedValue<bool>(node_I, "pQueueingEnabled");
    if (!queueing) {
        return 0;
    }
    mQueueing = *queueing;
    if (!mQueueing) {
        // What nobody fetched is gone with the override.
        STSemaphoreLock lock(mQueueLock);
        mQueue.clear();
    }
    return 0;
}

size_t CEventQueueFilter::QueuedRecords() const
{
    STSemaphoreLock lock(mQueueLock);
    return mQueue.size();
}

void CEventQueueFilter::PerformEventCommand(CEventPacket& event_IO)
{
    // Only the touch-event key is handled here; every other key goes to the container.
    if (event_IO.CurrentKey() == nullptr || event_IO.CurrentKey()->Identifier() != EParameterIDTouchEvent) {
        COrvContainer::PerformEventCommand(event_IO);
        return;
    }
    // The queue can only be read, so any other command is refused.
    if (event_IO.Command() != ECommandGet) {
        event_IO.SetStatus(ORVSTATUS_METHOD_NOT_IMPLEMENTED);
        return;
    }
    XtraTouchEventData record;
    {
        STSemaphoreLock lock(mQueueLock);
        // An empty queue answers OBJECT_NOT_FOUND, which tells the client there is nothing more to
        // fetch.
        if (mQueue.empty()) {
            event_IO.SetStatus(ORVSTATUS_OBJECT_NOT_FOUND);
            return;
        }
        // The record is copied and removed under the lock; packing into the reply happens after
        // the lock is released.
        record = mQueue.front();
        mQueue.pop_front();
    }
    event_IO.PackData(sizeof(record), &record);
    event_IO.SetStatus(ORVSTATUS_SUCCESS);
}

bool CEventQueueFilter::RecordFromPacket(const CEventPacket& event_I, XtraTouchEventData& record_O)
{
    // The data must be exactly one record, and the buffer must hold at least that many bytes.
    if (event_I.DataSize() != sizeof(XtraTouchEventData) || event_I.Buffer() == nullptr ||
        event_I.BufferSize() < sizeof(XtraTouchEventData)) {
        return false;
    }
    std::memcpy(&record_O, event_I.Buffer(), sizeof(XtraTouchEventData));
    return true;
}

void CEventQueueFilter::Enqueue(const XtraTouchEventData& record_I)
{
    STSemaphoreLock lock(mQueueLock);
    // At 4096 records, each new record pushes out the oldest, so the queue never grows past the
    // limit.
    if (mQueue.size() >= kMaxQueuedRecords) {
        mQueue.pop_front();
    }
    mQueue.push_back(record_I);
}

bool CEventQueueFilter::ProcessData(TouchData& frame_IO)
{
    // When not queueing, the stage leaves the frame untouched and lets it through.
    if (!mQueueing) {
        return true;
    }
    for (const TouchData::EventPos& pos : frame_IO.allEvents()) {
        XtraTouchEventData record;
        if (TranslateEvent(pos, record)) {
            Enqueue(record);
        }
    }
    // Overridden: nothing of this frame reaches the system.
    return false;
}

void CEventQueueFilter::ResetAccumulators()
{
    mPanX = 0.0;
    mPanY = 0.0;
    mZoom = 0.0;
    mRotate = 0.0;
}

bool CEventQueueFilter::TranslateEvent(TouchData::EventPos event_I, XtraTouchEventData& record_O)
{
    // Each event starts from a fresh record, so any event that sets no code returns false.
    record_O = XtraTouchEventData();
    switch (event_I->first) {
    case tap:
        record_O.code = TapCode(TouchData::Extract<tap>(event_I));
        ResetAccumulators();
        break;
    case cursormove_publish: {
        const SSpaceTime& move = TouchData::Extract<cursormove_publish>(event_I);
        // Moves between dragStart and dragEnd are reported as drag records.
        record_O.code = mDragging ? kDrag : kCursorMove;
        record_O.x = move.movement.x;
        // The record's Y is the negation of the movement's Y.
        record_O.y = -move.movement.y;
        ResetAccumulators();
        break;
    }
    case addFinger:
        record_O.code = TouchData::Extract<addFinger>(event_I) == eAddedFingerLeftClick ? kAddFingerLeft
                                                                                         : kAddFingerRight;
        ResetAccumulators();
        break;
    case dragStart:
        mDragging = true;
        record_O.code = kDrag;
        ResetAccumulators();
        break;
    case dragEnd:
        mDragging = false;
        record_O.code = kDragEnd;
        ResetAccumulators();
        break;
    case pan: {
        const PanData& panData = TouchData::Extract<pan>(event_I);
        // A pan with any count other than two fingers makes no record and discards partial
        // gestures.
        if (panData.fingerCount != 2) {
            ResetAccumulators();
            break;
        }
        mPanX += panData.movement.movement.x;
        mPanY += -panData.movement.movement.y;
        // A two-finger pan builds up across events until either axis reaches 15. For example, x
        // steps of 6, 6 and 6 give no record until the third, at 18. The record then carries what
        // removeBlocks returns for each axis.
        if (std::fabs(mPanX) >= kPanBlock || std::fabs(mPanY) >= kPanBlock) {
            record_O.code = kPanTwo;
            record_O.x = mPanX.removeBlocks(kPanBlock);
            record_O.y = mPanY.removeBlocks(kPanBlock);
        }
        break;
    }
    case zoom:
        // Zoom and rotate keep the other accumulators; only the events that call ResetAccumulators
        // clear them. The sign of the total selects the direction code.
        mZoom += TouchData::Extract<zoom>(event_I);
        if (std::fabs(mZoom) >= kZoomBlock) {
            record_O.code = mZoom.isPositive() ? kZoomIn : kZoomOut;
            mZoom.removeBlocks(kZoomBlock);
        }
        break;
    case rotate:
        mRotate += TouchData::Extract<rotate>(event_I);
        if (std::fabs(mRotate) >= kRotateBlock) {
            record_O.code = mRotate.isPositive() ? kRotatePositive : kRotateNegative;
            mRotate.removeBlocks(kRotateBlock);
        }
        break;
    case swipe: {
        const SwipeData& swipeData = TouchData::Extract<swipe>(event_I);
        // Only two-finger swipes produce a record, either left or "other"; the accumulators reset
        // either way.
        if (swipeData.fingerCount == 2) {
            record_O.code = swipeData.direction == eSwipeLeft ? kSwipeLeft : kSwipeOther;
        }
        ResetAccumulators();
        break;
    }
    default:
        break;
    }
    return record_O.code != kNoRecord;
}
