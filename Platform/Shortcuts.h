#pragma once

#include <atomic>

namespace plat {

// The frame path's shortcuts and kept answers: turns a machine skips, rows
// it never tries, states it passes by, counts and angles it keeps, and the
// per-thread copies of the application in front and of the displays. Each
// must change nothing but speed; with them off every answer is worked out
// afresh, so a run can be held against the same run with them on.
//
// On, unless ORVEL_NO_SHORTCUTS is set (to anything but "" or "0") when the
// process starts. Read on every frame: one relaxed load.
namespace detail {
extern std::atomic<bool> gShortcutsOn;
}

inline bool ShortcutsOn()
{
    return detail::gShortcutsOn.load(std::memory_order_relaxed);
}

// For tests: between frames, never while one is under way.
void SetShortcutsOn(bool on_I);

// Off (or on) while it lives, then back as it was.
class ScopedShortcuts {
public:
    explicit ScopedShortcuts(bool on_I) : mWas(ShortcutsOn()) { SetShortcutsOn(on_I); }
    ~ScopedShortcuts() { SetShortcutsOn(mWas); }
    ScopedShortcuts(const ScopedShortcuts&) = delete;
    ScopedShortcuts& operator=(const ScopedShortcuts&) = delete;

private:
    bool mWas;
};

} // namespace plat
