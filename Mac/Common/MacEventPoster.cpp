/*
 * Turns each posted event into a call on the HID event poster, the touch event driver or the
 * modifier manager, according to its kind. Every kind before ePressModifiers gets the HID poster,
 * fetched anew on each call. The modifier kinds get none and work through the modifier manager
 * alone. A scroll that carries modifiers presses them, scrolls, and then releases them with the
 * event's delay, in that order.
 */
#include "Mac/Common/MacEventPoster.h"

#include "Mac/Common/MacHIDEvents.h"
#include "Mac/Common/ModifierManager.h"
#include "Mac/Common/TouchEventDriver.h"

namespace {

EIOHIDEventType Kind(SPostedEvent::EGesture gesture_I)
{
    // Rotation and zoom keep their own HID types; any other gesture is posted as a scroll.
    switch (gesture_I) {
    case SPostedEvent::eGestureRotation: return eIOHIDEventTypeRotation;
    case SPostedEvent::eGestureZoom: return eIOHIDEventTypeZoom;
    default: return eIOHIDEventTypeScroll;
    }
}

} // namespace

CMacEventPoster& CMacEventPoster::Shared()
{
    // Never destroyed: a publisher taken down at exit may still post.
    static CMacEventPoster* const poster = new CMacEventPoster();
    return *poster;
}

void CMacEventPoster::Post(const SPostedEvent& event_I)
{
    // Modifiers go through their manager, which posts them itself.
    const bool posts = event_I.kind < SPostedEvent::ePressModifiers;
    CMacHIDEvents* hid = posts ? CMacHIDEvents::SharedInstance() : nullptr;
    switch (event_I.kind) {
    case SPostedEvent::eMove:
        // Moves, clicks and button releases go through the driver, which is handed the HID poster
        // exactly as it was fetched.
        CTouchEventDriver::PostMouseMove(hid, event_I.delta);
        break;
    case SPostedEvent::eButton:
        CTouchEventDriver::PostMouseClick(hid, event_I.button, event_I.state, event_I.click, event_I.owner);
        break;
    case SPostedEvent::eScroll: {
        // Most scrolls hold no modifier: the manager, which does nothing
        // with none, is then not asked.
        CModifierManager* modifiers = event_I.modifiers != 0 ? CModifierManager::SharedInstance() : nullptr;
        // The modifiers are pressed before the scroll and released after it, so the scroll is
        // posted while they are down; the release takes the event's delay.
        if (modifiers != nullptr) {
            modifiers->PressModifiers(event_I.modifiers);
        }
        if (hid != nullptr) {
            hid->PostScroll(event_I.delta.x, event_I.delta.y);
        }
        if (modifiers != nullptr) {
            modifiers->ReleaseModifiers(event_I.modifiers, event_I.delay);
        }
        break;
    }
    case SPostedEvent::eGestureBegin:
        if (hid != nullptr) {
            hid->PostGesture(eIOHIDEventTypeBeginGesture, Kind(event_I.gesture), event_I.owner);
        }
        break;
    case SPostedEvent::eGestureEnd:
        if (hid != nullptr) {
            hid->PostGesture(eIOHIDEventTypeEndGesture, Kind(event_I.gesture), event_I.owner);
        }
        break;
    case SPostedEvent::eGestureAmount:
        if (hid != nullptr) {
            hid->PostGesture(Kind(event_I.gesture), event_I.amount, event_I.owner);
        }
        break;
    case SPostedEvent::eSwipe:
        if (hid != nullptr) {
            hid->PostSwipe(event_I.left ? kIOHIDSwipeLeft : kIOHIDSwipeRight);
        }
        break;
    case SPostedEvent::eSmartZoom:
        if (hid != nullptr) {
            hid->PostSmartZoom();
        }
        break;
    case SPostedEvent::eReleaseButtons:
        CTouchEventDriver::ReleasePostedButtons(hid, event_I.owner);
        break;
    case SPostedEvent::eEndGestures:
        if (hid != nullptr) {
            hid->EndBegunGestures(event_I.owner);
        }
        break;
    case SPostedEvent::ePressModifiers:
        // An empty modifier mask is skipped.
        if (event_I.modifiers != 0) {
            CModifierManager::SharedInstance()->PressModifiers(event_I.modifiers);
        }
        break;
    case SPostedEvent::eReleaseModifiers:
        if (event_I.modifiers != 0) {
            CModifierManager::SharedInstance()->ReleaseModifiers(event_I.modifiers, event_I.delay);
        }
        break;
    case SPostedEvent::eReleaseModifiersNow:
        CModifierManager::SharedInstance()->ReleaseDelayedNow();
        break;
    }
}
