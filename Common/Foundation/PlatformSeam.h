#pragma once

#include "Platform/Diagnostics.h"

#include <atomic>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

// Where portable code needs its platform half (a subclass to make, or one
// answer only the platform can give), the portable class declares a seam:
//
//     using TimerSeam = CPlatformSeam<CTimer, std::unique_ptr<CTimer> (*)(bool)>;
//
// and the platform-named layer installs the function once at start
// (Mac/Common/MacPlatform.h), before any other thread runs. Nothing portable
// includes a platform-named header, and the libraries link lowest last.
// Tag tells apart seams of one function type. Each program lists the seams
// it needs (SSeamNeed) and checks them right after installing, so a seam
// left out stops the program at start, by name, rather than losing a stage.
// (A portable layer that calls a higher portable one uses a
// CLayerCallback, Common/Foundation/LayerCallback.h, not a seam.)
template <typename Tag, typename Function>
class CPlatformSeam {
public:
    static void Install(Function function) noexcept { sFunction.store(function, std::memory_order_release); }

    // Empty until installed.
    static Function Get() noexcept { return sFunction.load(std::memory_order_acquire); }
    static bool Installed() noexcept { return Get() != nullptr; }

    // For seams without which nothing can go on (locks, clocks): a program
    // that never installed its platform stops at the first use.
    static Function Required() noexcept
    {
        const Function function = Get();
        if (function == nullptr) {
            ::plat::ReportAssertion("\"platform seam installed at start\"", __FILE__, __LINE__);
            std::abort();
        }
        return function;
    }

private:
    static inline std::atomic<Function> sFunction{nullptr};
};

// One seam (or layer callback) a program needs in place at start.
struct SSeamNeed {
    const char* name;
    bool (*installed)() noexcept;
};

template <typename Seam>
constexpr SSeamNeed SeamNeed(const char* name) noexcept
{
    return {name, []() noexcept { return Seam::Get() != nullptr; }};
}

namespace PlatformSeams {

// The names of the needs not in place, in the order given.
std::vector<std::string> Missing(std::span<const SSeamNeed> needs);

// A program's check right after installing its platform: with a need not in
// place it says which on standard error ("glidewell: platform seam X is not
// installed") and exits with status 70. `program`, a literal, is from then on
// the name every line the program writes to standard error begins with.
void Require(const char* program, std::span<const SSeamNeed> needs);

constexpr int kMissingSeamStatus = 70;

} // namespace PlatformSeams
