#pragma once

// Trace helpers for touch frames. The dumps build their text and hand it
// back; nothing here writes it anywhere.

#include "Common/Foundation/TouchData.h"
#include "Common/Foundation/TouchEvents.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

// Switches trace code on or off at its call site:
//   ConditionalFunction(traceOn)([&] { DumpFrame(); })([&] { DumpEvents(); });
class ConditionalFunction {
public:
    explicit ConditionalFunction(bool enabled) : mEnabled(enabled) {}

    // Runs the callable only when enabled.
    template <class F>
    ConditionalFunction& operator()(F&& function)
    {
        if (mEnabled) {
            std::forward<F>(function)();
        }
        return *this;
    }

    bool Enabled() const { return mEnabled; }

private:
    bool mEnabled;
};

namespace NSTouchUtils {

// Every finger of the frame (with its unfiltered data when withRawData),
// then, unless fingersOnly, the side-button records.
std::string DumpTouchData(const TouchData& frame, bool withRawData, bool fingersOnly);

// The confident fingers only (the flags as above; side buttons are never
// part of it); empty when the frame has none.
std::string DumpAllConfidentFingers(const TouchData& frame, bool withRawData, bool fingersOnly);

// One line per event in list order: its name, and for number payloads and
// finger moves " - " and the value or finger ID.
std::string DumpTouchEvents(const TouchData& frame);

// The name of every event type, 0 to noEvent; made on first use.
const std::map<TouchEvents::EventType, std::string>& EventNames();

// Moving average of packet rates over a window of the last rates.
class PacketRateCounter {
public:
    explicit PacketRateCounter(int window);

    // Counters and average to 0 (a window of 0 becomes 1); with dropRates
    // the stored rates go as well.
    void Clear(bool dropRates);
    // Stores the rate in the ring and averages the stored rates.
    void AddVal(double rate);
    // Adds the packet count over the time since the start; false when no
    // time has passed. The label is not used.
    bool UpdatePacketRate(const std::string& label);

    double Average() const { return mAverage; }
    uint64_t StoredRates() const { return mStored; }
    uint64_t WindowSize() const { return mWindowSize; }

private:
    int32_t mPacketCount = 0;
    double mStartTime = 0.0;
    uint64_t mWindowSize = 0;
    uint64_t mPosition = 0;
    uint64_t mStored = 0;
    double mAverage = 0.0;
    std::vector<double> mRates;
};

} // namespace NSTouchUtils
