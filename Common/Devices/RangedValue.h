#pragma once

#include "Common/Foundation/MathUtilities.h"
#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/OrvVariant.h"

#include <cstdint>
#include <string>
#include <type_traits>

// An integer value whose meaningful values form a range that readers rely
// on (orientations index tables, states are switched on). A settings entry
// or a packet that brings a number outside it keeps the current value, so
// a damaged file or a confused peer never puts such a number in the tree.
template <class T>
class CRangedValue : public COrvVariant<T, ThreadPolicyUnsafeAccess> {
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
    using Base = COrvVariant<T, ThreadPolicyUnsafeAccess>;

public:
    CRangedValue(T initial_I, T min_I, T max_I, COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I)
        : Base(initial_I, parent_I, std::move(name_I), id_I), mMin(min_I), mMax(max_I)
    {
    }

    bool InRange(int64_t value_I) const { return mMin <= value_I && value_I <= mMax; }

    void FromSettings(std::shared_ptr<CSettingsMap> map_I) override
    {
        if (EntryUsable(map_I)) {
            Base::FromSettings(map_I);
        }
    }

    void DefaultFromSettings(std::shared_ptr<CSettingsMap> map_I) override
    {
        if (EntryUsable(map_I)) {
            Base::DefaultFromSettings(map_I);
        }
    }

    void PerformEventCommand(CEventPacket& event_IO) override
    {
        if (event_IO.Command() != ECommandSet) {
            this->PerformTemplateCommand(event_IO);
            return;
        }
        event_IO.SetStatus(ORVSTATUS_SUCCESS);
        T value = this->GetVal();
        if (!Base::Traits::TryUnpack(event_IO, value)) {
            if (event_IO.Status() == ORVSTATUS_SUCCESS) {
                event_IO.SetStatus(ORVSTATUS_API_BAD_DATA_SIZE);
            }
            return;
        }
        if (!InRange(value)) {
            ORV_ASSERT_TEXT(false, "value in range");
            event_IO.SetStatus(ORVSTATUS_API_BAD_PARAMETER);
            return;
        }
        this->SetVal(value);
    }

private:
    // Present and, read as a wide number before any narrowing, in range.
    bool EntryUsable(const std::shared_ptr<CSettingsMap>& map_I) const
    {
        if (!this->SettingPresent(map_I)) {
            return false;
        }
        const auto current = static_cast<int64_t>(this->GetVal());
        const std::string& key = this->Name();
        int64_t wide = current;
        if (OrvVariantDetail::IsStringEntry(*map_I, key)) {
            wide = MathUtilities::StringToInteger(OrvVariantDetail::StringEntry(*map_I, key), current);
        } else {
            wide = map_I->IntegerForKeyWithDefault(key, current);
        }
        const bool usable = InRange(wide);
        ORV_ASSERT_TEXT(usable, "value in range");
        return usable;
    }

    const int64_t mMin;
    const int64_t mMax;
};
