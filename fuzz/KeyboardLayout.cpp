// Keyboard layouts are loaded from files: any bytes must attach as a layout
// or as none, every lookup must stay inside them, and a key found for a
// text must type that text (keypad keys are never searched). The first byte
// is the keyboard type; the second picks the modifiers (bits 0-2) and the
// key from which a character to convert is looked for (bits 3-7); the rest
// is the layout. A search that finds nothing walks the whole table (up to
// 65535 keys): each input searches the keys of one modifier set (each
// search stops by the key it started from), and converts one character a
// key types without modifiers (found by the first combination tried).
#include "fuzz/FuzzSupport.h"
#include "Mac/Common/KeyboardLayout.h"
#include "Platform/KeyboardLayouts.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The code point of a text of one character up to U+FFFF; 0 otherwise.
char32_t OnlyCharacter(const std::string& text)
{
    const auto* b = reinterpret_cast<const unsigned char*>(text.data());
    if (text.size() == 1 && b[0] < 0x80) {
        return b[0];
    }
    if (text.size() == 2 && (b[0] & 0xE0) == 0xC0 && (b[1] & 0xC0) == 0x80) {
        const char32_t c = char32_t((b[0] & 0x1F) << 6 | (b[1] & 0x3F));
        return c >= 0x80 ? c : 0; // the shortest form only
    }
    if (text.size() == 3 && (b[0] & 0xF0) == 0xE0 && (b[1] & 0xC0) == 0x80 && (b[2] & 0xC0) == 0x80) {
        const char32_t c = char32_t((b[0] & 0x0F) << 12 | (b[1] & 0x3F) << 6 | (b[2] & 0x3F));
        return c >= 0x800 && (c < 0xD800 || c > 0xDFFF) ? c : 0;
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    orvelfuzz::RefuseAssertions("KeyboardLayout");
    if (size < 2) {
        return 0;
    }
    plat::SetKeyboardType(data[0]);
    const uint8_t pick = data[1];
    CKeyboardLayout layout;
    layout.SetUnicodeKeyboardResource(std::make_shared<const std::vector<uint8_t>>(data + 2, data + size));

    constexpr unsigned kModifiers[] = {0, 0x100, 0x200, 0x800, 0xA00, 0x1000, 0x1800, 0xFF00};
    const unsigned modifiers = kModifiers[pick & 7];
    for (unsigned key = 0; key < 130; ++key) {
        const std::string text = layout.TranslateKeystroke(key, modifiers);
        if (text.empty() || CKeyboardLayout::IsOnNumericKeypad(static_cast<int>(key))) {
            continue; // keypad keys are not searched
        }
        const int found = layout.GetKeycodeForStringWithModifiers(text, modifiers);
        if (found < 0 || found > static_cast<int>(key) ||
            layout.TranslateKeystroke(static_cast<unsigned>(found), modifiers) != text) {
            std::abort(); // the first key typing the text, at or before this one
        }
    }
    // A character some key types without modifiers converts, keeping the
    // caller's modifiers; its search stops at the first combination tried.
    for (unsigned key = pick >> 3; key < 130; ++key) {
        const char32_t c = OnlyCharacter(layout.TranslateKeystroke(key, 0));
        if (c == 0 || CKeyboardLayout::IsOnNumericKeypad(static_cast<int>(key))) {
            continue;
        }
        constexpr unsigned kCallerModifiers = 0x200 | 0x1000;
        unsigned foundKey = 0;
        unsigned outModifiers = 0;
        if (!layout.ConvertCharKeystroke(0xFFFFFFFF, c, kCallerModifiers, &foundKey, &outModifiers) ||
            (outModifiers & kCallerModifiers) != kCallerModifiers) {
            std::abort();
        }
        break;
    }
    for (uint32_t index : {0u, 1u, 2u, 0x3FFFu}) {
        (void)layout.GetDeadkeyStringAtIndex(index);
        (void)layout.GetStringSequenceAtIndex(index);
    }
    return 0;
}
