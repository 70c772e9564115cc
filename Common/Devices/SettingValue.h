#pragma once

#include "Common/Devices/SettingTable.h"
#include "Common/Driver/SystemInfo.h"
#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/OrvContainer.h"
#include "Common/Foundation/OrvVariant.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Foundation/OrvVariantRecordTypes.h"
#include "Common/Foundation/SensorTable.h"
#include "Common/Settings/SettingsMap.h"
#include "Common/Settings/SettingsNumber.h"
#include "Platform/Diagnostics.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

// Where in the saved file what a node reads sits, for the lines that name
// it: the manager and each device say where their own map is while they
// read it (a device by the key it was saved under, which may not be its
// name now).
class CSettingsPlace {
public:
    CSettingsPlace(const COrvObservable& owner_I, std::string place_I);
    ~CSettingsPlace();
    CSettingsPlace(const CSettingsPlace&) = delete;
    CSettingsPlace& operator=(const CSettingsPlace&) = delete;

    // The node's place: its owner's, then the names down to it; its name
    // alone outside a reading.
    static std::string Of(const COrvObservable& node_I);
    // As a line names it: a setting of the owner's own table by its name, as
    // ever, anything below by its place.
    static std::string Named(const COrvObservable& node_I);
    // The place of the owner itself: where its map is while it reads, else
    // its name.
    static std::string OfOwner(const COrvObservable& owner_I);
};

namespace SettingValueDetail {

template <class T>
constexpr bool Holds(ESettingType type_I)
{
    if constexpr (std::is_same_v<T, bool>) {
        return type_I == ESettingType::eFlag;
    } else if constexpr (std::is_same_v<T, uint8_t>) {
        return type_I == ESettingType::eUInt8;
    } else if constexpr (std::is_same_v<T, int16_t>) {
        return type_I == ESettingType::eInt16;
    } else if constexpr (std::is_same_v<T, uint16_t>) {
        return type_I == ESettingType::eUInt16;
    } else if constexpr (std::is_same_v<T, uint32_t>) {
        return type_I == ESettingType::eUInt32;
    } else if constexpr (std::is_same_v<T, int32_t>) {
        return type_I == ESettingType::eInt32;
    } else if constexpr (std::is_same_v<T, double>) {
        return type_I == ESettingType::eDouble;
    } else if constexpr (std::is_same_v<T, std::string>) {
        return type_I == ESettingType::eText;
    } else if constexpr (std::is_same_v<T, SENSOR_ID_>) {
        return type_I == ESettingType::eSensorID;
    } else if constexpr (std::is_same_v<T, SPoint>) {
        return type_I == ESettingType::eSize;
    } else {
        return false;
    }
}

// The types whose entries the table judges; a sensor id or a size is read
// by the node's own type.
template <class T>
constexpr bool kJudged = std::is_same_v<T, bool> || std::is_same_v<T, uint8_t> || std::is_same_v<T, int16_t> ||
                         std::is_same_v<T, uint16_t> || std::is_same_v<T, uint32_t> || std::is_same_v<T, int32_t> ||
                         std::is_same_v<T, double> || std::is_same_v<T, std::string>;

// The value a verdict that fits stands for.
template <class T>
T ValueOf(const SettingTable::SVerdict& verdict_I)
{
    if constexpr (std::is_same_v<T, bool>) {
        return verdict_I.flag;
    } else if constexpr (std::is_same_v<T, double>) {
        return verdict_I.number;
    } else if constexpr (std::is_same_v<T, std::string>) {
        return verdict_I.text;
    } else {
        return static_cast<T>(verdict_I.integer);
    }
}

// The row's start value as the node's type holds it; a sensor id starts
// invalid, a size at (0, 0).
template <class T>
T RowDefault(const SSetting& row_I)
{
    if constexpr (std::is_same_v<T, bool>) {
        return row_I.byDefault != 0.0;
    } else if constexpr (std::is_same_v<T, std::string>) {
        return std::string(row_I.textByDefault);
    } else if constexpr (std::is_same_v<T, SENSOR_ID_>) {
        return SID_INVALID;
    } else if constexpr (std::is_arithmetic_v<T>) {
        return static_cast<T>(row_I.byDefault);
    } else {
        return T();
    }
}

// A value as a line names it.
template <class T>
std::string Shown(const SSetting& row_I, const T& value_I)
{
    if constexpr (std::is_same_v<T, bool>) {
        return value_I ? "true" : "false";
    } else if constexpr (std::is_same_v<T, std::string>) {
        return SettingsNumber::Shown(value_I);
    } else if constexpr (std::is_arithmetic_v<T>) {
        return SettingTable::ShownNumber(row_I, static_cast<double>(value_I));
    } else {
        return std::string();
    }
}

// Whether a Set may store the value: the status that refuses it, or 0.
// Numbers outside the row's range, a size without two positive sides, a
// display the system's list does not hold are refused; a flag's byte is
// checked before it becomes a bool.
template <class T>
uint16_t Check(const SSetting& row_I, const COrvObservable& node_I, const T& value_I)
{
    if constexpr (std::is_same_v<T, SPoint>) {
        return value_I.x > 0 && value_I.y > 0 ? ORVSTATUS_SUCCESS : ORVSTATUS_API_BAD_PARAMETER;
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!row_I.display) {
            return ORVSTATUS_SUCCESS;
        }
        // Only a display of the list can be followed: any other name would
        // be taken back to the primary display at once.
        COrvObservable* device = node_I.GetParent();
        if (value_I.empty() || value_I.find('/') != std::string::npos || device == nullptr) {
            return ORVSTATUS_API_BAD_PARAMETER;
        }
        const COrvObservable* display = device->RequestDataX("this/../../../SystemInfo/DisplayList/" + value_I);
        return dynamic_cast<const CDisplayInfoNode*>(display) != nullptr ? ORVSTATUS_SUCCESS
                                                                       : ORVSTATUS_API_BAD_PARAMETER;
    } else if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) {
        return SettingTable::InRange(row_I, static_cast<double>(value_I)) ? ORVSTATUS_SUCCESS
                                                                           : ORVSTATUS_API_BAD_PARAMETER;
    } else {
        return ORVSTATUS_SUCCESS;
    }
}

} // namespace SettingValueDetail

// A value node made from its row of a setting table, which alone says what
// it takes. An entry of a file that does not fit gives the default, said in
// one line (or told to the observer a check installs). A peer's Set that
// does not fit, or of a value a peer may not set, is refused with its
// status alone: the value stays and nothing is written anywhere. A Set this
// process built that does not fit is its own fault and asserts.
template <class T, class Policy = ThreadPolicyUnsafeAccess>
class CSettingValue : public COrvVariant<T, Policy> {
    using Base = COrvVariant<T, Policy>;

public:
    CSettingValue(const SSetting& row_I, T initial_I, COrvObservable* parent_I)
        : Base(std::move(initial_I), parent_I, row_I.name, row_I.id), mRow(row_I)
    {
        ORV_ASSERT_TEXT(SettingValueDetail::Holds<T>(row_I.type), "the row's type is the node's");
    }

    void FromSettings(std::shared_ptr<CSettingsMap> map_I) override { Read(map_I, false); }
    void DefaultFromSettings(std::shared_ptr<CSettingsMap> map_I) override { Read(map_I, true); }

    // The value the device knows of itself (a model's size, from its
    // sensor's row) is its value and default from now on, and what it
    // saves: a file's other value is said and not read, a peer's Set lasts
    // for the run.
    void HoldAsOwn(T own_I)
    {
        mHeldAsOwn = true;
        this->SetValAndDefault(std::move(own_I));
    }

    std::shared_ptr<CSettingsMap> ToSettings(bool verbose_I) const override
    {
        if (!mHeldAsOwn) {
            return Base::ToSettings(verbose_I);
        }
        const T own = this->GetDefault();
        auto result = CSettingsMap::New();
        if (!verbose_I) {
            Base::Traits::WriteEntry(*result, this->Name(), own);
            return result;
        }
        auto inner = CSettingsMap::New();
        Base::Traits::WriteEntry(*inner, "Value", own);
        Base::Traits::WriteEntry(*inner, "Default", own);
        result->SetKeyAndObject(this->Name(), inner);
        return result;
    }

    void PerformEventCommand(CEventPacket& event_IO) override
    {
        if (event_IO.Command() != ECommandSet) {
            Base::PerformEventCommand(event_IO);
            return;
        }
        if (!this->TakesCurrentKey(event_IO)) {
            return;
        }
        if (event_IO.IsRemote() && !mRow.PeerMaySet()) {
            event_IO.SetStatus(ORVSTATUS_RESOURCE_ACCESS_DENIED);
            return;
        }
        event_IO.SetStatus(ORVSTATUS_SUCCESS);
        T value = this->GetVal();
        if (!Unpack(event_IO, value)) {
            if (event_IO.Status() == ORVSTATUS_SUCCESS) {
                event_IO.SetStatus(ORVSTATUS_API_BAD_DATA_SIZE);
            }
            return;
        }
        if (const uint16_t refused = SettingValueDetail::Check(mRow, *this, value); refused != ORVSTATUS_SUCCESS) {
            // A peer learns it from the status; a packet of ours is our fault.
            ORV_ASSERT_TEXT(event_IO.IsRemote(), "value in range");
            event_IO.SetStatus(refused);
            return;
        }
        if constexpr (std::is_same_v<T, std::string>) {
            // The text it holds already: nothing stored, nobody told.
            if (value == this->GetVal()) {
                return;
            }
        }
        this->SetVal(std::move(value));
    }

private:
    void Read(const std::shared_ptr<CSettingsMap>& map_I, bool asDefault_I)
    {
        if (!map_I) {
            return;
        }
        if constexpr (std::is_same_v<T, SPoint>) {
            ReadSize(*map_I, asDefault_I);
            return;
        }
        using EState = SettingTable::SVerdict::EState;
        const SettingTable::SVerdict verdict = SettingTable::Judge(mRow, *map_I, this->Name());
        if (verdict.state == EState::eAbsent) {
            return;
        }
        if (GivenByTheDevice(asDefault_I)) {
            KeepOwn(verdict);
            return;
        }
        switch (verdict.state) {
        case EState::eAbsent:
        case EState::eNotJudged:
            break;
        case EState::eFits:
            if constexpr (SettingValueDetail::kJudged<T>) {
                Store(SettingValueDetail::ValueOf<T>(verdict), asDefault_I);
                return;
            }
            break;
        case EState::eUnfit: {
            Store(this->GetDefault(), asDefault_I);
            std::string reason = SettingTable::Reason(mRow, verdict);
            if (mRow.setter == ESettingSetter::eSensor) {
                reason += "; the sensor gives its own when it connects";
            }
            // The value the device then has, which its handlers may have made
            // another at once (a display name none gives goes back to the
            // display followed).
            this->ReportOutOfRange(CSettingsPlace::Named(*this), verdict.shown, reason,
                                   SettingValueDetail::Shown(mRow, this->GetVal()));
            return;
        }
        }
        if (asDefault_I) {
            Base::DefaultFromSettings(map_I);
        } else {
            Base::FromSettings(map_I);
        }
    }

    // A size is a map of two sides: no map, or a side that does not fit,
    // keeps what the node has, said in one line each; the sides that fit
    // are read, but by a device that holds its own size, which says a
    // file's other one.
    void ReadSize(const CSettingsMap& map_I, bool asDefault_I)
    {
        using EState = SettingTable::SVerdict::EState;
        const SettingTable::SVerdict verdict = SettingTable::JudgeMap(map_I, this->Name());
        if (verdict.state == EState::eUnfit) {
            this->ReportOutOfRange(CSettingsPlace::Of(*this), verdict.shown, SettingTable::MapReason(verdict),
                                   ShownSize(this->GetVal()));
        }
        const CSettingsMapPtr size = map_I.ObjectForKey<CSettingsMap>(this->Name());
        if (verdict.state != EState::eFits || !size) {
            return;
        }
        // Only what fits is read, each side as the number it is.
        const CSettingsMapPtr taken = CSettingsMap::New();
        std::vector<std::pair<const SSetting*, SettingTable::SVerdict>> unfit;
        for (const SSetting& side : SettingTable::SizeSides()) {
            SettingTable::SVerdict judged = SettingTable::Judge(side, *size, side.name);
            if (judged.state == EState::eFits) {
                taken->SetKeyAndInteger(side.name, judged.integer);
            } else if (judged.state == EState::eUnfit) {
                unfit.emplace_back(&side, std::move(judged));
            }
        }
        if (mHeldAsOwn) {
            SayOtherSize(*taken);
        } else {
            const CSettingsMapPtr wrapped = CSettingsMap::New();
            wrapped->SetKeyAndObject(this->Name(), taken);
            if (asDefault_I) {
                Base::DefaultFromSettings(wrapped);
            } else {
                Base::FromSettings(wrapped);
            }
        }
        for (const auto& [side, judged] : unfit) {
            const int used = std::string_view(side->name) == "x" ? this->GetVal().x : this->GetVal().y;
            this->ReportOutOfRange(CSettingsPlace::Of(*this) + "/" + side->name, judged.shown,
                                   SettingTable::Reason(*side, judged), std::to_string(used));
        }
    }

    // The sides of a size that fit, where the device holds its own: both
    // said as one size where they are another, a side alone where the
    // other is not there to read.
    void SayOtherSize(const CSettingsMap& taken_I) const
    {
        if constexpr (std::is_same_v<T, SPoint>) {
            const T own = this->GetVal();
            const auto other = [](const std::string& shown, const std::string& place, const std::string& ownShown) {
                plat::Syslog(plat::LogLevel::Error, "The saved value " + shown + " of " + place +
                                                        " is not the device's own; its own " + ownShown + " is used.");
            };
            const bool hasX = taken_I.IsKeyPresent("x");
            const bool hasY = taken_I.IsKeyPresent("y");
            const T saved(static_cast<int>(taken_I.IntegerForKeyWithDefault("x", int64_t{own.x})),
                          static_cast<int>(taken_I.IntegerForKeyWithDefault("y", int64_t{own.y})));
            if (hasX && hasY) {
                if (saved != own) {
                    other(ShownSize(saved), CSettingsPlace::Named(*this), ShownSize(own));
                }
                return;
            }
            if (hasX && saved.x != own.x) {
                other(std::to_string(saved.x), CSettingsPlace::Of(*this) + "/x", std::to_string(own.x));
            }
            if (hasY && saved.y != own.y) {
                other(std::to_string(saved.y), CSettingsPlace::Of(*this) + "/y", std::to_string(own.y));
            }
        }
    }

    static std::string ShownSize(const T& size_I)
    {
        if constexpr (std::is_same_v<T, SPoint>) {
            return "(" + std::to_string(size_I.x) + ", " + std::to_string(size_I.y) + ")";
        } else {
            return std::string();
        }
    }

    // What the model says of itself (its side-button and finger counts) is
    // its own from the start, and no file sets it; what the sensor's
    // interface says (its path, wireless id, firmware) comes when it
    // connects, and a defaults file does not set it either. A saved device's
    // own path and wireless id are read back until then: they find the
    // device its sensor at the next start.
    bool GivenByTheDevice(bool asDefault_I) const
    {
        return mRow.setter == ESettingSetter::eSensor && (mRow.Chosen() || asDefault_I);
    }

    // The device's own value stays, whatever the file holds; an entry that is
    // not that value is said in one line naming the value the device has.
    void KeepOwn(const SettingTable::SVerdict& verdict_I)
    {
        using EState = SettingTable::SVerdict::EState;
        if (verdict_I.state == EState::eUnfit) {
            this->ReportOutOfRange(CSettingsPlace::Named(*this), verdict_I.shown,
                                   SettingTable::Reason(mRow, verdict_I), SettingValueDetail::Shown(mRow, this->GetVal()));
            return;
        }
        if constexpr (SettingValueDetail::kJudged<T>) {
            const T saved = SettingValueDetail::ValueOf<T>(verdict_I);
            if (verdict_I.state == EState::eFits && saved != this->GetVal()) {
                plat::Syslog(plat::LogLevel::Error, "The saved value " + SettingValueDetail::Shown(mRow, saved) +
                                                        " of " + CSettingsPlace::Named(*this) +
                                                        " is not the device's own; its own " +
                                                        SettingValueDetail::Shown(mRow, this->GetVal()) +
                                                        " is used.");
            }
        }
    }

    void Store(T value_I, bool asDefault_I)
    {
        if (asDefault_I) {
            this->SetValAndDefault(std::move(value_I));
        } else {
            this->SetVal(std::move(value_I));
        }
    }

    // A flag comes as one byte, 0 or 1: another byte is no flag.
    static bool Unpack(CEventPacket& event_IO, T& value_IO)
    {
        if constexpr (std::is_same_v<T, bool>) {
            unsigned char byte = 0;
            if (!event_IO.TryUnPackData_(byte)) {
                return false;
            }
            if (byte > 1) {
                event_IO.SetStatus(ORVSTATUS_API_BAD_PARAMETER);
                return false;
            }
            value_IO = byte == 1;
            return true;
        } else {
            return Base::Traits::TryUnpack(event_IO, value_IO);
        }
    }

    const SSetting& mRow;
    bool mHeldAsOwn = false;
};

namespace SettingValueDetail {

template <class T, class Policy>
CSettingValue<T, Policy>* AddNode(COrvContainer& parent_IO, const SSetting* row_I, T initial_I)
{
    if (row_I == nullptr) {
        return nullptr;
    }
    auto node = std::make_unique<CSettingValue<T, Policy>>(*row_I, std::move(initial_I), &parent_IO);
    if (!parent_IO.AddChild(node.get())) {
        return nullptr;
    }
    return node.release();
}

} // namespace SettingValueDetail

// The node of the table's row named name_I, made a child of parent_IO with
// the row's start value as value and default; none when the table has no
// such row (asserted) or the parent refuses it.
template <class T, class Policy = ThreadPolicyUnsafeAccess>
CSettingValue<T, Policy>* AddSetting(COrvContainer& parent_IO, std::span<const SSetting> table_I, const char* name_I)
{
    const SSetting* row = SettingTable::Find(table_I, name_I);
    ORV_ASSERT_TEXT(row != nullptr, "a row of the table");
    if (row == nullptr) {
        return nullptr;
    }
    return SettingValueDetail::AddNode<T, Policy>(parent_IO, row, SettingValueDetail::RowDefault<T>(*row));
}

// The same for a row whose start value the device chooses: chosen_I is the
// node's value and default.
template <class T, class Policy = ThreadPolicyUnsafeAccess>
CSettingValue<T, Policy>* AddSetting(COrvContainer& parent_IO, std::span<const SSetting> table_I, const char* name_I,
                                     T chosen_I)
{
    const SSetting* row = SettingTable::Find(table_I, name_I);
    ORV_ASSERT_TEXT(row != nullptr && row->Chosen(), "a row of the table whose start the device chooses");
    return SettingValueDetail::AddNode<T, Policy>(parent_IO, row, std::move(chosen_I));
}

// The node of a row kept as a flag, a number or text, of the row's type and
// with its start value; none for another type (asserted) or when the parent
// refuses it.
inline COrvObservable* AddSettingOfRow(COrvContainer& parent_IO, const SSetting& row_I)
{
    using namespace SettingValueDetail;
    switch (row_I.type) {
    case ESettingType::eFlag:
        return AddNode<bool, ThreadPolicyUnsafeAccess>(parent_IO, &row_I, RowDefault<bool>(row_I));
    case ESettingType::eUInt8:
        return AddNode<uint8_t, ThreadPolicyUnsafeAccess>(parent_IO, &row_I, RowDefault<uint8_t>(row_I));
    case ESettingType::eInt16:
        return AddNode<int16_t, ThreadPolicyUnsafeAccess>(parent_IO, &row_I, RowDefault<int16_t>(row_I));
    case ESettingType::eUInt16:
        return AddNode<uint16_t, ThreadPolicyUnsafeAccess>(parent_IO, &row_I, RowDefault<uint16_t>(row_I));
    case ESettingType::eUInt32:
        return AddNode<uint32_t, ThreadPolicyUnsafeAccess>(parent_IO, &row_I, RowDefault<uint32_t>(row_I));
    case ESettingType::eInt32:
        return AddNode<int32_t, ThreadPolicyUnsafeAccess>(parent_IO, &row_I, RowDefault<int32_t>(row_I));
    case ESettingType::eDouble:
        return AddNode<double, ThreadPolicyUnsafeAccess>(parent_IO, &row_I, RowDefault<double>(row_I));
    case ESettingType::eText:
        return AddNode<std::string, ThreadPolicyUnsafeAccess>(parent_IO, &row_I, RowDefault<std::string>(row_I));
    default:
        ORV_ASSERT_MSG("a row kept as a flag, a number or text");
        return nullptr;
    }
}

// The same for the table's row named name_I (asserted to be there).
inline COrvObservable* AddSettingOfRow(COrvContainer& parent_IO, std::span<const SSetting> table_I, const char* name_I)
{
    const SSetting* row = SettingTable::Find(table_I, name_I);
    ORV_ASSERT_TEXT(row != nullptr, "a row of the table");
    return row != nullptr ? AddSettingOfRow(parent_IO, *row) : nullptr;
}
