#pragma once

#include "Platform/KeyboardLayouts.h"

#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

// Which key and modifiers type a character on a keyboard layout, and what a
// key types with given modifiers, read from the layout's Unicode data.
//
// Modifier bits here are those of key translation: command 0x100, shift
// 0x200, caps lock 0x400, option 0x800, control 0x1000.
//
// The object keeps the layout bytes alive and never reads outside them: an
// offset, count or index that points past the data gives no output.
class CKeyboardLayout {
public:
    static constexpr unsigned kCommandKey = 0x100;
    static constexpr unsigned kShiftKey = 0x200;
    static constexpr unsigned kCapsLockKey = 0x400;
    static constexpr unsigned kOptionKey = 0x800;
    static constexpr unsigned kControlKey = 0x1000;

    // The layout in force now; empty (translating nothing) when the current
    // layout has no Unicode data.
    static std::unique_ptr<CKeyboardLayout> NewCurrentKeyboardLayout();
    // The same, kept for as long as the current layout bytes and keyboard
    // type stay the same (a key stroke asks for it with every key).
    static std::shared_ptr<const CKeyboardLayout> CurrentKeyboardLayout();

    CKeyboardLayout() = default;
    virtual ~CKeyboardLayout() = default;
    CKeyboardLayout(const CKeyboardLayout&) = delete;
    CKeyboardLayout& operator=(const CKeyboardLayout&) = delete;

    // Attaches layout bytes for the current keyboard type. Bytes that are not
    // a layout of this format leave the object without Unicode data.
    void SetUnicodeKeyboardResource(plat::KeyboardLayoutData data);
    // Kept only: there are no legacy layouts here.
    void SetLegacyKeyboardResource(const void* resource, unsigned size);
    bool HasUnicodeData() const { return mData != nullptr; }

    // Characters beyond U+FFFF have no key: the conversion fails.
    bool ConvertCharKeystroke(unsigned keyCode, char32_t character, unsigned modifiers, unsigned* outKeyCode,
                              unsigned* outModifiers) const;
    bool ConvertKeystroke(unsigned keyCode, const std::string& text, unsigned modifiers, unsigned* outKeyCode,
                          unsigned* outModifiers) const;
    std::string TranslateKeystroke(unsigned keyCode, unsigned modifiers) const;
    // -1 when no key types the text with these modifiers.
    int GetKeycodeForStringWithModifiers(const std::string& text, unsigned modifiers) const;

    static bool IsOnNumericKeypad(int keyCode);
    static bool IsLayoutIndependentKey(int keyCode);

    uint32_t GetKeytableIndexForModifiers(unsigned modifiers) const;
    std::string GetStringForKeyOutput(uint16_t output) const;
    std::string GetDeadkeyStringAtIndex(uint32_t index) const;
    std::string GetStringSequenceAtIndex(uint32_t index) const;
    std::string LegacyTranslateKeystroke(unsigned keyCode, unsigned modifiers) const;

    // Diagnostic dumps (standard output unless told otherwise).
    void PrintAllKeytables(std::ostream& out = std::cout) const;
    void PrintKeytable(uint32_t table, std::ostream& out = std::cout) const;
    void PrintKeyboardTypeRanges(std::ostream& out = std::cout) const;
    void PrintTableToModifiersMap(std::ostream& out = std::cout) const;
    static std::string GetModifierStringForMask(unsigned mask);

private:
    static plat::KeyboardLayoutData GetCurrentUnicodeKeyboardResource();
    static const void* GetCurrentLegacyKeyboardResource();

    bool Read8(uint64_t offset, uint8_t* value) const;
    bool Read16(uint64_t offset, uint16_t* value) const;
    bool Read32(uint64_t offset, uint32_t* value) const;
    std::string SequenceOrCharacter(uint16_t output) const;
    // The keyboard-type header the data was attached with.
    uint32_t mHeader = 0;

    const void* mLegacyResource = nullptr;
    uint32_t mLegacyResourceSize = 0;
    // Offsets into mData of the chosen keyboard's structures; 0 = none.
    plat::KeyboardLayoutData mData;
    uint32_t mModifierMap = 0;
    std::vector<uint32_t> mTables;
    uint32_t mTableSize = 0;
    uint32_t mStateRecordsIndex = 0;
    uint32_t mStateTerminators = 0;
    uint32_t mSequenceIndex = 0;
};
