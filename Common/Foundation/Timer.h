#pragma once

#include "Common/Foundation/PlatformSeam.h"

#include <cstdint>
#include <functional>
#include <memory>

// A one-shot or repeating timer that fires on a run loop: by default the one
// of the thread that called Init.
class CTimer {
public:
    virtual ~CTimer() = default;
    CTimer(const CTimer&) = delete;
    CTimer& operator=(const CTimer&) = delete;

    virtual bool GetRepeats() = 0;
    virtual void SetRepeats(bool repeats) = 0;
    // The timer deletes itself after its callback; its owner must then
    // release it (for a unique_ptr from New: release()) and not touch it again.
    virtual void SetAutoDeletesOnFire(bool autoDeletes) = 0;
    virtual uint16_t CancelTimer() = 0;
    virtual uint16_t StartTimer(double seconds) = 0;
    virtual uint16_t DerivedInit() = 0;

    // One kind of callback per timer: Init with the other kind fails.
    uint16_t Init(std::function<void()> callback);
    uint16_t Init(std::function<void(void*)> callback, void* refcon);
    void FireTimer();

    // The platform timer; the caller owns it.
    static std::unique_ptr<CTimer> New(bool repeats);
    using PlatformSeam = CPlatformSeam<CTimer, std::unique_ptr<CTimer> (*)(bool repeats)>;

protected:
    CTimer() = default;

    std::function<void()> mCallbackNoRefCon;
    std::function<void(void*)> mCallbackWithRefcon;
    void* mRefCon = nullptr;
};
