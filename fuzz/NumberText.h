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

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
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

// Every integer of at most 53 bits is a double exactly; past that a whole
// number would come in as another.
inline bool IsWholeInDouble(int64_t value)
{
    return -(int64_t{1} << 53) <= value && value <= (int64_t{1} << 53);
}

// Text that is exactly a finite decimal number. Digits alone are a whole
// number, taken only where a double holds it exactly.
inline std::optional<double> RealOfText(const std::string& text)
{
    if (text.find_first_of(".eE") == std::string::npos) {
        const std::optional<int64_t> whole = IntegerOfText(text);
        if (!whole || !IsWholeInDouble(*whole)) {
            return std::nullopt;
        }
        return static_cast<double>(*whole);
    }
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (!IsDecimalText(text, true) || error != std::errc() || end != text.data() + text.size() ||
        !std::isfinite(value)) {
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

// An entry as a stored form or a peer's map holds it.
struct SEntryForm {
    // eFlagText: a flag element of a file, with the text it holds.
    enum class EKind { eAbsent, eFlag, eFlagText, eInteger, eReal, eText, eWideInteger, eOther };
    EKind kind = EKind::eAbsent;
    bool flag = false;
    int64_t integer = 0;
    double real = 0;
    // Text as written; a wide integer's decimal digits; another kind's name.
    std::string text;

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
        } else {
            form.kind = EKind::eOther;
            form.text = type == "map" ? "(a map)" : type == "array" ? "(a list)" : "(" + type + ")";
        }
        return form;
    }
};

// What an entry gives a setting, by the row's kind and range alone: a flag
// takes a flag, the integer 0 or 1 or exactly the text "0", "1", "true" or
// "false" (any case), as text or as a flag element's text; an integer setting an integer entry or text that is
// exactly one, never a double (3.0 neither); a double setting a finite
// double, an integer of at most 53 bits or text that is exactly a decimal
// number (digits alone a whole number of at most 53 bits); each within the
// row's range. Text takes text. An integer past 64 bits is no number.
// A sensor id, a size or a list the node reads itself: not judged here.
struct SEntryVerdict {
    enum class EState { eAbsent, eFits, eUnfit, eNotJudged };
    EState state = EState::eAbsent;
    bool flag = false;
    double number = 0;
    std::string text;
    // The entry as a line names it, when it does not fit.
    std::string shown;
};

inline bool IsJudgedSetting(ESettingType type)
{
    return type == ESettingType::eFlag || SettingTable::IsNumber(type) || type == ESettingType::eText;
}

inline SEntryVerdict JudgeEntry(const SSetting& row, const SEntryForm& form)
{
    using EKind = SEntryForm::EKind;
    using EState = SEntryVerdict::EState;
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
    case EKind::eReal:
        verdict.shown = NamedReal(form.real, row.type != ESettingType::eDouble || !std::isfinite(form.real));
        break;
    case EKind::eFlagText:
        // The element's text, bare where it is a flag as the driver writes one.
        verdict.shown = form.text == "true" || form.text == "false" ? form.text : NamedText(form.text);
        break;
    case EKind::eText:
    case EKind::eWideInteger: verdict.shown = NamedText(form.text); break;
    default: verdict.shown = form.text; break;
    }
    const auto within = [&row](double value) {
        return std::isfinite(value) && row.Min() <= value && value <= row.Max();
    };
    std::optional<double> number;
    bool fits = false;
    if (row.type == ESettingType::eFlag) {
        const auto lower = [](std::string text) {
            for (char& c : text) {
                c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
            }
            return text;
        };
        if (form.kind == EKind::eFlag) {
            fits = true;
            verdict.flag = form.flag;
        } else if (form.kind == EKind::eInteger && (form.integer == 0 || form.integer == 1)) {
            fits = true;
            verdict.flag = form.integer == 1;
        } else if (form.kind == EKind::eText || form.kind == EKind::eFlagText) {
            const std::string text = lower(form.text);
            fits = form.text == "0" || form.text == "1" || text == "true" || text == "false";
            verdict.flag = form.text == "1" || text == "true";
        }
    } else if (row.type == ESettingType::eText) {
        fits = form.kind == EKind::eText || form.kind == EKind::eWideInteger;
        verdict.text = form.text;
    } else if (row.type == ESettingType::eDouble) {
        if (form.kind == EKind::eReal) {
            number = form.real;
        } else if (form.kind == EKind::eInteger && IsWholeInDouble(form.integer)) {
            number = static_cast<double>(form.integer);
        } else if (form.kind == EKind::eText) {
            number = RealOfText(form.text);
        }
        fits = number && within(*number);
    } else {
        if (form.kind == EKind::eInteger) {
            number = static_cast<double>(form.integer);
            // Beyond any row's range, however the double rounds.
            if (form.integer < INT64_C(-4294967296) || form.integer > INT64_C(4294967296)) {
                number = std::nullopt;
            }
        } else if (form.kind == EKind::eText) {
            if (const std::optional<int64_t> whole = IntegerOfText(form.text)) {
                number = *whole < INT64_C(-4294967296) || *whole > INT64_C(4294967296)
                             ? std::nullopt
                             : std::optional<double>(static_cast<double>(*whole));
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

} // namespace orvelfuzz
