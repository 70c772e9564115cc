#pragma once

// The settings a node of the tree saves or serves, one row each: the device
// manager's, every touch device's and each model's own. The node is made
// from its row, and everything that judges a value reads the row: the
// save and the reading of a file, a peer's Set of the value alone or in
// the gesture data map, the utility's check of a package. So a setting
// added to a table is judged alike everywhere, with no second list.

#include "Common/Foundation/EventIdentifiers.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

class CSettingsMap;

// How a value is kept, which says the forms it takes.
enum class ESettingType : uint8_t {
    eFlag,
    eUInt8,
    eInt16,
    eUInt16,
    eUInt32,
    // A command's type, a side of a size.
    eInt32,
    eDouble,
    eText,
    // The sensor's id: the key of a saved device, read by the manager, an
    // unsigned 32-bit number.
    eSensorID,
    // A sensor's size: both sides positive.
    eSize,
    // A container (the chain, the side buttons): its children say.
    eList,
};

// Saved in the preferences and read back at the next start, or kept for
// the run (where the defaults files and peers may set it).
enum class ESettingLife : uint8_t { eSaved, eRun };

// Who may set it: anybody, a peer too; the driver itself only; or the
// sensor, through the driver, which a peer may read but never set.
enum class ESettingSetter : uint8_t { ePeer, eDriver, eSensor };

// Where a node's start value and default come from: the row's own value, or
// the device's choice when it is made (by its model, its sensor or the
// system), which the row's value stands for until then.
enum class ESettingStart : uint8_t { eRow, eChosen };

// No number too great: a time, a length or a factor.
constexpr double kSettingNoUpperLimit = std::numeric_limits<double>::max();

struct SSetting {
    // The type's own range where a row gives none.
    static constexpr double kTypeRange = std::numeric_limits<double>::quiet_NaN();

    const char* name;
    EEventIdentifier id;
    ESettingType type;
    ESettingLife life = ESettingLife::eRun;
    ESettingSetter setter = ESettingSetter::ePeer;
    // One of the gesture data map's (packet 536).
    bool gesture = false;
    // A number's lowest and highest value taken.
    double min = kTypeRange;
    double max = kTypeRange;
    // Text naming a display of the system's list.
    bool display = false;
    // The start value: a flag's (0 or 1) or a number's, or text's.
    double byDefault = 0.0;
    const char* textByDefault = "";
    ESettingStart start = ESettingStart::eRow;

    // A row as written in a table: Setting(...).Ranged(0, 3).InGestureMap().
    constexpr SSetting Ranged(double min_I, double max_I) const
    {
        SSetting row = *this;
        row.min = min_I;
        row.max = max_I;
        return row;
    }
    constexpr SSetting InGestureMap() const
    {
        SSetting row = *this;
        row.gesture = true;
        return row;
    }
    constexpr SSetting SetBy(ESettingSetter setter_I) const
    {
        SSetting row = *this;
        row.setter = setter_I;
        return row;
    }
    constexpr SSetting NamingADisplay() const
    {
        SSetting row = *this;
        row.display = true;
        return row;
    }

    constexpr SSetting Default(double value_I) const
    {
        SSetting row = *this;
        row.byDefault = value_I;
        return row;
    }
    constexpr SSetting DefaultText(const char* text_I) const
    {
        SSetting row = *this;
        row.textByDefault = text_I;
        return row;
    }
    // The device chooses the start value when it is made; the row's is the
    // value before it does.
    constexpr SSetting ChosenByDevice() const
    {
        SSetting row = *this;
        row.start = ESettingStart::eChosen;
        return row;
    }

    constexpr double Min() const { return min == min ? min : TypeMin(type); }
    constexpr double Max() const { return max == max ? max : TypeMax(type); }
    constexpr bool Saved() const { return life == ESettingLife::eSaved; }
    // Read from a saved file: a saved value, or one the model says of
    // itself, which a file's other value is said against.
    constexpr bool ReadFromFile() const
    {
        return Saved() || (setter == ESettingSetter::eSensor && start == ESettingStart::eChosen);
    }
    constexpr bool PeerMaySet() const { return setter == ESettingSetter::ePeer; }
    constexpr bool Chosen() const { return start == ESettingStart::eChosen; }

    static constexpr double TypeMin(ESettingType type_I)
    {
        switch (type_I) {
        case ESettingType::eInt16: return std::numeric_limits<int16_t>::min();
        case ESettingType::eInt32: return std::numeric_limits<int32_t>::min();
        case ESettingType::eDouble: return std::numeric_limits<double>::lowest();
        default: return 0.0;
        }
    }
    static constexpr double TypeMax(ESettingType type_I)
    {
        switch (type_I) {
        case ESettingType::eFlag: return 1.0;
        case ESettingType::eUInt8: return std::numeric_limits<uint8_t>::max();
        case ESettingType::eInt16: return std::numeric_limits<int16_t>::max();
        case ESettingType::eUInt16: return std::numeric_limits<uint16_t>::max();
        case ESettingType::eUInt32: return std::numeric_limits<uint32_t>::max();
        case ESettingType::eSensorID: return std::numeric_limits<uint32_t>::max();
        case ESettingType::eInt32: return std::numeric_limits<int32_t>::max();
        case ESettingType::eDouble: return std::numeric_limits<double>::max();
        default: return 0.0;
        }
    }
};

constexpr SSetting Setting(const char* name_I, EEventIdentifier id_I, ESettingType type_I, ESettingLife life_I)
{
    return SSetting{name_I, id_I, type_I, life_I};
}

namespace SettingTable {

// A row of the table by its name; none when the table has none.
const SSetting* Find(std::span<const SSetting> table_I, std::string_view name_I);

constexpr bool IsInteger(ESettingType type_I)
{
    return type_I == ESettingType::eUInt8 || type_I == ESettingType::eInt16 || type_I == ESettingType::eUInt16 ||
           type_I == ESettingType::eUInt32 || type_I == ESettingType::eInt32;
}
constexpr bool IsNumber(ESettingType type_I)
{
    return IsInteger(type_I) || type_I == ESettingType::eDouble;
}

// A number the row takes: within its range, and finite.
bool InRange(const SSetting& row_I, double value_I);

// What a settings entry holds for the row.
struct SVerdict {
    enum class EState {
        eAbsent,     // no entry
        eFits,       // a value the row takes, below
        eUnfit,      // none it takes; shown names the entry as it is held
        eNotJudged,  // a size or a list: judged by what they hold
    };
    // Why an entry does not fit: a value outside what the row takes, a form
    // the row does not read (text that spells no number of its kind, a
    // double where an integer is kept, a number where text is), an element
    // of a type the file's format does not know, a number past what a
    // double holds or not a number, or a whole number past 53 bits, which a
    // double does not hold exactly.
    enum class EWhy { eRange, eForm, eType, ePastDouble, eNotANumber, ePast53Bits };
    EState state = EState::eAbsent;
    EWhy why = EWhy::eRange;
    bool flag = false;
    int64_t integer = 0;
    double number = 0.0;
    std::string text;
    std::string shown;
    // The element's type, for eType.
    std::string type;
};

// The entry under key_I, judged by the row and nothing else: a flag takes
// a flag, the integer 0 or 1, or text that is exactly one of them ("0",
// "1", "true", "false", the last two in any letter case), a flag element's
// text too; an integer takes an integer entry or text that is
// exactly one, within the row's range (a sensor id too); a double a finite
// double, an integer, or text that is exactly a decimal number, a whole
// number only where it holds it exactly, a double element by its text,
// within its range; text takes a text element (a number element whose text
// is no number of its type is none). Any other entry does not fit, nor
// does an element a file holds under the key in a type its format does not
// know.
SVerdict Judge(const SSetting& row_I, const CSettingsMap& map_I, const std::string& key_I);

// The values the row takes, as a line says them: "0 to 3", "0 or more",
// "true or false", "text".
std::string Taken(const SSetting& row_I);

// Why an unfit entry does not fit, as the line says it in parentheses:
// "0 to 3"; "a form it does not read; it takes 0 to 3"; "a type it does
// not read, "boolean"; it takes true or false"; "a number past what a
// double holds; it takes 0 or more"; "not a number; it takes -1 to 1"; "a
// whole number past 53 bits, which it cannot hold exactly".
std::string Reason(const SSetting& row_I, const SVerdict& verdict_I);

// A number as a line shows it: an integer row's without a fraction.
std::string ShownNumber(const SSetting& row_I, double value_I);

// What a file holds under key_I where a map of settings is read (the
// manager's, the device list, a device, the chain, a stage, the side
// buttons, one button, a size): absent, a map (eFits), or no map: another
// kind (eForm), or an element of a type the format does not know (eType),
// which is no entry, and no absent one either.
SVerdict JudgeMap(const CSettingsMap& parent_I, const std::string& key_I);
// What a file holds under key_I, as a line quotes it: an entry as it is
// written ("(a map)", 3, "2.5abc" quoted), an element of a type the format
// does not know by its text or the elements in it ("(3 elements)"); ""
// for none.
std::string Held(const CSettingsMap& parent_I, const std::string& key_I);
// Why an entry is no map, as a line says it in parentheses: "a type it
// does not read, "dict"; it takes a map".
std::string MapReason(const SVerdict& verdict_I);

// An element of a file the driver does not read as written: its place (a
// setting of the manager's or a device's table by its name, any other
// element by its path from the file's top, "TDManager/TDList/TD_0/
// FilterList"), what it holds as a line quotes it, and why.
struct SRefused {
    std::string place;
    std::string shown;
    std::string reason;
};

// The entry under key_I of parent_I (at place_I) where it is no map (see
// JudgeMap); none where it is one or absent.
std::optional<SRefused> NoMap(const CSettingsMap& parent_I, const std::string& key_I, const std::string& place_I);

// The maps a model's stages keep settings in, below the device's map: the
// path ("FilterList/ArbitrationFilter") and the rows of that map.
struct SPlace {
    const char* path;
    std::span<const SSetting> rows;
};

// The sides of a size as a file holds them, "x" and "y": whole numbers of
// 32 bits.
std::span<const SSetting> SizeSides();

// The first row of the table read from a file whose entry in map_I does not
// fit (a size: no map, or a side that does not fit), named by place_I and
// its name, or by its name alone where rowsByName_I says so (what is below
// it, a size's side, by its place all the same).
std::optional<SRefused> Refused(std::span<const SSetting> table_I, const CSettingsMap& map_I,
                                const std::string& place_I, bool rowsByName_I = false);
// The first element along the place's path below owner_I (at ownerPlace_I)
// that is no map, or the first of its rows that does not fit; none when
// the path ends early in an absent map or everything fits.
std::optional<SRefused> Refused(const SPlace& place_I, const CSettingsMap& owner_I, const std::string& ownerPlace_I);

} // namespace SettingTable
