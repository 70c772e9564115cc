#pragma once

// A recogniser pipeline in a scripted device: the preferences the pipeline
// and its behaviour machine read set, the device manager's timing values, all
// features supported; the behaviour machine's outputs as short strings.

#include "tests/Common/Gestures/FrameScript.h"

#include "Common/Commands/CommandTypes.h"
#include "Common/Filters/ThrowData.h"

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace pipelinetest {

using namespace gesturetest;
using Events = std::vector<std::string>;

// "L down", "R up", "cursor", "scroll(0, +)", "zoom(-1)", "rotate(0.5)", "back", "swipe(3: 4)",
// "swipePan(4: 0, -1.5)",
// "tap(3)", "doubletap(2)", "throw", "throwStop", "dragStart", "gestureEnd"...
inline std::string DescribeOutput(const TouchData::EventEntry& event_I)
{
    using namespace TouchEvents;
    std::ostringstream text;
    switch (event_I.first) {
    case mousebutton_publish: {
        const auto& b = std::get<MouseButtonData>(event_I.second);
        text << (b.button == eMouseButtonLeft ? "L " : "R ") << (b.action == eMouseActionDown ? "down" : "up");
        break;
    }
    case cursormove_publish:
        text << "cursor";
        break;
    case pan_publish: {
        const auto& s = std::get<SSpaceTime>(event_I.second);
        text << "scroll(" << (s.movement.x > 0 ? "+" : s.movement.x < 0 ? "-" : "0") << ", "
             << (s.movement.y > 0 ? "+" : s.movement.y < 0 ? "-" : "0") << ")";
        break;
    }
    case zoom_publish:
        text << "zoom(" << std::get<int32_t>(event_I.second) << ")";
        break;
    case rotate_publish:
        text << "rotate(" << std::get<double>(event_I.second) << ")";
        break;
    case swipePan_publish: {
        const auto& p = std::get<PanData>(event_I.second);
        text << "swipePan(" << p.fingerCount << ": " << p.movement.movement.x + 0.0 << ", "
             << p.movement.movement.y + 0.0 << ")";
        break;
    }
    case throw_publish:
        text << "throw";
        break;
    case throwStop_publish:
        text << "throwStop";
        break;
    case navigationcommand_publish:
        text << (std::get<ECommandType>(event_I.second) == EBack ? "back" : "forward");
        break;
    case swipe_publish: {
        const auto& s = std::get<SwipeData>(event_I.second);
        text << "swipe(" << s.fingerCount << ": " << static_cast<uint32_t>(s.direction) << ")";
        break;
    }
    case swipePanEnd_publish:
        text << "swipePanEnd(" << std::get<uint32_t>(event_I.second) << ")";
        break;
    case tap_publish:
        text << "tap(" << std::get<TapData>(event_I.second).fingerCount << ")";
        break;
    case doubletap_publish:
        text << "doubletap(" << std::get<uint32_t>(event_I.second) << ")";
        break;
    case pinch_publish:
        text << "pinch(" << std::get<PinchData>(event_I.second).fingerCount << ")";
        break;
    case edgeSwipe_publish:
        text << "edgeSwipe";
        break;
    case edgeLongSwipe_publish:
        text << "edgeLongSwipe";
        break;
    default:
        text << EventName(event_I.first);
        break;
    }
    return text.str();
}

inline bool IsOutput(TouchEvents::EventType type_I)
{
    using namespace TouchEvents;
    return (type_I >= dragStart && type_I <= gestureEnd) ||
           (type_I >= mousebutton_publish && type_I <= edgeLongSwipe_publish);
}

inline const char* const kPreferences[] = {
    "TapToClickEnabled",         "Tap2ToRightClickEnabled",      "AddAFingerToLeftClickEnabled",
    "AddAFingerToRightClickEnabled", "GestureScrollEnabled",     "GestureZoomEnabled",
    "GestureRotateEnabled",      "GestureSwipeEnabled",          "DragEnabled",
    "DragLockEnabled",           "GestureSmartZoomEnabled",      "Gesture3FTapHoldEnabled",
    "Gesture3FDoubleTapHoldEnabled", "GestureEdgeSwipeEnabled",  "GestureSwipeFromRightEnabled",
    "Gesture3FDragEnabled",      "Gesture3FSwipeEnabled",        "Gesture3FSwipeUpEnabled",
    "Gesture3FSwipeDownEnabled", "Gesture4FSwipeLeftRightEnabled", "Gesture4FSwipeUpEnabled",
    "Gesture4FSwipeDownEnabled", "Gesture4FPinchEnabled",        "Gesture4FSpreadEnabled",
    "Gesture5FTapHoldEnabled",   "Gesture5FSwipeDownEnabled",
};

// The gesture tuning a pad model gives its device, which the recognisers
// follow.
struct SPadTuning {
    double minFingerDistanceForRotation;
    uint32_t minGestureDataPoints;
    double rotationHysteresisAngle;
    double zoomHysteresis;
};

// A recogniser pipeline of Features features, its behaviour machine as the
// pipeline builds it, in a device with its pad model's tuning.
template <class Pipeline, int Features, const SPadTuning& Tuning>
class CPipelineRig {
public:
    using Machine = std::remove_pointer_t<decltype(std::declval<Pipeline&>().BehaviorMachine())>;

    // Preferences all off but those named; scrolling not reversed.
    explicit CPipelineRig(std::initializer_list<const char*> on_I = {}, bool supportAll_I = true)
    {
        auto* manager = dynamic_cast<COrvContainer*>(mRig.Device()->GetParent()->GetParent());
        for (auto [name, value] : {std::pair{"TapClickDelayWithDrag", 0.19}, std::pair{"DeadManTimeout", 10.0},
                                   std::pair{"StickyDragReleaseTime", 0.25}, std::pair{"ThrowStepInterval", 0.01}}) {
            manager->AddChild(new Value<double>(value, manager, name, EParameterIDNothing));
        }
        mRig.AddDeviceValue<double>("MinFingerDistanceForRotation", Tuning.minFingerDistanceForRotation);
        mRig.AddDeviceValue<uint32_t>("MinGestureDataPoints", Tuning.minGestureDataPoints);
        mRig.AddDeviceValue<double>("RotationHysteresisAngle", Tuning.rotationHysteresisAngle);
        mRig.AddDeviceValue<double>("ZoomHysteresis", Tuning.zoomHysteresis);
        for (const char* key : kPreferences) {
            bool on = false;
            for (const char* wanted : on_I) {
                on = on || std::string(wanted) == key;
            }
            mRig.SetDeviceValue<bool>(key, on);
        }
        mRig.SetDeviceValue<uint8_t>("GestureScrollDirection", 0);
        mRig.SetDeviceValue<uint8_t>("GestureScrollBehavior", 1);
        pipeline = mRig.Add<Pipeline>();
        if (supportAll_I) {
            for (int f = 1; f <= Features; ++f) {
                pipeline->SetFeatureSupported(static_cast<typename Pipeline::Feature>(f), true);
            }
        }
        machine = pipeline->BehaviorMachine();
    }
    void Init() { mRig.Init(); }

    // The behaviour machine's outputs while the script ran.
    Events Play(const CFrameScript& script_I)
    {
        Events all;
        for (const SRecordedFrame& frame : mRig.Run(script_I)) {
            for (const auto& event : frame.events) {
                if (IsOutput(event.first)) {
                    all.push_back(DescribeOutput(event));
                }
            }
        }
        return all;
    }
    // The behaviour machine's outputs when the device lets go now.
    Events LetGo()
    {
        const size_t before = mRig.Recorded().size();
        mRig.Device()->LetGo();
        Events all;
        for (size_t i = before; i < mRig.Recorded().size(); ++i) {
            for (const auto& event : mRig.Recorded()[i].events) {
                if (IsOutput(event.first)) {
                    all.push_back(DescribeOutput(event));
                }
            }
        }
        return all;
    }
    // The raw events of the frames the script made, the recognisers' too.
    std::vector<SRecordedFrame> Run(const CFrameScript& script_I) { return mRig.Run(script_I); }
    void Set(const char* key_I, bool on_I) { mRig.SetDeviceValue<bool>(key_I, on_I); }
    CGestureRig& Rig() { return mRig; }
    std::string State() const { return Machine::StateStr(machine->CurrentState()); }

    CGestureRig mRig;
    Pipeline* pipeline = nullptr;
    Machine* machine = nullptr;
};

// Contacts by name, a finger's width apart.
inline CFrameScript& LandAll(CFrameScript& s_IO, const std::vector<std::string>& names_I, int y_I = 700)
{
    int x = 500;
    for (const std::string& name : names_I) {
        s_IO.Land(name, x, y_I);
        x += 200;
    }
    return s_IO;
}

inline CFrameScript& LiftAll(CFrameScript& s_IO, const std::vector<std::string>& names_I)
{
    for (const std::string& name : names_I) {
        s_IO.Lift(name);
    }
    return s_IO;
}

// Fingers down for a few frames and up again, all together.
inline CFrameScript Tap(const std::vector<std::string>& names_I, int frames_I = 3)
{
    CFrameScript s;
    LandAll(s, names_I).Tick();
    for (int i = 1; i < frames_I; ++i) {
        s.Tick();
    }
    LiftAll(s, names_I).Tick();
    return s;
}

// Each named finger moves by (dx, dy) mm in each of n frames.
inline CFrameScript& MoveAll(CFrameScript& s_IO, const std::vector<std::string>& names_I, double dx_I, double dy_I,
                             int n_I)
{
    for (int k = 0; k < n_I; ++k) {
        for (const std::string& name : names_I) {
            s_IO.MoveBy(name, dx_I, dy_I);
        }
        s_IO.Tick();
    }
    return s_IO;
}

// The recognisers' own events of a script through the rig, as the harness
// names them.
template <class Rig>
Events Recognized(Rig& rig_I, const CFrameScript& script_I)
{
    return CGestureRig::Events(rig_I.Run(script_I));
}

inline bool Has(const Events& events_I, const std::string& prefix_I)
{
    return std::any_of(events_I.begin(), events_I.end(),
                       [&](const std::string& e) { return e.rfind(prefix_I, 0) == 0; });
}

// Fingers down together and held for the frames.
inline CFrameScript Hold(const std::vector<std::string>& names_I, int frames_I)
{
    CFrameScript s;
    LandAll(s, names_I).Tick();
    for (int i = 1; i < frames_I; ++i) {
        s.Tick();
    }
    return s;
}

// The events, then a right click's down and up when `clicks`.
inline Events AndRightClick(Events events_I, bool clicks_I)
{
    if (clicks_I) {
        events_I.insert(events_I.end(), {"R down", "R up"});
    }
    return events_I;
}

// The machine's state, and a button it holds or a gesture it has open.
template <class Rig>
std::string StateAndWhatIsOpen(const Rig& rig_I)
{
    std::string text = rig_I.State();
    if (rig_I.machine->HoldsAnyButton()) {
        text += ", a button held";
    }
    if (rig_I.machine->GestureOpen()) {
        text += ", a gesture open";
    }
    return text;
}

// Runs of the same movement output read as one.
inline Events Squash(const Events& events_I)
{
    Events out;
    for (const std::string& e : events_I) {
        const bool repeat = !out.empty() && out.back() == e &&
                            (e == "cursor" || e.rfind("scroll", 0) == 0 || e.rfind("swipePan(", 0) == 0);
        if (!repeat) {
            out.push_back(e);
        }
    }
    return out;
}

} // namespace pipelinetest
