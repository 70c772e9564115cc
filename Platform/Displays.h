#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace plat {

// The displays of the window server. Linux gives a background program no
// display arrangement it could rely on, so this is a stand-in: by default one
// 1920 x 1080 display at the origin; tests and the platform file rearrange it.
// Thread-safe.

using DisplayID = uint32_t;

// Bounds in global display coordinates: points, origin at the top-left
// corner of the main display, y growing downwards.
struct DisplayBounds {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;

    int32_t Left() const { return x; }
    int32_t Top() const { return y; }
    int32_t Right() const { return x + width; }
    int32_t Bottom() const { return y + height; }

    bool operator==(const DisplayBounds&) const = default;
};

struct DisplayDescription {
    DisplayID id = 0;
    DisplayBounds bounds;
    // The frame buffer's transform word (rotation in bits 4 to 7, see
    // RotationTransform); none when the frame buffer reports no transform.
    std::optional<int32_t> transform;
    // The display's product names by locale ("DisplayProductName"); empty
    // when the display reports none.
    std::map<std::string, std::string> productNames;

    bool operator==(const DisplayDescription&) const = default;
};

// Reconfiguration flags. A change is announced twice per affected display:
// first with exactly kDisplayBeginConfiguration, then, once the new
// arrangement is in place, with the flags that say what happened.
enum DisplayChangeFlags : uint32_t {
    kDisplayBeginConfiguration = 1u << 0,
    kDisplayMoved = 1u << 1,
    kDisplaySetMain = 1u << 2,
    kDisplaySetMode = 1u << 3,   // size or rotation
    kDisplayAdded = 1u << 4,
    kDisplayRemoved = 1u << 5,
};

using DisplayReconfigurationCallback = void (*)(DisplayID display, uint32_t flags, void* userInfo);

constexpr uint32_t kMaxDisplays = 99;
constexpr DisplayID kDefaultDisplayID = 1;

// The transform word of a rotation by 0, 90, 180 or 270 degrees clockwise:
// 0x00, 0x30, 0x60, 0x50; other angles give 0.
int32_t RotationTransform(int degrees);

// Error codes: 0 success, kDisplayIllegalArgument for a null count, a
// callback registered twice or removed without being registered.
constexpr int kDisplaySuccess = 0;
constexpr int kDisplayIllegalArgument = 1001;

// Fills `ids` with at most maxDisplays active displays, the main display
// first, and sets `count` to the number written; a null `ids` sets `count` to
// the number of active displays (at most maxDisplays).
int GetActiveDisplayList(uint32_t maxDisplays, DisplayID* ids, uint32_t* count);
// The main display; 0 when there is no display.
DisplayID MainDisplay();
// Zero bounds for a display that is not active.
DisplayBounds GetDisplayBounds(DisplayID display);
// None for a display that is not active or reports no transform.
std::optional<int32_t> GetDisplayTransform(DisplayID display);
// None for a display that is not active or reports no product name.
std::optional<std::map<std::string, std::string>> GetDisplayProductNames(DisplayID display);

// The active displays (main first, at most maxDisplays) whose bounds
// contain the point, or intersect the rectangle (an empty rectangle meets
// nothing). Coordinates as in DisplayBounds; a bound's right and bottom edges
// are outside it.
std::vector<DisplayID> GetDisplaysWithPoint(double x, double y, uint32_t maxDisplays);
std::vector<DisplayID> GetDisplaysWithRect(double x, double y, double width, double height, uint32_t maxDisplays);

// A pointer position kept on the displays, and how far it was moved to get
// there.
struct DisplayClamp {
    double x = 0;
    double y = 0;
    double xCorrection = 0;
    double yCorrection = 0;
};
// Where a position that a pointer move of (dx, dy) led to comes to rest: a
// position some display holds stays; one off every display goes onto the
// edges of the first display (main first) within the move's reach, the
// rectangle |dx| + 3 by |dy| + 3 around it; one with no display in reach
// stays too. Both ways of posting pointer events keep the pointer on the
// displays with it.
DisplayClamp ClampToDisplays(double x, double y, double dx, double dy);

// Callbacks run on the thread that changes the arrangement (the main thread
// in the driver), without any display lock held, so a callback may query the
// displays and register or remove callbacks.
int RegisterDisplayReconfigurationCallback(DisplayReconfigurationCallback callback, void* userInfo);
int RemoveDisplayReconfigurationCallback(DisplayReconfigurationCallback callback, void* userInfo);

// Scripting the stand-in.
// The current arrangement, main display first.
std::vector<DisplayDescription> Displays();
// Replaces the arrangement (the first display becomes the main one; ids
// must be distinct and non-zero, else nothing changes and false is
// returned). Every display that was added, removed, moved, resized,
// rotated or became or stopped being the main one is announced to every
// callback: all begin flags first, then one completion per display.
bool SetDisplays(std::vector<DisplayDescription> displays);
// Back to the default display, with no callback registered or called.
void ResetDisplays();
size_t DisplayReconfigurationCallbackCount();

} // namespace plat
