/*
 * Implements the keystroke manager, a shared single instance. It decodes keystroke strings into
 * keystroke lists and encodes them back, converts between modifier bits and the legacy modifier
 * set, and sends keystrokes. A keystroke string is a run of '&...;' entities and UTF-8 characters,
 * and modifier-only entities gather until the next key takes them. Sending runs from SendKey
 * through SendKeyRepeatedly and SendKeys to SendKeystrokes. DoModifersWithCount keeps a press
 * count for each modifier, so nested presses and releases of one modifier post only the first
 * press and the last release.
 */
#include "Common/Commands/Keystroke.h"

#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/StringUtilities.h"
#include "Common/Foundation/SingleInstance.h"

namespace {

// Code points that name no character.
bool IsCharacter(uint32_t codePoint)
{
    // Any value up to 0x10FFFF passes except the surrogate range 0xD800 to 0xDFFF; for example,
    // 0xD800 and 0x110000 are refused and 0xFFFF passes.
    return codePoint <= 0x10FFFF && (codePoint < 0xD800 || codePoint > 0xDFFF);
}

} // namespace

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

SKeystrokeList CKeystrokeManager::DecodeKeystrokeString(const std::string& text, KeyboardLayoutRef layout)
{
    SKeystrokeList result;
    // pending collects modifier entities until a key entity or character arrives; it is then ORed
    // into that keystroke and reset.
    EModifier pending = eModifierNone;
    size_t position = 0;
    while (position < text.size()) {
        if (text[position] == '&') {
            // An entity runs from '&' to the next ';' inclusive. Example, where &m; is a modifier
            // entity: "&m;x" gives one keystroke for x carrying that modifier, and "&m;" alone
            // gives one keystroke with only the modifier, character 0 and kNoVirtualKeyCode.
            const size_t end = text.find(';', position);
            if (end == std::string::npos) {
                break; // an unterminated entity ends the string, pending modifiers too
            }
            const std::string entity = text.substr(position, end - position + 1);
            position = end + 1;
            const EModifier modifiers = DecodeModifierString(entity);
            if (modifiers != eModifierNone) {
                pending |= modifiers;
                if (position == text.size()) {
                    result.emplace_back(pending, 0, kNoVirtualKeyCode, 0);
                }
                continue;
            }
            SKeystroke keystroke = DecodeKeystrokeEntity(entity, layout);
            keystroke.mModifiers |= pending;
            pending = eModifierNone;
            result.push_back(keystroke);
            continue;
        }

        const size_t start = position;
        uint64_t next = position;
        bool valid = false;
        const uint32_t codePoint = StringUtilities::DecodeUTF8ToUnicodePoint(text, next, &valid);
        position = static_cast<size_t>(next);
        // Surrogates and values past Unicode decode as UTF-8 but are no
        // characters: skipped like any malformed sequence.
        if (!valid || !IsCharacter(codePoint)) {
            continue;
        }
        // The character's own bytes, from start to the new position, are passed as an entity, so
        // plain characters and '&' entities decode through the same DecodeKeystrokeEntity call.
        SKeystroke keystroke = DecodeKeystrokeEntity(text.substr(start, position - start), layout);
        keystroke.mModifiers |= pending;
        pending = eModifierNone;
        result.push_back(keystroke);
    }
    return result;
}

std::string CKeystrokeManager::EncodeKeystroke(const SKeystroke& keystroke)
{
    // Modifiers come first, then the key. A key code that encodes to text wins; otherwise the
    // character is written as UTF-8. A keystroke with neither, such as character 0x110000, yields
    // its modifiers alone.
    std::string text = EncodeModifiers(keystroke.mModifiers);
    std::string key = EncodeKeyCode(keystroke.mKeyCode, keystroke.mLayout);
    // Code points beyond Unicode have no text form.
    if (key.empty() && keystroke.mCharacter != 0 && keystroke.mCharacter <= 0x10FFFF) {
        key = StringUtilities::EncodeUnicodePointToUTF8(static_cast<int32_t>(keystroke.mCharacter));
    }
    return text + key;
}

std::string CKeystrokeManager::VirtualKeyCodeToCPLUserString(unsigned keyCode)
{
    return std::string();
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
    // eCommand has no row here because both the Windows and command modifiers map onto it, so a
    // legacy set carrying it cannot be converted.
    ORV_ASSERT(!(modifiers & eCommand));
    EModifier result = eModifierNone;
    for (const SMapping& mapping : kMappings) {
        // Each matched legacy bit is ORed in as its modern modifier; a bit with no row, ePressed
        // among them, leaves no trace in the result.
        if ((modifiers & mapping.legacy) != 0) {
            result |= mapping.modifier;
            modifiers &= ~static_cast<uint32_t>(mapping.legacy);
        }
    }
    // A legacy set comes from an old file or a packed preference string:
    // bits that no modifier had name nothing and go without a word.
    return result;
}

EModifiersType CKeystrokeManager::LegacyEModifiersTypeFromEModifier(EModifier modifiers)
{
    struct SMapping {
        EModifier modifier;
        uint32_t legacy;
    };
    // Windows and command share the one legacy command bit.
    static constexpr SMapping kMappings[] = {
        {eModifierControl, eControl},
        {eModifierShift, eShift},
        {eModifierAlt, eAlt},
        {eModifierWin, eCommand},
        {eModifierOption, eOption},
        {eModifierCommand, eCommand},
        {eModifierClick, eClick},
        {eModifierRightClick, eRightClick},
        {eModifierMiddleClick, eMiddleClick},
        {eModifierLegacyHigh, 0xF000},
    };

    // left keeps the bits no row has consumed, so the assertion catches a modifier outside the
    // table; eModifierLegacyHigh goes back as the whole 0xF000 mask.
    uint32_t left = modifiers;
    uint32_t result = eNoModifier;
    for (const SMapping& mapping : kMappings) {
        if ((left & mapping.modifier) != 0) {
            result |= mapping.legacy;
            left &= ~static_cast<uint32_t>(mapping.modifier);
        }
    }
    ORV_ASSERT_TEXT(left == eModifierNone, "eModifierNone == modifiers");
    return static_cast<EModifiersType>(result);
}

std::string CKeystrokeManager::KEStringFromLegacyEModifiersType(EModifiersType legacy)
{
    return EncodeModifiers(EModifierFromLegacyEModifiersType(legacy));
}

EModifiersType CKeystrokeManager::LegacyEModifiersTypeFromKEString(const std::string& text)
{
    // A modifier string naming Windows and one naming command give the same legacy eCommand bit.
    return LegacyEModifiersTypeFromEModifier(DecodeModifierString(text));
}

bool CKeystrokeManager::FixupWindowsVKeys(SKeystrokeList& keystrokes)
{
    return false;
}

void CKeystrokeManager::SendKey(const SKeystroke& keystroke, EKeystrokePostStyle style)
{
    SendKeyRepeatedly(keystroke, 1, style);
}

void CKeystrokeManager::SendKeyRepeatedly(const SKeystroke& keystroke, unsigned count, EKeystrokePostStyle style)
{
    // The list only lives for the call: its room is kept for the next one,
    // unless a call is already using it.
    thread_local SKeystrokeList scratch;
    thread_local bool inUse = false;
    if (inUse) {
        SendKeys(SKeystrokeList(count, keystroke), style);
        return;
    }
    inUse = true;
    // assign reuses the scratch list's capacity. Count 3 gives three copies of the keystroke;
    // count 0 gives an empty list, which SendKeys then skips.
    scratch.assign(count, keystroke);
    SendKeys(scratch, style);
    inUse = false;
}

void CKeystrokeManager::SendKeys(const SKeystrokeList& keystrokes, EKeystrokePostStyle style)
{
    // An empty list never reaches SendKeystrokes.
    if (!keystrokes.empty()) {
        SendKeystrokes(keystrokes, style);
    }
}

void CKeystrokeManager::SendKeys(const std::string& text, EKeystrokePostStyle style, KeyboardLayoutRef layout)
{
    SendKeys(DecodeKeystrokeString(text, layout), style);
}

std::string CKeystrokeManager::EncodeKeystrokes(const SKeystrokeList& keystrokes)
{
    std::string text;
    for (const SKeystroke& keystroke : keystrokes) {
        text += EncodeKeystroke(keystroke);
    }
    return text;
}

std::string CKeystrokeManager::NeutralKeystrokes(const std::string& text, KeyboardLayoutRef layout)
{
    // Decoding and re-encoding turn the text into the form EncodeKeystroke writes for the given
    // layout; malformed UTF-8 and surrogates drop out on the way.
    return EncodeKeystrokes(DecodeKeystrokeString(text, layout));
}

void CKeystrokeManager::DoModifersWithCount(EModifier modifiers, bool press)
{
    struct SCounter {
        EModifier bit;
        int16_t CKeystrokeManager::*count;
        const char* check;
    };
    static constexpr SCounter kCounters[] = {
        {eModifierClick, &CKeystrokeManager::mLClickCount, "mLClickCount >= 0"},
        {eModifierMiddleClick, &CKeystrokeManager::mMClickCount, "mMClickCount >= 0"},
        {eModifierRightClick, &CKeystrokeManager::mRClickCount, "mRClickCount >= 0"},
        {eModifierAlt, &CKeystrokeManager::mAltCount, "mAltCount >= 0"},
        {eModifierControl, &CKeystrokeManager::mControlCount, "mControlCount >= 0"},
        {eModifierShift, &CKeystrokeManager::mShiftCount, "mShiftCount >= 0"},
        {eModifierOption, &CKeystrokeManager::mOptionCount, "mOptionCount >= 0"},
        {eModifierCommand, &CKeystrokeManager::mCommandCount, "mCommandCount >= 0"},
        {eModifierWin, &CKeystrokeManager::mWindowsCount, "mWindowsCount >= 0"},
    };

    // left starts with all the requested bits and loses each counted bit whose state is already
    // right. counted marks the bits that have a counter, so bits without a counter never cause a
    // send on their own, though they ride along when one is sent.
    EModifier left = modifiers;
    EModifier counted = eModifierNone;
    for (const SCounter& counter : kCounters) {
        if ((modifiers & counter.bit) == 0) {
            continue;
        }
        counted |= counter.bit;
        int16_t& count = this->*counter.count;
        if (press) {
            // Example for shift: the first press goes 0 to 1 and posts; a second press goes 1 to 2
            // and posts nothing; the first release goes 2 to 1 and posts nothing; the second
            // release takes the last branch, resets to 0 and posts.
            if (count > 0) {
                left &= ~counter.bit; // already down
            }
            // The count stops at INT16_MAX instead of wrapping negative.
            if (count < INT16_MAX) {
                ++count;
            }
        } else if (count > 1) {
            --count;
            left &= ~counter.bit; // someone else still holds it
        } else {
            // An unbalanced release is reported and still posted, but the
            // counter stays at 0 so that later presses pair up again.
            ORV_ASSERT_TEXT(count > 0, counter.check);
            count = 0;
        }
    }
    if ((left & counted) != eModifierNone) {
        SendKey(SKeystroke(left, 0, kNoVirtualKeyCode, 0), press ? eKeystrokePostPress : eKeystrokePostRelease);
    }
}

void CKeystrokeManager::DoModifersWithCount(EModifiersType legacy)
{
    // ePressed in the legacy set picks press or release, and the remaining bits are converted to
    // modern modifiers.
    DoModifersWithCount(EModifierFromLegacyEModifiersType(legacy), (legacy & ePressed) != 0);
}

SKeystroke CKeystrokeManager::MetaCharToSKeystroke(const META_CHAR& key)
{
    // The key byte is taken as it is: 0 is key code 0, not "no key".
    return SKeystroke(EModifierFromLegacyEModifiersType(static_cast<EModifiersType>(key.mModifiers)), key.mCharacter,
                      key.mKeyCode, GetInputLocaleForCurrentProcess());
}

std::string CKeystrokeManager::ExtractFlatStringFromMetaChars(const std::vector<META_CHAR>& keys)
{
    std::string text;
    for (const META_CHAR& key : keys) {
        // Any key with modifiers or a key code means the list is not plain text. Each character is
        // narrowed to one char, and an empty list gives an empty string.
        if (key.mModifiers != 0 || key.mKeyCode != 0) {
            return std::string();
        }
        text.push_back(static_cast<char>(key.mCharacter));
    }
    return text;
}

SKeystroke CKeystrokeManager::GetKeystrokeForCommand(ECommandType type)
{
    CKeystrokeManager* manager = SharedInstance();
    // Without a shared manager, a default-constructed keystroke is returned.
    return manager ? manager->KeystrokeForCommand(type) : SKeystroke();
}

KeyboardLayoutRef CKeystrokeManager::GetInputLocaleForCurrentProcess()
{
    return 0;
}

KeyboardLayoutRef CKeystrokeManager::GetInputLocaleForForegroundApp()
{
    return 0;
}
