/*
 * Builds plain-text trace dumps of a touch frame: its fingers with their state and measurements,
 * its sidebuttons, and its event list with a name and a number for each event. EventNames supplies
 * the event names. PacketRateCounter keeps a fixed-size ring of packet rates and their running
 * average. The constructor calls Clear, so the ring already has at least one slot when AddVal or
 * UpdatePacketRate first writes to it.
 */
#include "Common/Foundation/TouchUtils.h"

#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/TimeStamp.h"

#include <locale>
#include <sstream>
#include <type_traits>
#include <variant>

namespace {

using namespace TouchEvents;

// Dump texts must read the same whatever the user's locale.
class TraceText {
public:
    // The classic locale prints '.' as the decimal point and adds no digit grouping, so a dump is
    // parsed the same way on every machine.
    TraceText() { mText.imbue(std::locale::classic()); }

    // Takes anything the stream accepts, manipulators such as std::hex included, and returns
    // itself so that calls can chain; a manipulator's effect lasts until another one replaces it.
    template <class T>
    TraceText& operator<<(const T& value)
    {
        mText << value;
        return *this;
    }

    std::string Str() const { return mText.str(); }

private:
    std::ostringstream mText;
};

void AppendFingerData(TraceText& text, const FingerData& data)
{
    text << " pos (" << data.Position().x << ", " << data.Position().y << ")"
         << " size (" << data.Size().x << ", " << data.Size().y << ")"
         << " angle " << data.Angle() << " pressure " << data.Pressure();
}

void AppendFinger(TraceText& text, const Finger& finger, bool withRawData)
{
    // The state bits are printed in hex, and std::dec follows at once so that later integers in
    // the same text print in decimal again.
    text << "finger " << finger.ID() << " index " << finger.FirmwareIndex() << " state 0x" << std::hex
         << static_cast<uint32_t>(finger.State()) << std::dec << " confident " << finger.Confidence();
    AppendFingerData(text, finger);
    if (withRawData) {
        text << " raw";
        AppendFingerData(text, finger.RawData());
    }
    text << "\n";
}

// The payload as a number, for the payload types that are plain numbers.
bool AppendNumberPayload(TraceText& text, const Payload& payload)
{
    // if constexpr keeps the non-numeric branch from compiling a << for payloads that cannot be
    // streamed. Those return false so the caller can format them itself, e.g. a zoom_publish
    // payload of 3 prints " - 3" and returns true.
    return std::visit(
        [&text](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, int32_t> || std::is_same_v<T, uint32_t> ||
                          std::is_same_v<T, uint64_t> || std::is_same_v<T, double>) {
                text << " - " << value;
                return true;
            } else {
                return false;
            }
        },
        payload);
}

} // namespace

namespace NSTouchUtils {

const std::map<EventType, std::string>& EventNames()
{
    // A function-local static is built once, on the first call, with one name per enumerator,
    // noEvent included.
    static const std::map<EventType, std::string> eventNames = {
        {up, "up"},
        {down, "down"},
        {stdMove, "stdMove"},
        {rawMove, "rawMove"},
        {cogStdMove, "cogStdMove"},
        {cogRawMove, "cogRawMove"},
        {noMove, "noMove"},
        {timer, "timer"},
        {tap, "tap"},
        {addFinger, "addFinger"},
        {addFingerGone, "addFingerGone"},
        {track, "track"},
        {pan, "pan"},
        {zoom, "zoom"},
        {rotate, "rotate"},
        {swipe, "swipe"},
        {edgeSwipe, "edgeSwipe"},
        {edgeLongSwipe, "edgeLongSwipe"},
        {swipePanEnd, "swipePanEnd"},
        {throwStart, "throwStart"},
        {throwStop, "throwStop"},
        {dragStart, "dragStart"},
        {dragEnd, "dragEnd"},
        {gestureStart, "gestureStart"},
        {gestureEnd, "gestureEnd"},
        {fingerFellOff, "fingerFellOff"},
        {tapAndHold, "tapAndHold"},
        {pinch, "pinch"},
        {arbitrationStarted, "arbitrationStarted"},
        {updateCachedPositions, "updateCachedPositions"},
        {sidebuttonDown_publish, "sidebuttonDown_publish"},
        {sidebuttonUp_publish, "sidebuttonUp_publish"},
        {mousebutton_publish, "mousebutton_publish"},
        {cursormove_publish, "cursormove_publish"},
        {pan_publish, "pan_publish"},
        {zoom_publish, "zoom_publish"},
        {rotate_publish, "rotate_publish"},
        {throw_publish, "throw_publish"},
        {throwStop_publish, "throwStop_publish"},
        {navigationcommand_publish, "navigationcommand_publish"},
        {swipe_publish, "swipe_publish"},
        {swipePan_publish, "swipePan_publish"},
        {swipePanEnd_publish, "swipePanEnd_publish"},
        {tap_publish, "tap_publish"},
        {doubletap_publish, "doubletap_publish"},
        {pinch_publish, "pinch_publish"},
        {edgeSwipe_publish, "edgeSwipe_publish"},
        {edgeLongSwipe_publish, "edgeLongSwipe_publish"},
        {begin_pan_scroll, "begin_pan_scroll"},
        {begin_rotate, "begin_rotate"},
        {phrc_start, "phrc_start"},
        {phrc_end, "phrc_end"},
        {rf_start, "rf_start"},
        {rf_end, "rf_end"},
        {beep, "beep"},
        {jump, "jump"},
        {navigate, "navigate"},
        {lock, "lock"},
        {begin_hvx_app_switch, "begin_hvx_app_switch"},
        {hvx_app_switch, "hvx_app_switch"},
        {end_hvx_app_switch, "end_hvx_app_switch"},
        {show_desktop, "show_desktop"},
        {noEvent, "noEvent"},
    };
    return eventNames;
}

std::string DumpTouchData(const TouchData& frame, bool withRawData, bool fingersOnly)
{
    TraceText text;
    // The header line comes first, then one line per finger, then one line per sidebutton unless
    // fingersOnly is set.
    text << "frame " << frame.frameCount() << " at " << frame.timestamp() << ": " << frame.numFingers()
         << " fingers\n";
    for (const Finger& finger : frame.allFingers()) {
        AppendFinger(text, finger, withRawData);
    }
    if (!fingersOnly) {
        for (uint32_t index = 0; index < frame.numSidebuttons(); ++index) {
            const Sidebutton& button = frame.sidebutton(index);
            text << "sidebutton " << button.ID() << " state " << button.State() << "\n";
        }
    }
    return text.Str();
}

std::string DumpAllConfidentFingers(const TouchData& frame, bool withRawData, bool fingersOnly)
{
    // With no confident fingers the result is an empty string, not a header line.
    if (frame.NumConfidentFingers() == 0) {
        return std::string();
    }
    TraceText text;
    text << "frame " << frame.frameCount() << ": " << frame.NumConfidentFingers() << " confident fingers\n";
    for (const Finger& finger : frame.AllConfidentFingers()) {
        AppendFinger(text, finger, withRawData);
    }
    return text.Str();
}

std::string DumpTouchEvents(const TouchData& frame)
{
    const std::map<EventType, std::string>& eventNames = EventNames();
    // The table must hold noEvent + 1 entries, so a new enumerator that has no name here trips
    // this assert.
    ORV_ASSERT(eventNames.size() == TouchEvents::noEvent + 1);

    TraceText text;
    for (const TouchData::ConstEventPos& event : frame.allEvents()) {
        const auto name = eventNames.find(event->first);
        if (name != eventNames.end()) {
            text << name->second;
        } else {
            text << "event " << static_cast<int32_t>(event->first);
        }
        // MoveData is not a plain number, so only its finger id is shown; every other payload
        // prints the event name alone.
        if (!AppendNumberPayload(text, event->second)) {
            if (const auto* move = std::get_if<MoveData>(&event->second)) {
                text << " - " << move->id;
            }
        }
        text << "\n";
    }
    return text.Str();
}

// A zero or negative window is stored as 0, and Clear then raises it to 1, so the modulo in AddVal
// never divides by zero.
PacketRateCounter::PacketRateCounter(int window) : mWindowSize(window > 0 ? static_cast<uint64_t>(window) : 0)
{
    Clear(true);
}

void PacketRateCounter::Clear(bool dropRates)
{
    mPacketCount = 0;
    mStartTime = 0.0;
    mPosition = 0;
    mStored = 0;
    mAverage = 0.0;
    if (mWindowSize == 0) {
        mWindowSize = 1;
    }
    // Without dropRates, old values stay in the slots, but mStored and mPosition restart at 0, so
    // AddVal overwrites them in order before they can count towards the average.
    if (dropRates) {
        mRates.clear();
    }
    mRates.resize(mWindowSize, 0.0);
}

void PacketRateCounter::AddVal(double rate)
{
    // E.g. with a window of 3, adding 10, 20 and 30 gives an average of 20; adding 40 then
    // overwrites slot 0 and gives (40 + 20 + 30) / 3 = 30.
    mRates[mPosition] = rate;
    mPosition = (mPosition + 1) % mWindowSize;
    if (mStored < mWindowSize) {
        ++mStored;
    }
    double sum = 0.0;
    for (uint64_t index = 0; index < mStored; ++index) {
        sum += mRates[index];
    }
    mAverage = sum / static_cast<double>(mStored);
}

bool PacketRateCounter::UpdatePacketRate(const std::string& label)
{
    // The rate is packets per second since mStartTime, e.g. 120 packets over 2 s adds 60. If no
    // time has passed, nothing is recorded and the call returns false.
    const double dt = CTimeStamp::CurrentTimeInSeconds() - mStartTime;
    if (dt <= 0.0) {
        return false;
    }
    AddVal(mPacketCount / dt);
    return true;
}

} // namespace NSTouchUtils
