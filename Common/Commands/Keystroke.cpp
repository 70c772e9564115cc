#include "Common/Commands/Keystroke.h"

#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/StringUtilities.h"
#include "Common/Foundation/SingleInstance.h"

CKeystrokeManager* CKeystrokeManager::SharedInstance()
{
    return CSingleInstance<CKeystrokeManager>::Holder().Get(PlatformSeam::Required());
}

void CKeystrokeManager::DisposeInstance()
{
    CSingleInstance<CKeystrokeManager>::Holder().Dispose();
}

CKeystrokeManager::CKeystrokeManager() = default;

CKeystrokeManager::~CKeystrokeManager() = default;

std::string CKeystrokeManager::EncodeKeystroke(const SKeystroke& keystroke)
{
    std::string text = EncodeModifiers(keystroke.mModifiers);
    std::string key = EncodeKeyCode(keystroke.mKeyCode, keystroke.mLayout);
    // Code points beyond Unicode have no text form.
    if (key.empty() && keystroke.mCharacter != 0 && keystroke.mCharacter <= 0x10FFFF) {
        key = StringUtilities::EncodeUnicodePointToUTF8(static_cast<int32_t>(keystroke.mCharacter));
    }
    return text + key;
}

EModifier CKeystrokeManager::EModifierFromLegacyEModifiersType(EModifiersType legacy)
{
    struct SMapping {
        EModifiersType legacy;
        EModifier modifier;
    };
    static constexpr SMapping kMappings[] = {
        {eAlt, eModifierAlt},
        {eControl, eModifierControl},
        {eShift, eModifierShift},
        {eOption, eModifierOption},
        {eClick, eModifierClick},
        {eRightClick, eModifierRightClick},
        {eMiddleClick, eModifierMiddleClick},
    };

    uint32_t modifiers = legacy;
    ORV_ASSERT(!(modifiers & eCommand));
    EModifier result = eModifierNone;
    for (const SMapping& mapping : kMappings) {
        if ((modifiers & mapping.legacy) != 0) {
            result |= mapping.modifier;
            modifiers &= ~static_cast<uint32_t>(mapping.legacy);
        }
    }
    ORV_ASSERT(modifiers == eNoModifier || modifiers == ePressed);
    return result;
}
