#include "Platform/Shortcuts.h"

#include <cstdlib>
#include <cstring>

namespace plat {

namespace detail {
// Constant-initialised, so that anything asking before the environment is
// read below gets the shortcuts, as a run without the variable would.
std::atomic<bool> gShortcutsOn{true};
} // namespace detail

namespace {

bool ShortcutsFromEnvironment()
{
    const char* off = std::getenv("ORVEL_NO_SHORTCUTS");
    return off == nullptr || *off == '\0' || std::strcmp(off, "0") == 0;
}

// Read once, as the program starts.
[[maybe_unused]] const bool gFromEnvironment = [] {
    detail::gShortcutsOn.store(ShortcutsFromEnvironment(), std::memory_order_relaxed);
    return true;
}();

} // namespace

void SetShortcutsOn(bool on_I)
{
    detail::gShortcutsOn.store(on_I, std::memory_order_relaxed);
}

} // namespace plat
