#pragma once

#include <atomic>

// A portable layer that must call up into a higher portable layer (the
// devices making the driver root's multi-touch API stage; the pen-driver
// link sending through the driver root) declares a callback here, and the
// higher layer registers its function. The include rules then stay the
// whole picture: the lower layer includes nothing above it, and every
// upward call is one of these, named where it is declared.
//
// Unlike a platform seam (Common/Foundation/PlatformSeam.h), a callback may
// be registered and cleared while the program runs; callers handle its
// absence. Tag tells apart callbacks of one function type.
template <typename Tag, typename Function>
class CLayerCallback {
public:
    // Null clears it.
    static void Register(Function function) noexcept { sFunction.store(function, std::memory_order_release); }

    // Null until registered.
    static Function Get() noexcept { return sFunction.load(std::memory_order_acquire); }

private:
    static inline std::atomic<Function> sFunction{nullptr};
};
