#pragma once

#include <cstddef>
#include <string>

namespace orvelfuzz {

// Text that is exactly a decimal number, as the oracles judge stored
// numbers: "-" and digits; with `fraction`, also a "." with digits on at
// least one side and an exponent. No blanks, "+" first, other bases or
// anything after it.
inline bool IsDecimalText(const std::string& text, bool fraction)
{
    size_t at = !text.empty() && text[0] == '-' ? 1 : 0;
    const auto run = [&text, &at] {
        const size_t from = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            ++at;
        }
        return at - from;
    };
    size_t digits = run();
    if (fraction && at < text.size() && text[at] == '.') {
        ++at;
        digits += run();
    }
    if (digits == 0) {
        return false;
    }
    if (fraction && at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
            ++at;
        }
        if (run() == 0) {
            return false;
        }
    }
    return at == text.size();
}

} // namespace orvelfuzz
