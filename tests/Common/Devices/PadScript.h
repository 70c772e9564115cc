#pragma once

// Gesture scripts for the touch pads a recording can replay: what fingers
// do, written once in script units (0 to 4095 on each axis, a Quarrin
// pad's raw range), scaled to each pad's range and encoded in its report
// format. Seeded: a little jitter in place and time, the same on every pad;
// fingers of one gesture land and lift a report or two apart.

#include "Platform/Recording.h"
#include "tests/Common/Devices/TouchReportEncoders.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace PadScript {

constexpr uint32_t kSeed = 20261212;
constexpr int kUnits = 4095;

// One pad family as a recording carries it.
struct Pad {
    const char* name;
    uint16_t productID;
    uint32_t usagePage;
    uint32_t usage;
    uint32_t reportSize;
    int maxX, maxY;     // the largest coordinate a report carries
    double periodMs;    // between reports while anything touches
    uint32_t contacts;  // at most at once
    // Whether the pad's chain tells a resting palm from a finger.
    bool rejectsPalms;
    // A report of the contacts touching in `step`; lifts are gone from it.
    TouchReports::Bytes (*encode)(const TouchReports::Step& step);
};

namespace detail {

// The two-slot formats: contacts keep their slots while they fit, else the
// touching ones fill slots 0 and 1 in order.
inline TouchReports::Step IntoTwoSlots(const TouchReports::Step& step)
{
    TouchReports::Step out;
    bool fits = true;
    for (const TouchReports::Touch& t : step) {
        if (t.phase != TouchReports::Phase::Lift) {
            out.push_back(t);
            fits = fits && t.slot < 2;
        }
    }
    if (!fits) {
        for (size_t i = 0; i < out.size(); ++i) {
            out[i].slot = static_cast<uint8_t>(i);
        }
    }
    return out;
}

// Three or four contacts on the four-contact Tessel pad: no positions, a
// contact count from peak counts and the two corners of the contacts'
// box, in twentieths of the pad's units.
inline TouchReports::Bytes TesselPlusCounted(const TouchReports::Step& touching)
{
    int x1 = touching.front().x, y1 = touching.front().y, x2 = x1, y2 = y1;
    for (const TouchReports::Touch& t : touching) {
        x1 = std::min(x1, t.x);
        y1 = std::min(y1, t.y);
        x2 = std::max(x2, t.x);
        y2 = std::max(y2, t.y);
    }
    auto corner = [](int v) { return static_cast<uint8_t>(std::clamp((v + 10) / 20, 0, 255)); };
    TouchReports::TesselPlus::Corners corners;
    corners.peakA = static_cast<uint8_t>(touching.size());
    corners.peakB = 1;
    corners.x1 = corner(x1);
    corners.y1 = corner(y1);
    corners.x2 = corner(x2);
    corners.y2 = corner(y2);
    return TouchReports::TesselPlus::Report({}, {}, 0, 0, corners);
}

} // namespace detail

inline const Pad kQuarrin{"Quarrin", 0x0DE, 0xFF00, 0x80, 64, 4095, 4095, 10.0, 7, true,
                          [](const TouchReports::Step& s) { return TouchReports::Quarrin::FromStep(s); }};
inline const Pad kKelbin{"Kelbin", 0x318, 0xFF0D, 0x01, 64, 4095, 4095, 10.0, 4, true,
                         [](const TouchReports::Step& s) { return TouchReports::Kelbin::FromStep(s, 64); }};
inline const Pad kTessel{"Tessel", 0x0D0, 0xFF00, 0x01, 20, 479, 319, 16.0, 2, false,
                         [](const TouchReports::Step& s) {
                             return TouchReports::Tessel::FromStep(detail::IntoTwoSlots(s));
                         }};
inline const Pad kTesselPlus{"TesselPlus", 0x0D9, 0xFF00, 0x01, 20, 479, 319, 16.0, 4, false,
                             [](const TouchReports::Step& s) {
                                 const TouchReports::Step touching = detail::IntoTwoSlots(s);
                                 return touching.size() > 2 ? detail::TesselPlusCounted(touching)
                                                            : TouchReports::TesselPlus::FromStep(touching);
                             }};

inline const std::vector<const Pad*>& Pads()
{
    static const std::vector<const Pad*> pads = {&kQuarrin, &kKelbin, &kTessel, &kTesselPlus};
    return pads;
}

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
    explicit Script(const Pad& pad = kQuarrin) : mPad(pad), mRng(kSeed) {}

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
                touch.x = Scaled(Clamp(x + Jitter()), mPad.maxX);
                touch.y = Scaled(Clamp(y + Jitter()), mPad.maxY);
                touch.cells = f.cells;
                step.push_back(touch);
            }
            if (!step.empty()) {
                Add(mPad.encode(step));
            }
            mTimeMs += mPad.periodMs;
        }
    }

    plat::Recording Take()
    {
        plat::Recording recording;
        recording.vendorID = 0xF3A1;
        recording.productID = mPad.productID;
        recording.locationID = 0x14300000;
        recording.usage = mPad.usage;
        recording.usagePage = mPad.usagePage;
        recording.maxInputReportSize = mPad.reportSize;
        recording.reports = std::move(mReports);
        return recording;
    }

private:
    static int Clamp(int v) { return std::min(kUnits, std::max(0, v)); }
    static int Scaled(int v, int max) { return static_cast<int>(int64_t{v} * max / kUnits); }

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

    const Pad& mPad;
    std::mt19937 mRng;
    double mTimeMs = 0.0;
    std::vector<plat::Recording::Report> mReports;
};

// The everyday gestures, one family each, drawn out for what measures the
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

// Why the pad cannot do the family's gesture; empty when it can.
inline std::string NotApplicable(const Family& family, const Pad& pad)
{
    uint32_t most = 0;
    bool palm = false;
    for (const Finger& f : family.fingers) {
        uint32_t at = 0;
        for (const Finger& g : family.fingers) {
            at += (g.land <= f.land && f.land <= g.lift) ? 1u : 0u;
        }
        most = std::max(most, at);
        palm = palm || f.cells > 1;
    }
    if (most > pad.contacts) {
        return "a " + std::to_string(pad.contacts) + "-contact pad cannot carry " + std::to_string(most) +
               " fingers";
    }
    if (palm && !pad.rejectsPalms) {
        return "no contact size in its reports: a palm is one more finger, as in the zoom row";
    }
    return {};
}

// A family's gesture played `repeats` times on the pad.
inline plat::Recording Make(const Family& family, int repeats, const Pad& pad = kQuarrin)
{
    Script s(pad);
    for (int i = 0; i < repeats; ++i) {
        s.Gesture(family.fingers, i == 0 ? 300.0 : family.pauseMs);
    }
    return s.Take();
}

// The same reports at the same times, none carrying a contact.
inline plat::Recording Idle(plat::Recording recording, const Pad& pad)
{
    const TouchReports::Bytes empty = pad.encode({});
    for (plat::Recording::Report& report : recording.reports) {
        report.bytes = empty;
    }
    return recording;
}

} // namespace PadScript
