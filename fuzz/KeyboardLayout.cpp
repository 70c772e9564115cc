// Keyboard layouts are loaded from files: any bytes must attach as a layout
// or as none, every lookup must stay inside them, and a key found for a
// text must type that text (keypad keys are never searched). The first byte
// is the keyboard type; the second picks the modifiers (bits 0-2), a
// character to convert (bits 3-5, when bit 6 is set); the third the key
// whose text is searched; the rest is the layout. A search walks the whole
// table, so each input makes one of each, not one per key.
#include "FuzzSupport.h"
#include "Mac/Common/KeyboardLayout.h"
#include "Platform/KeyboardLayouts.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    orvelfuzz::SilenceDiagnostics();
    if (size < 3) {
        return 0;
    }
    plat::SetKeyboardType(data[0]);
    const uint8_t pick = data[1];
    const unsigned searched = data[2] % 130;
    CKeyboardLayout layout;
    layout.SetUnicodeKeyboardResource(std::make_shared<const std::vector<uint8_t>>(data + 3, data + size));

    constexpr unsigned kModifiers[] = {0, 0x100, 0x200, 0x800, 0xA00, 0x1000, 0x1800, 0xFF00};
    const unsigned modifiers = kModifiers[pick & 7];
    for (unsigned key = 0; key < 130; ++key) {
        const std::string text = layout.TranslateKeystroke(key, modifiers);
        if (key != searched || text.empty() || CKeyboardLayout::IsOnNumericKeypad(static_cast<int>(key))) {
            continue; // keypad keys are not searched
        }
        const int found = layout.GetKeycodeForStringWithModifiers(text, modifiers);
        if (found < 0 || found > static_cast<int>(key) ||
            layout.TranslateKeystroke(static_cast<unsigned>(found), modifiers) != text) {
            std::abort(); // the first key typing the text, at or before this one
        }
    }
    if (pick & 0x40) {
        constexpr char32_t kCharacters[] = {U'a', U'A', U'\u00B4', U'\u00E9', U'\x01', U'1', U' ', U'\U0001F600'};
        unsigned key = 0;
        unsigned outModifiers = 0;
        if (layout.ConvertCharKeystroke(0xFFFFFFFF, kCharacters[(pick >> 3) & 7], 0x100, &key, &outModifiers) &&
            (outModifiers & 0x100) == 0) {
            std::abort(); // the caller's modifiers are always kept
        }
    }
    for (uint32_t index : {0u, 1u, 2u, 0x3FFFu}) {
        (void)layout.GetDeadkeyStringAtIndex(index);
        (void)layout.GetStringSequenceAtIndex(index);
    }
    return 0;
}
