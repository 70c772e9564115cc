#pragma once

// The frame-script harness of the gesture stages: named contacts land, move
// and lift (several per frame), time passes on a manual clock, and each
// frame runs through a scripted touch device in a real device tree: the
// finger-event converter, a pipeline holding the stages under test and a
// recorder of the events those stages appended. Device timers run on the
// run loop, turned at least once per virtual millisecond, so they fire on
// time and come back as the device delivers them.

#include "Common/Devices/TouchDevice.h"
#include "Common/Filters/DataFilter.h"
#include "Common/Filters/FingerEventConverterFilter.h"
#include "Common/Foundation/OrvContainer.h"
#include "Common/Foundation/OrvVariant.h"
#include "Common/Foundation/SensorTable.h"
#include "Common/Foundation/TimeStamp.h"
#include "Common/Foundation/TouchUtils.h"
#include "Common/Gestures/StateMachineImpl.h"
#include "Platform/Clock.h"
#include "Platform/RunLoop.h"
#include "tests/Common/Devices/SystemStandIn.h"
#include "tests/Common/Foundation/VariantValue.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace gesturetest {

using orveltest::Value;

// The sensor of every script: 10 counts per millimetre.
inline const SPoint kLogicalExtents{2000, 1500};
inline const SPoint kPhysicalExtents{20000, 15000};
inline constexpr int kCountsPerMM = 10;

// A script, built in code: contacts change, Frame() sends what is on the
// sensor, Wait() lets time pass.
class CFrameScript {
public:
    enum class EStep { land, move, lift, frame, wait };
    struct SStep {
        EStep kind;
        std::string name;
        SPoint position;
        double seconds = 0.0;
    };

    CFrameScript& Land(const std::string& name_I, int x_I, int y_I)
    {
        return Add({EStep::land, name_I, SPoint(x_I, y_I)});
    }
    CFrameScript& Move(const std::string& name_I, int x_I, int y_I)
    {
        return Add({EStep::move, name_I, SPoint(x_I, y_I)});
    }
    // Moves by millimetres from where the contact is.
    CFrameScript& MoveBy(const std::string& name_I, double dxMM_I, double dyMM_I)
    {
        SStep step{EStep::move, name_I, SPoint(static_cast<int>(std::lround(dxMM_I * kCountsPerMM)),
                                             static_cast<int>(std::lround(dyMM_I * kCountsPerMM)))};
        step.seconds = 1.0; // relative
        return Add(step);
    }
    CFrameScript& Lift(const std::string& name_I) { return Add({EStep::lift, name_I, SPoint()}); }
    CFrameScript& Frame() { return Add({EStep::frame, std::string(), SPoint()}); }
    CFrameScript& Wait(double seconds_I)
    {
        SStep step{EStep::wait, std::string(), SPoint()};
        step.seconds = seconds_I;
        return Add(step);
    }
    // A frame, then the sensor's report interval.
    CFrameScript& Tick(double seconds_I = 0.01) { return Frame().Wait(seconds_I); }

    const std::vector<SStep>& Steps() const { return mSteps; }

private:
    CFrameScript& Add(SStep step_I)
    {
        mSteps.push_back(std::move(step_I));
        return *this;
    }
    std::vector<SStep> mSteps;
};

// A model whose reports are the frames the rig prepares.
class CScriptTD : public CTouchDevice {
public:
    CScriptTD(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I)
        : CTouchDevice(parent_I, std::move(name_I), id_I)
    {
    }
    void Start() override {}
    bool ConvertToTouchData(const std::vector<uint8_t>&, TouchData& frame_O) override
    {
        for (const Finger& finger : next) {
            frame_O.addFinger(finger);
        }
        frame_O.setTimestamp(CTimeStamp::CurrentTimeInSeconds());
        return true;
    }
    double GetDurationForCurrentPacket() override { return 0.01; }
    uint32_t GetMaxNumOfFingers() override { return 10; }

    std::vector<Finger> next;
};

// Runs the stages it holds in order, as a recogniser pipeline does.
class CTestPipeline : public CDataFilter {
public:
    explicit CTestPipeline(COrvObservable* parent_I)
        : CDataFilter(parent_I, "TestPipeline", EParameterIDNothing)
    {
    }
    bool ProcessData(TouchData& frame_IO) override
    {
        for (int i = 0; i < GetChildCount(); ++i) {
            auto* stage = dynamic_cast<CDataFilter*>(GetChildX(static_cast<unsigned>(i)));
            if (stage != nullptr && !stage->ProcessData(frame_IO)) {
                return false;
            }
        }
        return true;
    }
};

// One recorded frame: its time and the events the stages appended.
struct SRecordedFrame {
    double time = 0.0;
    bool timerFrame = false; // sent by the device for a timer, no sensor report
    std::vector<TouchData::EventEntry> events;
};

// Notes how many events the frame holds before the stages, and after them
// keeps what they appended.
class CEventMark : public CDataFilter {
public:
    explicit CEventMark(COrvObservable* parent_I) : CDataFilter(parent_I, "EventMark", EParameterIDNothing) {}
    bool ProcessData(TouchData& frame_IO) override
    {
        count = frame_IO.eventCount();
        return true;
    }
    uint32_t count = 0;
};

class CEventRecorder : public CDataFilter {
public:
    CEventRecorder(COrvObservable* parent_I, const CEventMark& mark_I)
        : CDataFilter(parent_I, "EventRecorder", EParameterIDNothing), mMark(mark_I)
    {
    }
    bool ProcessData(TouchData& frame_IO) override
    {
        SRecordedFrame record;
        record.time = frame_IO.timestamp();
        record.timerFrame = frame_IO.numFingers() == 0;
        uint32_t index = 0;
        for (auto pos : frame_IO.allEvents()) {
            if (index++ >= mMark.count) {
                record.events.push_back(*pos);
            }
        }
        frames.push_back(std::move(record));
        return true;
    }
    std::vector<SRecordedFrame> frames;

private:
    const CEventMark& mMark;
};

inline std::string EventName(TouchEvents::EventType type_I)
{
    const auto& names = NSTouchUtils::EventNames();
    auto found = names.find(type_I);
    return found != names.end() ? found->second : "event" + std::to_string(static_cast<int>(type_I));
}

// "tap(1)", "addFinger(0)", "track(1: 0.4, 0)": an event with its payload.
inline std::string Describe(const TouchData::EventEntry& event_I)
{
    using namespace TouchEvents;
    std::ostringstream text;
    text << EventName(event_I.first);
    switch (event_I.first) {
    case tap:
    case fingerFellOff:
    case tapAndHold:
        text << "(" << std::get<uint32_t>(event_I.second) << ")";
        break;
    case addFinger:
        text << "(" << static_cast<int>(std::get<AddedFingerPosition>(event_I.second)) << ")";
        break;
    case track: {
        const TrackData& t = std::get<TrackData>(event_I.second);
        // + 0.0 prints a negated zero as 0.
        text << "(" << t.fingerCount << ": " << t.movement.x + 0.0 << ", " << t.movement.y + 0.0 << ")";
        break;
    }
    case pan: {
        const PanData& p = std::get<PanData>(event_I.second);
        text << "(" << p.fingerCount << ": " << p.movement.movement.x + 0.0 << ", " << p.movement.movement.y + 0.0
             << ")";
        break;
    }
    case swipe:
    case edgeSwipe:
    case edgeLongSwipe: {
        const SwipeData& s = std::get<SwipeData>(event_I.second);
        text << "(" << s.fingerCount << ": " << static_cast<uint32_t>(s.direction) << ")";
        break;
    }
    case throwStart: {
        const SSpaceTime& t = std::get<SSpaceTime>(event_I.second);
        text << "(" << t.movement.x + 0.0 << ", " << t.movement.y + 0.0 << ")";
        break;
    }
    case zoom:
    case rotate:
        text << "(" << std::get<double>(event_I.second) + 0.0 << ")";
        break;
    case pinch: {
        const PinchData& p = std::get<PinchData>(event_I.second);
        text << "(" << p.fingerCount << ": " << p.amount + 0.0 << ")";
        break;
    }
    case swipePanEnd:
        text << "(" << std::get<uint32_t>(event_I.second) << ")";
        break;
    default:
        break;
    }
    return text.str();
}

// Driver/{SystemInfo, TDManager/{values, TDList/{TD_0/FilterList/{converter,
// mark, TestPipeline/{stages}, recorder}}}}, on a manual clock and the rigs'
// OS type.
class CGestureRig {
public:
    CGestureRig()
    {
        tdtest::AddSystemInfo(mRoot);
        auto manager = std::make_unique<COrvContainer>(&mRoot, "TDManager", EObjectIDTDMgr);
        mManager = manager.get();
        mRoot.AddChild(manager.release());
        // The device manager's values the recognisers read, at their defaults.
        AddManagerValue("MaxTapDistance", 5.0);
        AddManagerValue("MaxTapLength", 0.15);
        AddManagerValue("MinTapLength", 0.0);
        AddManagerValue("MaxGestureTime", 0.3);
        AddManagerValue("ParallelMovementTolerance", 30.0);
        AddManagerValue("SameSpeedTolerance", 1.5);
        AddManagerValue("MaxAngleChange", 15.0);
        AddManagerValue("ContinuousAppSwitchGranularity", 5.0);
        mManager->AddChild(new Value<bool>(true, mManager, "TouchEnabled", EParameterIDTouchEnabled));
        auto list = std::make_unique<COrvContainer>(mManager, "TDList", EObjectIDTDList);
        mList = list.get();
        mManager->AddChild(list.release());
        auto device = CTouchDevice::Create<CScriptTD>(mList, SensorIDFromVendorProduct(ORVEL_VENDOR_ID, 0xD0), "TD_0", EObjectIDTD);
        mDevice = device.get();
        mList->AddChild(device.release());
        COrvContainer* chain = mDevice->GetFilterList();
        mDevice->AppendFilter(std::make_unique<CFingerEventConverterFilter>(chain));
        mMark = static_cast<CEventMark*>(mDevice->AppendFilter(std::make_unique<CEventMark>(chain)));
        mPipeline = static_cast<CTestPipeline*>(mDevice->AppendFilter(std::make_unique<CTestPipeline>(chain)));
        mRecorder = static_cast<CEventRecorder*>(
            mDevice->AppendFilter(std::make_unique<CEventRecorder>(chain, *mMark)));
        SetDeviceValue<SPoint>("LogicalExtents", kLogicalExtents);
        SetDeviceValue<SPoint>("PhysicalExtents", kPhysicalExtents);
        CStateMachineImpl::ResetDirectionCache();
    }
    // The device goes first, as the manager lets its devices go before its
    // values: it leaves the values it follows.
    ~CGestureRig() { mList->DeleteChild(EObjectIDTD); }
    CGestureRig(const CGestureRig&) = delete;
    CGestureRig& operator=(const CGestureRig&) = delete;

    // Makes a stage in the pipeline; call Init() once all are added.
    template <class Stage, class... Args>
    Stage* Add(Args&&... args_I)
    {
        auto stage = std::make_unique<Stage>(mPipeline, std::forward<Args>(args_I)...);
        Stage* raw = stage.get();
        mPipeline->AddChild(stage.release());
        return raw;
    }
    void Init() { mDevice->Init(); }
    // A device value the real models carry, for stages that read it.
    template <class T>
    void AddDeviceValue(const std::string& name_I, T value_I)
    {
        mDevice->AddChild(new Value<T>(value_I, mDevice, name_I, EParameterIDNothing));
    }

    void SetManagerValue(const std::string& name_I, double value_I)
    {
        dynamic_cast<Value<double>*>(mManager->FindChildX(name_I))->SetVal(value_I);
    }
    template <class T>
    void SetDeviceValue(const std::string& name_I, T value_I)
    {
        COrvObservable* node = mDevice->FindChildX(name_I);
        if (auto* plain = dynamic_cast<Value<T>*>(node)) {
            plain->SetVal(value_I);
        } else if (auto* locked = dynamic_cast<CTouchDevice::CLockedValue<T>*>(node)) {
            locked->SetVal(value_I);
        } else {
            throw std::logic_error("no device value " + name_I);
        }
    }

    // Runs the script; returns the frames recorded while it ran.
    std::vector<SRecordedFrame> Run(const CFrameScript& script_I)
    {
        const size_t first = mRecorder->frames.size();
        for (const CFrameScript::SStep& step : script_I.Steps()) {
            switch (step.kind) {
            case CFrameScript::EStep::land:
                LandContact(step.name, step.position);
                break;
            case CFrameScript::EStep::move:
                MoveContact(step.name, step.position, step.seconds != 0.0);
                break;
            case CFrameScript::EStep::lift:
                Find(step.name).lifting = true;
                break;
            case CFrameScript::EStep::frame:
                SendFrame();
                break;
            case CFrameScript::EStep::wait:
                Wait(step.seconds);
                break;
            }
        }
        return std::vector<SRecordedFrame>(mRecorder->frames.begin() + static_cast<std::ptrdiff_t>(first),
                                           mRecorder->frames.end());
    }

    // The appended events of the frames, one string per event: "tap(1)".
    static std::vector<std::string> Events(const std::vector<SRecordedFrame>& frames_I)
    {
        std::vector<std::string> all;
        for (const SRecordedFrame& frame : frames_I) {
            for (const auto& event : frame.events) {
                all.push_back(Describe(event));
            }
        }
        return all;
    }

    double Now() const { return CTimeStamp::CurrentTimeInSeconds(); }
    CScriptTD* Device() const { return mDevice; }
    CTestPipeline* Pipeline() const { return mPipeline; }
    const std::vector<SRecordedFrame>& Recorded() const { return mRecorder->frames; }

private:
    struct SContact {
        std::string name;
        uint32_t id = 0;
        uint32_t slot = 0;
        SPoint position;
        bool landing = true;
        bool lifting = false;
    };

    void AddManagerValue(const char* name_I, double value_I)
    {
        mManager->AddChild(new Value<double>(value_I, mManager, name_I, EParameterIDNothing));
    }
    SContact& Find(const std::string& name_I)
    {
        for (SContact& contact : mContacts) {
            if (contact.name == name_I) {
                return contact;
            }
        }
        throw std::logic_error("no contact " + name_I);
    }
    void LandContact(const std::string& name_I, const SPoint& at_I)
    {
        uint32_t slot = 0;
        while (std::any_of(mContacts.begin(), mContacts.end(), [slot](const SContact& c) { return c.slot == slot; })) {
            ++slot;
        }
        mContacts.push_back(SContact{name_I, mNextID++, slot, at_I});
    }
    void MoveContact(const std::string& name_I, const SPoint& to_I, bool relative_I)
    {
        SContact& contact = Find(name_I);
        contact.position = relative_I ? contact.position + to_I : to_I;
    }
    void SendFrame()
    {
        mDevice->next.clear();
        for (const SContact& contact : mContacts) {
            Finger finger;
            finger.SetID(contact.id);
            finger.SetFirmwareIndex(contact.slot);
            finger.SetState(contact.lifting ? eUp : (contact.landing ? eDown : eDown | eHover));
            finger.SetPosition(contact.position);
            finger.SetConfidence();
            mDevice->next.push_back(finger);
        }
        mDevice->ProcessData(std::vector<uint8_t>{1});
        std::erase_if(mContacts, [](const SContact& c) { return c.lifting; });
        for (SContact& contact : mContacts) {
            contact.landing = false;
        }
    }
    void Wait(double seconds_I)
    {
        // Steps of at most a millisecond, the loop turned after each.
        constexpr int64_t kStep = 1'000'000;
        int64_t left = static_cast<int64_t>(std::llround(seconds_I * 1e9));
        while (left > 0) {
            const int64_t step = std::min(left, kStep);
            mClock.Advance(step);
            left -= step;
            plat::RunLoop::Main().RunInMode(plat::kDefaultRunLoopMode, 0, false);
        }
    }

    tdtest::RigOSType mOS;
    plat::ScopedManualClock mClock;
    COrvContainer mRoot{nullptr, "Driver", EObjectIDDriver};
    COrvContainer* mManager = nullptr;
    COrvContainer* mList = nullptr;
    CScriptTD* mDevice = nullptr;
    CEventMark* mMark = nullptr;
    CTestPipeline* mPipeline = nullptr;
    CEventRecorder* mRecorder = nullptr;
    std::vector<SContact> mContacts;
    uint32_t mNextID = 1;
};

// The basic recognisers, in the order the pipelines run them, initialised.
template <class FallOff, class Tap, class Tap2, class Add, class Track>
void AddBasicRecognizers(CGestureRig& rig_I)
{
    rig_I.Add<FallOff>();
    rig_I.Add<Tap>(1u);
    rig_I.Add<Tap2>();
    rig_I.Add<Add>();
    rig_I.Add<Track>();
    rig_I.Init();
}

} // namespace gesturetest
