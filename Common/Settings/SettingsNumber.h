#pragma once

#include "Common/Settings/SettingsObject.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class CSettingsDouble;
class CSettingsMap;

// Numbers as the stored forms hold them, read strictly. A setting takes a
// number only when its entry spells one of the setting's kind exactly: what
// a hand, another program or damage left in a file never comes in as
// another value (the prefix of "2.5abc", the 16 of "0x10", the 0 of an
// integer past 64 bits).
namespace SettingsNumber {

// Exactly a decimal integer: digits, "-" before them allowed; no white
// space, no "+". None for any other text and for one past 64 bits.
std::optional<int64_t> ExactInteger(std::string_view text);

// Exactly a finite decimal number: an optional "-", digits with an optional
// "." and an optional exponent. None for any other text (hex, "inf", "nan",
// white space, junk after it) and for one out of range ("1e400").
std::optional<double> ExactDouble(std::string_view text);

// A number element's text as its reader keeps it: an integer (double) leaf
// when the text is exactly one; else a text leaf holding the text as
// written and the element's type, which no setting takes, as a number nor
// as text. A double element also takes
// the words its writer uses for values that are not finite ("inf", "-inf",
// "nan", "-nan").
CSettingsObjectPtr IntegerOrText(const std::string& written);
CSettingsObjectPtr DoubleOrText(const std::string& written);

// What an entry holds for a setting kept as N (int64_t or double).
template <class N>
struct SEntry {
    enum class EState {
        eNone,    // absent, or a kind no number is read from (a flag, a map...)
        eNumber,  // value holds it; a range narrower than N is the caller's
        eUnfit,   // no number of the setting's kind; shown names it
    };
    // Why an unfit entry is none of the setting's kind: its form, an integer
    // past 64 bits, a number past what a double holds (1e400, inf) or not a
    // number (nan), or a whole number past 53 bits that a double does not
    // hold exactly.
    enum class EWhy { eForm, eRange, ePastDouble, eNotANumber, ePast53Bits };
    EState state = EState::eNone;
    EWhy why = EWhy::eForm;
    N value{};
    // The entry as the file holds it, for a line that names it: text as
    // written, a number in its shortest form.
    std::string shown;
};

// An integer entry, or text that is exactly a 64-bit integer. A double
// entry is no integer, even one without a fraction (3.0): the driver writes
// integers as integers, and a double there is another writer's or a hand's.
SEntry<int64_t> IntegerEntry(const CSettingsMap& map, const std::string& key);
// A finite double entry, an integer entry, or text that is exactly a finite
// decimal number. A whole number, in any of these forms, is taken only where
// the double holds it exactly: 2^53 + 1 (as 9007199254740993, or
// 9007199254740993.0) is not the 2^53 it would round to. A double element of
// a file is judged by its text as written, and named by it.
SEntry<double> DoubleEntry(const CSettingsMap& map, const std::string& key);

// A stored value as a line names it: text that spells a decimal number as
// it is, other text quoted with its control characters escaped; long text
// cut.
std::string Shown(std::string_view text);
// A double in its shortest form that reads back the same, with ".0" where
// it would look like an integer (3.0 stays "3.0").
std::string ShownDouble(double value);
// A double entry as a line names it: a file's element by its text as
// written (its words for values that are not finite as they are), another
// in its shortest form.
std::string ShownDouble(const CSettingsDouble& entry);
// An entry as a line names it: a number in its shortest form, text as
// written (quoted where it spells no number), a flag as true or false, or
// by its element's text where the file wrote another ("yes" is quoted),
// another kind by its kind ("(a map)", "(a list)").
std::string ShownEntry(const CSettingsObjectPtr& entry);
// An element's type as a line names it: quoted even where it spells a
// number.
std::string ShownType(const std::string& type);

} // namespace SettingsNumber
