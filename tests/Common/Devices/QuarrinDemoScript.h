#pragma once

// The demonstration recording of a Quarrin pad (product 0x0DE): a seeded
// script of everyday gestures, encoded report by report. 100 reports a
// second while anything touches, with a little jitter in place and time;
// fingers of one gesture land and lift a report or two apart.

#include "Platform/Recording.h"
#include "tests/Common/Devices/TouchReportEncoders.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace QuarrinDemo {

constexpr uint32_t kSeed = 20261212;
constexpr double kPeriodMs = 10.0;

struct Finger {
    int x0, y0;   // where it lands
    int dx, dy;   // how far it travels from landing to lift
    int land;     // report it lands on, from the gesture's start
    int lift;     // report it lifts on
    uint8_t cells = 1;
    // The share of the way done by the last tenth of the reports (a throw
    // ends fast); 0.1 moves evenly.
    double lastTenth = 0.1;
    // A finger on an arc turns about (cx, cy) by turnDegrees from landing
    // to lift instead of travelling (dx, dy).
    int cx = 0, cy = 0;
    double turnDegrees = 0.0;
};

class Script {
public:
    Script() : mRng(kSeed) {}

    // One gesture, after a pause in which nothing touches.
    void Gesture(const std::vector<Finger>& fingers, double pauseMs = 700.0)
    {
        mTimeMs += pauseMs;
        int last = 0;
        for (const Finger& f : fingers) {
            last = std::max(last, f.lift);
        }
        for (int r = 0; r <= last; ++r) {
            TouchReports::Step step;
            for (size_t i = 0; i < fingers.size(); ++i) {
                const Finger& f = fingers[i];
                if (r < f.land || r > f.lift) {
                    continue;
                }
                const double t = f.lift > f.land ? double(r - f.land) / double(f.lift - f.land) : 0.0;
                const double eased = Eased(t, f.lastTenth);
                TouchReports::Touch touch;
                touch.slot = static_cast<uint8_t>(i);
                touch.phase = r == f.land ? TouchReports::Phase::Land
                              : r == f.lift ? TouchReports::Phase::Lift
                                            : TouchReports::Phase::Move;
                int x = f.x0 + static_cast<int>(f.dx * eased);
                int y = f.y0 + static_cast<int>(f.dy * eased);
                if (f.turnDegrees != 0.0) {
                    const double a = f.turnDegrees * eased * 3.14159265358979323846 / 180.0;
                    const double ox = f.x0 - f.cx;
                    const double oy = f.y0 - f.cy;
                    x = f.cx + static_cast<int>(std::lround(ox * std::cos(a) - oy * std::sin(a)));
                    y = f.cy + static_cast<int>(std::lround(ox * std::sin(a) + oy * std::cos(a)));
                }
                touch.x = Clamp(x + Jitter());
                touch.y = Clamp(y + Jitter());
                touch.cells = f.cells;
                step.push_back(touch);
            }
            if (!step.empty()) {
                Add(TouchReports::Quarrin::FromStep(step));
            }
            mTimeMs += kPeriodMs;
        }
    }

    plat::Recording Take()
    {
        plat::Recording recording;
        recording.vendorID = 0xF3A1;
        recording.productID = 0x0DE;
        recording.locationID = 0x14300000;
        recording.usage = 0x80;
        recording.usagePage = 0xFF00;
        recording.maxInputReportSize = 64;
        recording.reports = std::move(mReports);
        return recording;
    }

private:
    static int Clamp(int v) { return std::min(4095, std::max(0, v)); }

    // Even progress up to 90 % of the time, then the rest of the way.
    static double Eased(double t, double lastTenth)
    {
        if (t <= 0.9) {
            return t / 0.9 * (1.0 - lastTenth);
        }
        return (1.0 - lastTenth) + (t - 0.9) / 0.1 * lastTenth;
    }

    int Jitter() { return static_cast<int>(mRng() % 7) - 3; }

    void Add(std::vector<uint8_t> bytes)
    {
        // Up to 0.4 ms either way; reports never go back in time.
        const double skew = (static_cast<int>(mRng() % 9) - 4) * 0.1;
        int64_t nanos = static_cast<int64_t>((mTimeMs + skew) * 1e6);
        if (!mReports.empty()) {
            nanos = std::max(nanos, mReports.back().offsetNanos + 1000);
        }
        mReports.push_back({nanos, std::move(bytes)});
    }

    std::mt19937 mRng;
    double mTimeMs = 0.0;
    std::vector<plat::Recording::Report> mReports;
};

// The gestures in order: tap, double tap, tap-and-drag, two-finger scroll
// ending in a throw, two-finger zoom, three-finger swipe, and a palm
// resting while a finger moves.
inline plat::Recording Make()
{
    Script s;
    s.Gesture({{2000, 2000, 0, 0, 0, 6}});
    s.Gesture({{2600, 1800, 0, 0, 0, 5}});
    s.Gesture({{2600, 1800, 0, 0, 0, 5}}, 120.0);
    s.Gesture({{1200, 2400, 0, 0, 0, 5}});
    s.Gesture({{1200, 2400, 1400, 300, 0, 80}}, 120.0);
    s.Gesture({{1600, 1000, 0, 1400, 0, 50, 1, 0.5}, {2300, 1000, 0, 1400, 2, 51, 1, 0.5}});
    s.Gesture({{1800, 2000, -700, -500, 0, 60}, {2300, 2300, 700, 500, 1, 60}});
    s.Gesture({{2800, 1400, -1500, 0, 0, 30}, {3100, 1900, -1500, 0, 1, 31}, {3300, 2500, -1500, 0, 2, 31}});
    s.Gesture({{3500, 3300, 40, 20, 0, 110, 12}, {1500, 1500, 900, 600, 10, 90}});
    return s.Take();
}

// The same gestures drawn out, one family each, for what measures the
// driver in a steady stretch of a gesture: a gesture `repeats` times with
// `pauseMs` between, steady from the share `steadyFrom` of its reports to
// the share `steadyTo`.
struct Family {
    const char* name;
    std::vector<Finger> fingers;
    int repeats;
    double pauseMs;
    double steadyFrom;
    double steadyTo;
};

inline const std::vector<Family>& Families()
{
    static const std::vector<Family> families = {
        {"tap", {{2000, 2000, 0, 0, 0, 5}}, 12, 400.0, 0.5, 0.95},
        {"drag", {{1000, 1000, 2000, 1500, 0, 400}}, 1, 0.0, 0.3, 0.9},
        {"scroll with its throw", {{1600, 800, 0, 1800, 0, 300, 1, 0.5}, {2300, 800, 0, 1800, 1, 301, 1, 0.5}}, 3,
         1200.0, 0.4, 0.95},
        {"zoom with its cue", {{1800, 2000, -900, -700, 0, 300}, {2300, 2300, 900, 700, 1, 300}}, 2, 800.0, 0.6,
         0.95},
        {"rotation",
         {{1400, 2000, 0, 0, 0, 300, 1, 0.1, 2100, 2000, 90.0}, {2800, 2000, 0, 0, 1, 300, 1, 0.1, 2100, 2000, 90.0}}, 2,
         800.0, 0.6, 0.95},
        {"three-finger swipe",
         {{2800, 1400, -1500, 0, 0, 30}, {3100, 1900, -1500, 0, 1, 31}, {3300, 2500, -1500, 0, 2, 31}}, 8, 700.0, 0.5,
         0.95},
        {"palm beside a finger", {{3500, 3300, 40, 20, 0, 400, 12}, {1500, 1500, 1500, 1000, 10, 380}}, 1, 0.0, 0.3,
         0.9},
    };
    return families;
}

// A family's gesture played `repeats` times.
inline plat::Recording Make(const Family& family, int repeats)
{
    Script s;
    for (int i = 0; i < repeats; ++i) {
        s.Gesture(family.fingers, i == 0 ? 300.0 : family.pauseMs);
    }
    return s.Take();
}

} // namespace QuarrinDemo
