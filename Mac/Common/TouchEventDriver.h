#pragma once

#include "Common/Commands/MouseState.h"
#include "Common/Foundation/Geometry.h"

#include <cstdint>

class CMacHIDEvents;

// The pointer output of the touch road: relative moves (drags while a
// button is held) and button changes. Keeps the shared button counters and
// tells the pen-tablet driver of every button change, so that neither
// driver releases a button the other holds.
//
// Used from the main thread and the keystroke playback thread. A button
// change is counted under the event poster's lock; its report to the
// pen-tablet driver goes out on the main thread (queued there, in order,
// from any other thread), since that link waits in the main run loop.
class CTouchEventDriver {
public:
    static constexpr uint16_t kPostFailure = 0xFFFF;

    static CTouchEventDriver* SharedInstance();
    // Only when nothing can be posting (tests).
    static void DisposeInstance();

    CTouchEventDriver() = default;
    virtual ~CTouchEventDriver() = default;
    CTouchEventDriver(const CTouchEventDriver&) = delete;
    CTouchEventDriver& operator=(const CTouchEventDriver&) = delete;

    uint16_t Init();
    // The driver stops: every button it posted down goes up, and every
    // native gesture it began ends.
    void Stop();
    void CloseDriver() {}

    uint16_t PostMouseMove(SPoint delta);
    uint16_t PostMouseDrag(SPoint delta);
    // 0 when nothing had to be posted, 0xFFFF for a button without an event.
    uint16_t PostMouseClick(EButtonNumber button, EOrvelMouseState state, EOrvelMouseClickValue clickValue);
    // The same through the HID event poster given (null when none could be
    // made: nothing is posted, a click is still counted), for a poster that
    // has it at hand.
    static uint16_t PostMouseMove(CMacHIDEvents* poster, SPoint delta);
    static uint16_t PostMouseDrag(CMacHIDEvents* poster, SPoint delta);
    // A click is its owner's (the device whose chain posts it, 0 for none
    // in particular): an up takes back a press of the same owner only.
    static uint16_t PostMouseClick(CMacHIDEvents* poster, EButtonNumber button, EOrvelMouseState state,
                                   EOrvelMouseClickValue clickValue, uint32_t owner = 0);
    // Takes every press of the owner off the counts, whatever the callers
    // that pressed them still mean to release, and posts the up of each
    // button this driver posted down that nothing holds any more: for
    // letting go. Ups still to come for them post nothing; a button
    // another owner still holds stays down.
    static void ReleasePostedButtons(CMacHIDEvents* poster, uint32_t owner);
    // The same for every owner's presses, as the driver stops.
    static void ReleasePostedButtons(CMacHIDEvents* poster);
    SPoint GetMouseLocationBestGuessInIOCoordinates() const;

private:
    // Posts the ups of what `take` takes off the record.
    template <typename Take>
    static void ReleasePosted(CMacHIDEvents* poster, Take take);
    static uint16_t PostButtonEvent(CMacHIDEvents* poster, uint32_t type, EButtonNumber button, EOrvelMouseState state,
                                    EOrvelMouseClickValue clickValue);

    SPoint mLocation;
};
