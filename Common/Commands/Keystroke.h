#pragma once

#include "Common/Foundation/PlatformSeam.h"

#include <cstdint>
#include <memory>
#include <string>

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

// One key stroke: modifiers, a Unicode character (0 = none), a virtual key
// code and the keyboard layout to type it with (always null here).
struct SKeystroke {
    SKeystroke() = default;
    SKeystroke(EModifier modifiers, uint32_t character, uint32_t keyCode, void* layout)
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
    void* mLayout = nullptr;
};

// Process-wide keystroke codec. The platform subclass supplies the entity
// vocabulary; SharedInstance always makes that subclass.
class CKeystrokeManager {
public:
    static CKeystrokeManager* SharedInstance();
    static void DisposeInstance();
    using PlatformSeam = CPlatformSeam<CKeystrokeManager, std::unique_ptr<CKeystrokeManager> (*)()>;

    CKeystrokeManager(const CKeystrokeManager&) = delete;
    CKeystrokeManager& operator=(const CKeystrokeManager&) = delete;

    virtual std::string EncodeKeystroke(const SKeystroke& keystroke);
    virtual EModifier EModifierFromLegacyEModifiersType(EModifiersType legacy);
    virtual ~CKeystrokeManager();
    virtual std::string EncodeModifiers(unsigned modifiers) = 0;
    virtual std::string EncodeKeyCode(unsigned keyCode, void* layout) = 0;

protected:
    CKeystrokeManager();
};
