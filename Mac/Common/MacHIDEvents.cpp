/*
 * Turns requests for pointer moves, clicks, scrolls, keys, modifiers, media keys and gestures into
 * posted input events, through either the event source as system events or the HID system
 * connection as legacy records. Every public post takes the one recursive lock, then a locked
 * helper does the work, so that helpers can call each other without deadlock. PostLocked chooses
 * the route. Posts without a logged-in console user, or for an application in front that wants
 * legacy events, go to the HID system connection. Other posts become system events with clicks
 * counted by CountClick, whose state, like the event number and modifier flags, lives in the
 * shared instance.
 */
#include "Mac/Common/MacHIDEvents.h"

#include "Common/Foundation/OSUtils.h"
#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/ProcessUtils.h"
#include "Common/Foundation/Saturate.h"
#include "Common/Foundation/SingleInstance.h"
#include "Mac/Common/KeyboardLayout.h"
#include "Platform/Applications.h"
#include "Platform/Clock.h"
#include "Platform/Diagnostics.h"
#include "Platform/Displays.h"
#include "Platform/Users.h"
#include "Platform/Shortcuts.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <string>

namespace {

constexpr uint32_t kLocalEventsFilterPermitAll = 7;   // local mouse, keyboard and system-defined events
// Passed with the filter to the event source's suppression setting.
constexpr uint32_t kSuppressionInterval = 0;
// Seconds between null events that follow the media keys picked out in PostMediaKeyEvent.
constexpr double kNullEventInterval = 10.0;

// Clamps to 32 bits first and then to 16, so 40000.7 gives 32767 and -1e12 gives -32768 instead of
// wrapping.
int16_t SaturateToInt16(double value)
{
    const int32_t wide = SaturateToInt32(value);
    if (wide > std::numeric_limits<int16_t>::max()) {
        return std::numeric_limits<int16_t>::max();
    }
    if (wide < std::numeric_limits<int16_t>::min()) {
        return std::numeric_limits<int16_t>::min();
    }
    return static_cast<int16_t>(wide);
}

// The wheel's line count of a scroll: rounded away from zero, cut to 16
// bits. The value is a tenth of a 32-bit scroll, so its magnitude fits an
// int64 and the rounding needs no call into the maths library.
int16_t LinesAwayFromZero(float value)
{
    const double magnitude = std::fabs(static_cast<double>(value));
    // Truncation toward zero, then a step up when any fraction remains: 2.5 becomes 2, then 3, and
    // -2.5 becomes -3.
    int64_t lines = static_cast<int64_t>(magnitude);
    if (static_cast<double>(lines) < magnitude) {
        ++lines;
    }
    const int64_t signedLines = value < 0 ? -lines : lines;
    return static_cast<int16_t>(std::clamp<int64_t>(signedLines, std::numeric_limits<int16_t>::min(),
                                                    std::numeric_limits<int16_t>::max()));
}

int32_t SaturatingNegate(int32_t value)
{
    // Negating INT32_MIN would overflow, so it maps to INT32_MAX and every other value flips sign.
    return value == std::numeric_limits<int32_t>::min() ? std::numeric_limits<int32_t>::max() : -value;
}

// What a post without a record carries.
const NXEventData kZeroRecord{};

// False both when no console user is known and when it is root, so root posts count as not logged
// in.
bool ConsoleUserLoggedIn()
{
    const std::optional<uid_t> uid = plat::ConsoleUserID();
    return uid && *uid != 0;
}

// The modifiers a key stroke presses, in press order; releases go the other
// way round for the first four, fn last either way.
constexpr EModifier kPressOrder[] = {eModifierCommand, eModifierShift, eModifierOption, eModifierControl,
                                     eModifierFn};
constexpr EModifier kReleaseOrder[] = {eModifierControl, eModifierOption, eModifierShift, eModifierCommand,
                                       eModifierFn};
// The four modifiers a keyboard layout decides; its complement keeps click and fn bits from the
// caller.
constexpr uint32_t kCarbonForm = eModifierControl | eModifierShift | eModifierOption | eModifierCommand;

} // namespace

double calcDistance(double x1, double y1, double x2, double y2)
{
    // Used against kClickDistance to decide whether a press continues a click sequence.
    return std::hypot(x2 - x1, y2 - y1);
}

// ---------------------------------------------------------------------------
CMacHIDEvents* CMacHIDEvents::SharedInstance()
{
    // The factory runs Init and hands back null on failure, so callers must check the pointer
    // before posting.
    return CSingleInstance<CMacHIDEvents>::Holder().Get([]() -> std::unique_ptr<CMacHIDEvents> {
        auto poster = std::make_unique<CMacHIDEvents>();
        const uint16_t status = poster->Init();
        if (status != kPostSuccess) {
            ORV_ASSERT_MSG("status == ORVSTATUS_SUCCESS");
            ORV_ASSERT_MSG("CMacHIDEvents::Init() failed.");
            return nullptr;
        }
        return poster;
    });
}

void CMacHIDEvents::DisposeInstance()
{
    CSingleInstance<CMacHIDEvents>::Holder().Dispose();
}

CMacHIDEvents::~CMacHIDEvents()
{
    // The gesture poster goes first, while the driver it may post through is still open.
    mGesturePoster.reset();
    CloseDriver();
}

uint16_t CMacHIDEvents::Init()
{
    std::lock_guard<std::recursive_mutex> hold(mLock);
    uint16_t status = kPostSuccess;
    // A failed connection makes Init fail. A failed event source only asserts and leaves the
    // status a success, so system events are then created with a null source.
    mEventDriver = plat::HidSystemConnection::Open();
    if (!mEventDriver) {
        status = kPostFailure;
    } else {
        mEventSource = plat::EventSource::Create(plat::EventSourceState::HidSystem);
        if (mEventSource) {
            mEventSource->SetLocalEventsFilterDuringSuppressionState(kLocalEventsFilterPermitAll,
                                                                     kSuppressionInterval);
        } else {
            ORV_ASSERT_MSG("CMacHIDEvents::Init failed to create the event source");
        }
    }
    // Made whether or not the driver opened, so the gesture calls still have a poster.
    mGesturePoster = CMacHIDGestureEvent::New();
    // The counting state starts afresh, so a second Init restarts event numbers and click
    // sequences.
    mEventNumber = 1;
    mLastClickTime = 0;
    mClickCount = 0;
    mModifierFlags = 0;
    return status;
}

void CMacHIDEvents::CloseDriver()
{
    std::lock_guard<std::recursive_mutex> hold(mLock);
    // Each later IOKit post then fails at its null-driver check.
    mEventDriver.reset();
    mEventSource.reset();
}

int32_t CMacHIDEvents::EventNumber() const
{
    std::lock_guard<std::recursive_mutex> hold(mLock);
    return mEventNumber;
}

int32_t CMacHIDEvents::ClickCount() const
{
    std::lock_guard<std::recursive_mutex> hold(mLock);
    return mClickCount;
}

uint64_t CMacHIDEvents::ModifierFlags() const
{
    std::lock_guard<std::recursive_mutex> hold(mLock);
    return mModifierFlags;
}

// ---------------------------------------------------------------------------
// Asked at every post, from either thread: kept to the platform's own
// answers, without reading any bundle, and learnt again only when the
// application in front (or what is known of it) changes, so that a post
// copies nothing. Each thread keeps its own answer, so that a post takes no
// lock for it.
CMacHIDEvents::SForeground CMacHIDEvents::Foreground()
{
    // Cached per thread and refreshed when the front pid or the applications generation changes,
    // or on every call while shortcuts are off. Pid 0 reads as no bundle, so every flag is false.
    thread_local int32_t knownPid = -1;
    thread_local uint64_t knownGeneration = 0;
    thread_local SForeground known;
    const int32_t pid = ProcessUtils::GetForegroundProcessPID();
    const uint64_t generation = plat::ApplicationsGeneration();
    if (pid != knownPid || generation != knownGeneration || !plat::ShortcutsOn()) {
        const std::string bundle = pid == 0 ? std::string() : ProcessUtils::GetBundleIdentifierForProcessWithUnixPID(pid);
        // Prefix match, so every bundle identifier under that name counts; the other three need an
        // exact match.
        known.paintsWithLegacyEvents = bundle.starts_with("com.pixelmatorteam.pixelmator");
        known.takesButtonsAsTablet = bundle == "com.pixologic.zbrush" || bundle == "com.pixologic.zbrushcore";
        known.scrollsOneAxis = bundle == "com.microsoft.Excel";
        known.scrollsWithoutPoints = bundle == "com.apple.FinalCutPro";
        knownPid = pid;
        knownGeneration = generation;
    }
    return known;
}

uint16_t CMacHIDEvents::PostIOHIDEvent(uint32_t type, SPoint location, const NXEventData* data, uint32_t options)
{
    std::lock_guard<std::recursive_mutex> hold(mLock);
    return PostLocked(type, location, data, options, nullptr);
}

[[gnu::always_inline]] inline uint16_t CMacHIDEvents::PostLocked(uint32_t type, SPoint location,
                                                                 const NXEventData* data_I, uint32_t options,
                                                                 const SForeground* known)
{
    // A null record reads as all zeros here, while data_I itself, null or not, is what gets
    // forwarded to the IOKit route.
    const NXEventData& data = data_I ? *data_I : kZeroRecord;
    // Without a console user (the driver as root) every post is a legacy
    // one: what the application in front wants is not asked then.
    const bool loggedIn = ConsoleUserLoggedIn();
    // With a caller-supplied answer (PostScroll) the front is not read twice; without a console
    // user all flags stay false.
    const SForeground front = !loggedIn ? SForeground{} : known != nullptr ? *known : Foreground();
    const bool legacy = !loggedIn || front.paintsWithLegacyEvents;
    // Button and move types form one contiguous range, and only those get display clamping and
    // click counting on the legacy route.
    const bool isPointer = type >= plat::kEventLeftMouseDown && type <= plat::kEventRightMouseDragged;
    if (legacy && !isPointer) {
        return PostWithIOKitLocked(type, location, data_I, options);
    }

    // Only moves and drags carry deltas; button records keep dx and dy at 0, so no correction is
    // applied for them.
    const bool isMove = type >= plat::kEventMouseMoved && type <= plat::kEventRightMouseDragged;
    int32_t dx = isMove ? data.mouseMove.dx : 0;
    int32_t dy = isMove ? data.mouseMove.dy : 0;
    // Off every display: onto the nearest one within the move's reach.
    const plat::DisplayClamp onDisplays = plat::ClampToDisplays(location.x, location.y, dx, dy);
    double x = onDisplays.x;
    double y = onDisplays.y;
    // The clamp's corrections go into the delta only for a real move, saturated so a large delta
    // plus correction cannot wrap.
    if (dx != 0 || dy != 0) {
        dx = SaturateToInt32(dx + onDisplays.xCorrection);
        dy = SaturateToInt32(dy + onDisplays.yCorrection);
    }

    if (legacy) {
        return PostLegacyPointerEvent(type, x, y, dx, dy, data, options);
    }

    // For the matched applications, button types are reposted as one bare button event with
    // pressure and no click count or timestamp. Types 3, 4 and 7 map to button 1, types 1, 2, 5
    // and 6 to button 0, and any other type falls through to the normal path.
    if (front.takesButtonsAsTablet) {
        int button = -1;
        if (type == 3 || type == 4 || type == 7) {
            button = 1;
        } else if (type == 1 || type == 2 || type == 6 || type == 5) {
            button = 0;
        }
        if (button >= 0) {
            plat::Syslog(plat::LogLevel::Notice, "ZBrush button is " + std::to_string(type) + " " +
                                                     std::to_string(data.mouse.tablet.point.buttons));
            plat::SystemEvent event = plat::SystemEvent::Create(mEventSource.get());
            event.SetType(type);
            event.SetLocation(x, y);
            event.SetIntegerField(plat::kFieldMouseButtonNumber, button);
            // Types 6 and 7 take the move record's 16-bit tablet pressure over 65535; the rest
            // take the button record's 8-bit pressure over 256, so 128 gives 0.5.
            const double pressure = (type == 6 || type == 7) ? data.mouseMove.tablet.point.pressure / 65535.0
                                                             : data.mouse.pressure / 256.0;
            event.SetDoubleField(plat::kFieldMousePressure, pressure);
            plat::PostEvent(event);
            return kPostSuccess;
        }
    }

    plat::SystemEvent event = plat::SystemEvent::Create(mEventSource.get());
    const uint64_t now = OSUtils::CurrentTimeInMicroseconds();
    event.SetTimestamp(now);
    event.SetType(type);

    // Reports whether the subtype was a tablet one, letting a click without tablet data set the
    // plain pressure field.
    auto copyTablet = [&event](uint8_t subType, const NXTabletData& tablet) {
        if (subType == kNXSubTypeTabletProximity) {
            ProcessTabletProximity(event, tablet.proximity);
            return true;
        }
        if (subType == kNXSubTypeTabletPoint) {
            ProcessTabletPoint(event, tablet.point);
            return true;
        }
        return false;
    };

    switch (type) {
    case plat::kEventLeftMouseDown:
    case plat::kEventLeftMouseUp:
    case plat::kEventRightMouseDown:
    case plat::kEventRightMouseUp: {
        // Counted on this route as well as the legacy one, so both routes share one click sequence
        // and event number.
        const SClick click = CountClick(type, x, y, now, data.mouse.click);
        event.SetIntegerField(plat::kFieldMouseEventNumber, click.eventNumber);
        event.SetIntegerField(plat::kFieldMouseClickState, click.count);
        // subx and suby are 8-bit fractions of a pixel: 128 adds half a pixel to the clamped
        // position.
        x += data.mouse.subx / 256.0;
        y += data.mouse.suby / 256.0;
        if (!copyTablet(data.mouse.subType, data.mouse.tablet)) {
            event.SetIntegerField(plat::kFieldMousePressure, data.mouse.pressure);
        }
        break;
    }
    case plat::kEventMouseMoved:
    case plat::kEventLeftMouseDragged:
    case plat::kEventRightMouseDragged:
        event.SetIntegerField(plat::kFieldMouseDeltaX, dx);
        event.SetIntegerField(plat::kFieldMouseDeltaY, dy);
        x += data.mouseMove.subx / 256.0;
        y += data.mouseMove.suby / 256.0;
        copyTablet(data.mouseMove.subType, data.mouseMove.tablet);
        break;
    case plat::kEventTabletPointer:
        copyTablet(kNXSubTypeTabletPoint, data.mouse.tablet);
        break;
    case plat::kEventTabletProximity:
        copyTablet(kNXSubTypeTabletProximity, data.mouse.tablet);
        break;
    default:
        // Any type without a case here, such as system-defined or scroll, is posted as a legacy
        // record with the unclamped location.
        return PostWithIOKitLocked(type, location, data_I, options);
    }

    if (options != 0) {
        event.SetLocation(x, y);
    }
    plat::PostEvent(event);
    return kPostSuccess;
}

CMacHIDEvents::SClick CMacHIDEvents::CountClick(uint32_t type, double x, double y, uint64_t now, int32_t recordClick)
{
    // The record's own count survives for right buttons and for a left press that starts a new
    // sequence; only left events get an event number.
    SClick click{recordClick, 0};
    if (type == plat::kEventLeftMouseDown) {
        // The system setting in seconds becomes microseconds to match now: 0.5 s gives 500000.
        const uint64_t interval = static_cast<uint64_t>(OSUtils::GetDoubleClickTime() * 1000000.0);
        // mLastClickTime and the origin move only when a sequence starts, so the interval and the
        // 15-pixel distance are measured from its first press. With 0.5 s, presses at 0 and 300000
        // µs, 5 px apart, count 1 then 2; a third at 600000 µs starts over.
        if (now - mLastClickTime <= interval && calcDistance(mClickOriginX, mClickOriginY, x, y) <= kClickDistance) {
            click.count = mClickCount + 1;
        } else {
            mClickOriginX = x;
            mClickOriginY = y;
            mLastClickTime = now;
        }
        // A new sequence also resets the stored count to the record's, so a following release
        // compares against it.
        mClickCount = click.count;
        click.eventNumber = mEventNumber;
    } else if (type == plat::kEventLeftMouseUp) {
        // A release near the origin takes the press's count even when its record says otherwise,
        // so up and down match.
        if (click.count != mClickCount && calcDistance(mClickOriginX, mClickOriginY, x, y) <= kClickDistance) {
            click.count = mClickCount;
        }
        click.eventNumber = mEventNumber;
        // Advances only on a left release, through unsigned arithmetic so that INT32_MAX wraps to
        // INT32_MIN without overflow.
        mEventNumber = static_cast<int32_t>(static_cast<uint32_t>(mEventNumber) + 1);
    }
    return click;
}

uint16_t CMacHIDEvents::PostLegacyPointerEvent(uint32_t type, double x, double y, int32_t dx, int32_t dy,
                                               const NXEventData& data, uint32_t options)
{
    // The HID system counts no clicks for a touch sensor and lets a relative
    // move run off the displays: the record carries this poster's count and
    // the move as it was kept on the displays.
    NXEventData record = data;
    // Every type from the first move type upward is treated as a move here. The header limits
    // callers to types 1 to 7, so only moves and drags get here.
    if (type >= plat::kEventMouseMoved) {
        record.mouseMove.dx = dx;
        record.mouseMove.dy = dy;
    } else if (type == plat::kEventLeftMouseDown || type == plat::kEventLeftMouseUp) {
        const SClick click = CountClick(type, x, y, OSUtils::CurrentTimeInMicroseconds(), data.mouse.click);
        record.mouse.click = click.count;
        // The record's event number field is 16 bits, so the count's event number is cut to them.
        record.mouse.eventNum = static_cast<int16_t>(click.eventNumber);
    }
    // The fractional position is rounded toward zero via saturation to 32 bits and later to 16 in
    // the IOKit post.
    return PostWithIOKitLocked(type, SPoint(SaturateToInt32(x), SaturateToInt32(y)), &record, options);
}

uint16_t CMacHIDEvents::PostIOHIDEventWithIOKit(uint32_t type, SPoint location, const NXEventData* data,
                                                uint32_t options)
{
    std::lock_guard<std::recursive_mutex> hold(mLock);
    return PostWithIOKitLocked(type, location, data, options);
}

uint16_t CMacHIDEvents::PostWithIOKitLocked(uint32_t type, SPoint location, const NXEventData* data,
                                            uint32_t options)
{
    // Returns failure without posting when Init failed to open the connection or CloseDriver has
    // run.
    if (!mEventDriver) {
        ORV_ASSERT_MSG("CEventDriver::mEventDriver Not Defined!");
        return kPostFailure;
    }
    // The legacy call takes 16-bit positions: one beyond them stops at their
    // end rather than wrapping round to the other side.
    const int result = mEventDriver->Post(type, SaturateToInt16(location.x), SaturateToInt16(location.y),
                                          (data ? data : &kZeroRecord)->bytes, kNXEventDataVersion, 0, options);
    // Any nonzero driver result collapses to kPostFailure.
    return result == 0 ? kPostSuccess : kPostFailure;
}

uint16_t CMacHIDEvents::PostScroll(int32_t horizontal, int32_t vertical)
{
    std::lock_guard<std::recursive_mutex> hold(mLock);
    // The scroll is posted at the pointer's current place.
    const SPoint location = GetMouseLocationBestGuessInIOCoordinates();
    int32_t h = horizontal;
    int32_t v = vertical;
    // With the system's natural direction on, both axes flip so the content moves as the caller
    // meant.
    if (OSUtils::GetScrollDirectionMatchesContentMovement()) {
        h = SaturatingNegate(h);
        v = SaturatingNegate(v);
    }
    const SForeground front = Foreground();
    if (front.scrollsOneAxis) {
        // Widened before llabs so INT32_MIN cannot overflow; equal magnitudes keep the vertical
        // axis.
        if (std::llabs(static_cast<int64_t>(h)) > std::llabs(static_cast<int64_t>(v))) {
            v = 0;
        } else {
            h = 0;
        }
    }
    // Nothing is posted for a scroll with no movement left, and that still counts as success.
    if (h == 0 && v == 0) {
        return kPostSuccess;
    }
    // 3277/32768, exact in a float, a tenth of a point. For v = 25, vf is about 2.50015, so the
    // line delta is 3 and the fixed delta is 163850, that is 25 × 6554.
    const float f = 6554.0f / 65536.0f;
    const float vf = static_cast<float>(v) * f;
    const float hf = static_cast<float>(h) * f;
    NXEventData data{};
    data.scrollWheel.deltaAxis1 = LinesAwayFromZero(vf);
    data.scrollWheel.deltaAxis2 = LinesAwayFromZero(hf);
    data.scrollWheel.fixedDeltaAxis1 = SaturateToInt32(static_cast<double>(vf * 65536.0f));
    data.scrollWheel.fixedDeltaAxis2 = SaturateToInt32(static_cast<double>(hf * 65536.0f));
    // Point deltas go out unscaled, with reserved1 set, except for the application flagged to
    // scroll without them.
    if (!front.scrollsWithoutPoints) {
        data.scrollWheel.pointDeltaAxis1 = v;
        data.scrollWheel.pointDeltaAxis2 = h;
        data.scrollWheel.reserved1 = 1;
    }
    // Already under the lock, with the application in front read.
    return PostLocked(plat::kEventScrollWheel, location, &data, 0, &front);
}

// ---------------------------------------------------------------------------
uint16_t CMacHIDEvents::PostKeyEvent(uint32_t virtualKey, uint32_t character, uint32_t, EModifier modifiers,
                                     EOrvelKeyState state, bool)
{
    std::lock_guard<std::recursive_mutex> hold(mLock);
    // A character with no key code is looked up in the current layout, with the caller's four
    // modifiers as Carbon bits. If no layout or no mapping is found, the post still runs with
    // kNoVirtualKeyCode, so no key event goes out.
    if (virtualKey == kNoVirtualKeyCode && character != 0) {
        const auto layout = CKeyboardLayout::CurrentKeyboardLayout();
        unsigned keyCode = 0;
        unsigned carbon = 0;
        if (layout && layout->ConvertCharKeystroke(virtualKey, static_cast<char32_t>(character),
                                                   CarbonModifiersFromOrvel(modifiers), &keyCode, &carbon)) {
            virtualKey = keyCode;
            // The layout decides the four keyboard modifiers; clicks and fn
            // stay as the key stroke has them.
            modifiers = OrvelModifiersFromCarbon(carbon) | (modifiers & static_cast<EModifier>(~kCarbonForm));
        } else {
            ORV_ASSERT_MSG("Failed to convert keystroke.");
        }
    }

    uint16_t status = kPostSuccess;
    // Click-modified strokes post the key before the modifiers; the rest press modifiers first.
    // Only the last post's status is returned, so a failed modifier press before a good key reads
    // as success.
    if (state == eOrvelKeyStateDown || state == eOrvelKeyStateDownUp) {
        if (modifiers & eModifierClick) {
            PostKeyboardEvent(character, virtualKey, 0, 0, true, false);
            status = PostModifersEvent(modifiers, eOrvelKeyStateDown, false);
        } else {
            PostModifersEvent(modifiers, eOrvelKeyStateDown, false);
            status = PostKeyboardEvent(character, virtualKey, 0, 0, true, false);
        }
    }
    // For a down-and-up stroke the up half runs regardless of the down half's result and decides
    // the returned status.
    if (state == eOrvelKeyStateUp || state == eOrvelKeyStateDownUp) {
        PostKeyboardEvent(character, virtualKey, 0, 0, false, false);
        status = PostModifersEvent(modifiers, eOrvelKeyStateUp, false);
    }
    return status;
}

uint16_t CMacHIDEvents::PostModifersEvent(EModifier modifiers, EOrvelKeyState state, bool)
{
    std::lock_guard<std::recursive_mutex> hold(mLock);
    if (!mEventDriver) {
        ORV_ASSERT_MSG("CMacHIDEvents::mEventDriver Not Defined!");
        return kPostFailure;
    }
    uint16_t status = kPostSuccess;
    // Presses stop at the first failing modifier, but the release pass below still walks every
    // requested modifier in reverse.
    if (state == eOrvelKeyStateDown || state == eOrvelKeyStateDownUp) {
        for (const EModifier modifier : kPressOrder) {
            if ((modifiers & modifier) == 0) {
                continue;
            }
            status = PostModiferEvent(modifier, eOrvelKeyStateDown, false);
            if (status != kPostSuccess) {
                break;
            }
        }
    }
    if (state == eOrvelKeyStateUp || state == eOrvelKeyStateDownUp) {
        status = kPostSuccess;
        for (const EModifier modifier : kReleaseOrder) {
            if ((modifiers & modifier) == 0) {
                continue;
            }
            status = PostModiferEvent(modifier, eOrvelKeyStateUp, false);
            if (status != kPostSuccess) {
                break;
            }
        }
    }
    return status;
}

uint16_t CMacHIDEvents::PostModiferEvent(EModifier modifier, EOrvelKeyState state, bool)
{
    std::lock_guard<std::recursive_mutex> hold(mLock);
    // fn has no flag in EventFlagsFromModifiers, so its press and release change no flags and only
    // post key code 63.
    const uint64_t flag = EventFlagsFromModifiers(modifier);
    const uint16_t keyCode = VirtualKeyCodeForModifier(modifier);
    uint16_t status = kPostSuccess;
    if (state == eOrvelKeyStateDown || state == eOrvelKeyStateDownUp) {
        // The stored flags gain the modifier before the flags-changed event, so the key down that
        // follows sees it held.
        mModifierFlags |= flag;
        status = ChangeModifiers(mModifierFlags);
        ORV_ASSERT_TEXT(status == kPostSuccess, "wStatus == ORVSTATUS_SUCCESS");
        status = PostKeyboardEvent(0, keyCode, 0, 0, true, false);
        if (status != kPostSuccess) {
            return status;
        }
    }
    if (state == eOrvelKeyStateUp || state == eOrvelKeyStateDownUp) {
        // The release first posts the flags without this modifier and then the key up. Only then
        // are the stored flags cleared and posted again, so the assertions fire on failures but do
        // not stop the sequence.
        status = ChangeModifiers(mModifierFlags & ~flag);
        ORV_ASSERT_TEXT(status == kPostSuccess, "wStatus == ORVSTATUS_SUCCESS");
        status = PostKeyboardEvent(0, keyCode, 0, 0, false, false);
        ORV_ASSERT_TEXT(status == kPostSuccess, "wStatus == ORVSTATUS_SUCCESS");
        mModifierFlags &= ~flag;
        status = ChangeModifiers(mModifierFlags);
        ORV_ASSERT_TEXT(status == kPostSuccess, "wStatus == ORVSTATUS_SUCCESS");
    }
    return status;
}

uint16_t CMacHIDEvents::PostKeyboardEvent(uint32_t character, uint32_t virtualKey, uint32_t, uint64_t,
                                          bool keyDown, bool)
{
    // A stroke with no key code is a no-op that reports success, checked before the lock is taken.
    if (virtualKey == kNoVirtualKeyCode) {
        return kPostSuccess;
    }
    std::lock_guard<std::recursive_mutex> hold(mLock);
    // Character and key code are cut to 16 bits for the platform call; any nonzero result is a
    // failure.
    if (plat::PostKeyboardEvent(static_cast<uint16_t>(character), static_cast<uint16_t>(virtualKey), keyDown) !=
        0) {
        ORV_ASSERT_MSG("CGPostKeyboardEvent failed.");
        return kPostFailure;
    }
    return kPostSuccess;
}

uint16_t CMacHIDEvents::ChangeModifiers(uint64_t eventFlags)
{
    std::lock_guard<std::recursive_mutex> hold(mLock);
    // Always reports success, since posting a system event gives no result to check.
    plat::SystemEvent event = plat::SystemEvent::Create(mEventSource.get());
    event.SetType(plat::kEventFlagsChanged);
    event.SetFlags(eventFlags);
    plat::PostEvent(event);
    return kPostSuccess;
}

uint16_t CMacHIDEvents::PostMediaKeyEvent(uint8_t key, bool down)
{
    constexpr uint8_t kEjectKey = 14;
    std::lock_guard<std::recursive_mutex> hold(mLock);
    const SPoint location = GetMouseLocationBestGuessInIOCoordinates();
    NXEventData data{};
    // Eject is posted as an eject system-defined event on the press only, and then, like every
    // key, as an aux control button event too.
    if (key == kEjectKey) {
        data.compound.subType = kNXSubTypeEject;
        if (down) {
            PostIOHIDEvent(plat::kEventSystemDefined, location, &data, 0);
        }
    }
    data.compound.subType = kNXSubTypeAuxControlButtons;
    // The key goes in bits 16 to 23 and the press or release byte in bits 8 to 15: key 14 pressed
    // gives 0x000E0A00.
    data.compound.misc.L[0] = static_cast<int32_t>((uint32_t{key} << 16) | (uint32_t{down ? 0x0Au : 0x0Bu} << 8));
    data.compound.misc.L[1] = -1;
    const uint16_t status = PostIOHIDEvent(plat::kEventSystemDefined, location, &data, 0);
    if (key == 16 || key == 19 || key == 20) {
        const int64_t now = plat::NowNanos();
        // Keys 16, 19 and 20 are followed by a null event, at most one per kNullEventInterval; the
        // first post happens at once because of mNullEventPosted.
        if (!mNullEventPosted || now - mLastNullEventTime >= plat::SecondsToNanos(kNullEventInterval)) {
            NXEventData null{};
            PostIOHIDEvent(plat::kEventNull, location, &null, 0);
            mLastNullEventTime = now;
            mNullEventPosted = true;
        }
    }
    return status;
}

void CMacHIDEvents::PostGesture(EIOHIDEventType type, EIOHIDEventType kind, uint32_t owner)
{
    std::lock_guard<std::recursive_mutex> hold(mLock);
    // The gesture calls do nothing when no gesture poster exists, with no status to report it.
    if (mGesturePoster) {
        mGesturePoster->PostGesture(type, kind, owner);
    }
}

void CMacHIDEvents::PostGesture(EIOHIDEventType kind, float amount, uint32_t owner)
{
    std::lock_guard<std::recursive_mutex> hold(mLock);
    if (mGesturePoster) {
        mGesturePoster->PostGesture(kind, amount, owner);
    }
}

void CMacHIDEvents::EndBegunGestures(uint32_t owner)
{
    std::lock_guard<std::recursive_mutex> hold(mLock);
    if (mGesturePoster) {
        mGesturePoster->EndBegunGestures(owner);
    }
}

void CMacHIDEvents::EndBegunGestures()
{
    std::lock_guard<std::recursive_mutex> hold(mLock);
    if (mGesturePoster) {
        mGesturePoster->EndBegunGestures();
    }
}

void CMacHIDEvents::PostSwipe(IOHIDSwipeMask mask)
{
    std::lock_guard<std::recursive_mutex> hold(mLock);
    // Swipes and smart zoom use static calls that need no gesture poster, only this class's lock.
    CMacHIDGestureEvent::PostSwipe(mask);
}

void CMacHIDEvents::PostSmartZoom()
{
    std::lock_guard<std::recursive_mutex> hold(mLock);
    CMacHIDGestureEvent::PostSmartZoom();
}

// ---------------------------------------------------------------------------
SPoint CMacHIDEvents::GetMouseLocationInScreenCoordinates()
{
    int16_t x = 0;
    int16_t y = 0;
    // Both coordinates start at 0, so they read 0 if the lookup sets nothing.
    CMacHIDGestureEvent::GetMouseLocationInScreenCoordinates(&x, &y);
    return SPoint(x, y);
}

SPoint CMacHIDEvents::GetMouseLocationBestGuessInIOCoordinates()
{
    // No conversion is made: the screen position is used as the IO position.
    return GetMouseLocationInScreenCoordinates();
}

uint32_t CMacHIDEvents::EventTypeFromOrvelMouseStateAndButtonNumber(EOrvelMouseState state, EButtonNumber button)
{
    const bool down = state == eOrvelMouseStateDown;
    switch (button) {
    case eButtonNumberLeft:
        return down ? plat::kEventLeftMouseDown : plat::kEventLeftMouseUp;
    case eButtonNumberRight:
        return down ? plat::kEventRightMouseDown : plat::kEventRightMouseUp;
    case eButtonNumberMiddle:
    case eButtonNumberFourth:
    case eButtonNumberFifth:
        // Other buttons map to the system-defined type; a button outside the enum maps to the null
        // type.
        return plat::kEventSystemDefined;
    }
    return plat::kEventNull;
}

uint64_t CMacHIDEvents::EventFlagsFromModifiers(EModifier modifiers)
{
    // Only the four keyboard modifiers have flag bits; fn and click contribute nothing.
    uint64_t flags = 0;
    if (modifiers & eModifierControl) {
        flags |= 0x40000;
    }
    if (modifiers & eModifierShift) {
        flags |= 0x20000;
    }
    if (modifiers & eModifierOption) {
        flags |= 0x80000;
    }
    if (modifiers & eModifierCommand) {
        flags |= 0x100000;
    }
    return flags;
}

uint16_t CMacHIDEvents::VirtualKeyCodeForModifier(EModifier modifier)
{
    switch (modifier) {
    case eModifierControl:
        return 59;
    case eModifierShift:
        return 56;
    case eModifierOption:
        return 58;
    case eModifierCommand:
        return 55;
    case eModifierFn:
        return 63;
    default:
        // Modifiers without a key, such as click, map to key code 0.
        return 0;
    }
}

uint32_t CMacHIDEvents::CarbonModifiersFromOrvel(EModifier modifiers)
{
    // Click and fn have no Carbon form and are dropped, so a round trip keeps only the four
    // keyboard modifiers.
    uint32_t carbon = 0;
    if (modifiers & eModifierControl) {
        carbon |= CKeyboardLayout::kControlKey;
    }
    if (modifiers & eModifierShift) {
        carbon |= CKeyboardLayout::kShiftKey;
    }
    if (modifiers & eModifierOption) {
        carbon |= CKeyboardLayout::kOptionKey;
    }
    if (modifiers & eModifierCommand) {
        carbon |= CKeyboardLayout::kCommandKey;
    }
    return carbon;
}

EModifier CMacHIDEvents::OrvelModifiersFromCarbon(uint32_t carbon)
{
    EModifier modifiers = eModifierNone;
    if (carbon & CKeyboardLayout::kControlKey) {
        modifiers |= eModifierControl;
    }
    if (carbon & CKeyboardLayout::kShiftKey) {
        modifiers |= eModifierShift;
    }
    if (carbon & CKeyboardLayout::kOptionKey) {
        modifiers |= eModifierOption;
    }
    if (carbon & CKeyboardLayout::kCommandKey) {
        modifiers |= eModifierCommand;
    }
    return modifiers;
}

void CMacHIDEvents::ProcessTabletPoint(plat::SystemEvent& event, const NXTabletPointData& point)
{
    event.SetIntegerField(plat::kFieldMouseSubtype, kNXSubTypeTabletPoint);
    // The order must match the platform's consecutive tablet point fields from kFieldTabletPointX,
    // since each value goes to the next field number.
    const int64_t values[] = {point.x,        point.y,       point.z,        point.buttons,
                              point.pressure, point.tilt.x,  point.tilt.y,   point.rotation,
                              point.tangentialPressure,      point.deviceID, point.vendor1,
                              point.vendor2,  point.vendor3};
    uint32_t field = plat::kFieldTabletPointX;
    for (const int64_t value : values) {
        event.SetIntegerField(field++, value);
    }
}

void CMacHIDEvents::ProcessTabletProximity(plat::SystemEvent& event, const NXTabletProximityData& proximity)
{
    event.SetIntegerField(plat::kFieldMouseSubtype, kNXSubTypeTabletProximity);
    // Eleven values fill consecutive fields from kFieldTabletProximityVendorID. A uniqueID above
    // INT64_MAX wraps to a negative value in the cast.
    const int64_t values[] = {proximity.vendorID,
                              proximity.tabletID,
                              proximity.pointerID,
                              proximity.deviceID,
                              proximity.systemTabletID,
                              proximity.vendorPointerType,
                              proximity.pointerSerialNumber,
                              static_cast<int64_t>(proximity.uniqueID),
                              proximity.capabilityMask,
                              proximity.pointerType,
                              proximity.enterProximity};
    uint32_t field = plat::kFieldTabletProximityVendorID;
    for (const int64_t value : values) {
        event.SetIntegerField(field++, value);
    }
}

uint32_t CMacHIDEvents::EventTapLocationForKeycode(uint16_t virtualKey)
{
    static constexpr uint32_t kLocations[] = {2, 2, 2, 1, 1, 1, 1, 1, 2};
    // Key codes 105 through 113 index the table, so 105 gives 2 and 108 gives 1; any other code
    // gives 1.
    if (virtualKey >= 105 && virtualKey <= 113) {
        return kLocations[virtualKey - 105];
    }
    return 1;
}
