#include "Common/Settings/SettingsNumber.h"

#include "Common/Settings/SettingsDouble.h"
#include "Common/Settings/SettingsInteger.h"
#include "Common/Settings/SettingsMap.h"
#include "Common/Settings/SettingsString.h"

#include <charconv>
#include <cmath>
#include <system_error>
#include <type_traits>

namespace {

bool IsNumberDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A decimal number by its form alone, its size aside: "-"? then digits with
// an optional "." (digits on at least one side), then an optional exponent.
bool SpellsDecimalNumber(std::string_view text)
{
    size_t i = 0;
    const auto digits = [&text, &i] {
        const size_t from = i;
        while (i < text.size() && IsNumberDigit(text[i])) {
            ++i;
        }
        return i - from;
    };
    if (i < text.size() && text[i] == '-') {
        ++i;
    }
    size_t mantissa = digits();
    if (i < text.size() && text[i] == '.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0) {
        return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
            ++i;
        }
        if (digits() == 0) {
            return false;
        }
    }
    return i == text.size();
}

// Past this a line shows the start of the text only.
constexpr size_t kShownTextMax = 40;

} // namespace

namespace SettingsNumber {

std::optional<int64_t> ExactInteger(std::string_view text)
{
    const size_t start = !text.empty() && text.front() == '-' ? 1 : 0;
    if (text.size() == start) {
        return std::nullopt;
    }
    for (size_t i = start; i < text.size(); ++i) {
        if (!IsNumberDigit(text[i])) {
            return std::nullopt;
        }
    }
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> ExactDouble(std::string_view text)
{
    if (!SpellsDecimalNumber(text)) {
        return std::nullopt;
    }
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

CSettingsObjectPtr IntegerOrText(const std::string& written)
{
    if (const std::optional<int64_t> value = ExactInteger(written)) {
        return CSettingsInteger::New(*value);
    }
    return CSettingsString::NewAsWritten(written);
}

CSettingsObjectPtr DoubleOrText(const std::string& written)
{
    if (const std::optional<double> value = ExactDouble(written)) {
        return CSettingsDouble::New(*value);
    }
    // What the writer prints for values that are not finite reads back.
    if (written == "inf" || written == "-inf") {
        return CSettingsDouble::New(written == "inf" ? HUGE_VAL : -HUGE_VAL);
    }
    if (written == "nan" || written == "-nan") {
        return CSettingsDouble::New(written == "nan" ? std::nan("") : -std::nan(""));
    }
    return CSettingsString::NewAsWritten(written);
}

namespace {

// "-"? then digits, of any length.
bool IsWholeNumberText(std::string_view text)
{
    const size_t start = !text.empty() && text.front() == '-' ? 1 : 0;
    return text.size() > start && text.find_first_not_of("0123456789", start) == std::string_view::npos;
}

// Every integer of at most 53 bits is a double exactly.
constexpr int64_t kExactInDouble = int64_t{1} << 53;

// A text entry: the number it spells exactly, as written, or what it is.
// Either way a line names it as the file holds it.
template <class N>
void ReadNumberText(SEntry<N>& entry_IO, const CSettingsString& text_I, std::optional<N> (*exact_I)(std::string_view))
{
    using EWhy = typename SEntry<N>::EWhy;
    const std::string& written = text_I.WrittenText();
    entry_IO.shown = Shown(written);
    if (const std::optional<N> value = exact_I(written)) {
        entry_IO.state = SEntry<N>::EState::eNumber;
        entry_IO.value = *value;
        return;
    }
    entry_IO.state = SEntry<N>::EState::eUnfit;
    // A number written right but too great for the kind, or a form no
    // number of the kind is written in.
    if (IsWholeNumberText(written)) {
        entry_IO.why = std::is_same_v<N, double> ? EWhy::ePast53Bits : EWhy::eRange;
    } else if (std::is_same_v<N, double> && SpellsDecimalNumber(written)) {
        entry_IO.why = EWhy::eRange;
    } else {
        entry_IO.why = EWhy::eForm;
    }
}

// Text that spells a whole number is an integer, whichever setting reads
// it: a double takes it only where it holds it exactly, as for an integer
// entry. An integer element past 64 bits comes here as its digits.
std::optional<double> ExactDoubleOrWholeNumber(std::string_view text)
{
    if (text.find_first_of(".eE") == std::string_view::npos) {
        const std::optional<int64_t> whole = ExactInteger(text);
        if (!whole || *whole < -kExactInDouble || *whole > kExactInDouble) {
            return std::nullopt;
        }
        return static_cast<double>(*whole);
    }
    return ExactDouble(text);
}

} // namespace

SEntry<int64_t> IntegerEntry(const CSettingsMap& map, const std::string& key)
{
    using EState = SEntry<int64_t>::EState;
    SEntry<int64_t> entry;
    const CSettingsObjectPtr node = map.ObjectForKey(key);
    if (const CSettingsIntegerPtr integer = CSettingsInteger::CastToInteger(node)) {
        entry.state = EState::eNumber;
        entry.value = integer->GetValue();
        entry.shown = std::to_string(entry.value);
    } else if (const CSettingsDoublePtr real = CSettingsDouble::CastToDouble(node)) {
        entry.state = EState::eUnfit;
        entry.why = SEntry<int64_t>::EWhy::eForm;
        entry.shown = ShownDouble(real->GetValue());
    } else if (const CSettingsStringPtr text = CSettingsString::CastToString(node)) {
        ReadNumberText(entry, *text, ExactInteger);
    }
    return entry;
}

SEntry<double> DoubleEntry(const CSettingsMap& map, const std::string& key)
{
    using EState = SEntry<double>::EState;
    SEntry<double> entry;
    const CSettingsObjectPtr node = map.ObjectForKey(key);
    if (const CSettingsDoublePtr real = CSettingsDouble::CastToDouble(node)) {
        entry.value = real->GetValue();
        entry.state = std::isfinite(entry.value) ? EState::eNumber : EState::eUnfit;
        entry.why = SEntry<double>::EWhy::eRange;
        // Where a double is kept, 3 says 3.0 enough.
        char text[32];
        entry.shown = entry.state == EState::eNumber
                          ? std::string(text, std::to_chars(text, text + sizeof(text), entry.value).ptr)
                          : ShownDouble(entry.value);
    } else if (const CSettingsIntegerPtr integer = CSettingsInteger::CastToInteger(node)) {
        const int64_t value = integer->GetValue();
        entry.shown = std::to_string(value);
        if (value >= -kExactInDouble && value <= kExactInDouble) {
            entry.state = EState::eNumber;
            entry.value = static_cast<double>(value);
        } else {
            entry.state = EState::eUnfit;
            entry.why = SEntry<double>::EWhy::ePast53Bits;
        }
    } else if (const CSettingsStringPtr text = CSettingsString::CastToString(node)) {
        ReadNumberText(entry, *text, ExactDoubleOrWholeNumber);
    }
    return entry;
}

std::string Shown(std::string_view text)
{
    const bool cut = text.size() > kShownTextMax;
    const std::string_view start = text.substr(0, kShownTextMax);
    if (SpellsDecimalNumber(text)) {
        return std::string(start) + (cut ? "..." : "");
    }
    static const char kHex[] = "0123456789abcdef";
    std::string shown = "\"";
    for (const char c : start) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            shown += '\\';
            shown += c;
        } else if (byte < 0x20 || byte >= 0x7F) {
            shown += "\\x";
            shown += kHex[byte >> 4];
            shown += kHex[byte & 0x0F];
        } else {
            shown += c;
        }
    }
    return shown + (cut ? "...\"" : "\"");
}

std::string ShownDouble(double value)
{
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof(buffer), value).ptr;
    std::string shown(buffer, end);
    if (std::isfinite(value) && shown.find_first_of(".e") == std::string::npos) {
        shown += ".0";
    }
    return shown;
}

} // namespace SettingsNumber
