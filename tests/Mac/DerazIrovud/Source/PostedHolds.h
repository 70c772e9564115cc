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
