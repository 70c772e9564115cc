#pragma once

#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/OrvContainer.h"
#include "Common/Foundation/OrvVariant.h"
#include "Common/Settings/SettingsNumber.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>

// A value whose meaningful values form a range that readers rely on
// (orientations index tables, states are switched on, times arm timers,
// speeds scale motion), so a damaged file or a confused peer never puts a
// number outside it in the tree. A double outside the range, or not finite,
// counts as outside. A peer's Set of one is refused with its status alone
// and keeps the current value; a Set this process built is its own fault and
// asserts. A settings entry with one is read as a number its type cannot hold
// is: the default is taken, said in one line (or told to the observer a
// restore's check installs).
template <class T>
class CRangedValue : public COrvVariant<T, ThreadPolicyUnsafeAccess> {
    static_assert((std::is_integral_v<T> && !std::is_same_v<T, bool>) || std::is_same_v<T, double>);
    using Base = COrvVariant<T, ThreadPolicyUnsafeAccess>;
    // Integers are compared before any narrowing.
    using Wide = std::conditional_t<std::is_same_v<T, double>, double, int64_t>;

public:
    CRangedValue(T initial_I, T min_I, T max_I, COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I)
        : Base(initial_I, parent_I, std::move(name_I), id_I), mMin(min_I), mMax(max_I)
    {
    }

    // NaN compares false both ways; infinity is outside every range given.
    bool InRange(Wide value_I) const
    {
        if constexpr (std::is_same_v<T, double>) {
            if (!std::isfinite(value_I)) {
                return false;
            }
        }
        return mMin <= value_I && value_I <= mMax;
    }

    void FromSettings(std::shared_ptr<CSettingsMap> map_I) override
    {
        if (const EEntry entry = Entry(map_I); entry == EEntry::eUsable) {
            Base::FromSettings(map_I);
        } else if (entry == EEntry::eOutside) {
            this->SetVal(this->GetDefault());
        }
    }

    void DefaultFromSettings(std::shared_ptr<CSettingsMap> map_I) override
    {
        if (const EEntry entry = Entry(map_I); entry == EEntry::eUsable) {
            Base::DefaultFromSettings(map_I);
        } else if (entry == EEntry::eOutside) {
            this->SetValAndDefault(this->GetDefault());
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
            // A peer learns it from the status; a packet of ours is our fault.
            ORV_ASSERT_TEXT(event_IO.IsRemote(), "value in range");
            event_IO.SetStatus(ORVSTATUS_API_BAD_PARAMETER);
            return;
        }
        this->SetVal(value);
    }

private:
    enum class EEntry { eAbsent, eUsable, eOutside };

    // Present and, read as a wide number before any narrowing, in range; an
    // entry outside is said as it is met.
    EEntry Entry(const std::shared_ptr<CSettingsMap>& map_I) const
    {
        if (!this->SettingPresent(map_I)) {
            return EEntry::eAbsent;
        }
        const std::string& key = this->Name();
        // Read strictly: an entry that holds no number of the type is
        // outside too (a double for an integer, "2.5abc", past 64 bits).
        SettingsNumber::SEntry<Wide> saved;
        if constexpr (std::is_same_v<T, double>) {
            saved = SettingsNumber::DoubleEntry(*map_I, key);
        } else {
            saved = SettingsNumber::IntegerEntry(*map_I, key);
        }
        using EState = typename SettingsNumber::SEntry<Wide>::EState;
        if (saved.state == EState::eNone || (saved.state == EState::eNumber && InRange(saved.value))) {
            return EEntry::eUsable;
        }
        const std::string shown = saved.state == EState::eNumber ? Text(saved.value) : saved.shown;
        this->ReportOutOfRange(key, shown, RangeText(), Text(static_cast<Wide>(this->GetDefault())));
        return EEntry::eOutside;
    }

    static std::string Text(Wide value_I)
    {
        if constexpr (std::is_same_v<T, double>) {
            char text[32];
            const auto end = std::to_chars(text, text + sizeof(text), value_I).ptr;
            return std::string(text, end);
        } else {
            return std::to_string(value_I);
        }
    }

    std::string RangeText() const
    {
        if (mMax == std::numeric_limits<Wide>::max()) {
            return Text(mMin) + " or more";
        }
        return Text(mMin) + " to " + Text(mMax);
    }

    const Wide mMin;
    const Wide mMax;
};

// The ranges of the tuning values kept as doubles: times (seconds),
// lengths, angles, tolerances and factors are never negative; a speed
// setting runs from -1 (slowest) to 1 (fastest).
constexpr double kNoUpperLimit = std::numeric_limits<double>::max();
constexpr double kSpeedSettingMin = -1.0;
constexpr double kSpeedSettingMax = 1.0;

// A ranged double made a child of `parent_IO`; none when it refuses it.
inline COrvVariant<double, ThreadPolicyUnsafeAccess>* AddRangedDouble(COrvContainer& parent_IO, const char* name_I,
                                                                      EEventIdentifier id_I, double initial_I,
                                                                      double min_I, double max_I)
{
    auto node = std::make_unique<CRangedValue<double>>(initial_I, min_I, max_I, &parent_IO, name_I, id_I);
    if (!parent_IO.AddChild(node.get())) {
        return nullptr;
    }
    return node.release();
}
