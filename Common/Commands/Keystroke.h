#pragma once

#include "Common/Commands/CommandTypes.h"
#include "Common/Foundation/PlatformSeam.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Modifier bits of a key stroke.
enum EModifier : uint32_t {
    eModifierNone = 0,
    eModifierControl = 0x1,
    eModifierShift = 0x2,
    eModifierAlt = 0x4,
    eModifierWin = 0x8,
    eModifierOption = 0x10,
    eModifierCommand = 0x20,
    eModifierClick = 0x40,
    eModifierRightClick = 0x80,
    eModifierMiddleClick = 0x100,
    eModifierFn = 0x200,
    eModifierLegacyHigh = 0x8000
};

constexpr EModifier operator|(EModifier a, EModifier b)
{
    return static_cast<EModifier>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}
constexpr EModifier operator&(EModifier a, EModifier b)
{
    return static_cast<EModifier>(static_cast<uint32_t>(a) & static_cast<uint32_t>(b));
}
constexpr EModifier operator~(EModifier a)
{
    return static_cast<EModifier>(~static_cast<uint32_t>(a));
}
constexpr EModifier& operator|=(EModifier& a, EModifier b)
{
    return a = a | b;
}
constexpr EModifier& operator&=(EModifier& a, EModifier b)
{
    return a = a & b;
}

// Modifier bits of old preferences and packed legacy keys.
enum EModifiersType : uint32_t {
    eNoModifier = 0,
    eAlt = 0x1,
    eControl = 0x2,
    eShift = 0x4,
    eOption = 0x8,
    eCommand = 0x10,
    eClick = 0x20,
    ePressed = 0x80,
    eRightClick = 0x100,
    eMiddleClick = 0x200
};

// How a list of key strokes is played.
enum EKeystrokePostStyle : uint32_t {
    eKeystrokePostStroke = 0,
    eKeystrokePostPress = 1,
    eKeystrokePostRelease = 2
};

constexpr uint32_t kNoVirtualKeyCode = 0xFFFFFFFF;

// A keyboard layout as key strokes name it: an opaque number, written back
// when a key stroke is encoded and never taken for an address. 0 = none.
using KeyboardLayoutRef = uint64_t;

// One key stroke: modifiers, a Unicode character (0 = none), a virtual key
// code and the keyboard layout to type it with.
struct SKeystroke {
    SKeystroke() = default;
    SKeystroke(EModifier modifiers, uint32_t character, uint32_t keyCode, KeyboardLayoutRef layout)
        : mModifiers(modifiers), mCharacter(character), mKeyCode(keyCode), mLayout(layout)
    {
    }

    bool IsValid() const
    {
        return mModifiers != eModifierNone || mCharacter != 0 || mKeyCode != kNoVirtualKeyCode;
    }

    bool operator==(const SKeystroke&) const = default;

    EModifier mModifiers = eModifierNone;
    uint32_t mCharacter = 0;
    uint32_t mKeyCode = kNoVirtualKeyCode;
    KeyboardLayoutRef mLayout = 0;
};

using SKeystrokeList = std::vector<SKeystroke>;

// A packed key of old preferences: legacy modifiers (EModifiersType), a
// one-byte virtual key code and a one-byte character, in this byte order.
struct META_CHAR {
    META_CHAR() = default;

    // The four bytes of a little-endian word, lowest first.
    void FromUINT32(uint32_t value)
    {
        mModifiers = static_cast<uint16_t>(value & 0xFFFF);
        mKeyCode = static_cast<uint8_t>((value >> 16) & 0xFF);
        mCharacter = static_cast<uint8_t>(value >> 24);
    }

    bool operator==(const META_CHAR&) const = default;

    uint16_t mModifiers = 0;
    uint8_t mKeyCode = 0;
    uint8_t mCharacter = 0;
};

// Numbered functions with a default keystroke string.
enum EDefaultKeyID : uint32_t {
    eDefaultKeyNone = 0
};

// Process-wide keystroke codec and poster. The platform subclass supplies the
// entity vocabulary, the raw text form and the playback of lists.
//
// The portable layer cannot name that subclass: the platform layer installs
// it through PlatformSeam before the first SharedInstance().
class CKeystrokeManager {
public:
    static CKeystrokeManager* SharedInstance();
    static void DisposeInstance();
    using PlatformSeam = CPlatformSeam<CKeystrokeManager, std::unique_ptr<CKeystrokeManager> (*)()>;

    CKeystrokeManager(const CKeystrokeManager&) = delete;
    CKeystrokeManager& operator=(const CKeystrokeManager&) = delete;

    virtual SKeystrokeList DecodeKeystrokeString(const std::string& text, KeyboardLayoutRef layout);
    virtual std::string EncodeKeystroke(const SKeystroke& keystroke);
    virtual std::string VirtualKeyCodeToCPLUserString(unsigned keyCode);
    virtual EModifier DecodeModifierString(const std::string& text) = 0;
    virtual EModifier EModifierFromLegacyEModifiersType(EModifiersType legacy);
    virtual EModifiersType LegacyEModifiersTypeFromEModifier(EModifier modifiers);
    virtual std::string KEStringFromLegacyEModifiersType(EModifiersType legacy);
    virtual EModifiersType LegacyEModifiersTypeFromKEString(const std::string& text);
    // Returns whether the list changed; nothing needs fixing on this platform.
    virtual bool FixupWindowsVKeys(SKeystrokeList& keystrokes);
    virtual std::string DefaultKEStringForKey(EDefaultKeyID key) = 0;
    virtual ~CKeystrokeManager();
    virtual void SendKeystrokes(const SKeystrokeList& keystrokes, EKeystrokePostStyle style) = 0;
    virtual SKeystroke DecodeKeystrokeEntity(const std::string& text, KeyboardLayoutRef layout) = 0;
    virtual std::string EncodeModifiers(unsigned modifiers) = 0;
    virtual std::string EncodeKeyCode(unsigned keyCode, KeyboardLayoutRef layout) = 0;
    virtual SKeystroke KeystrokeForCommand(ECommandType type) = 0;

    void SendKey(const SKeystroke& keystroke, EKeystrokePostStyle style);
    // Count copies played as one list; 0 sends nothing.
    void SendKeyRepeatedly(const SKeystroke& keystroke, unsigned count, EKeystrokePostStyle style);
    // An empty list sends nothing.
    void SendKeys(const SKeystrokeList& keystrokes, EKeystrokePostStyle style);
    void SendKeys(const std::string& text, EKeystrokePostStyle style, KeyboardLayoutRef layout);

    std::string EncodeKeystrokes(const SKeystrokeList& keystrokes);
    // Decoded and written back: the canonical form of a keystroke string.
    std::string NeutralKeystrokes(const std::string& text, KeyboardLayoutRef layout);

    // Presses and releases shared modifiers so that overlapping users of one
    // key give one press and one release.
    void DoModifersWithCount(EModifier modifiers, bool press);
    void DoModifersWithCount(EModifiersType legacy);

    SKeystroke MetaCharToSKeystroke(const META_CHAR& key);
    // The characters of keys that carry nothing else; "" when any has
    // modifiers or a key code.
    static std::string ExtractFlatStringFromMetaChars(const std::vector<META_CHAR>& keys);

    // The empty key stroke when there is no manager.
    static SKeystroke GetKeystrokeForCommand(ECommandType type);
    static KeyboardLayoutRef GetInputLocaleForCurrentProcess();
    static KeyboardLayoutRef GetInputLocaleForForegroundApp();

protected:
    CKeystrokeManager();

private:
    // Presses of each shared modifier still held.
    int16_t mLClickCount = 0;
    int16_t mMClickCount = 0;
    int16_t mRClickCount = 0;
    int16_t mAltCount = 0;
    int16_t mControlCount = 0;
    int16_t mShiftCount = 0;
    int16_t mOptionCount = 0;
    int16_t mCommandCount = 0;
    int16_t mWindowsCount = 0;
};
