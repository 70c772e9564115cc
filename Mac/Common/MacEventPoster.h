#pragma once

#include "Common/DerazIrovud/EventPoster.h"

// This platform's poster: pointer moves and clicks as the touch event
// driver makes them, scrolls, native gestures and modifiers, each handed to
// the HID event poster of the process (made again after a dispose, as
// tests do) in one step; clicks, gestures and let-goes as their owner's.
// Holds nothing itself, so one serves every publisher and outlives them
// all.
class CMacEventPoster final : public CEventPoster {
public:
    // The one the class factory hands every publisher it makes.
    static CMacEventPoster& Shared();

    void Post(const SPostedEvent& event_I) override;
};
