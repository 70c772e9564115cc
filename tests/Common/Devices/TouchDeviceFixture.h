#pragma once

// A test model and the part of the tree a touch device lives in: a driver
// root holding "TDManager", which holds its "TouchEnabled" switch, a few
// manager values and the device list "TDList".

#include "Common/Foundation/SensorTable.h"
#include "Common/Devices/TDManager.h"
#include "Common/Devices/TouchDevice.h"
#include "Common/Driver/SystemInfo.h"
#include "Common/Driver/SystemState.h"
#include "Common/Filters/DataFilter.h"
#include "Common/Foundation/OrvContainer.h"
#include "Common/Foundation/OrvVariant.h"
#include "tests/Common/Devices/SystemStandIn.h"
#include "tests/Common/Foundation/VariantValue.h"

#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tdtest {

using orveltest::Value;

inline constexpr SENSOR_ID_ Sid(uint16_t product)
{
    return SensorIDFromVendorProduct(ORVEL_VENDOR_ID, product);
}

inline CCommand MakeCommand(ECommandType type_I, const std::string& data_I = std::string())
{
    CCommand command;
    command.SetType(type_I);
    if (type_I == EKeystrokes) {
        command.SetKeystrokeString(data_I);
    }
    return command;
}

// What the next test model is built with.
struct SModelSpec {
    std::vector<CCommand> sidebuttons;
    // A publisher stage with its gesture-overlay switch.
    bool publisher = false;
    uint32_t fingers = 2;
};

// What a stand-in interface was asked; it outlives the interface, which the
// device deletes.
struct SStandInCalls {
    std::vector<std::vector<uint8_t>> features;
    std::vector<bool> touchEnables;
    std::vector<bool> hidEnables;
    std::vector<std::string> opens;
    int closes = 0;
    int asyncReads = 0;
    CDeviceParent* parent = nullptr;
    bool deleted = false;
};

// A device interface (of the kind `Base`) whose sensor the test describes
// and which records what the device asks of it.
template <class Base>
class CStandInInterfaceOn : public Base {
public:
    using SCalls = SStandInCalls;

    explicit CStandInInterfaceOn(std::shared_ptr<SCalls> calls_I) : mCalls(std::move(calls_I)) {}
    ~CStandInInterfaceOn() override { mCalls->deleted = true; }

    uint16_t product = 0xD0;
    uint16_t version = 0x123;
    std::string path = "USB_2d1f_00d0_14100000";
    SPoint logical{4096, 3072};
    SPoint physical{20000, 15000};
    SPoint pitch{500, 500};
    bool opened = true;
    bool featureAccepted = true;

    void Init() override {}
    uint16_t GetProductID() override { return product; }
    uint16_t GetVendorID() override { return ORVEL_VENDOR_ID; }
    uint16_t GetVersion() override { return version; }
    std::string GetDevicePath() override { return path; }
    void SetParent(CDeviceParent* parent_I) override { mCalls->parent = parent_I; }
    bool SharesLocationWithDevicePath(const std::string& path_I) override { return path_I == path; }
    bool OpenDevice(const std::string& path_I) override
    {
        mCalls->opens.push_back(path_I);
        opened = true;
        return true;
    }
    void SetOverrideName(const std::string&, const std::string&) override {}
    void CloseDevice() override
    {
        ++mCalls->closes;
        opened = false;
    }
    void StartAsyncRead() override { ++mCalls->asyncReads; }
    void CompleteAsyncRead() override {}
    void Write(const std::vector<uint8_t>&) override {}
    SPoint GetLogicalXY() override { return logical; }
    SPoint GetPhysicalXY() override { return physical; }
    SPoint GetPitchXY() override { return pitch; }
    uint32_t GetZMax() override { return 0; }
    bool Opened() override { return opened; }
    void SyncRead() override {}
    void SetTimeout(double) override {}
    bool SetFeature(const std::vector<uint8_t>& buffer_I) override
    {
        mCalls->features.push_back(buffer_I);
        return featureAccepted;
    }
    bool Test(std::string) override { return true; }
    void SetTouchEnableDisable(bool enable_I) override { mCalls->touchEnables.push_back(enable_I); }
    void SetHidEnableDisable(bool enable_I) override { mCalls->hidEnables.push_back(enable_I); }

private:
    std::shared_ptr<SCalls> mCalls;
};
using CStandInInterface = CStandInInterfaceOn<CDeviceInterface>;

// A stage that keeps a copy of every frame it sees; it can be told to throw
// or to stop the chain.
class CRecordingStage : public CDataFilter {
public:
    explicit CRecordingStage(COrvObservable* parent_I, EEventIdentifier id_I = EFilterIDJitter)
        : CDataFilter(parent_I, "RecordingStage" + std::to_string(static_cast<int>(id_I)), id_I)
    {
    }

    bool ProcessData(TouchData& frame_IO) override
    {
        frames.push_back(frame_IO);
        if (onFrame) {
            onFrame(frame_IO);
        }
        if (throwNext) {
            throwNext = false;
            throw std::runtime_error("stage failed");
        }
        return passOn;
    }

    std::vector<TouchData> frames;
    std::function<void(TouchData&)> onFrame;
    bool throwNext = false;
    bool passOn = true;
};

// A recording stage appended to the device's chain.
inline CRecordingStage* AppendRecordingStage(CTouchDevice& device_I, EEventIdentifier id_I = EFilterIDJitter)
{
    return static_cast<CRecordingStage*>(
        device_I.AppendFilter(std::make_unique<CRecordingStage>(device_I.GetFilterList(), id_I)));
}

// A test model's report: every finger in the state, one finger per (x, y).
inline std::vector<uint8_t> TestReport(uint32_t state_I, std::initializer_list<uint8_t> xy_I)
{
    std::vector<uint8_t> report{static_cast<uint8_t>(state_I)};
    report.insert(report.end(), xy_I);
    return report;
}

// Reports: empty = no frame; first byte 0xEE = the decoder throws; otherwise
// the first byte is the state of every finger and one finger follows per
// byte pair (x, y).
class CTestTD : public CTouchDevice {
public:
    static SModelSpec sSpec;

    CTestTD(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I)
        : CTouchDevice(parent_I, std::move(name_I), id_I), mSpec(sSpec)
    {
        if (mSpec.publisher) {
            auto publisher = std::make_unique<CDataFilter>(GetFilterList(), Stages::kPublisher);
            auto hud = std::make_unique<Value<bool>>(true, publisher.get(), "EnableTouchGestureHUD",
                                                     kEnableTouchGestureHUDID);
            publisher->AddChild(hud.release());
            AppendFilter(std::move(publisher));
        }
    }

    void Start() override
    {
        ++starts;
        CTouchDevice::Start();
    }
    bool ConvertToTouchData(const std::vector<uint8_t>& report_I, TouchData& frame_O) override
    {
        if (report_I.empty()) {
            return false;
        }
        if (report_I[0] == 0xEE) {
            throw std::runtime_error("bad report");
        }
        if (onDecode) {
            onDecode(frame_O);
        }
        for (size_t i = 1; i + 1 < report_I.size(); i += 2) {
            Finger finger;
            finger.SetID(static_cast<uint32_t>(i / 2));
            finger.SetFirmwareIndex(static_cast<uint32_t>(i / 2));
            finger.SetState(report_I[0]);
            finger.SetPosition(report_I[i], report_I[i + 1]);
            frame_O.addFinger(finger);
        }
        frame_O.setTimestamp(nextTimestamp);
        return true;
    }
    double GetDurationForCurrentPacket() override { return 0.01; }
    CCommand GetDefaultCommandForSidebutton(uint32_t index_I) override
    {
        return index_I < mSpec.sidebuttons.size() ? mSpec.sidebuttons[index_I] : CCommand();
    }
    uint32_t GetMaxNumOfFingers() override { return mSpec.fingers; }

    void MarkDeletedByControlPanel() { mNotCPLDeleted = false; }
    using CTouchDevice::FramePath;
    // The state the frame path and the handlers keep.
    bool HadFingers() const { return FramePath().HadFingers(); }
    bool Paused() const { return Connection().Paused(); }
    bool RejectionFromDown() const { return Connection().RejectionFromDown(); }
    void AllowRejectionFromDown(bool allowed_I) { Connection().AllowRejectionFromDown(allowed_I); }
    void SetSensorSizes(SPoint logical_I, SPoint physical_I, SPoint pitch_I)
    {
        mSensorLogicalSize = logical_I;
        mSensorPhysicalSize = physical_I;
        mSensorPitch = pitch_I;
    }
    size_t QueuedTimerEvents() const { return FramePath().QueuedTimerEvents(); }
    CTimer* TimerOf(const TouchEvents::TimerData& key_I) const { return FindTDTimer(key_I); }

    int starts = 0;
    // Sees the frame the decoder is given, before it decodes.
    std::function<void(TouchData&)> onDecode;
    // A time stamp the decoder sets itself (0: the device's).
    double nextTimestamp = 0.0;
    bool RejectionFromDownAllowed() const { return Connection().RejectionFromDownAllowed(); }
    SPoint SensorLogicalSize() const { return mSensorLogicalSize; }
    SPoint SensorPhysicalSize() const { return mSensorPhysicalSize; }
    SPoint SensorPitch() const { return mSensorPitch; }

    template <class T>
    T Get(const std::string& name_I) const { return Node<T>(name_I)->GetVal(); }
    template <class T>
    T Default(const std::string& name_I) const { return Node<T>(name_I)->GetDefault(); }
    template <class T>
    void Set(const std::string& name_I, T value_I) { Node<T>(name_I)->SetVal(value_I); }

private:
    template <class T>
    Value<T>* Node(const std::string& name_I) const
    {
        auto* node = dynamic_cast<Value<T>*>(FindChildX(name_I));
        if (node == nullptr) {
            throw std::logic_error("no value " + name_I);
        }
        return node;
    }

    SModelSpec mSpec;
};

inline SModelSpec CTestTD::sSpec;

// The test model as the class factory makes models (CClassFactory::InstallModel).
inline std::unique_ptr<CTouchDevice> MakeTestTD(COrvObservable* parent_I, SENSOR_ID_ sid_I, std::string name_I,
                                               EEventIdentifier id_I)
{
    CTestTD::sSpec = SModelSpec();
    return CTouchDevice::Create<CTestTD>(parent_I, sid_I, std::move(name_I), id_I);
}

// A frame holding one contact.
inline TouchData OneContact(SPoint position_I, uint32_t state_I = eDown)
{
    TouchData frame;
    Finger finger;
    finger.SetState(state_I);
    finger.SetPosition(position_I);
    frame.addFinger(finger);
    return frame;
}

// Driver/{SystemInfo, TDManager/{TouchEnabled, DoubleTapTime, the values the
// models' stages follow, TDList}}; the system information holds one primary
// 1920 x 1080 display "1", and the OS type is the rigs' unless the test chose
// one. The devices go first when the tree goes, as the manager orders it.
class CTreeStandIn {
public:
    CTreeStandIn()
    {
        mSystemInfo = AddSystemInfo(mRoot);
        auto manager = std::make_unique<COrvContainer>(&mRoot, "TDManager", EObjectIDTDMgr);
        mManager = manager.get();
        mRoot.AddChild(manager.release());
        mTouchEnabled = AddManagerValue<bool>("TouchEnabled", EParameterIDTouchEnabled, true);
        mDoubleTapTime = AddManagerValue<double>("DoubleTapTime", EParameterIDMaxTapLength, 0.5);
        // The manager's values the models' stages follow, at the driver's
        // defaults.
        AddManagerValue<uint16_t>("PHRCLevel", EParameterIDPHRCLevel, 1);
        AddManagerValue<bool>("PHRCEnabled", EParameterIDPHRCEnabled, true);
        AddManagerValue<bool>("GesturesEnabled", EParameterIDGesturesEnabled, true);
        AddManagerValue<bool>("AdvancedGesturesEnabled", CTDManager::kAdvancedGesturesEnabledID, true);
        AddManagerValue<bool>("PenInCalibration", CTDManager::kPenInCalibrationID, false);
        auto list = std::make_unique<COrvContainer>(mManager, "TDList", EObjectIDTDList);
        mList = list.get();
        mManager->AddChild(list.release());
    }
    // The devices go first, as the manager lets them go before its values:
    // they leave the values they follow, whichever were added after the list.
    ~CTreeStandIn() { DeleteDevices(); }
    CTreeStandIn(const CTreeStandIn&) = delete;
    CTreeStandIn& operator=(const CTreeStandIn&) = delete;

    // A manager value the stand-in already has takes the test's value.
    template <class T>
    Value<T>* AddManagerValue(const char* name_I, EEventIdentifier id_I, T initial_I)
    {
        if (auto* held = dynamic_cast<Value<T>*>(mManager->FindChildX(name_I))) {
            held->SetVal(initial_I);
            return held;
        }
        auto node = std::make_unique<Value<T>>(initial_I, mManager, name_I, id_I);
        Value<T>* raw = node.get();
        mManager->AddChild(node.release());
        return raw;
    }

    // The manager's values a pad's recognisers and behaviour machine follow,
    // at the driver's defaults.
    void AddGestureValues()
    {
        for (auto [name, value] : {std::pair{"MaxGestureTime", 0.3}, std::pair{"MaxAngleChange", 15.0},
                                   std::pair{"ParallelMovementTolerance", 30.0}, std::pair{"SameSpeedTolerance", 1.5},
                                   std::pair{"ThrowStepInterval", 0.01}, std::pair{"ContinuousAppSwitchGranularity", 5.0},
                                   std::pair{"MaxTapLength", 0.15}, std::pair{"MinTapLength", 0.0},
                                   std::pair{"MaxTapDistance", 5.0}, std::pair{"TapClickDelayWithDrag", 0.19},
                                   std::pair{"DeadManTimeout", 10.0}, std::pair{"StickyDragReleaseTime", 0.25}}) {
            AddManagerValue<double>(name, EParameterIDNothing, value);
        }
    }

    // Created (with the spec) and adopted by the list, not yet initialised.
    CTestTD* Create(SENSOR_ID_ sid_I, const SModelSpec& spec_I = SModelSpec())
    {
        CTestTD::sSpec = spec_I;
        auto device = CTouchDevice::Create<CTestTD>(mList, sid_I, "TD_" + std::to_string(mList->GetChildCount()),
                                                    EObjectIDTD);
        CTestTD* raw = device.get();
        mList->AddChild(device.release());
        return raw;
    }

    CTestTD* CreateAndInit(SENSOR_ID_ sid_I, const SModelSpec& spec_I = SModelSpec())
    {
        CTestTD* device = Create(sid_I, spec_I);
        device->Init();
        return device;
    }

    void DeleteDevices()
    {
        while (mList->FindChildX(EObjectIDTD) != nullptr) {
            mList->DeleteChild(EObjectIDTD);
        }
    }

    COrvContainer& Root() { return mRoot; }
    CStandInSystemInfo* SystemInfo() const { return mSystemInfo; }
    COrvContainer* Manager() const { return mManager; }
    COrvContainer* List() const { return mList; }
    Value<bool>* TouchEnabled() const { return mTouchEnabled; }
    Value<double>* DoubleTapTime() const { return mDoubleTapTime; }

private:
    RigOSType mOS;
    COrvContainer mRoot{nullptr, "Driver", EObjectIDDriver};
    CStandInSystemInfo* mSystemInfo = nullptr;
    COrvContainer* mManager = nullptr;
    COrvContainer* mList = nullptr;
    Value<bool>* mTouchEnabled = nullptr;
    Value<double>* mDoubleTapTime = nullptr;
};

} // namespace tdtest
