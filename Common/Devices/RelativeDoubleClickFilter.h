#pragma once

#include "Common/Filters/DataFilter.h"

#include <cstdint>
#include <string>

class CTouchDevice;

// Widens the double-click interval of pointer clicks: a second left press
// that arrives after the system's double-click interval but within that
// interval times the user's multiplier is marked a double click for the
// publisher. A small machine over the frame's events; its timers are device
// timers keyed by the stage and the state number.
class CRelativeDoubleClickFilter : public CDataFilter {
public:
    enum EState : unsigned long {
        kIdle = 77,
        kFirstPress = 78,   // waiting for the system's interval to run out
        kAssistWindow = 79, // a left press now still makes a double click
    };

    explicit CRelativeDoubleClickFilter(COrvObservable* parent_I);
    ~CRelativeDoubleClickFilter() override;

    void Init() override;
    // Runs the machine once per event of the frame, in list order.
    bool ProcessData(TouchData& frame_IO) override;
    uint16_t HandleDoubleClickMultiplierChanged(COrvGeneric* node_I);

    // The system's double-click interval, and that times the multiplier.
    virtual double SystemTimeout() const;
    double UserTimeout() const { return SystemTimeout() * mMultiplier; }

    EState State() const { return mCurrentState; }
    static const char* StateName(EState state_I);

private:
    struct Row;
    static const Row kRows[];

    void StateMachine(TouchData& frame_IO, TouchData::EventPos event_I);
    void FollowTimers();

    // Guards and actions of the rows.
    bool IsLeftPress(TouchData::EventPos event_I) const;
    bool IsOwnTimer(TouchData::EventPos event_I) const;
    bool Always(TouchData::EventPos) const { return true; }
    void ConvertDownToDouble(TouchData& frame_IO, TouchData::EventPos event_I);

    EState mCurrentState = kIdle;
    EState mNextState = kIdle;
    CTouchDevice* mDevice = nullptr;
    double mMultiplier = 1.0;
};
