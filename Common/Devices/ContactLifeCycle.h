#pragma once

#include "Common/Foundation/TouchData.h"

#include <cstdint>

// The contact life cycle the chunked touch-pad decoders share: a contact is
// eDown for one frame, eDown|eHover while it stays, eUp for one frame, then
// it is gone.
namespace ContactLifeCycle {

// Removes the contacts lifted in the previous frame and moves the ones that
// landed there on to continuing. True when every contact was lifted (or
// there was none).
bool Age(TouchData& frame_IO);

// Forgets every contact (the sensor was closed meanwhile, its lifts
// unread): the next report's contacts land anew.
void Forget(TouchData& frame_IO, uint32_t& countOnSensor_O);

// The ID of a contact that lands now. The candidate (a firmware index or a
// record position) is taken only when it was handed out before and no
// contact on the sensor holds it, so two contacts never share an ID.
uint32_t NewID(const TouchData& frame_I, uint32_t candidate_I, uint32_t& nextID_IO);

// Writes one contact record into the finger, filtered and raw alike; the
// state from the record's flags (a record without any keeps the state).
// False when the flags say nothing.
bool Fill(Finger& finger_O, const SPoint& position_I, const SPoint& size_I, bool isNewContact_I,
          bool isReleased_I, bool isDetected_I);

// The end of a report: a frame with contacts or side-button records is
// counted, marked when the number of contacts on the sensor changed from
// countBefore_I, and copied out (true); an empty one restarts the count.
// countAfter_O is the number on the sensor now: the next report's count
// before, while nothing else changes the frame.
bool Emit(TouchData& frame_IO, uint32_t countBefore_I, TouchData& out_O, uint32_t& countAfter_O);

} // namespace ContactLifeCycle
