/*
 * Reads numbers strictly out of settings leaves and text, and renders stored values for messages.
 * ExactInteger and ExactDouble accept only text that is a decimal form from end to end, checked by
 * hand before from_chars runs, so from_chars never sees "+", white space, "inf" or "nan".
 * IntegerOrText and DoubleOrText turn a file's number element into a leaf through them.
 * IntegerEntry and DoubleEntry sort a map entry into an SEntry, passing text to ReadIntegerText
 * and ReadDoubleText, which record why a value is unfit. The Shown family builds the text a
 * message names an entry by, quoting text that spells no number.
 */
#include "Common/Settings/SettingsNumber.h"

#include "Common/Settings/SettingsArray.h"
#include "Common/Settings/SettingsBool.h"
#include "Common/Settings/SettingsDouble.h"
#include "Common/Settings/SettingsInteger.h"
#include "Common/Settings/SettingsMap.h"
#include "Common/Settings/SettingsString.h"

#include <algorithm>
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
    // Digits before and after the point count together, so "5." and ".5" pass but ".", "-" and
    // "-." fail.
    size_t mantissa = digits();
    if (i < text.size() && text[i] == '.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0) {
        return false;
    }
    // An 'e' needs at least one digit after its optional sign, so "1e" and "1e+" fail.
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
            ++i;
        }
        if (digits() == 0) {
            return false;
        }
    }
    // Anything left over, such as a trailing space or "abc", fails the form.
    return i == text.size();
}

// Past this a line shows the start of the text only.
constexpr size_t kShownTextMax = 40;

} // namespace

namespace SettingsNumber {

std::optional<int64_t> ExactInteger(std::string_view text)
{
    // A single leading '-' is skipped for the digit scan. Empty text or a lone "-" leaves no
    // digits and gives none.
    const size_t start = !text.empty() && text.front() == '-' ? 1 : 0;
    if (text.size() == start) {
        return std::nullopt;
    }
    // Only digits may follow, which rules out "+", spaces and a second '-' before from_chars runs.
    for (size_t i = start; i < text.size(); ++i) {
        if (!IsNumberDigit(text[i])) {
            return std::nullopt;
        }
    }
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Past 64 bits, for example "9223372036854775808", from_chars reports an error, so the result
    // is none instead of a clipped value.
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> ExactDouble(std::string_view text)
{
    // The form check stops from_chars from taking "inf", "nan" or a prefix such as the "2.5" of
    // "2.5abc".
    if (!SpellsDecimalNumber(text)) {
        return std::nullopt;
    }
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Text such as "1e400" is out of range and gives none.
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
    // The text leaf keeps the integer type name, so the entry is still known as a number element
    // that did not read.
    return CSettingsString::NewAsWritten(written, CSettingsInteger::GetClassTypeName());
}

CSettingsObjectPtr DoubleOrText(const std::string& written)
{
    if (const std::optional<double> value = ExactDouble(written)) {
        // The written text is kept with the value, so the entry is later judged and named by what
        // the file held.
        return CSettingsDouble::NewAsWritten(*value, written);
    }
    // What the writer prints for values that are not finite reads back.
    if (written == "inf" || written == "-inf") {
        return CSettingsDouble::NewAsWritten(written == "inf" ? HUGE_VAL : -HUGE_VAL, written);
    }
    if (written == "nan" || written == "-nan") {
        // Negating the NaN sets its sign bit, so "-nan" reads back with its sign.
        return CSettingsDouble::NewAsWritten(written == "nan" ? std::nan("") : -std::nan(""), written);
    }
    return CSettingsString::NewAsWritten(written, CSettingsDouble::GetClassTypeName());
}

namespace {

// Every whole number below 2^53 is a double exactly.
constexpr double kExactBelow = 9007199254740992.0;

// The exact value of text that spells a decimal number, as the digits of a
// whole number (no sign, no leading zero); none when it has a fraction. Only
// asked of text whose double is finite, so the digits stay few.
std::optional<std::string> WholeDigits(std::string_view text)
{
    // Every mantissa digit is collected, and each one after the point lowers scale by one: "12.50"
    // gives digits "1250" and scale -2.
    size_t i = !text.empty() && text.front() == '-' ? 1 : 0;
    std::string digits;
    int64_t scale = 0;
    for (bool fraction = false; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
        if (text[i] == '.') {
            fraction = true;
            continue;
        }
        digits += text[i];
        scale -= fraction ? 1 : 0;
    }
    // The exponent shifts the scale: "1.5e3" gives digits "15" and scale -1 + 3 = 2.
    if (i < text.size()) {
        ++i;
        const bool negative = i < text.size() && text[i] == '-';
        i += i < text.size() && (text[i] == '-' || text[i] == '+') ? 1 : 0;
        int64_t exponent = 0;
        // Held short of overflow: past that the double is not finite or 0.
        for (; i < text.size(); ++i) {
            exponent = std::min<int64_t>(exponent * 10 + (text[i] - '0'), int64_t{1} << 40);
        }
        scale += negative ? -exponent : exponent;
    }
    // Leading zeros are dropped. Digits that were all zeros mean the value 0.
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
    if (digits.empty()) {
        return std::string("0");
    }
    // A scale of zero or more appends zeros: "15" with scale 2 gives "1500".
    if (scale >= 0) {
        return digits + std::string(static_cast<size_t>(scale), '0');
    }
    // Only trailing zeros can absorb a negative scale. "1500" with scale -2 gives "15", but "1250"
    // with scale -2 has one trailing zero against two places, so it has a fraction and gives none.
    const size_t zeros = digits.size() - std::min(digits.find_last_not_of('0') + 1, digits.size());
    if (static_cast<uint64_t>(-scale) > zeros) {
        return std::nullopt;
    }
    digits.resize(digits.size() - static_cast<size_t>(-scale));
    return digits;
}

// Whether the double read from the text is the text's own value where that
// value is a whole number: 9007199254740993 (or 9007199254740993.0) reads
// as 2^53, another number. A fraction rounds as a double's always does.
bool HoldsWholeExactly(std::string_view text, double value)
{
    // Below 2^53 the whole number read is the text's own value, so no digit comparison is needed.
    if (std::fabs(value) < kExactBelow) {
        return true;
    }
    const std::optional<std::string> whole = WholeDigits(text);
    if (!whole) {
        return true;
    }
    // 400 bytes hold any finite double printed without a fraction, since the largest has 309
    // digits.
    char held[400];
    const auto end = std::to_chars(held, held + sizeof(held), std::fabs(value), std::chars_format::fixed, 0).ptr;
    // Both sides are unsigned digits. "9007199254740993" reads as 2^53, which prints as
    // 9007199254740992, so the texts differ and the entry is refused.
    return *whole == std::string_view(held, static_cast<size_t>(end - held));
}

// Text as a setting kept as N reads it: exactly a number of its kind, or
// why it is none.
void ReadIntegerText(SEntry<int64_t>& entry_IO, std::string_view text_I)
{
    using EState = SEntry<int64_t>::EState;
    if (const std::optional<int64_t> value = ExactInteger(text_I)) {
        entry_IO.state = EState::eNumber;
        entry_IO.value = *value;
        return;
    }
    entry_IO.state = EState::eUnfit;
    // Digits past 64 bits are a number too great for the kind; anything else
    // is no form of it.
    const size_t start = !text_I.empty() && text_I.front() == '-' ? 1 : 0;
    // For example, "99999999999999999999" is eRange, while "1.0", "+5" and "" are eForm.
    const bool digits =
        text_I.size() > start && text_I.find_first_not_of("0123456789", start) == std::string_view::npos;
    entry_IO.why = digits ? SEntry<int64_t>::EWhy::eRange : SEntry<int64_t>::EWhy::eForm;
}

void ReadDoubleText(SEntry<double>& entry_IO, std::string_view text_I)
{
    using EState = SEntry<double>::EState;
    using EWhy = SEntry<double>::EWhy;
    // Unfit is the default, and only the last branch, with a finite value held exactly, makes it a
    // number.
    entry_IO.state = EState::eUnfit;
    if (!SpellsDecimalNumber(text_I)) {
        entry_IO.why = EWhy::eForm;
        return;
    }
    double value = 0.0;
    const auto [end, error] = std::from_chars(text_I.data(), text_I.data() + text_I.size(), value);
    // The checks run in order: form first, then range ("1e400" gives ePastDouble), then a whole
    // number that the double does not hold exactly (ePast53Bits).
    if (end != text_I.data() + text_I.size()) {
        entry_IO.why = EWhy::eForm;
    } else if (error != std::errc() || !std::isfinite(value)) {
        entry_IO.why = EWhy::ePastDouble;
    } else if (!HoldsWholeExactly(text_I, value)) {
        entry_IO.why = EWhy::ePast53Bits;
    } else {
        entry_IO.state = EState::eNumber;
        entry_IO.value = value;
    }
}

} // namespace

SEntry<int64_t> IntegerEntry(const CSettingsMap& map, const std::string& key)
{
    using EState = SEntry<int64_t>::EState;
    // The entry stays eNone for an absent key and for any kind that no number is read from, such
    // as a flag, a map, a list or null.
    SEntry<int64_t> entry;
    const CSettingsObjectPtr node = map.ObjectForKey(key);
    if (const CSettingsIntegerPtr integer = CSettingsInteger::CastToInteger(node)) {
        entry.state = EState::eNumber;
        entry.value = integer->GetValue();
        entry.shown = std::to_string(entry.value);
    } else if (const CSettingsDoublePtr real = CSettingsDouble::CastToDouble(node)) {
        entry.state = EState::eUnfit;
        entry.why = SEntry<int64_t>::EWhy::eForm;
        // The entry is named by its written text when it is finite, so a hand's "3.0" is quoted
        // back as written.
        entry.shown = ShownDouble(*real);
    } else if (const CSettingsStringPtr text = CSettingsString::CastToString(node)) {
        entry.shown = Shown(text->WrittenText());
        // A text leaf, including one that IntegerOrText kept, is judged by its written text, so
        // the reason is eRange or eForm.
        ReadIntegerText(entry, text->WrittenText());
    }
    return entry;
}

SEntry<double> DoubleEntry(const CSettingsMap& map, const std::string& key)
{
    using EState = SEntry<double>::EState;
    using EWhy = SEntry<double>::EWhy;
    SEntry<double> entry;
    const CSettingsObjectPtr node = map.ObjectForKey(key);
    if (const CSettingsDoublePtr real = CSettingsDouble::CastToDouble(node)) {
        entry.value = real->GetValue();
        const std::optional<std::string>& written = real->WrittenText();
        // A leaf that is not finite is unfit: NaN gives eNotANumber and either infinity gives
        // ePastDouble.
        if (!std::isfinite(entry.value)) {
            entry.state = EState::eUnfit;
            entry.why = std::isnan(entry.value) ? EWhy::eNotANumber : EWhy::ePastDouble;
            entry.shown = ShownDouble(entry.value);
        } else if (written) {
            entry.shown = Shown(*written);
            ReadDoubleText(entry, *written);
        } else {
            // Where a double is kept, 3 says 3.0 enough.
            char text[32];
            entry.state = EState::eNumber;
            entry.shown = std::string(text, std::to_chars(text, text + sizeof(text), entry.value).ptr);
        }
    } else if (const CSettingsIntegerPtr integer = CSettingsInteger::CastToInteger(node)) {
        // An integer leaf goes through the same text rules, so an integer past 2^53 that a double
        // would round is refused.
        entry.shown = std::to_string(integer->GetValue());
        ReadDoubleText(entry, entry.shown);
    } else if (const CSettingsStringPtr text = CSettingsString::CastToString(node)) {
        entry.shown = Shown(text->WrittenText());
        ReadDoubleText(entry, text->WrittenText());
    }
    return entry;
}

std::string Shown(std::string_view text)
{
    // At most the first 40 bytes are kept, and "..." marks a cut.
    const bool cut = text.size() > kShownTextMax;
    const std::string_view start = text.substr(0, kShownTextMax);
    // The number test looks at the whole text, not at the cut start, and number text is shown
    // bare.
    if (SpellsDecimalNumber(text)) {
        return std::string(start) + (cut ? "..." : "");
    }
    static const char kHex[] = "0123456789abcdef";
    std::string shown = "\"";
    for (const char c : start) {
        const auto byte = static_cast<unsigned char>(c);
        // Quotes and backslashes are escaped so that the quoted form can be told apart from its
        // delimiters.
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

std::string ShownDouble(const CSettingsDouble& entry)
{
    const std::optional<std::string>& written = entry.WrittenText();
    // A value that is not finite is printed from the number, which to_chars writes as inf, -inf,
    // nan or -nan.
    return written && std::isfinite(entry.GetValue()) ? Shown(*written) : ShownDouble(entry.GetValue());
}

std::string ShownDouble(double value)
{
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof(buffer), value).ptr;
    std::string shown(buffer, end);
    // The shortest form can print 3.0 as "3" but 1e20 as "1e+20", and only the first gains ".0".
    // Values that are not finite are skipped, so "inf" never becomes "inf.0".
    if (std::isfinite(value) && shown.find_first_of(".e") == std::string::npos) {
        shown += ".0";
    }
    return shown;
}

std::string ShownEntry(const CSettingsObjectPtr& entry)
{
    if (const CSettingsBoolPtr flag = CSettingsBool::CastToBool(entry)) {
        const std::string value = flag->GetValue() ? "true" : "false";
        const std::optional<std::string>& written = flag->WrittenText();
        // A flag read from "yes" is quoted as written. One written as "true" or "false", or with
        // no text kept, shows bare.
        return written && *written != value ? Shown(*written) : value;
    }
    if (const CSettingsIntegerPtr integer = CSettingsInteger::CastToInteger(entry)) {
        return std::to_string(integer->GetValue());
    }
    if (const CSettingsDoublePtr real = CSettingsDouble::CastToDouble(entry)) {
        return ShownDouble(*real);
    }
    if (const CSettingsStringPtr text = CSettingsString::CastToString(entry)) {
        return Shown(text->WrittenText());
    }
    if (CSettingsMap::CastToMap(entry)) {
        return "(a map)";
    }
    if (CSettingsArray::CastToArray(entry)) {
        return "(a list)";
    }
    // Any other kind, or a null pointer, shows its type name in parentheses, for example "(null)".
    return "(" + (entry ? entry->GetTypeName() : std::string("null")) + ")";
}

std::string ShownType(const std::string& type)
{
    const std::string shown = Shown(type);
    // Shown leaves text that spells a number bare, so a type such as "3" gains quotes here. Any
    // other text already has them.
    return shown.front() == '"' ? shown : "\"" + shown + "\"";
}

} // namespace SettingsNumber
