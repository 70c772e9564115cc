/*
 * Exchanges finger identities 0 and 1 over a stretch of frames. The arm value is reached through a
 * subscription. When armed, the first frame with an up event decides: swapping starts only if that
 * up is position 0 alone, and the arm is cleared either way. While swapping, each frame's firmware
 * indices, IDs, up and down masks and stdMove IDs are exchanged until a frame in which every
 * finger is up.
 */
#include "Common/Filters/FingerIDSwappingFilter.h"

#include "Common/Filters/NodeValue.h"

namespace {

using namespace TouchEvents;

// Exchanges 0 and 1 and leaves every other value unchanged.
uint32_t doswap(uint32_t value_I)
{
    if (value_I == 0) {
        return 1;
    }
    if (value_I == 1) {
        return 0;
    }
    return value_I;
}

void doswap(MoveData& move_IO)
{
    move_IO.id = doswap(move_IO.id);
}

// A mask with exactly one of the first two positions set has it moved to
// the other.
template <EventType E>
void swapLists(TouchData& frame_IO)
{
    // At most one event of each mask type is expected per frame.
    ORV_ASSERT_TEXT(frame_IO.eventCount(E) <= 1, "data_IO.eventCount(E) <= 1");
    for (TouchData::EventPos pos : frame_IO.eventsOfType(E)) {
        FingerIdxMask& mask = TouchData::Extract<E>(pos);
        if (mask.Has(0) != mask.Has(1)) {
            // For example, mask 0b01 becomes 0b10; 0b11 and 0b00 stay as they are.
            mask.mask ^= FingerIdxMask::Mask(0) | FingerIdxMask::Mask(1);
        }
    }
}

// The moves leave the frame in order and come back, swapped, at its end.
void swapIDs(TouchData& frame_IO)
{
    const uint32_t moves = frame_IO.eventCount(stdMove);
    for (uint32_t i = 0; i < moves; ++i) {
        MoveData move = frame_IO.popEvent<stdMove>();
        doswap(move);
        frame_IO.addEvent<stdMove>(move);
    }
}

} // namespace

// The arm value is a node directly in the stage's parent list.
CFingerIDSwappingFilter::CFingerIDSwappingFilter(COrvObservable* parent_I, const std::string& armName_I)
    : CDataFilter(parent_I, Stages::kFingerIDSwapping), mArmPath("this/../" + armName_I)
{
}

CFingerIDSwappingFilter::~CFingerIDSwappingFilter() = default;

void CFingerIDSwappingFilter::Init()
{
    CDataFilter::Init();
    SubscribeTo(mArmPath, &CFingerIDSwappingFilter::ArmChanged);
}

uint16_t CFingerIDSwappingFilter::ArmChanged(COrvGeneric* node_I)
{
    if (auto armed = ExpectedValue<bool>(node_I, "armed")) {
        mArmed = *armed;
    }
    return 0;
}

bool CFingerIDSwappingFilter::ProcessData(TouchData& frame_IO)
{
    if (mArmed && frame_IO.hasEvent(up)) {
        // Only the first up after arming is checked; arming is consumed whether or not swapping
        // starts.
        mSwapping = frame_IO.peekEvent<up>().mask == FingerIdxMask::Mask(0);
        mArmed = false;
    }
    if (!mSwapping) {
        return true;
    }
    bool allUp = true;
    for (uint32_t i = 0; i < frame_IO.numFingers(); ++i) {
        Finger& finger = frame_IO.finger(i);
        finger.SetFirmwareIndex(doswap(finger.FirmwareIndex()));
        finger.SetID(doswap(finger.ID()));
        allUp = allUp && finger.IsState(eUp);
    }
    swapLists<up>(frame_IO);
    swapLists<down>(frame_IO);
    swapIDs(frame_IO);
    // Swapping ends only once a processed frame has every finger up.
    if (allUp) {
        mSwapping = false;
    }
    return true;
}
