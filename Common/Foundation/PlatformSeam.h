#pragma once

#include "Platform/Diagnostics.h"

#include <atomic>
#include <cstdlib>

// Where portable code needs its platform half (a subclass to make, or one
// answer only the platform can give), the portable class declares a seam:
//
//     using TimerSeam = CPlatformSeam<CTimer, std::unique_ptr<CTimer> (*)(bool)>;
//
// and the platform-named layer installs the function once at start
// (Mac/Common/MacPlatform.h), before any other thread runs. Nothing portable
// includes a platform-named header, and the libraries link lowest last.
// Tag tells apart seams of one function type.
template <typename Tag, typename Function>
class CPlatformSeam {
public:
    static void Install(Function function) noexcept { sFunction.store(function, std::memory_order_release); }

    // Empty until installed.
    static Function Get() noexcept { return sFunction.load(std::memory_order_acquire); }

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
