#pragma once

#include "Common/Commands/AppGestureTypes.h"
#include "Common/Commands/CommandTypes.h"
#include "Common/Commands/Keystroke.h"

#include <memory>
#include <string>

class CSettingsMap;

// What one gesture does in one application: nothing, a key stroke, wheel,
// scroll-bar or mouse input with modifiers held, or the system's own
// gesture. The per-application gesture file gives one per gesture.
class CAppGestureCommand {
public:
    using EAppGesture = ::EAppGesture;
    using EGestureMethod = ::EGestureMethod;
    using enum ::EAppGesture;
    using enum ::EGestureMethod;

    // The grabber hand has a file key but no name of its own.
    static constexpr EAppGesture kAppGestureGrabberHand = static_cast<EAppGesture>(10);

    // "RotateCW" ... "GrabberHand"; "" for anything else.
    static std::string GestureKey(EAppGesture gesture);

    CAppGestureCommand() = default;
    CAppGestureCommand(const CAppGestureCommand&) = default;
    // Copies everything but the first flag.
    CAppGestureCommand& operator=(const CAppGestureCommand& other);

    // Everything but the first flag.
    bool operator==(const CAppGestureCommand& other) const;
    bool operator!=(const CAppGestureCommand& other) const { return !(*this == other); }

    bool IsValid() const { return mGesture != eAppGestureMax; }
    bool IsDisabled() const { return mMethod == eGestureMethodDisable; }
    bool IsKeystroke() const { return mMethod == eGestureMethodKeystroke; }
    bool IsWheel() const { return mMethod >= eGestureMethodWheelUp && mMethod <= eGestureMethodWheelRight; }
    bool IsModifiedMouse() const
    {
        return mMethod >= eGestureMethodMouseCommandUp && mMethod <= eGestureMethodMouseCommandRight;
    }
    bool IsFirst() const { return mFirst; }
    bool IsDiscrete() const { return mDiscrete; }

    EAppGesture Gesture() const { return mGesture; }
    EGestureMethod Method() const { return mMethod; }
    SKeystroke Keystroke() const { return mKeystroke; }
    ECommandType MouseCommand() const { return mMouseCommand; }
    double Amount() const { return mAmount; }
    double Multiplier() const { return mMultiplier; }
    double Granularity() const { return mGranularity; }

    void SetGesture(EAppGesture gesture) { mGesture = gesture; }
    void SetAmount(double amount) { mAmount = amount; }
    void SetMultiplier(double multiplier) { mMultiplier = multiplier; }
    void SetGranularity(double granularity) { mGranularity = granularity; }
    void SetDiscrete(bool discrete) { mDiscrete = discrete; }
    void SetFirst() { mFirst = true; }

    // Method keystroke with this key stroke, no mouse command.
    void SetKeystroke(const SKeystroke& keystroke);
    // Any method but the keystroke, whose key stroke SetKeystroke gives: only
    // the modifiers of the key stroke are set.
    void SetMethod(EGestureMethod method, EModifier modifiers, ECommandType mouseCommand);

    // Applies the gesture's entry of an application record or version set
    // (its "Alt" map when `alt`). False, and nothing changed, when there is
    // no such entry.
    bool LoadCommand(const std::shared_ptr<CSettingsMap>& record, bool alt);

    // The key stroke's modifier names joined by ";", for debugging.
    std::string Trace() const;

private:
    EAppGesture mGesture = eAppGestureMax;
    EGestureMethod mMethod = eGestureMethodDisable;
    SKeystroke mKeystroke;
    ECommandType mMouseCommand = ENone;
    double mAmount = 0.0;
    double mMultiplier = 1.0;
    double mGranularity = 1.0;
    bool mFirst = false;
    bool mDiscrete = false;
};
