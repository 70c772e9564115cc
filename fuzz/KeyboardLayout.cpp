// Keyboard layouts are loaded from files: any bytes must attach as a layout
// or as none, every lookup must stay inside them, and a key found for a
// text must type that text (keypad keys are never searched). The first byte is the keyboard type.
#include "fuzz/FuzzSupport.h"
#include "Mac/Common/KeyboardLayout.h"
#include "Platform/KeyboardLayouts.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    orvelfuzz::SilenceDiagnostics();
    if (size == 0) {
        return 0;
    }
    plat::SetKeyboardType(data[0]);
    CKeyboardLayout layout;
    layout.SetUnicodeKeyboardResource(std::make_shared<const std::vector<uint8_t>>(data + 1, data + size));

    constexpr unsigned kModifiers[] = {0, 0x100, 0x200, 0x800, 0xA00, 0x1000, 0x1800, 0xFF00};
    for (const unsigned modifiers : kModifiers) {
        for (unsigned key = 0; key < 130; ++key) {
            const std::string text = layout.TranslateKeystroke(key, modifiers);
            if (text.empty() || CKeyboardLayout::IsOnNumericKeypad(static_cast<int>(key))) { // not searched
                continue;
            }
            const int found = layout.GetKeycodeForStringWithModifiers(text, modifiers);
            if (found < 0 || layout.TranslateKeystroke(static_cast<unsigned>(found), modifiers) != text) {
                std::abort();
            }
        }
    }
    for (const char32_t c : {U'a', U'A', U'\u00B4', U'\u00E9', U'\x01'}) {
        unsigned key = 0;
        unsigned modifiers = 0;
        if (layout.ConvertCharKeystroke(0xFFFFFFFF, c, 0x100, &key, &modifiers) && (modifiers & 0x100) == 0) {
            std::abort(); // the caller's modifiers are always kept
        }
    }
    for (uint32_t index : {0u, 1u, 2u, 0x3FFFu}) {
        (void)layout.GetDeadkeyStringAtIndex(index);
        (void)layout.GetStringSequenceAtIndex(index);
    }
    return 0;
}
