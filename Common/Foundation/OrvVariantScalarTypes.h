#pragma once

// Settings entries, packet forms and Modified rules of the value nodes that
// hold numbers, text and tilt angles, and the members those types do
// differently. Included at the end of OrvVariant.h: the text handler below
// must be seen wherever a text node is used.

#include "Common/Foundation/OrvVariant.h"

#include "Common/Foundation/Geometry.h"
#include "Common/Foundation/MathUtilities.h"
#include "Common/Foundation/PacketCommands.h"
#include "Common/Settings/SettingsInteger.h"
#include "Common/Settings/SettingsMap.h"
#include "Common/Settings/SettingsNumber.h"
#include "Common/Settings/SettingsString.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace OrvVariantDetail {

// Untyped XML text arrives as string entries; those are parsed. A keystroke
// string is not one of them.
inline bool IsStringEntry(const CSettingsMap& map_I, const std::string& key_I)
{
    return map_I.TypeNameForKeyOrEmpty(key_I) == CSettingsString::GetClassTypeName();
}

inline std::string StringEntry(const CSettingsMap& map_I, const std::string& key_I)
{
    return map_I.StringForKeyWithDefault(key_I, std::string());
}

// The commands that handlers of text-valued nodes serve themselves; the
// others go to the template's handler.
inline bool IsValueCommand(ECommand command_I)
{
    return command_I == ECommandGet || command_I == ECommandGetDefault || command_I == ECommandSet;
}

// The text a Set packet brings. False when it brings none that can be read:
// the status says why (0x0210 without data) and the node must stay as it is.
bool UnpackSetText(CEventPacket& event_IO, std::string& text_O);

} // namespace OrvVariantDetail

// A string entry is parsed as an integer, any non-zero number meaning true.
template <>
struct OrvVariantTraits<bool> : OrvVariantTraitsDefaults<bool> {
    static void WriteEntry(CSettingsMap& map_IO, const std::string& key_I, bool value_I)
    {
        map_IO.SetKeyAndBool(key_I, value_I);
    }
    static bool ReadEntry(const CSettingsMap& map_I, const std::string& key_I, bool current_I)
    {
        if (OrvVariantDetail::IsStringEntry(map_I, key_I)) {
            return MathUtilities::StringToInteger<int>(OrvVariantDetail::StringEntry(map_I, key_I), current_I ? 1 : 0) != 0;
        }
        return map_I.BoolForKeyWithDefault(key_I, current_I);
    }
};

// Integers, sensor identifiers and 32-bit enumerations: an integer entry,
// sign- or zero-extended by the type's own signedness. A value node reads
// its setting strictly (ReadSetting, SettingsNumber::IntegerEntry): an
// integer entry, or text that is exactly a decimal integer; it first asks
// whether the entry holds a number of the type at all (OutOfRange), since
// one that does not would come in as another value. A record's, a
// command's or a curve's field (ReadEntry) is read as it always was: text
// trimmed and parsed, cut to the type's width.
template <class T>
    requires((std::is_integral_v<T> && !std::is_same_v<T, bool>) || std::is_enum_v<T>)
struct OrvVariantTraits<T> : OrvVariantTraitsDefaults<T> {
    // The integer type the value is held in: an enumeration's underlying one.
    using U = typename std::conditional_t<std::is_enum_v<T>, std::underlying_type<T>, std::type_identity<T>>::type;

    static void WriteEntry(CSettingsMap& map_IO, const std::string& key_I, T value_I)
    {
        if constexpr (std::is_enum_v<T>) {
            map_IO.SetKeyAndInteger(key_I, static_cast<int64_t>(static_cast<std::underlying_type_t<T>>(value_I)));
        } else {
            map_IO.SetKeyAndInteger(key_I, static_cast<int64_t>(value_I));
        }
    }
    // The stored value, as a line names it, when the entry holds no
    // number of T (past its range, a double, text that is no integer);
    // none when it fits or holds nothing a number is read from.
    static std::optional<std::string> OutOfRange(const CSettingsMap& map_I, const std::string& key_I)
    {
        using EState = SettingsNumber::SEntry<int64_t>::EState;
        const auto entry = SettingsNumber::IntegerEntry(map_I, key_I);
        if (entry.state == EState::eUnfit) {
            return entry.shown;
        }
        if (entry.state == EState::eNumber && !std::in_range<U>(entry.value)) {
            return std::to_string(entry.value);
        }
        return std::nullopt;
    }
    static std::string RangeText()
    {
        return std::to_string(+std::numeric_limits<U>::min()) + " to " + std::to_string(+std::numeric_limits<U>::max());
    }
    static std::string Text(T value_I) { return std::to_string(+static_cast<U>(value_I)); }
    // The current value where the entry holds no number of T.
    static T ReadSetting(const CSettingsMap& map_I, const std::string& key_I, T current_I)
    {
        const auto entry = SettingsNumber::IntegerEntry(map_I, key_I);
        if (entry.state == SettingsNumber::SEntry<int64_t>::EState::eNumber && std::in_range<U>(entry.value)) {
            return static_cast<T>(static_cast<U>(entry.value));
        }
        return current_I;
    }
    static T ReadEntry(const CSettingsMap& map_I, const std::string& key_I, T current_I)
    {
        if (OrvVariantDetail::IsStringEntry(map_I, key_I)) {
            const std::string text = OrvVariantDetail::StringEntry(map_I, key_I);
            if constexpr (std::is_same_v<T, int64_t>) {
                return MathUtilities::StringToInteger(text, current_I);
            } else {
                return MathUtilities::StringToInteger<T>(text, current_I);
            }
        }
        if constexpr (std::is_same_v<T, int64_t>) {
            return map_I.IntegerForKeyWithDefault(key_I, current_I);
        } else {
            return map_I.template IntegerForKeyWithDefault<T>(key_I, current_I);
        }
    }
};

// A NaN value always counts as modified (NaN != NaN). A packet never sets
// one, nor an infinity: no setting means either. A value node reads its
// setting strictly too (ReadSetting, SettingsNumber::DoubleEntry): one that
// is not finite, or text that is not exactly a decimal number, gives the
// default. A field (ReadEntry) takes a double entry or text strtod reads.
template <>
struct OrvVariantTraits<double> : OrvVariantTraitsDefaults<double> {
    static bool TryUnpack(CEventPacket& event_IO, double& value_IO)
    {
        double incoming = value_IO;
        if (!event_IO.TryUnPackData_(incoming)) {
            return false;
        }
        if (!std::isfinite(incoming)) {
            event_IO.SetStatus(ORVSTATUS_API_BAD_PARAMETER);
            return false;
        }
        value_IO = incoming;
        return true;
    }
    static void WriteEntry(CSettingsMap& map_IO, const std::string& key_I, double value_I)
    {
        map_IO.SetKeyAndDouble(key_I, value_I);
    }
    static std::optional<std::string> OutOfRange(const CSettingsMap& map_I, const std::string& key_I)
    {
        const auto entry = SettingsNumber::DoubleEntry(map_I, key_I);
        if (entry.state == SettingsNumber::SEntry<double>::EState::eUnfit) {
            return entry.shown;
        }
        return std::nullopt;
    }
    static std::string RangeText() { return "a finite number"; }
    // What the line says in its parentheses: the range, unless the entry is
    // a number the range cannot speak of.
    static std::string Reason(const CSettingsMap& map_I, const std::string& key_I)
    {
        using EWhy = SettingsNumber::SEntry<double>::EWhy;
        switch (SettingsNumber::DoubleEntry(map_I, key_I).why) {
        case EWhy::ePast53Bits:
            return "a whole number past 53 bits, which it cannot hold exactly";
        case EWhy::ePastDouble:
            return "a number past what a double holds; it takes " + RangeText();
        case EWhy::eNotANumber:
            return "not a number; it takes " + RangeText();
        default:
            return RangeText();
        }
    }
    static std::string Text(double value_I)
    {
        char text[32];
        return std::string(text, std::to_chars(text, text + sizeof(text), value_I).ptr);
    }
    static double ReadSetting(const CSettingsMap& map_I, const std::string& key_I, double current_I)
    {
        const auto entry = SettingsNumber::DoubleEntry(map_I, key_I);
        return entry.state == SettingsNumber::SEntry<double>::EState::eNumber ? entry.value : current_I;
    }
    static double ReadEntry(const CSettingsMap& map_I, const std::string& key_I, double current_I)
    {
        if (OrvVariantDetail::IsStringEntry(map_I, key_I)) {
            return MathUtilities::StringToDouble(OrvVariantDetail::StringEntry(map_I, key_I), current_I);
        }
        return map_I.DoubleForKeyWithDefault(key_I, current_I);
    }
};

// An empty text writes nothing, so an unset text never lands in a file.
// Anything but a string entry keeps the current text.
template <>
struct OrvVariantTraits<std::string> : OrvVariantTraitsDefaults<std::string> {
    static void WriteEntry(CSettingsMap& map_IO, const std::string& key_I, const std::string& value_I)
    {
        if (!value_I.empty()) {
            map_IO.SetKeyAndString(key_I, value_I);
        }
    }
    static std::string ReadEntry(const CSettingsMap& map_I, const std::string& key_I, const std::string& current_I)
    {
        return map_I.StringForKeyWithDefault(key_I, current_I);
    }
};

// Text nodes answer packets themselves: a Set that brings the text the node
// already holds stores nothing and tells nobody.
template <>
void COrvVariant<std::string, ThreadPolicyUnsafeAccess>::PerformEventCommand(CEventPacket& event_IO);
template <>
void COrvVariant<std::string, ThreadPolicySemaphore>::PerformEventCommand(CEventPacket& event_IO);

// Tilt angles are measured, never configured: they are read from a map of
// "tiltXDegrees", "tiltYDegrees" and "tiltZDegrees" but never written.
template <>
struct OrvVariantTraits<SDeviceOrientation> : OrvVariantTraitsDefaults<SDeviceOrientation> {
    static void WriteEntry(CSettingsMap&, const std::string&, const SDeviceOrientation&) {}
    static SDeviceOrientation ReadEntry(const CSettingsMap& map_I, const std::string& key_I,
                                        const SDeviceOrientation& current_I);
};

// No settings form at all: the node adds nothing to its container's map.
template <>
std::shared_ptr<CSettingsMap> COrvVariant<SDeviceOrientation, ThreadPolicySemaphore>::ToSettings(bool verbose_I) const;

// Numbers and tilt angles travel as their byte image.
static_assert(!OrvVariantTraits<SDeviceOrientation>::kInProcessOnly && sizeof(SDeviceOrientation) == 12);
static_assert(!OrvVariantTraits<double>::kInProcessOnly && !OrvVariantTraits<std::string>::kInProcessOnly);
