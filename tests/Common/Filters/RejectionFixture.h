#pragma once

// Shared by the rejection engine and stage tests: a clear timer the test
// fires by hand, contacts given in millimetres on a 10-counts-per-mm sensor,
// and frame times near the clock the engine reads for pen proximity.

#include "Common/Filters/TouchRejectionContainer.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Foundation/SensorTable.h"
#include "Common/Foundation/TimeStamp.h"
#include "Common/Foundation/Timer.h"
#include "Common/Foundation/VendorID.h"

#include <cmath>
#include <initializer_list>
#include <memory>

namespace rejectiontest {

class CHandTimer : public CTimer {
public:
    CHandTimer() { sLast = this; }
    ~CHandTimer() override
    {
        if (sLast == this) {
            sLast = nullptr;
        }
    }
    bool GetRepeats() override { return false; }
    void SetRepeats(bool) override {}
    void SetAutoDeletesOnFire(bool) override {}
    uint16_t CancelTimer() override
    {
        running = false;
        return ORVSTATUS_SUCCESS;
    }
    uint16_t StartTimer(double seconds_I) override
    {
        running = true;
        seconds = seconds_I;
        return ORVSTATUS_SUCCESS;
    }
    uint16_t DerivedInit() override { return ORVSTATUS_SUCCESS; }

    bool running = false;
    double seconds = 0;
    static inline CHandTimer* sLast = nullptr;
};

// Installs the hand timer for the life of the object, then gives back the
// timer that was installed before, which later tests in the process rely on.
struct HandTimerSeam {
    HandTimerSeam() : previous(CTimer::PlatformSeam::Get())
    {
        CTimer::PlatformSeam::Install([](bool) -> std::unique_ptr<CTimer> { return std::make_unique<CHandTimer>(); });
    }
    ~HandTimerSeam() { CTimer::PlatformSeam::Install(previous); }
    HandTimerSeam(const HandTimerSeam&) = delete;
    HandTimerSeam& operator=(const HandTimerSeam&) = delete;

    decltype(CTimer::PlatformSeam::Get()) previous;
};

inline SENSOR_ID_ OwnSensor(uint16_t product_I)
{
    return SensorIDFromVendorProduct(ORVEL_VENDOR_ID, product_I);
}

struct SensorSource : ISensorIDSource {
    SENSOR_ID_ sid = OwnSensor(0x059);
    SENSOR_ID_ GetSensorID() const override { return sid; }
};

inline Finger ContactMM(uint32_t id_I, double xMM_I, double yMM_I, double wMM_I = 8, double hMM_I = 8,
                        uint32_t state_I = eDown)
{
    Finger finger;
    finger.SetID(id_I);
    finger.SetFirmwareIndex(id_I);
    finger.SetState(state_I);
    finger.SetPosition(static_cast<int>(std::lround(xMM_I * 10)), static_cast<int>(std::lround(yMM_I * 10)));
    finger.SetSize(static_cast<int>(std::lround(wMM_I * 10)), static_cast<int>(std::lround(hMM_I * 10)));
    return finger;
}

// Frame times in ms after a start a little before now (at this magnitude a
// difference of 100 ms may come out a hair short), so that a pen that
// comes into proximity during the test does so after contacts began.
struct Clock {
    double startSeconds = CTimeStamp::CurrentTimeInSeconds() - 10.0;
    TouchData Frame(double atMsecs_I, std::initializer_list<Finger> contacts_I) const
    {
        TouchData frame;
        frame.setTimestamp(startSeconds + atMsecs_I / 1000.0);
        frame.SetCountsPerMM(SDoublePoint(10, 10));
        for (const Finger& contact : contacts_I) {
            frame.addFinger(contact);
        }
        return frame;
    }
};

} // namespace rejectiontest
