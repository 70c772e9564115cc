#pragma once

// A test model and the part of the tree a touch device lives in: a driver
// root holding "TDManager", which holds its "TouchEnabled" switch, a few
// manager values and the device list "TDList".

#include "Common/Devices/SensorTable.h"
#include "Common/Devices/TouchDevice.h"
#include "Common/Driver/SystemState.h"
#include "Common/Filters/DataFilter.h"
#include "Common/Foundation/OrvContainer.h"
#include "Common/Foundation/OrvVariant.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tdtest {

template <class T>
using Value = COrvVariant<T, ThreadPolicyUnsafeAccess>;

inline constexpr SENSOR_ID_ Sid(uint16_t product)
{
    return SensorIDFromVendorProduct(ORVEL_VENDOR_ID, product);
}

// Sets the OS type the defaults are chosen for; puts the earlier one back.
class ScopedOSType : private CSystemState {
public:
    explicit ScopedOSType(EOSType type_I) : mPrevious(mOS) { mOS = type_I; }
    ~ScopedOSType() { mOS = mPrevious; }
    static void Set(EOSType type_I) { mOS = type_I; }

private:
    EOSType mPrevious;
};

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

// Reports: empty = no frame; first byte 0xEE = the decoder throws; otherwise
// one finger per following byte pair (x, y).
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

    void Start() override {}
    std::pair<bool, TouchData> ConvertToTouchData(const std::vector<uint8_t>& report_I) override
    {
        if (report_I.empty()) {
            return {false, TouchData()};
        }
        if (report_I[0] == 0xEE) {
            throw std::runtime_error("bad report");
        }
        TouchData frame;
        for (size_t i = 1; i + 1 < report_I.size(); i += 2) {
            Finger finger;
            finger.SetID(static_cast<uint32_t>(i / 2));
            finger.SetPosition(report_I[i], report_I[i + 1]);
            frame.addFinger(finger);
        }
        return {true, frame};
    }
    double GetDurationForCurrentPacket() override { return 0.01; }
    CCommand GetDefaultCommandForSidebutton(uint32_t index_I) override
    {
        return index_I < mSpec.sidebuttons.size() ? mSpec.sidebuttons[index_I] : CCommand();
    }
    uint32_t GetMaxNumOfFingers() override { return mSpec.fingers; }

    void MarkDeletedByControlPanel() { mNotCPLDeleted = false; }
    bool RejectionFromDownAllowed() const { return mRejectionFromDownAllowed; }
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

// Driver/TDManager/{TouchEnabled, DoubleTapTime, JitterFilterDepth, TDList}.
// The list comes last, so it (and every device) goes first when the root
// goes, as the manager orders it.
class CTreeStandIn {
public:
    CTreeStandIn()
    {
        auto manager = std::make_unique<COrvContainer>(&mRoot, "TDManager", EObjectIDTDMgr);
        mManager = manager.get();
        mRoot.AddChild(manager.release());
        mTouchEnabled = AddManagerValue<bool>("TouchEnabled", EParameterIDTouchEnabled, true);
        mDoubleTapTime = AddManagerValue<double>("DoubleTapTime", EParameterIDMaxTapLength, 0.5);
        auto list = std::make_unique<COrvContainer>(mManager, "TDList", EObjectIDTDList);
        mList = list.get();
        mManager->AddChild(list.release());
    }

    template <class T>
    Value<T>* AddManagerValue(const char* name_I, EEventIdentifier id_I, T initial_I)
    {
        auto node = std::make_unique<Value<T>>(initial_I, mManager, name_I, id_I);
        Value<T>* raw = node.get();
        mManager->AddChild(node.release());
        return raw;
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

    void DeleteDevices() { mList->DeleteChild(EObjectIDTD); }

    COrvContainer& Root() { return mRoot; }
    COrvContainer* Manager() const { return mManager; }
    COrvContainer* List() const { return mList; }
    Value<bool>* TouchEnabled() const { return mTouchEnabled; }
    Value<double>* DoubleTapTime() const { return mDoubleTapTime; }

private:
    COrvContainer mRoot{nullptr, "Driver", EObjectIDDriver};
    COrvContainer* mManager = nullptr;
    COrvContainer* mList = nullptr;
    Value<bool>* mTouchEnabled = nullptr;
    Value<double>* mDoubleTapTime = nullptr;
};

} // namespace tdtest
