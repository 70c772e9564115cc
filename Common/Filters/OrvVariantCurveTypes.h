#pragma once

// Value nodes that hold a response curve. The curve keeps its own settings
// form; the node hands the entry to it. Curve nodes use ThreadPolicySemaphore.

#include "Common/Foundation/OrvVariant.h"

#include "Common/Filters/SpeedCurve.h"
#include "Common/Settings/SettingsMap.h"

#include <string>

// The curve reads its entry itself, whatever its class; curves are tuned
// values, never a user's modification.
template <>
struct OrvVariantTraits<CSpeedCurve> : OrvVariantTraitsDefaults<CSpeedCurve> {
    static void WriteEntry(CSettingsMap& map_IO, const std::string& key_I, const CSpeedCurve& value_I)
    {
        map_IO.SetKeyAndObject(key_I, value_I.ToSettings());
    }
    static CSpeedCurve ReadEntry(const CSettingsMap& map_I, const std::string& key_I, const CSpeedCurve& current_I)
    {
        CSpeedCurve result = current_I;
        result.FromSettings(map_I.ObjectForKey(key_I));
        return result;
    }
    static bool Modified(const CSpeedCurve&, const CSpeedCurve&) { return false; }
};

// A curve is handed over whole, inside the process only.
static_assert(OrvVariantTraits<CSpeedCurve>::kInProcessOnly);
