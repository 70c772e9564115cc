/*
 * Moves a touch frame through the shared contact life cycle from one report to the next. Age
 * prepares the frame kept from the previous report, dropping lifted contacts and promoting landed
 * ones; NewID and Fill turn each record into a contact; Emit closes the report by counting the
 * frame and copying it out. Forget replaces Age when the sensor's history is lost.
 */
#include "Common/Devices/ContactLifeCycle.h"

#include "Common/Foundation/TouchEvents.h"

namespace ContactLifeCycle {

bool Age(TouchData& frame_IO)
{
    bool allUp = true;
    // Walks from the last index down so removing finger i never shifts one not yet visited.
    for (uint32_t i = frame_IO.numFingers(); i-- > 0;) {
        Finger& finger = frame_IO.finger(i);
        if (finger.IsState(eUp)) {
            frame_IO.removeFinger(i);
            continue;
        }
        allUp = false;
        if (finger.IsState(eDown)) {
            finger.SetState(eDown | eHover);
        }
    }
    return allUp;
}

void Forget(TouchData& frame_IO, uint32_t& countOnSensor_O)
{
    frame_IO.removeAllFingers();
    frame_IO.setFrameCount(0);
    countOnSensor_O = 0;
}

uint32_t NewID(const TouchData& frame_I, uint32_t candidate_I, uint32_t& nextID_IO)
{
    if (candidate_I < nextID_IO && frame_I.GetFingerByID(candidate_I) == nullptr) {
        return candidate_I;
    }
    // With nextID 5, a free candidate 3 gives 3; candidate 7 gives 5 and nextID becomes 6.
    return nextID_IO++;
}

bool Fill(Finger& finger_O, const SPoint& position_I, const SPoint& size_I, bool isNewContact_I,
          bool isReleased_I, bool isDetected_I)
{
    finger_O.SetPosition(position_I);
    finger_O.RawData().SetPosition(position_I);
    // Pressure is fixed at 1024 in both the filtered and raw data.
    finger_O.SetPressure(1024);
    finger_O.RawData().SetPressure(1024);
    finger_O.SetSize(size_I);
    finger_O.RawData().SetSize(size_I);
    // Flags are checked in this order, so a record marked both new and released lands as eDown.
    if (isNewContact_I) {
        finger_O.SetState(eDown);
    } else if (isReleased_I) {
        finger_O.SetState(eUp);
    } else if (isDetected_I) {
        finger_O.SetState(eDown | eHover);
    } else {
        return false;
    }
    return true;
}

bool Emit(TouchData& frame_IO, uint32_t countBefore_I, TouchData& out_O, uint32_t& countAfter_O)
{
    if (frame_IO.numSidebuttons() == 0 && frame_IO.numFingers() == 0) {
        frame_IO.setFrameCount(0);
        countAfter_O = 0;
        return false;
    }
    // The count rises before the copy so out_O carries this frame's number.
    frame_IO.setFrameCount(frame_IO.frameCount() + 1);
    countAfter_O = frame_IO.adjustedFingerCount();
    if (countAfter_O != countBefore_I) {
        frame_IO.addEvent<TouchEvents::updateCachedPositions>();
    }
    out_O = frame_IO;
    return true;
}

} // namespace ContactLifeCycle
