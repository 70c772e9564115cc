/*
 * Judges settings-file entries against typed rows: each row's type decides how its entry is read
 * (flag, integer, double, text, or a map for sizes). The result is a verdict that the entry fits,
 * is unfit with a reason, or was left unjudged. Refused walks a table, or a path of maps followed
 * by a table, and stops at the first unfit entry. It returns where that entry is, what was
 * written, and a sentence built by Reason and Taken saying what the row takes. Entries the file's
 * reader dropped for their type are found through LeftOut and still count as written.
 * CSettingsPlace keeps a thread-local stack of readings under way, so a node's place can be named
 * from the innermost reading whose owner is among its ancestors.
 */
#include "Common/Devices/SettingTable.h"

#include "Common/Devices/SettingValue.h"

#include "Common/Foundation/StringUtilities.h"
#include "Common/Settings/SettingsBool.h"
#include "Common/Settings/SettingsInteger.h"
#include "Common/Settings/SettingsMap.h"
#include "Common/Settings/SettingsNumber.h"
#include "Common/Settings/SettingsString.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <type_traits>
#include <vector>

namespace {

// The exact texts a flag takes.
bool FlagText(const std::string& text_I, bool& flag_O)
{
    // Only these four spellings count, with the words in any letter case. On any other text flag_O
    // is untouched, and the caller marks the entry unfit.
    if (text_I == "1" || StringUtilities::IEquals(text_I, "true")) {
        flag_O = true;
        return true;
    }
    if (text_I == "0" || StringUtilities::IEquals(text_I, "false")) {
        flag_O = false;
        return true;
    }
    return false;
}

using EState = SettingTable::SVerdict::EState;
using EWhy = SettingTable::SVerdict::EWhy;

void JudgeFlag(const CSettingsObjectPtr& entry_I, SettingTable::SVerdict& verdict_IO)
{
    // Starts as fitting; each failing path below sets state, why and shown.
    verdict_IO.state = EState::eFits;
    if (const CSettingsBoolPtr flag = CSettingsBool::CastToBool(entry_I)) {
        // A flag element's own text, not what the general reading made of
        // it ("yes" is false there, "2" true).
        const std::optional<std::string>& written = flag->WrittenText();
        if (!written) {
            verdict_IO.flag = flag->GetValue();
        } else if (!FlagText(*written, verdict_IO.flag)) {
            verdict_IO.state = EState::eUnfit;
            verdict_IO.why = EWhy::eForm;
            verdict_IO.shown = SettingsNumber::ShownEntry(entry_I);
        }
        return;
    }
    const CSettingsIntegerPtr integer = CSettingsInteger::CastToInteger(entry_I);
    // An integer 0 or 1 is a flag. An integer 2 falls through to the end with why eRange, and a
    // string "yes" with why eForm.
    if (integer && (integer->GetValue() == 0 || integer->GetValue() == 1)) {
        verdict_IO.flag = integer->GetValue() == 1;
        return;
    }
    const CSettingsStringPtr text = CSettingsString::CastToString(entry_I);
    if (text && FlagText(text->WrittenText(), verdict_IO.flag)) {
        return;
    }
    verdict_IO.state = EState::eUnfit;
    // Another integer is a flag's form, but neither 0 nor 1.
    verdict_IO.why = integer ? EWhy::eRange : EWhy::eForm;
    verdict_IO.shown = SettingsNumber::ShownEntry(entry_I);
}

template <class N>
void JudgeNumber(const SSetting& row_I, const SettingsNumber::SEntry<N>& entry_I, const CSettingsObjectPtr& object_I,
                 SettingTable::SVerdict& verdict_IO)
{
    using ENumber = typename SettingsNumber::SEntry<N>::EState;
    using ENumberWhy = typename SettingsNumber::SEntry<N>::EWhy;
    verdict_IO.state = EState::eUnfit;
    // shown is taken from the number reading when it produced one, and otherwise from the element
    // itself.
    verdict_IO.shown = entry_I.state == ENumber::eNone ? SettingsNumber::ShownEntry(object_I) : entry_I.shown;
    if (entry_I.state == ENumber::eNone) {
        // A flag, a map or a list where a number is kept.
        verdict_IO.why = EWhy::eForm;
        return;
    }
    if (entry_I.state == ENumber::eUnfit) {
        switch (entry_I.why) {
        case ENumberWhy::eForm: verdict_IO.why = EWhy::eForm; break;
        case ENumberWhy::eRange: verdict_IO.why = EWhy::eRange; break;
        case ENumberWhy::ePastDouble: verdict_IO.why = EWhy::ePastDouble; break;
        case ENumberWhy::eNotANumber: verdict_IO.why = EWhy::eNotANumber; break;
        case ENumberWhy::ePast53Bits: verdict_IO.why = EWhy::ePast53Bits; break;
        }
        return;
    }
    // An out-of-range value leaves state unfit and shown already set. why is not set on this path,
    // so it keeps the value the verdict was built with.
    if (!SettingTable::InRange(row_I, static_cast<double>(entry_I.value))) {
        return;
    }
    if constexpr (std::is_same_v<N, int64_t>) {
        // Within a range no wider than 32 bits: the double compared is exact.
        verdict_IO.integer = entry_I.value;
    }
    // number is set for integer rows too, so a caller may read either field of an integer row.
    verdict_IO.number = static_cast<double>(entry_I.value);
    verdict_IO.state = EState::eFits;
}

} // namespace

namespace SettingTable {

const SSetting* Find(std::span<const SSetting> table_I, std::string_view name_I)
{
    for (const SSetting& row : table_I) {
        if (name_I == row.name) {
            return &row;
        }
    }
    return nullptr;
}

bool InRange(const SSetting& row_I, double value_I)
{
    return std::isfinite(value_I) && row_I.Min() <= value_I && value_I <= row_I.Max();
}

SVerdict Judge(const SSetting& row_I, const CSettingsMap& map_I, const std::string& key_I)
{
    SVerdict verdict;
    const CSettingsObjectPtr entry = map_I.ObjectForKey(key_I);
    if (!entry) {
        // An element the file's reader left out for its type is there all
        // the same: what was written under the name is not what the row
        // reads, never the absence of an entry.
        const CSettingsMap::SLeftOut* left = map_I.LeftOut(key_I);
        // eSize and eList rows are excluded here. For them, as for a name with nothing written and
        // nothing left out, the verdict is returned as it was built.
        if (left != nullptr && (row_I.type == ESettingType::eFlag || IsNumber(row_I.type) ||
                                row_I.type == ESettingType::eText || row_I.type == ESettingType::eSensorID)) {
            verdict.state = EState::eUnfit;
            verdict.why = EWhy::eType;
            verdict.shown = SettingsNumber::Shown(left->text);
            verdict.type = left->type;
        }
        return verdict;
    }
    switch (row_I.type) {
    case ESettingType::eFlag:
        JudgeFlag(entry, verdict);
        break;
    case ESettingType::eUInt8:
    case ESettingType::eInt16:
    case ESettingType::eUInt16:
    case ESettingType::eUInt32:
    case ESettingType::eInt32:
    case ESettingType::eSensorID:
        // Every integer width and sensor ids are read the same 64-bit way; only the row's Min and
        // Max limit them.
        JudgeNumber(row_I, SettingsNumber::IntegerEntry(map_I, key_I), entry, verdict);
        break;
    case ESettingType::eDouble:
        JudgeNumber(row_I, SettingsNumber::DoubleEntry(map_I, key_I), entry, verdict);
        break;
    case ESettingType::eText:
        // A number element is no text, whatever its text spells.
        if (const CSettingsStringPtr text = CSettingsString::CastToString(entry); text && text->NumberElement().empty()) {
            verdict.state = EState::eFits;
            verdict.text = text->GetValue();
        } else {
            verdict.state = EState::eUnfit;
            verdict.why = EWhy::eForm;
            verdict.shown = SettingsNumber::ShownEntry(entry);
        }
        break;
    case ESettingType::eSize:
    case ESettingType::eList:
        // Judge does not judge sizes or lists. Refused checks a size row as a map and then judges
        // its x and y rows.
        verdict.state = EState::eNotJudged;
        break;
    }
    return verdict;
}

std::string ShownNumber(const SSetting& row_I, double value_I)
{
    if (IsInteger(row_I.type)) {
        // Integer rows print without a fraction, so a range end of 100.0 shows as 100.
        return std::to_string(static_cast<int64_t>(value_I));
    }
    char text[32];
    // to_chars without a precision writes the shortest text that reads back as the same double,
    // for example 0.1.
    return std::string(text, std::to_chars(text, text + sizeof(text), value_I).ptr);
}

std::string Reason(const SSetting& row_I, const SVerdict& verdict_I)
{
    switch (verdict_I.why) {
    case SVerdict::EWhy::eForm:
        // Text takes any text: "text" says why enough.
        if (row_I.type == ESettingType::eText) {
            // Breaks through to Taken, so the reason given for a text row is just "text".
            break;
        }
        return "a form it does not read; it takes " + Taken(row_I);
    case SVerdict::EWhy::eType:
        return "a type it does not read, " + SettingsNumber::ShownType(verdict_I.type) + "; it takes " + Taken(row_I);
    case SVerdict::EWhy::ePastDouble:
        return "a number past what a double holds; it takes " + Taken(row_I);
    case SVerdict::EWhy::eNotANumber:
        return "not a number; it takes " + Taken(row_I);
    case SVerdict::EWhy::ePast53Bits:
        return "a whole number past 53 bits, which it cannot hold exactly";
    case SVerdict::EWhy::eRange:
        break;
    }
    // A range refusal is Taken alone, for example "0 to 10" for an eInt32 row with those bounds.
    return Taken(row_I);
}

std::string Taken(const SSetting& row_I)
{
    switch (row_I.type) {
    case ESettingType::eFlag:
        return "true or false";
    case ESettingType::eText:
        return "text";
    case ESettingType::eSize:
    case ESettingType::eList:
        return std::string();
    default:
        break;
    }
    const double lowest = row_I.Min();
    const double highest = row_I.Max();
    // A double row spanning its whole type range is described in words rather than by printing the
    // extremes. A double row open only above with a minimum of 0 prints "0 or more".
    if (row_I.type == ESettingType::eDouble && lowest == SSetting::TypeMin(ESettingType::eDouble) &&
        highest == SSetting::TypeMax(ESettingType::eDouble)) {
        return "a finite number";
    }
    if (row_I.type == ESettingType::eDouble && highest == SSetting::TypeMax(ESettingType::eDouble)) {
        return ShownNumber(row_I, lowest) + " or more";
    }
    return ShownNumber(row_I, lowest) + " to " + ShownNumber(row_I, highest);
}

SVerdict JudgeMap(const CSettingsMap& parent_I, const std::string& key_I)
{
    SVerdict verdict;
    const CSettingsObjectPtr entry = parent_I.ObjectForKey(key_I);
    if (entry) {
        if (CSettingsMap::CastToMap(entry)) {
            verdict.state = EState::eFits;
        } else {
            verdict.state = EState::eUnfit;
            verdict.why = EWhy::eForm;
            verdict.shown = SettingsNumber::ShownEntry(entry);
        }
        return verdict;
    }
    // With no entry, a left-out element under the key is unfit by type. With neither, the verdict
    // stays as it was built, and NoMap treats that as no refusal.
    if (const CSettingsMap::SLeftOut* left = parent_I.LeftOut(key_I)) {
        verdict.state = EState::eUnfit;
        verdict.why = EWhy::eType;
        verdict.type = left->type;
        verdict.shown = Held(parent_I, key_I);
    }
    return verdict;
}

std::string Held(const CSettingsMap& parent_I, const std::string& key_I)
{
    if (const CSettingsObjectPtr entry = parent_I.ObjectForKey(key_I)) {
        return SettingsNumber::ShownEntry(entry);
    }
    const CSettingsMap::SLeftOut* left = parent_I.LeftOut(key_I);
    // With no entry and nothing left out, the shown text is empty. A left-out element holding 3
    // elements shows as "(3 elements)", and one holding a single element as "(1 element)".
    if (left == nullptr) {
        return std::string();
    }
    // The elements it holds, where a quote of their text would say less.
    return left->elements == 0 ? SettingsNumber::Shown(left->text)
                               : "(" + std::to_string(left->elements) +
                                     (left->elements == 1 ? " element)" : " elements)");
}

std::string MapReason(const SVerdict& verdict_I)
{
    if (verdict_I.why == EWhy::eType) {
        return "a type it does not read, " + SettingsNumber::ShownType(verdict_I.type) + "; it takes a map";
    }
    return "a form it does not read; it takes a map";
}

std::optional<SRefused> NoMap(const CSettingsMap& parent_I, const std::string& key_I, const std::string& place_I)
{
    const SVerdict verdict = JudgeMap(parent_I, key_I);
    // Only an unfit verdict refuses; an absent key and a present map both pass.
    if (verdict.state != EState::eUnfit) {
        return std::nullopt;
    }
    return SRefused{place_I, verdict.shown, MapReason(verdict)};
}

std::span<const SSetting> SizeSides()
{
    // The rows a size map is checked against: x and y, each an eInt32 row of life eSaved.
    static constexpr SSetting kSides[] = {
        Setting("x", EParameterIDNothing, ESettingType::eInt32, ESettingLife::eSaved),
        Setting("y", EParameterIDNothing, ESettingType::eInt32, ESettingLife::eSaved),
    };
    return kSides;
}

std::optional<SRefused> Refused(std::span<const SSetting> table_I, const CSettingsMap& map_I,
                                const std::string& place_I, bool rowsByName_I)
{
    for (const SSetting& row : table_I) {
        // Rows not read from the file are never refused, whatever is written under them.
        if (!row.ReadFromFile()) {
            continue;
        }
        const std::string place = place_I + "/" + row.name;
        if (row.type == ESettingType::eSize) {
            // A size row is first judged as a map. Only if it is one are its x and y judged, so a
            // bad x is reported at place_I/<row>/x.
            if (std::optional<SRefused> refused = NoMap(map_I, row.name, place)) {
                return refused;
            }
            const CSettingsMapPtr size = map_I.ObjectForKey<CSettingsMap>(row.name);
            if (size) {
                if (std::optional<SRefused> side = Refused(SizeSides(), *size, place)) {
                    return side;
                }
            }
            continue;
        }
        const SVerdict verdict = Judge(row, map_I, row.name);
        // The first unfit row ends the walk, and later rows are not judged. With rowsByName_I the
        // report names the row alone; otherwise it gives the full place.
        if (verdict.state == EState::eUnfit) {
            return SRefused{rowsByName_I ? std::string(row.name) : place, verdict.shown, Reason(row, verdict)};
        }
    }
    return std::nullopt;
}

std::optional<SRefused> Refused(const SPlace& place_I, const CSettingsMap& owner_I, const std::string& ownerPlace_I)
{
    // map is declared outside the loop so that the map at points into stays held through the next
    // pass and through the final call.
    CSettingsMapPtr map;
    const CSettingsMap* at = &owner_I;
    std::string place = ownerPlace_I;
    const std::string_view path = place_I.path;
    // Walks the path one '/'-separated key at a time. For "a/b" the keys are "a" and then "b", and
    // from becomes 2 and then 4, which is past the size 3 and ends the loop.
    for (size_t from = 0; from <= path.size();) {
        const size_t end = std::min(path.find('/', from), path.size());
        const std::string key(path.substr(from, end - from));
        from = end + 1;
        place += "/" + key;
        if (std::optional<SRefused> refused = NoMap(*at, key, place)) {
            return refused;
        }
        map = at->ObjectForKey<CSettingsMap>(key);
        // A map missing along the path leaves nothing below it to judge, so nothing is refused.
        if (!map) {
            return std::nullopt;
        }
        at = map.get();
    }
    // The table is judged inside the innermost map, with places such as owner/a/b/row.
    return Refused(place_I.rows, *at, place);
}

} // namespace SettingTable

namespace {

struct SOwnerPlace {
    const COrvObservable* owner;
    std::string place;
};

// The readings under way on this thread, the innermost last.
std::vector<SOwnerPlace>& OwnerPlaces()
{
    // The stack is thread_local, so readings on other threads neither see nor disturb it.
    thread_local std::vector<SOwnerPlace> places;
    return places;
}

} // namespace

CSettingsPlace::CSettingsPlace(const COrvObservable& owner_I, std::string place_I)
{
    // Pushing here and popping in the destructor make the stack follow nested scopes, which
    // requires places to be destroyed in the reverse order of their creation.
    OwnerPlaces().push_back({&owner_I, std::move(place_I)});
}

CSettingsPlace::~CSettingsPlace()
{
    OwnerPlaces().pop_back();
}

std::string CSettingsPlace::Of(const COrvObservable& node_I)
{
    std::string below = node_I.GetName();
    // Climbs from the node's parent, and at each ancestor the innermost reading it owns wins. For
    // example, a node Speed under Pointer, under an owner read as Root/Dev, gives
    // Root/Dev/Pointer/Speed.
    for (const COrvObservable* up = node_I.GetParent(); up != nullptr; up = up->GetParent()) {
        for (auto owner = OwnerPlaces().rbegin(); owner != OwnerPlaces().rend(); ++owner) {
            if (owner->owner == up) {
                return owner->place + "/" + below;
            }
        }
        below = up->GetName() + "/" + below;
    }
    // When no ancestor owns a reading, the node's own name is returned alone, not the path built
    // up while climbing.
    return node_I.GetName();
}

std::string CSettingsPlace::OfOwner(const COrvObservable& owner_I)
{
    for (auto owner = OwnerPlaces().rbegin(); owner != OwnerPlaces().rend(); ++owner) {
        if (owner->owner == &owner_I) {
            return owner->place;
        }
    }
    // When this owner has no reading under way, its bare name is returned.
    return owner_I.GetName();
}

std::string CSettingsPlace::Named(const COrvObservable& node_I)
{
    // Any reading whose owner is the node's direct parent, not only the innermost one, makes the
    // bare name enough; otherwise the full place comes from Of.
    for (const SOwnerPlace& owner : OwnerPlaces()) {
        if (owner.owner == node_I.GetParent()) {
            return node_I.GetName();
        }
    }
    return Of(node_I);
}
