/*
 * Reads one gesture's entry of a settings map into a CAppGestureCommand, using tables that map the
 * file's words to gestures, methods, modifiers and mouse buttons. LoadCommand finds the entry
 * under the key GestureKey gives for mGesture, so the gesture must be set before loading. Fields
 * are applied in a fixed order: each present field overrides what the caller or an earlier field
 * set, and absent fields leave values as they were. SetKeystroke and SetMethod are the only places
 * the method changes, and each also resets the key stroke and the mouse command.
 */
#include "Common/Commands/AppGestureCommand.h"

#include "Common/Driver/SystemState.h"
#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/OrvNotice.h"
#include "Common/Settings/SettingsBool.h"
#include "Common/Settings/SettingsDouble.h"
#include "Common/Settings/SettingsKEString.h"
#include "Common/Settings/SettingsMap.h"
#include "Common/Settings/SettingsString.h"

#include <cmath>
#include <iterator>
#include <optional>

namespace {

// Indexed by EAppGesture value. Position 10 is the grabber hand, and eAppGestureMax (11) falls
// just past the end, so GestureKey gives "" for it.
const char* const kGestureKeys[] = {
    "RotateCW", "RotateCCW", "ZoomIn",   "ZoomOut",   "ScrollUp",   "ScrollDown",
    "PanLeft",  "PanRight",  "SwipeLeft", "SwipeRight", "GrabberHand",
};

struct MethodName {
    const char* name;
    EGestureMethod method;
};

// Each name is matched whole and case-sensitively against the entry's "input" text. The keystroke
// method has no name here because it comes only from the "keystroke" field.
const MethodName kInputMethods[] = {
    {"disable", eGestureMethodDisable},
    {"scrollwheelup", eGestureMethodWheelUp},
    {"scrollwheeldown", eGestureMethodWheelDown},
    {"scrollwheelleft", eGestureMethodWheelLeft},
    {"scrollwheelright", eGestureMethodWheelRight},
    {"scrollbarup", eGestureMethodScrollBarUp},
    {"scrollbardown", eGestureMethodScrollBarDown},
    {"scrollbarleft", eGestureMethodScrollBarLeft},
    {"scrollbarright", eGestureMethodScrollBarRight},
    {"mousebutton", eGestureMethodMouseCommand},
    {"mouseup", eGestureMethodMouseCommandUp},
    {"mousedown", eGestureMethodMouseCommandDown},
    {"mouseleft", eGestureMethodMouseCommandLeft},
    {"mouseright", eGestureMethodMouseCommandRight},
};

struct ModifierWord {
    const char* word;
    EModifier modifier;
    const char* traceName;
};

const ModifierWord kModifierWords[] = {
    {"control", eModifierControl, "eModifierControl"}, {"shift", eModifierShift, "eModifierShift"},
    {"alt", eModifierAlt, "eModifierAlt"},             {"win", eModifierWin, "eModifierWin"},
    {"option", eModifierOption, "eModifierOption"},    {"command", eModifierCommand, "eModifierCommand"},
    {"click", eModifierClick, "eModifierClick"},
};

struct MouseButtonName {
    const char* name;
    ECommandType type;
};

const MouseButtonName kMouseButtons[] = {
    {"left", ELeftClick},     {"right", ERightClick}, {"middle", EMiddleClick}, {"4th", EButton4Click},
    {"5th", EButton5Click},   {"back", EBack},        {"forward", EForward},
};

// An unknown word, even one differing only in case, yields the disabled method rather than keeping
// the earlier one, because LoadCommand still passes the result to SetMethod.
EGestureMethod MethodFromInput(const std::string& text)
{
    for (const MethodName& m : kInputMethods) {
        if (text == m.name) {
            return m.method;
        }
    }
    ORV_SAY_ONCE("The application gestures file gives a gesture an input it does not know; that gesture does "
                 "nothing.");
    return eGestureMethodDisable;
}

// Every word found anywhere in the text counts, whatever separates them.
EModifier ModifiersFromText(const std::string& text)
{
    // Plain substring search. "control+shift" gives control and shift, and a word also counts when
    // it sits inside a longer word.
    EModifier modifiers = eModifierNone;
    for (const ModifierWord& w : kModifierWords) {
        if (text.find(w.word) != std::string::npos) {
            modifiers |= w.modifier;
        }
    }
    return modifiers;
}

ECommandType MouseButtonFromText(const std::string& text)
{
    if (text.empty()) {
        return ENone;
    }
    for (const MouseButtonName& b : kMouseButtons) {
        if (text == b.name) {
            return b.type;
        }
    }
    ORV_SAY_ONCE("The application gestures file gives a gesture a mouse button it does not know; that gesture "
                 "presses none.");
    return ENone;
}

// A finite double node under the key. Other node types, and numbers that
// no step count can be made of, leave the value as it was.
std::optional<double> FiniteDouble(const CSettingsMap& entry, const std::string& key)
{
    const CSettingsDoublePtr node = entry.ObjectForKey<CSettingsDouble>(key);
    if (!node || !std::isfinite(node->GetValue())) {
        return std::nullopt;
    }
    return node->GetValue();
}

} // namespace

std::string CAppGestureCommand::GestureKey(EAppGesture gesture)
{
    // The value goes through uint32_t first, so a negative gesture becomes a large index and fails
    // the bound check instead of indexing before the array.
    const auto index = static_cast<size_t>(static_cast<uint32_t>(gesture));
    return index < std::size(kGestureKeys) ? kGestureKeys[index] : std::string();
}

CAppGestureCommand& CAppGestureCommand::operator=(const CAppGestureCommand& other)
{
    // mFirst on the target keeps its own value. The defaulted copy constructor does copy it.
    mGesture = other.mGesture;
    mMethod = other.mMethod;
    mKeystroke = other.mKeystroke;
    mMouseCommand = other.mMouseCommand;
    mAmount = other.mAmount;
    mMultiplier = other.mMultiplier;
    mGranularity = other.mGranularity;
    mDiscrete = other.mDiscrete;
    return *this;
}

bool CAppGestureCommand::operator==(const CAppGestureCommand& other) const
{
    return mGesture == other.mGesture && mMethod == other.mMethod && mKeystroke == other.mKeystroke &&
           mMouseCommand == other.mMouseCommand && mAmount == other.mAmount && mMultiplier == other.mMultiplier &&
           mGranularity == other.mGranularity && mDiscrete == other.mDiscrete;
}

void CAppGestureCommand::SetKeystroke(const SKeystroke& keystroke)
{
    mMethod = eGestureMethodKeystroke;
    mKeystroke = keystroke;
    mMouseCommand = ENone;
}

void CAppGestureCommand::SetMethod(EGestureMethod method_I, EModifier modifiers, ECommandType mouseCommand)
{
    // The key stroke below keeps only the modifiers, so a keystroke method set here would carry no
    // real stroke.
    ORV_ASSERT(method_I != eGestureMethodKeystroke);
    mMethod = method_I;
    mKeystroke = SKeystroke(modifiers, 0, 0, 0);
    mMouseCommand = mouseCommand;
}

bool CAppGestureCommand::LoadCommand(const std::shared_ptr<CSettingsMap>& record, bool alt)
{
    const std::string key = GestureKey(mGesture);
    // With no record, or with a gesture outside the key table, there is no entry and the result is
    // false. With `alt`, the gesture's own entry must exist and hold an "Alt" map; an "Alt" map at
    // the record's top level is not read.
    CSettingsMapPtr entry = (record && !key.empty()) ? record->ObjectForKey<CSettingsMap>(key) : nullptr;
    if (entry && alt) {
        entry = entry->ObjectForKey<CSettingsMap>("Alt");
    }
    if (!entry) {
        return false;
    }

    // Only the first stroke of a decoded list is kept. An empty or undecodable text, or no
    // keystroke manager, leaves the method untouched.
    if (const auto keystroke = entry->ObjectForKey<CSettingsKEString>("keystroke");
        keystroke && !keystroke->GetValue().empty()) {
        if (CKeystrokeManager* manager = CKeystrokeManager::SharedInstance()) {
            const SKeystrokeList list = manager->DecodeKeystrokeString(keystroke->GetValue(), 0);
            if (!list.empty()) {
                SetKeystroke(list.front());
            }
        }
    }

    // This runs after the keystroke field, so an entry giving both ends with the input's method.
    // The decoded stroke is then replaced by one holding only the "modifiers" words.
    const std::string input = entry->StringForKeyWithDefault("input", "");
    if (!input.empty()) {
        const EGestureMethod method = MethodFromInput(input);
        const EModifier modifiers = ModifiersFromText(entry->StringForKeyWithDefault("modifiers", ""));
        const ECommandType button = MouseButtonFromText(entry->StringForKeyWithDefault("mousebutton", ""));
        SetMethod(method, modifiers, button);
    }

    if (const auto amount = FiniteDouble(*entry, "amount")) {
        // Stored as a magnitude, so -5 and 5 both give 5.
        SetAmount(std::fabs(*amount));
    }
    if (const auto multiplier = FiniteDouble(*entry, "amountmultiplier")) {
        SetMultiplier(*multiplier);
    }
    if (const auto granularity = FiniteDouble(*entry, "granularity")) {
        SetGranularity(*granularity);
    }
    if (const auto discrete = entry->ObjectForKey<CSettingsBool>("discrete")) {
        SetDiscrete(discrete->GetValue());
    }
    // This is checked last so that, where the system supports native gestures, it overrides both
    // keystroke and input. Elsewhere the flag is ignored and the entry's other method stands.
    if (CSystemState::GetSupportsNativeGestures() && entry->BoolForKeyWithDefault("prefersNativeGesture", false)) {
        SetMethod(eGestureMethodNativeGesture, eModifierNone, ENone);
    }

    // Reaching this point means GestureKey found a key, so mGesture is below eAppGestureMax.
    ORV_ASSERT(IsValid());
    return true;
}

std::string CAppGestureCommand::Trace() const
{
    std::string names;
    // Follows table order, so control and shift together give "eModifierControl;eModifierShift".
    for (const ModifierWord& w : kModifierWords) {
        if ((mKeystroke.mModifiers & w.modifier) != eModifierNone) {
            names += names.empty() ? "" : ";";
            names += w.traceName;
        }
    }
    return names.empty() ? "eModifierNone" : names;
}
