/*
 * Answers questions about the running system and its settings, and converts version numbers and
 * clock ticks, through the thin calls in the platform layer. GetSystemVersion and
 * GetScrollDirectionMatchesContentMovement both read the application-framework version number; the
 * bundle-version functions build a FileVersion from either a bundle's information entries or a
 * packed 32-bit number. CurrentTimeInMicroseconds scales raw clock ticks by the platform timebase.
 * The only state is the per-thread cache of the scroll-direction answer.
 */
#include "Common/Foundation/OSUtils.h"

#include "Platform/Bundle.h"
#include "Platform/Clock.h"
#include "Platform/SystemInfo.h"
#include "Platform/Shortcuts.h"

#include <cmath>
#include <string>

namespace OSUtils {

EOSType SystemVersionForAppKitVersion(double appKitVersion)
{
    // Only the integer part counts, so 1264.9 and 1264.0 both give the same code.
    const double a = std::floor(appKitVersion);
    struct Threshold {
        double above;
        EOSType code;
    };
    static constexpr Threshold kThresholds[] = {
        {1404, eOSX1012}, {1348, eOSX1011}, {1342, eOSX1010}, {1264, eOSX109},
        {1186, eOSX108},  {1137, eOSX107},  {1037, eOSX106},  {948, eOSX105},
    };
    // Checked from the highest threshold down, and the first one exceeded wins: 1265.2 floors to
    // 1265, passes none of 1404, 1348 and 1342, then exceeds 1264 and gives eOSX109. A value of
    // 948 or below exceeds none and falls through to eOSX104.
    for (const Threshold& t : kThresholds) {
        if (a > t.above) {
            return t.code;
        }
    }
    return eOSX104;
}

EOSType GetSystemVersion()
{
    return SystemVersionForAppKitVersion(plat::AppKitVersionNumber());
}

FileVersion GetMainBundleVersion()
{
    const auto bundle = plat::Bundle::Main();
    return GetVersionFromBundle(bundle.get());
}

FileVersion GetVersionFromBundle(const plat::Bundle* bundle)
{
    if (!bundle) {
        return FileVersion();
    }
    const plat::PlistValue* version = bundle->InfoValue("CFBundleVersion");
    if (!version || !version->AsString()) {
        return FileVersion();
    }
    // Only whether the key is present matters; its value is never read.
    const bool isWeb = bundle->InfoValue("OrvelVersion") != nullptr;
    return FileVersion(*version->AsString(), isWeb);
}

FileVersion GetVersionFromVersNumber(uint32_t number)
{
    FileVersion::ERELEASE kind;
    // Example: 0x01238045 gives major 1, minor 2, variation 3, stage 0x80 (final) and build 0x45 =
    // 69. Any other stage byte gives EUnknownVersion rather than failing.
    switch ((number >> 8) & 0xFF) {
    case 0x20: kind = FileVersion::EDevelopmentVersion; break;
    case 0x40: kind = FileVersion::EAlphaVersion; break;
    case 0x60: kind = FileVersion::EBetaVersion; break;
    case 0x80: kind = FileVersion::EFinalVersion; break;
    default: kind = FileVersion::EUnknownVersion; break;
    }
    return FileVersion(static_cast<uint8_t>(number >> 24), static_cast<uint8_t>((number >> 20) & 0x0F),
                       static_cast<uint8_t>((number >> 16) & 0x0F), kind, static_cast<uint8_t>(number & 0xFF));
}

double GetDoubleClickTime()
{
    return plat::DoubleClickInterval();
}

bool GetScrollDirectionMatchesContentMovement()
{
    // Asked at every scroll: each thread keeps the answer until one of the
    // system's settings changes.
    thread_local uint64_t knownGeneration = 0;
    thread_local bool known = false;
    const uint64_t generation = plat::SystemInfoGeneration();
    // The cached answer is reused only while the generation is unchanged and plat::ShortcutsOn()
    // returns true; otherwise it is worked out again.
    if (generation == knownGeneration && plat::ShortcutsOn()) {
        return known;
    }
    known = [] {
        if (std::floor(plat::AppKitVersionNumber()) < 1138) {
            return false;
        }
        const auto value = plat::GlobalUserDefault("com.apple.swipescrolldirection");
        return !value || plat::DefaultAsBool(*value).value_or(true);
    }();
    knownGeneration = generation;
    return known;
}

uint64_t TicksToMicroseconds(uint64_t ticks, uint32_t numer, uint32_t denom)
{
    if (denom == 0) {
        return 0;
    }
    // The product is computed in double so it cannot wrap around as a 64-bit integer would, and
    // the result is truncated toward zero. Example: 3000 ticks at 125/3 give 3000 × 125 / 3000 =
    // 125 µs.
    const double micros = static_cast<double>(ticks) * numer / (static_cast<double>(denom) * 1000.0);
    return static_cast<uint64_t>(micros);
}

uint64_t CurrentTimeInMicroseconds()
{
    const plat::Timebase base = plat::ClockTimebase();
    return TicksToMicroseconds(plat::ClockTicks(), base.numer, base.denom);
}

} // namespace OSUtils
