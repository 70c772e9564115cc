#pragma once

// Whether a line names something: its name as a word of its own, not a
// part of a longer name ("x" is in "(x)" and "Extents/x", not in "0x10";
// "K1" not in "K10").
#include <cctype>
#include <string_view>

namespace orveltest {

inline bool HasWholeWord(std::string_view text_I, std::string_view word_I)
{
    if (word_I.empty()) {
        return false;
    }
    const auto inName = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; };
    for (size_t at = text_I.find(word_I); at != std::string_view::npos; at = text_I.find(word_I, at + 1)) {
        const size_t end = at + word_I.size();
        if ((at == 0 || !inName(text_I[at - 1])) && (end == text_I.size() || !inName(text_I[end]))) {
            return true;
        }
    }
    return false;
}

} // namespace orveltest
