// What the posted events leave held, whichever path posted them, and the
// cuts of a device that must leave nothing held.

#pragma once

#include "Common/Commands/MouseState.h"
#include "Common/Devices/TouchDevice.h"
#include "Platform/EventSink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace orveltest {

// What the posted events leave held: mouse buttons by type pair, keys by
// code.
inline std::vector<std::string> HeldAfterPosts()
{
    std::map<std::string, bool> held;
    for (const plat::PostedEvent& posted : plat::PostedEvents()) {
        if (posted.kind == plat::PostKind::Keyboard) {
            held["key " + std::to_string(posted.keyCode)] = posted.keyDown;
            continue;
        }
        const uint32_t type = posted.kind == plat::PostKind::Legacy ? posted.legacyType : posted.event.Type();
        switch (type) {
        case plat::kEventLeftMouseDown: held["left"] = true; break;
        case plat::kEventLeftMouseUp: held["left"] = false; break;
        case plat::kEventRightMouseDown: held["right"] = true; break;
        case plat::kEventRightMouseUp: held["right"] = false; break;
        case plat::kEventOtherMouseDown: held["other"] = true; break;
        case plat::kEventOtherMouseUp: held["other"] = false; break;
        default: break;
        }
    }
    std::vector<std::string> out;
    for (const auto& [what, down] : held) {
        if (down) {
            out.push_back(what + " posted down, never up");
        }
    }
    return out;
}

// A text field of an event log line ("" when it has none), and whether the
// line carries an amount (a gesture's amount event, not its begin or end).
inline std::string LogText(const std::string& line_I, const std::string& key_I)
{
    const std::string quoted = "\"" + key_I + "\":\"";
    const size_t at = line_I.find(quoted);
    if (at == std::string::npos) {
        return std::string();
    }
    const size_t from = at + quoted.size();
    return line_I.substr(from, line_I.find('"', from) - from);
}
inline bool LogHasAmount(const std::string& line_I)
{
    return line_I.find("\"amount\":") != std::string::npos;
}

// What the native gesture events of an event log leave open, each kind on
// its own: a gesture begun (a begin event) and not ended, and a kind's
// phase begun (an amount carrying "begin") and not ended (an amount
// carrying "end"); also a begin over one of its kind still open. An end
// with nothing begun is allowed (a gesture's end carries an ended amount
// of its own kind whether or not one came).
inline std::vector<std::string> GesturesOpenInLog(const std::vector<std::string>& lines_I)
{
    std::map<std::string, std::string> open; // what began, by "kind gesture" or "kind phase", at which line
    std::vector<std::string> out;
    for (const std::string& line : lines_I) {
        if (LogText(line, "event") != "gesture") {
            continue;
        }
        const std::string phase = LogText(line, "phase");
        const std::string what = LogText(line, "gesture") + (LogHasAmount(line) ? " phase" : " gesture");
        if (phase == "begin") {
            if (open.count(what) != 0) {
                out.push_back(what + " begun over an open one: " + line);
            }
            open[what] = line;
        } else if (phase == "end") {
            open.erase(what);
        }
    }
    for (const auto& [what, line] : open) {
        out.push_back(what + " begun, never ended: " + line);
    }
    return out;
}

// The same for the events posted so far, as the event log writes them.
inline std::vector<std::string> GesturesOpenAfterPosts()
{
    std::vector<std::string> lines;
    for (const plat::PostedEvent& posted : plat::PostedEvents()) {
        if (posted.kind == plat::PostKind::Tap && posted.event.Type() == plat::kEventGesture) {
            lines.push_back(plat::EventLogLine(posted));
        }
    }
    return GesturesOpenInLog(lines);
}

// Mouse buttons posted down, whichever path posted them.
inline size_t PressesPosted()
{
    size_t presses = 0;
    for (const plat::PostedEvent& posted : plat::PostedEvents()) {
        const uint32_t type = posted.kind == plat::PostKind::Legacy ? posted.legacyType : posted.event.Type();
        if (posted.kind != plat::PostKind::Keyboard &&
            (type == plat::kEventLeftMouseDown || type == plat::kEventRightMouseDown ||
             type == plat::kEventOtherMouseDown)) {
            ++presses;
        }
    }
    return presses;
}

// As HeldAfterPosts, once key strokes the keystroke thread plays in real
// time have had a moment to finish.
inline std::vector<std::string> HeldAfterPostsSettled()
{
    std::vector<std::string> held = HeldAfterPosts();
    for (int i = 0; i < 300 && !held.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        held = HeldAfterPosts();
    }
    return held;
}

// Cuts the n-th of count seeded streams: the last by the sensor unplugged,
// the others by a pause and a disable in turn, undone afterwards. No button
// may be left down, neither counted nor posted.
inline void CutStreamExpectNothingDown(CTouchDevice& device_I, unsigned n_I, unsigned count_I, unsigned seed_I)
{
    auto* enabled = device_I.FindChildT<CTouchDevice::CValue<bool>>(std::string("Enabled"));
    const bool last = n_I + 1 == count_I;
    const bool pause = n_I % 2 == 0;
    const char* cut = last ? "unplug" : pause ? "pause" : "disable";
    if (last) {
        device_I.Disconnect();
    } else if (pause) {
        device_I.Pause();
    } else {
        ASSERT_NE(enabled, nullptr);
        enabled->SetVal(false);
    }
    EXPECT_FALSE(CMouseState::SharedInstance()->IsAnyLocalButtonDown()) << cut << ", seed " << seed_I;
    EXPECT_EQ(HeldAfterPostsSettled(), std::vector<std::string>{}) << cut << ", seed " << seed_I;
    if (!last && pause) {
        device_I.Resume();
    } else if (!last) {
        enabled->SetVal(true);
    }
}

} // namespace orveltest
