#pragma once

// How the oracles judge stored numbers and settings entries, apart from the
// driver's own judge: a target that asked the driver's judge what a value
// should be would only compare the judge with itself.
#include "Common/Devices/SettingTable.h"
#include "Common/Settings/SettingsBool.h"
#include "Common/Settings/SettingsDouble.h"
#include "Common/Settings/SettingsInteger.h"
#include "Common/Settings/SettingsObject.h"
#include "Common/Settings/SettingsString.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <system_error>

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

// Text that is exactly a decimal integer of 64 bits.
inline std::optional<int64_t> IntegerOfText(const std::string& text)
{
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (!IsDecimalText(text, false) || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Text as the driver names what it read in a line: a decimal number as it
// is, anything else in double quotes, '"' and '\\' escaped and bytes
// outside printable ASCII as \\xNN; only the first 40 bytes, "..." after
// them when there are more.
inline std::string NamedText(const std::string& text)
{
    const std::string head = text.substr(0, 40);
    const std::string more = text.size() > 40 ? "..." : "";
    if (IsDecimalText(text, true)) {
        return head + more;
    }
    std::string named = "\"";
    for (const char c : head) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            named += std::string("\\") + c;
        } else if (byte < 0x20 || byte >= 0x7F) {
            static const char kDigits[] = "0123456789abcdef";
            named += std::string("\\x") + kDigits[byte / 16] + kDigits[byte % 16];
        } else {
            named += c;
        }
    }
    return named + more + "\"";
}

// A double in its shortest form; `point` adds ".0" where that looks like
// an integer.
inline std::string NamedReal(double value, bool point)
{
    char text[64];
    std::string named(text, std::to_chars(text, text + sizeof(text), value).ptr);
    if (point && std::isfinite(value) && named.find_first_of(".e") == std::string::npos) {
        named += ".0";
    }
    return named;
}

// Whether a whole number, in decimal digits without sign or leading zero,
// is a double exactly: its odd part (the number halved while it is even)
// must have at most 53 bits. Every whole number up to 2^53 is one.
inline bool IsWholeDigitsInDouble(std::string digits)
{
    const auto even = [&digits] { return !digits.empty() && (digits.back() - '0') % 2 == 0; };
    while (digits != "0" && even()) {
        std::string half;
        int carry = 0;
        for (const char c : digits) {
            const int value = carry * 10 + (c - '0');
            if (!half.empty() || value / 2 != 0) {
                half += static_cast<char>('0' + value / 2);
            }
            carry = value % 2;
        }
        digits = half;
    }
    return digits.size() < 16 || (digits.size() == 16 && digits <= "9007199254740992");
}

inline bool IsWholeInDouble(int64_t value)
{
    const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    return IsWholeDigitsInDouble(std::to_string(magnitude));
}

// What a decimal number's text spells, judged by the text itself before a
// double rounds it: whether it lies past what a double holds (1e400, and
// 1e-400, which would come in as 0), and whether it is a whole number that
// no double is exactly (past 53 bits: 9007199254740993, also written
// 9007199254740993.0 or 9.007199254740993e15). For text IsDecimalText takes.
struct SDecimalFacts {
    bool pastDouble = false;
    bool wholePast53Bits = false;
    double value = 0;
};

inline SDecimalFacts DecimalFactsOf(const std::string& text)
{
    SDecimalFacts facts;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), facts.value);
    (void)end;
    facts.pastDouble = error != std::errc() || !std::isfinite(facts.value);
    if (facts.pastDouble) {
        return facts;
    }
    // The value is digits times 10^scale.
    std::string digits;
    int64_t scale = 0;
    size_t at = !text.empty() && text[0] == '-' ? 1 : 0;
    for (bool fraction = false; at < text.size() && text[at] != 'e' && text[at] != 'E'; ++at) {
        if (text[at] == '.') {
            fraction = true;
            continue;
        }
        digits += text[at];
        scale -= fraction ? 1 : 0;
    }
    if (at < text.size()) {
        ++at;
        const bool negative = at < text.size() && text[at] == '-';
        at += at < text.size() && (text[at] == '-' || text[at] == '+') ? 1 : 0;
        int64_t exponent = 0;
        for (; at < text.size(); ++at) {
            exponent = std::min<int64_t>(exponent * 10 + (text[at] - '0'), INT64_C(1) << 40);
        }
        scale += negative ? -exponent : exponent;
    }
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
    while (!digits.empty() && digits.back() == '0') {
        digits.pop_back();
        ++scale;
    }
    // Finite, so a whole number has at most 309 digits.
    if (digits.empty() || scale < 0) {
        return facts;
    }
    facts.wholePast53Bits = !IsWholeDigitsInDouble(digits + std::string(static_cast<size_t>(scale), '0'));
    return facts;
}

// Text as a file's reader takes it for a text setting: white space cut at
// both ends.
inline std::string TrimmedText(const std::string& text)
{
    const char* const blanks = " \t\n\v\f\r";
    const size_t first = text.find_first_not_of(blanks);
    return first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// An entry as a stored form, a file's element or a peer's map holds it.
struct SEntryForm {
    // eFlagText: a flag element of a file, with the text it holds.
    // eRealText: a double element of a file whose text spells a double (a
    // finite decimal number, or a word for one that is not), with that text.
    // eUnknownType: an element of a type the format does not know.
    enum class EKind {
        eAbsent,
        eFlag,
        eFlagText,
        eInteger,
        eReal,
        eRealText,
        eText,
        eWideInteger,
        eUnknownType,
        eOther
    };
    EKind kind = EKind::eAbsent;
    bool flag = false;
    int64_t integer = 0;
    double real = 0;
    // Text as written; a wide integer's decimal digits; another kind's name.
    std::string text;
    // The text a text setting takes: as written, but a file's reader cuts
    // the blanks at its ends.
    std::string value;
    // An unknown type's name, as the element writes it.
    std::string type;
    // Text that a number element holds that is no number of its type
    // ("integer", "double"): no text setting takes it either.
    std::string numberElement;

    static SEntryForm Of(const CSettingsObjectPtr& entry)
    {
        SEntryForm form;
        const std::string type = entry ? entry->GetTypeName() : std::string("null");
        if (type == "null") {
            return form;
        }
        if (const auto flag = CSettingsBool::CastToBool(entry)) {
            // The element's own text, not the flag read from it.
            form.kind = flag->WrittenText() ? EKind::eFlagText : EKind::eFlag;
            form.flag = flag->GetValue();
            form.text = flag->WrittenText().value_or(std::string());
        } else if (const auto integer = CSettingsInteger::CastToInteger(entry)) {
            form.kind = EKind::eInteger;
            form.integer = integer->GetValue();
        } else if (const auto real = CSettingsDouble::CastToDouble(entry)) {
            form.kind = EKind::eReal;
            form.real = real->GetValue();
        } else if (const auto text = CSettingsString::CastToString(entry)) {
            form.kind = EKind::eText;
            form.text = text->WrittenText();
            form.value = text->GetValue();
            form.numberElement = text->NumberElement();
        } else {
            form.kind = EKind::eOther;
            form.text = type == "map" ? "(a map)" : type == "array" ? "(a list)" : "(" + type + ")";
        }
        return form;
    }

    // A file's element by its type attribute and its own text, as this
    // oracle reads the format, not as the reader made it: a number element
    // holds a number of its type when its text is exactly one (a double's
    // also "inf", "-inf", "nan", "-nan"), else it is that text; an untyped
    // element is text, or a map when it has elements inside.
    static SEntryForm OfElement(const std::string& type, const std::string& written, size_t children)
    {
        SEntryForm form;
        const auto text = [&form, &written] {
            form.kind = EKind::eText;
            form.text = written;
            form.value = TrimmedText(written);
        };
        const auto other = [&form](const char* name) {
            form.kind = EKind::eOther;
            form.text = name;
        };
        // Text in a number element's place.
        const auto notANumber = [&form, &text, &type] {
            text();
            form.numberElement = type;
        };
        if (type.empty()) {
            children > 0 ? other("(a map)") : text();
        } else if (type == "map") {
            other("(a map)");
        } else if (type == "array") {
            other("(a list)");
        } else if (type == "bytes") {
            other("(bytes)");
        } else if (type == "kestring") {
            other("(kestring)");
        } else if (type == "null") {
            // No entry at all.
        } else if (type == "string") {
            text();
        } else if (type == "bool") {
            form.kind = EKind::eFlagText;
            form.text = written;
        } else if (type == "integer") {
            if (const std::optional<int64_t> whole = IntegerOfText(written)) {
                form.kind = EKind::eInteger;
                form.integer = *whole;
            } else {
                notANumber();
            }
        } else if (type == "double") {
            double value = 0;
            const auto [end, error] = std::from_chars(written.data(), written.data() + written.size(), value);
            const bool finite = IsDecimalText(written, true) && error == std::errc() &&
                                end == written.data() + written.size() && std::isfinite(value);
            if (finite || written == "inf" || written == "-inf" || written == "nan" || written == "-nan") {
                form.kind = EKind::eRealText;
                form.text = written;
                form.real = finite                 ? value
                            : written[0] == '-'    ? (written == "-inf" ? -HUGE_VAL : -std::nan(""))
                            : written == "inf"     ? HUGE_VAL
                                                   : std::nan("");
            } else {
                notANumber();
            }
        } else {
            form.kind = EKind::eUnknownType;
            form.type = type;
            form.text = written;
        }
        return form;
    }
};

// What an entry gives a setting, by the row's kind and range alone: a flag
// takes a flag, the integer 0 or 1 or exactly the text "0", "1", "true" or
// "false" (any case), as text or as a flag element's text; an integer
// setting an integer entry or text that is exactly one, never a double
// (3.0 neither); a double setting a finite double, an integer, text that
// is exactly a decimal number or a double element, these judged by the
// number they spell (ReadAsDouble); each within the row's range. Text
// takes text (its blanks cut, where a file's reader cuts them), not a
// number element's text that is no number of its type. An integer
// past 64 bits is no number, an element of a type the format does not know
// no value. A sensor id, a size or a list the node reads itself: not
// judged here.
struct SEntryVerdict {
    enum class EState { eAbsent, eFits, eUnfit, eNotJudged };
    // Why an entry does not fit, which the line says: outside the row's
    // range, a form the row does not read, a whole number past 53 bits, a
    // number past what a double holds, not a number, a type the format
    // does not know.
    enum class EWhy { eRange, eForm, ePast53Bits, ePastDouble, eNotANumber, eUnknownType };
    EState state = EState::eAbsent;
    EWhy why = EWhy::eRange;
    bool flag = false;
    double number = 0;
    std::string text;
    // The entry as a line names it, when it does not fit.
    std::string shown;
    // The type of an element of a type the format does not know.
    std::string type;
};

// A double setting's reading of an entry, its range aside: the number, or
// why there is none. A double of a binary form or a peer's map as it is; a
// double element of a file, an integer or text by the number it spells
// exactly, not the double it rounds to: a whole number no double is exactly
// (past 53 bits) is none, nor a number past what a double holds.
struct SRealReading {
    std::optional<double> number;
    SEntryVerdict::EWhy why = SEntryVerdict::EWhy::eForm;
};

inline SRealReading ReadAsDouble(const SEntryForm& form)
{
    using EKind = SEntryForm::EKind;
    using EWhy = SEntryVerdict::EWhy;
    SRealReading reading;
    const bool realForm = form.kind == EKind::eReal || form.kind == EKind::eRealText;
    if (realForm && std::isnan(form.real)) {
        reading.why = EWhy::eNotANumber;
    } else if (realForm && std::isinf(form.real)) {
        reading.why = EWhy::ePastDouble;
    } else if (form.kind == EKind::eReal) {
        reading = {form.real, EWhy::eRange};
    } else if (form.kind == EKind::eInteger) {
        reading.why = IsWholeInDouble(form.integer) ? EWhy::eRange : EWhy::ePast53Bits;
        reading.number = reading.why == EWhy::eRange ? std::optional<double>(static_cast<double>(form.integer))
                                                     : std::nullopt;
    } else if ((form.kind == EKind::eRealText || form.kind == EKind::eText) && IsDecimalText(form.text, true)) {
        const SDecimalFacts facts = DecimalFactsOf(form.text);
        reading.why = facts.pastDouble ? EWhy::ePastDouble : facts.wholePast53Bits ? EWhy::ePast53Bits : EWhy::eRange;
        reading.number = reading.why == EWhy::eRange ? std::optional<double>(facts.value) : std::nullopt;
    }
    return reading;
}

inline bool IsJudgedSetting(ESettingType type)
{
    return type == ESettingType::eFlag || SettingTable::IsNumber(type) || type == ESettingType::eText;
}

// A number of the row as a line names it: an integer row's without a
// fraction, a double in its shortest form.
inline std::string NamedNumber(const SSetting& row, double value)
{
    if (SettingTable::IsInteger(row.type)) {
        return std::to_string(static_cast<int64_t>(value));
    }
    return NamedReal(value, false);
}

// The values a row takes, as a line says them: "true or false", "text",
// "a finite number", "0 or more", "-1 to 1".
inline std::string TakenBy(const SSetting& row)
{
    if (row.type == ESettingType::eFlag) {
        return "true or false";
    }
    if (row.type == ESettingType::eText) {
        return "text";
    }
    const bool noLowest = row.Min() == -std::numeric_limits<double>::max();
    const bool noHighest = row.Max() == std::numeric_limits<double>::max();
    if (row.type == ESettingType::eDouble && noLowest && noHighest) {
        return "a finite number";
    }
    if (row.type == ESettingType::eDouble && noHighest) {
        return NamedNumber(row, row.Min()) + " or more";
    }
    return NamedNumber(row, row.Min()) + " to " + NamedNumber(row, row.Max());
}

// Why an entry does not fit, as a line says it in its parentheses.
inline std::string ReasonOf(const SSetting& row, const SEntryVerdict& verdict)
{
    using EWhy = SEntryVerdict::EWhy;
    switch (verdict.why) {
    case EWhy::eForm: return row.type == ESettingType::eText ? "text" : "a form it does not read; it takes " + TakenBy(row);
    case EWhy::ePast53Bits: return "a whole number past 53 bits, which it cannot hold exactly";
    case EWhy::ePastDouble: return "a number past what a double holds; it takes " + TakenBy(row);
    case EWhy::eNotANumber: return "not a number; it takes " + TakenBy(row);
    case EWhy::eUnknownType: {
        // The type in quotes, even one that spells a number.
        const std::string type = NamedText(verdict.type);
        return "a type it does not read, " + (type[0] == '"' ? type : '"' + type + '"') + "; it takes " +
               TakenBy(row);
    }
    case EWhy::eRange: break;
    }
    return TakenBy(row);
}

inline SEntryVerdict JudgeEntry(const SSetting& row, const SEntryForm& form)
{
    using EKind = SEntryForm::EKind;
    using EState = SEntryVerdict::EState;
    using EWhy = SEntryVerdict::EWhy;
    SEntryVerdict verdict;
    if (!IsJudgedSetting(row.type)) {
        verdict.state = EState::eNotJudged;
        return verdict;
    }
    if (form.kind == EKind::eAbsent) {
        return verdict;
    }
    // How a line names the entry: a double in its shortest form (".0" added
    // but where a double is kept and the number is finite).
    switch (form.kind) {
    case EKind::eFlag: verdict.shown = form.flag ? "true" : "false"; break;
    case EKind::eInteger: verdict.shown = std::to_string(form.integer); break;
    case EKind::eReal: verdict.shown = NamedReal(form.real, row.type != ESettingType::eDouble); break;
    case EKind::eRealText:
        // A double element as the file writes it; its words for values
        // that are not finite as a double names them.
        verdict.shown = std::isfinite(form.real) ? NamedText(form.text) : NamedReal(form.real, false);
        break;
    case EKind::eFlagText:
        // The element's text, bare where it is a flag as the driver writes one.
        verdict.shown = form.text == "true" || form.text == "false" ? form.text : NamedText(form.text);
        break;
    case EKind::eText:
    case EKind::eWideInteger:
    case EKind::eUnknownType: verdict.shown = NamedText(form.text); break;
    default: verdict.shown = form.text; break;
    }
    const auto within = [&row](double value) {
        return std::isfinite(value) && row.Min() <= value && value <= row.Max();
    };
    // Unfit unless set otherwise below: a form the row does not read.
    verdict.why = EWhy::eForm;
    std::optional<double> number;
    bool fits = false;
    if (form.kind == EKind::eUnknownType) {
        verdict.why = EWhy::eUnknownType;
        verdict.type = form.type;
    } else if (row.type == ESettingType::eFlag) {
        const auto lower = [](std::string text) {
            for (char& c : text) {
                c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
            }
            return text;
        };
        if (form.kind == EKind::eFlag) {
            fits = true;
            verdict.flag = form.flag;
        } else if (form.kind == EKind::eInteger) {
            // Another integer is a flag's form, but neither 0 nor 1.
            fits = form.integer == 0 || form.integer == 1;
            verdict.flag = form.integer == 1;
            verdict.why = EWhy::eRange;
        } else if (form.kind == EKind::eText || form.kind == EKind::eFlagText) {
            const std::string text = lower(form.text);
            fits = form.text == "0" || form.text == "1" || text == "true" || text == "false";
            verdict.flag = form.text == "1" || text == "true";
        }
    } else if (row.type == ESettingType::eText) {
        fits = (form.kind == EKind::eText && form.numberElement.empty()) || form.kind == EKind::eWideInteger;
        verdict.text = form.kind == EKind::eText ? form.value : form.text;
    } else if (row.type == ESettingType::eDouble) {
        const SRealReading reading = ReadAsDouble(form);
        number = reading.number;
        verdict.why = reading.why;
        fits = number && within(*number);
    } else {
        if (form.kind == EKind::eInteger) {
            number = static_cast<double>(form.integer);
            // Beyond any row's range, however the double rounds.
            if (form.integer < INT64_C(-4294967296) || form.integer > INT64_C(4294967296)) {
                number = std::nullopt;
            }
            verdict.why = EWhy::eRange;
        } else if (form.kind == EKind::eText) {
            if (const std::optional<int64_t> whole = IntegerOfText(form.text)) {
                number = *whole < INT64_C(-4294967296) || *whole > INT64_C(4294967296)
                             ? std::nullopt
                             : std::optional<double>(static_cast<double>(*whole));
                verdict.why = EWhy::eRange;
            } else if (IsDecimalText(form.text, false)) {
                // Digits past 64 bits: a whole number, past the row's range.
                verdict.why = EWhy::eRange;
            }
        }
        fits = number && within(*number);
    }
    if (number) {
        verdict.number = *number;
    }
    verdict.state = fits ? EState::eFits : EState::eUnfit;
    return verdict;
}

// The line a stored value that does not fit gives: the value as the
// entry holds it, the setting's name, why, and the value used instead.
inline std::string FitLine(const std::string& shown, const std::string& name, const std::string& reason,
                           const std::string& used)
{
    return "The saved value " + shown + " of " + name + " does not fit (" + reason + "); its default " + used +
           " is used.";
}

// The setting a line of a stored value names ("The saved value V of NAME
// does not fit (...", or "... of NAME is not the device's own; ..."); none
// for another line. The value comes first: quoted (its quotes escaped), in
// parentheses, or a word.
inline std::optional<std::string> FitLineSetting(const std::string& line)
{
    const std::string head = "The saved value ";
    if (line.compare(0, head.size(), head) != 0) {
        return std::nullopt;
    }
    size_t at = head.size();
    if (at < line.size() && line[at] == '"') {
        for (++at; at < line.size() && line[at] != '"'; ++at) {
            at += line[at] == '\\' ? 1 : 0;
        }
        ++at;
    } else if (at < line.size() && line[at] == '(') {
        at = line.find(')', at);
        at = at == std::string::npos ? line.size() : at + 1;
    } else {
        at = std::min(line.find(' ', at), line.size());
    }
    const std::string of = " of ";
    if (line.compare(at, of.size(), of) != 0) {
        return std::nullopt;
    }
    at += of.size();
    const size_t end = std::min(line.find(' ', at), line.size());
    for (const std::string rest : {" does not fit (", " is not the device's own; "}) {
        if (line.compare(end, rest.size(), rest) == 0) {
            return line.substr(at, end - at);
        }
    }
    return std::nullopt;
}

} // namespace orvelfuzz
