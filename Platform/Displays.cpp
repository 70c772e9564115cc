/*
 * Keeps the process-wide display list, with the main display first, and the reconfiguration
 * callbacks, both guarded by one lock. Queries read ids, bounds, transforms, product names and
 * point or rectangle hits straight from that list. SetDisplays checks a new arrangement and works
 * out per-display change flags. It announces a begin round to every callback, swaps the list and
 * bumps the arrangement counter, then announces the flags. ClampToDisplays runs per pointer event
 * on a per-thread copy of the bounds, refreshed only after the counter moves, and pulls a point
 * lying just outside into the first display within reach.
 */
#include "Platform/Displays.h"
#include "Platform/Shortcuts.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

namespace plat {

namespace {

// A registration is the pair of callback and userInfo: the same function with a different userInfo
// is a separate registration, and removal and lookup need both to match.
struct Registration {
    DisplayReconfigurationCallback callback;
    void* userInfo;
    bool operator==(const Registration&) const = default;
};

// A single 1920 by 1080 display at the origin, used at start-up and by ResetDisplays.
std::vector<DisplayDescription> DefaultDisplays()
{
    DisplayDescription display;
    display.id = kDefaultDisplayID;
    display.bounds = DisplayBounds{0, 0, 1920, 1080};
    return {display};
}

// Allocated once and never deleted, so calls made during static teardown still find it.
struct DisplayState {
    std::mutex lock;
    std::vector<DisplayDescription> displays = DefaultDisplays();
    std::vector<Registration> callbacks;
};

DisplayState& TheDisplayState()
{
    static DisplayState* const state = new DisplayState;
    return *state;
}

// Bumped under the lock at every change of the arrangement.
std::atomic<uint64_t> gArrangement{1};

// Callers hold the lock and have just changed the arrangement.
void ArrangementChangedLocked()
{
    gArrangement.fetch_add(1, std::memory_order_release);
}

// The bounds of the active displays, main first, as this thread last saw
// them. Every pointer post asks for them, often twice: a thread copies them
// again only after the arrangement has changed, and otherwise takes no lock.
struct BoundsCopy {
    // Starts at 0 while the shared counter starts at 1, so each thread's first call always copies.
    uint64_t arrangement = 0;
    uint32_t count = 0;
    std::array<DisplayBounds, kMaxDisplays> bounds{};
};
thread_local BoundsCopy tBounds;

const BoundsCopy& CurrentBounds()
{
    BoundsCopy& copy = tBounds;
    // When ShortcutsOn() is false, the copy is refreshed under the lock on every call.
    if (copy.arrangement != gArrangement.load(std::memory_order_acquire) || !ShortcutsOn()) {
        std::lock_guard<std::mutex> hold(TheDisplayState().lock);
        const auto& displays = TheDisplayState().displays;
        // Lists longer than kMaxDisplays are cut, although SetDisplays already refuses them.
        copy.count = static_cast<uint32_t>(std::min<size_t>(displays.size(), kMaxDisplays));
        for (uint32_t i = 0; i < copy.count; ++i) {
            copy.bounds[i] = displays[i].bounds;
        }
        // The counter only moves under this same lock, so the value read here belongs to the
        // bounds just copied.
        copy.arrangement = gArrangement.load(std::memory_order_relaxed);
    }
    return copy;
}

const DisplayDescription* FindDisplay(const std::vector<DisplayDescription>& displays, DisplayID id)
{
    auto it = std::find_if(displays.begin(), displays.end(),
                           [id](const DisplayDescription& d) { return d.id == id; });
    return it == displays.end() ? nullptr : &*it;
}

// The main display is the first in the list; an empty list has none.
bool IsMain(const std::vector<DisplayDescription>& displays, DisplayID id)
{
    return !displays.empty() && displays.front().id == id;
}

// What happened to each display between two arrangements; displays that did
// not change are left out.
std::vector<std::pair<DisplayID, uint32_t>> Changes(const std::vector<DisplayDescription>& before,
                                                    const std::vector<DisplayDescription>& after)
{
    std::vector<std::pair<DisplayID, uint32_t>> changes;
    for (const auto& display : after) {
        const DisplayDescription* old = FindDisplay(before, display.id);
        uint32_t flags = 0;
        // A new display gets Added, plus SetMain when it leads the new list.
        if (!old) {
            flags |= kDisplayAdded;
            if (IsMain(after, display.id)) {
                flags |= kDisplaySetMain;
            }
        } else {
            // Moving the origin while keeping the size gives Moved only, while a new size or
            // transform gives SetMode. When a display moves to the front, both it and the old main
            // get SetMain.
            if (old->bounds.x != display.bounds.x || old->bounds.y != display.bounds.y) {
                flags |= kDisplayMoved;
            }
            if (old->bounds.width != display.bounds.width || old->bounds.height != display.bounds.height ||
                old->transform != display.transform) {
                flags |= kDisplaySetMode;
            }
            if (IsMain(before, display.id) != IsMain(after, display.id)) {
                flags |= kDisplaySetMain;
            }
        }
        if (flags != 0) {
            changes.emplace_back(display.id, flags);
        }
    }
    // Removed displays come after all the others and carry only Removed.
    for (const auto& display : before) {
        if (!FindDisplay(after, display.id)) {
            changes.emplace_back(display.id, kDisplayRemoved);
        }
    }
    return changes;
}

// A copy, so callbacks run without the lock and may register or remove callbacks, which take it,
// without deadlocking.
std::vector<Registration> CallbackSnapshot()
{
    std::lock_guard<std::mutex> guard(TheDisplayState().lock);
    return TheDisplayState().callbacks;
}

// A callback removed by an earlier one in the same round is not called.
bool StillRegistered(const Registration& registration)
{
    std::lock_guard<std::mutex> guard(TheDisplayState().lock);
    const auto& callbacks = TheDisplayState().callbacks;
    return std::find(callbacks.begin(), callbacks.end(), registration) != callbacks.end();
}

// Every change calls every callback once. In the begin round, the flags are replaced by
// kDisplayBeginConfiguration. The snapshot is taken per change, so a callback added mid-round is
// called for the changes after it.
void Announce(const std::vector<std::pair<DisplayID, uint32_t>>& changes, bool begin)
{
    for (const auto& [id, flags] : changes) {
        for (const auto& registration : CallbackSnapshot()) {
            if (StillRegistered(registration)) {
                registration.callback(id, begin ? kDisplayBeginConfiguration : flags, registration.userInfo);
            }
        }
    }
}

} // namespace

// Only 90, 180 and 270 give a transform; 0, negative or any other angle gives 0.
int32_t RotationTransform(int degrees)
{
    switch (degrees) {
    case 90:
        return 0x30;
    case 180:
        return 0x60;
    case 270:
        return 0x50;
    default:
        return 0;
    }
}

// ids may be null to learn only the count. The count is the smaller of maxDisplays and the list
// size, so maxDisplays 0 always reports 0.
int GetActiveDisplayList(uint32_t maxDisplays, DisplayID* ids, uint32_t* count)
{
    if (!count) {
        return kDisplayIllegalArgument;
    }
    std::lock_guard<std::mutex> guard(TheDisplayState().lock);
    const auto& displays = TheDisplayState().displays;
    const uint32_t n = std::min<uint32_t>(maxDisplays, static_cast<uint32_t>(displays.size()));
    if (ids) {
        for (uint32_t i = 0; i < n; ++i) {
            ids[i] = displays[i].id;
        }
    }
    *count = n;
    return kDisplaySuccess;
}

// 0 stands for no display, which is why SetDisplays refuses id 0.
DisplayID MainDisplay()
{
    std::lock_guard<std::mutex> guard(TheDisplayState().lock);
    return TheDisplayState().displays.empty() ? 0 : TheDisplayState().displays.front().id;
}

// An unknown id gives default-constructed bounds rather than an error.
DisplayBounds GetDisplayBounds(DisplayID display)
{
    std::lock_guard<std::mutex> guard(TheDisplayState().lock);
    const DisplayDescription* found = FindDisplay(TheDisplayState().displays, display);
    return found ? found->bounds : DisplayBounds{};
}

std::optional<int32_t> GetDisplayTransform(DisplayID display)
{
    std::lock_guard<std::mutex> guard(TheDisplayState().lock);
    const DisplayDescription* found = FindDisplay(TheDisplayState().displays, display);
    return found ? found->transform : std::nullopt;
}

// No value both for an unknown display and for one without names.
std::optional<std::map<std::string, std::string>> GetDisplayProductNames(DisplayID display)
{
    std::lock_guard<std::mutex> guard(TheDisplayState().lock);
    const DisplayDescription* found = FindDisplay(TheDisplayState().displays, display);
    if (!found || found->productNames.empty()) {
        return std::nullopt;
    }
    return found->productNames;
}

// A null callback, or a pair already registered, is refused.
int RegisterDisplayReconfigurationCallback(DisplayReconfigurationCallback callback, void* userInfo)
{
    if (!callback) {
        return kDisplayIllegalArgument;
    }
    std::lock_guard<std::mutex> guard(TheDisplayState().lock);
    auto& callbacks = TheDisplayState().callbacks;
    const Registration registration{callback, userInfo};
    if (std::find(callbacks.begin(), callbacks.end(), registration) != callbacks.end()) {
        return kDisplayIllegalArgument;
    }
    callbacks.push_back(registration);
    return kDisplaySuccess;
}

int RemoveDisplayReconfigurationCallback(DisplayReconfigurationCallback callback, void* userInfo)
{
    std::lock_guard<std::mutex> guard(TheDisplayState().lock);
    auto& callbacks = TheDisplayState().callbacks;
    auto it = std::find(callbacks.begin(), callbacks.end(), Registration{callback, userInfo});
    if (it == callbacks.end()) {
        return kDisplayIllegalArgument;
    }
    callbacks.erase(it);
    return kDisplaySuccess;
}

std::vector<DisplayDescription> Displays()
{
    std::lock_guard<std::mutex> guard(TheDisplayState().lock);
    return TheDisplayState().displays;
}

// Every check runs before anything is announced, so a refused list calls no callback. Callbacks
// see the old list in the begin round and the new list in the second round.
bool SetDisplays(std::vector<DisplayDescription> displays)
{
    std::set<DisplayID> ids;
    for (const auto& display : displays) {
        if (display.id == 0 || !ids.insert(display.id).second) {
            return false;
        }
    }
    if (displays.size() > kMaxDisplays) {
        return false;
    }
    const auto changes = Changes(Displays(), displays);
    Announce(changes, true);
    {
        std::lock_guard<std::mutex> guard(TheDisplayState().lock);
        TheDisplayState().displays = std::move(displays);
        ArrangementChangedLocked();
    }
    Announce(changes, false);
    return true;
}

// Calls no callback and drops all registrations, returning to the start-up state.
void ResetDisplays()
{
    std::lock_guard<std::mutex> guard(TheDisplayState().lock);
    TheDisplayState().displays = DefaultDisplays();
    ArrangementChangedLocked();
    TheDisplayState().callbacks.clear();
}

size_t DisplayReconfigurationCallbackCount()
{
    std::lock_guard<std::mutex> guard(TheDisplayState().lock);
    return TheDisplayState().callbacks.size();
}

// Half-open test: the left and top edges are inside, the right and bottom edges outside.
std::vector<DisplayID> GetDisplaysWithPoint(double x, double y, uint32_t maxDisplays)
{
    std::vector<DisplayID> found;
    std::lock_guard<std::mutex> hold(TheDisplayState().lock);
    for (const auto& display : TheDisplayState().displays) {
        if (found.size() >= maxDisplays) {
            break;
        }
        const DisplayBounds& b = display.bounds;
        if (x >= b.Left() && x < b.Right() && y >= b.Top() && y < b.Bottom()) {
            found.push_back(display.id);
        }
    }
    return found;
}

std::vector<DisplayID> GetDisplaysWithRect(double x, double y, double width, double height, uint32_t maxDisplays)
{
    std::vector<DisplayID> found;
    // This also refuses NaN sizes. Overlap is strict, so a rectangle that only touches an edge
    // finds nothing.
    if (!(width > 0) || !(height > 0)) {
        return found;
    }
    std::lock_guard<std::mutex> hold(TheDisplayState().lock);
    for (const auto& display : TheDisplayState().displays) {
        if (found.size() >= maxDisplays) {
            break;
        }
        const DisplayBounds& b = display.bounds;
        if (x < b.Right() && x + width > b.Left() && y < b.Bottom() && y + height > b.Top()) {
            found.push_back(display.id);
        }
    }
    return found;
}

DisplayClamp ClampToDisplays(double x, double y, double dx, double dy)
{
    // The point is returned with zero corrections unless a nearby display pulls it in.
    DisplayClamp at{x, y, 0, 0};
    // Reach on each axis is the size of the movement plus 3 points.
    const double rx = std::fabs(dx) + 3;
    const double ry = std::fabs(dy) + 3;
    // One pass, allocating nothing: it runs for every pointer event posted.
    const BoundsCopy& displays = CurrentBounds();
    const DisplayBounds* near = nullptr;
    for (uint32_t i = 0; i < displays.count; ++i) {
        const DisplayBounds& b = displays.bounds[i];
        // A point inside any display is left alone, even when an earlier display was within reach.
        if (x >= b.Left() && x < b.Right() && y >= b.Top() && y < b.Bottom()) {
            return at;
        }
        // The first display within reach in list order wins, not the closest one.
        if (!near && x - rx < b.Right() && x + rx > b.Left() && y - ry < b.Bottom() && y + ry > b.Top()) {
            near = &b;
        }
    }
    // A point beyond reach of every display stays where it is.
    if (!near) {
        return at;
    }
    // Only an out-of-range axis moves. For a display at x 0 with width 1920, high is 1919: an x of
    // 1925 becomes 1919 with correction -6, while an x of 500 stays with correction 0.
    auto clamp = [](double value, int32_t low, int32_t size, double& position, double& correction) {
        const double high = static_cast<double>(low) + size - 1;
        if (low > value) {
            position = low;
        } else if (value > high) {
            position = high;
        }
        correction = position - value;
    };
    clamp(x, near->x, near->width, at.x, at.xCorrection);
    clamp(y, near->y, near->height, at.y, at.yCorrection);
    return at;
}

} // namespace plat
