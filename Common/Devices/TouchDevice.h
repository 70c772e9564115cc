#pragma once

#include "Common/Commands/Command.h"
#include "Common/Devices/SettingValue.h"
#include "Common/Devices/TouchDeviceConnection.h"
#include "Common/Devices/TouchDeviceSettings.h"
#include "Common/Devices/TouchFramePath.h"
#include "Common/Foundation/SensorTable.h"
#include "Common/Driver/DeviceInterface.h"
#include "Common/Driver/SystemInfo.h"
#include "Common/Filters/DataFilter.h"
#include "Common/Filters/PathSubscriptions.h"
#include "Common/Foundation/Geometry.h"
#include "Common/Foundation/OrvContainer.h"
#include "Common/Foundation/OrvSemaphore.h"
#include "Common/Commands/OrvVariantCommandTypes.h"
#include "Common/Foundation/OrvVariantRecordTypes.h"
#include "Common/Foundation/Timer.h"
#include "Common/Foundation/TouchData.h"
#include "Common/Foundation/TouchEvents.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

class CSettingsMap;

// One touch sensor the driver knows, connected or not: a node of the object
// tree whose children are its settings and state as value nodes, its side
// buttons, its feature switches and "FilterList", the chain of stages every
// frame runs through. A model class derives from it and brings the report
// decoder and the sensor's own defaults.
//
// Built in this order, which models and the manager rely on: Create (the
// model's constructor, "SensorID", PostConstructPreInit), Init,
// DefaultFromSettings with the OEM defaults, SetCustomSidebuttonDefaults,
// DefaultFromSettings with the user defaults, FromSettings with the saved
// preferences.
class CTouchDevice : public COrvContainer, public CDeviceParent {
public:
    // Identifiers the identifier table leaves unnamed.
    static constexpr EEventIdentifier kSensorIDID = static_cast<EEventIdentifier>(124);
    static constexpr EEventIdentifier kForegroundIsConsumerID = static_cast<EEventIdentifier>(557);
    static constexpr EEventIdentifier kHidEnabledID = static_cast<EEventIdentifier>(555);
    static constexpr EEventIdentifier kGesture3FDragEnabledID = static_cast<EEventIdentifier>(554);
    static constexpr EEventIdentifier kGesture3FSwipeEnabledID = static_cast<EEventIdentifier>(478);
    static constexpr EEventIdentifier kGesture4FSwipeLeftRightEnabledID = static_cast<EEventIdentifier>(479);
    static constexpr EEventIdentifier kGesture4FSwipeUpEnabledID = static_cast<EEventIdentifier>(480);
    static constexpr EEventIdentifier kGesture4FSwipeDownEnabledID = static_cast<EEventIdentifier>(481);
    // The publisher stage's switch for the gesture overlay.
    static constexpr EEventIdentifier kEnableTouchGestureHUDID = static_cast<EEventIdentifier>(558);

    static constexpr uint32_t MAX_NUM_OEM_SIDE_BUTTONS = 4;

    // The value nodes' classes.
    template <class T>
    using CValue = COrvVariant<T, ThreadPolicyUnsafeAccess>;
    template <class T>
    using CLockedValue = COrvVariant<T, ThreadPolicySemaphore>;
    using CFrameNode = CTouchFramePath::CFrameNode;
    using CCommandNode = CLockedValue<CCommand>;

    // Makes the value nodes; the model's constructor then builds its chain.
    CTouchDevice(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I);
    // Leaves the bus and the manager first, disconnects, stops its timers,
    // then deletes its chain before its own value nodes.
    ~CTouchDevice() override;

    // A new model device for the sensor, not yet adopted by its parent (the
    // caller adds it to the device list, or drops it).
    template <class Model>
    static std::unique_ptr<Model> Create(COrvObservable* parent_I, SENSOR_ID_ sid_I, std::string name_I,
                                         EEventIdentifier id_I)
    {
        static_assert(std::is_base_of_v<CTouchDevice, Model>);
        auto device = std::make_unique<Model>(parent_I, std::move(name_I), id_I);
        device->mSensorID->SetVal(sid_I);
        device->PostConstructPreInit(sid_I);
        return device;
    }

    // Every device's settings (CTouchDeviceSettings::Table), and the model's
    // own: together the one list of what a device saves, reads back, serves
    // in its gesture data map and lets a peer set.
    static std::span<const SSetting> Settings() { return CTouchDeviceSettings::Table(); }
    // A model class names its own as OwnSettings, which the class factory
    // learns with its maker; a device answers them as ModelSettings.
    static std::span<const SSetting> OwnSettings() { return {}; }
    virtual std::span<const SSetting> ModelSettings() const { return OwnSettings(); }
    // The maps below the device's own where a model's stages keep their
    // saved settings, which the class factory learns with its maker; none
    // for a model this platform never makes.
    static std::span<const SettingTable::SPlace> OwnPlaces() { return {}; }

    // ---- Tree --------------------------------------------------------------
    // "Version" (162) and "Connected" (183) are answered by the device itself.
    CEventPacketRouter* GetChild(const OBJECT_KEY& key_I) override;
    void PerformEventCommand(CEventPacket& event_IO) override;
    // Children, the bus, "DisplayID", the manager's "TouchEnabled", then the
    // initial display.
    void Init() override;
    // {"TD_n": {...}}; empty for a device the control panel deleted.
    std::shared_ptr<CSettingsMap> ToSettings(bool verbose_I) const override { return mSettings.ToSettings(verbose_I); }
    // Applies the entry under the device's name; "SensorID" is never read
    // back (it comes from the creator and the interface).
    void FromSettings(std::shared_ptr<CSettingsMap> map_I) override { mSettings.FromSettings(map_I); }
    // The container's defaults, then "TabletOrientationLeftHanded" for the
    // sensors that take it.
    void DefaultFromSettings(std::shared_ptr<CSettingsMap> map_I) override { mSettings.DefaultFromSettings(map_I); }

    // ---- Reports -----------------------------------------------------------
    // The report goes through the frame path (CTouchFramePath::CarryReport)
    // unless the device is paused. Never throws: a report that fails
    // anywhere is dropped.
    void ProcessData(std::span<const uint8_t> report_I) override;
    // The same for bytes in a vector (or written out in braces).
    void ProcessData(const std::vector<uint8_t>& report_I) { ProcessData(std::span<const uint8_t>(report_I)); }
    // Runs one frame through "FilterList" under the data lock, with
    // "UnfilteredData" set before and "Rate" and "FilteredData" after. Never
    // throws: a step that throws drops the frame, says so once for each step
    // and kind of exception, and the call returns false.
    bool SendTouchDataToFilters(TouchData& frame_IO) { return mFramePath.Run(frame_IO); }

    // ---- Device timers and arbitration ----------------------------------------
    // A fired timer's key comes back as a timer event: on the next sensor
    // frame while fingers are down, else at once in a frame of its own.
    // (Re)starts the key's one-shot timer.
    void SetTDTimer(double seconds_I, const TouchEvents::TimerData& key_I);
    // Stops the key's timer; a key already fired stays queued.
    void CancelTDTimer(const TouchEvents::TimerData& key_I);
    void TimerCallBack(void* timer_I);
    // True from the start of the destructor: stages going with the device
    // leave its timers to it.
    bool IsGoingAway() const { return mGoingAway; }
    // Pen proximity started an arbitration: an arbitrationStarted event,
    // delivered like a timer event.
    void SignalArbitration() { mFramePath.DeliverArbitration(); }

    // ---- Simulated fingers -------------------------------------------------------
    // Run, each in a pass of its own, after the sensor's next frame.
    void InsertSimulatedFinger(const Finger& finger_I) { mFramePath.SimulatedFingers().InsertFinger(finger_I); }
    bool IsSimulatedFingerID(uint32_t id_I) const { return mFramePath.SimulatedFingers().Contains(id_I); }
    void RemoveSimulatedFingerID(uint32_t id_I) { mFramePath.SimulatedFingers().Remove(id_I); }

    // ---- What a model says about itself ------------------------------------
    virtual bool IsMTCapable() { return false; }
    virtual bool IsPenCapable() { return false; }
    virtual bool IsComposite() { return false; }
    virtual uint32_t GetMaxNumOfFingers() { return 1; }
    // Every model starts the sensor its own way; CTouchDevice::Start is the
    // common part (reading, HID output) that each one calls. A sensor opened
    // again is read afresh (ForgetContacts), and a touch still on it from
    // before it was let go reaches no stage (see TouchFramePath.h).
    virtual void Start() = 0;
    // The decoder forgets the contacts it tracks from report to report: what
    // the sensor reported while closed was never read, so a lift may be
    // among it. Side buttons are kept.
    virtual void ForgetContacts() {}
    // The report decoder: true when the report produced a frame, decoded
    // into frame_O. The device reuses frame_O report after report; it comes
    // in as a newly made frame would (TouchData::reset), its storage kept.
    virtual bool ConvertToTouchData(const std::vector<uint8_t>& report_I, TouchData& frame_O) = 0;
    // True for a decoder that either assigns a whole frame to frame_O or
    // leaves it alone: the device then hands it the reused frame as the last
    // report left it, without resetting it first.
    virtual bool DecodesWholeFrames() const { return false; }
    // The side buttons (bit by number) the last report said are down,
    // whether or not it made a frame: a report that only repeats a held
    // button makes none, yet shows that the sensor still holds it.
    virtual uint64_t SidebuttonsDownInLastReport() const { return 0; }
    // The base has no buttons: its command is not valid.
    virtual CCommand GetDefaultCommandForSidebutton(uint32_t) { return CCommand(); }
    // Side buttons and feature switches; models call the base first.
    virtual void PostConstructPreInit(SENSOR_ID_ sid_I) { mSettings.AddSidebuttonsAndSwitches(sid_I); }
    // Nominal interval of the current packet, in seconds.
    virtual double GetDurationForCurrentPacket() = 0;
    // The gesture parameters (the rows of both tables in the gesture data
    // map) as one verbose map, and back: a set takes the entries present,
    // all of them or, with 0x0900, none.
    std::shared_ptr<CSettingsMap> GetGestureDataParams() const { return mSettings.GetGestureDataParams(); }
    uint16_t SetGestureDataParams(const std::shared_ptr<CSettingsMap>& map_I)
    {
        return mSettings.SetGestureDataParams(map_I);
    }
    virtual void PerformTouchInfoEventCommand(CEventPacket& event_IO);

    // ---- Identity ----------------------------------------------------------
    SENSOR_ID_ GetSensorID() const;
    // "TabletSystemID" as 16 bits; 0xFFFF = none.
    uint16_t GetDeviceId() const;
    std::string GetWLModuleID() const;
    bool IsNotCPLDeleted() const { return mNotCPLDeleted; }
    uint32_t GetNextFingerID() { return mNextFingerID++; }

    // ---- Sensor attributes and side buttons ---------------------------------
    // Sizes and pitch from the sensor table's row.
    void SetTabletAttributesBasedOnSID(SENSOR_ID_ sid_I) { mSettings.SetTabletAttributesBasedOnSID(sid_I); }
    // Turns the OEM defaults' "LeftTabletButton1".."4" entries into the side
    // buttons' values and defaults (touch pads only).
    void SetCustomSidebuttonDefaults() { mSettings.SetCustomSidebuttonDefaults(); }
    static std::string GetCustomSidebuttonName(uint32_t index_I)
    {
        return CTouchDeviceSettings::GetCustomSidebuttonName(index_I);
    }
    // The jitter stage's depth: the manager's "JitterFilterDepth" when it has
    // one, else the model's; nothing without a jitter stage.
    void SetJitterFilterDepth(uint16_t depth_I) { mSettings.SetJitterFilterDepth(depth_I); }

    // ---- Chain ---------------------------------------------------------------
    COrvContainer* GetFilterList() const { return mFilterList; }
    // The list takes the stage over; null (and the stage deleted) when it
    // refuses it. Stages are made with GetFilterList() as their parent.
    CDataFilter* AppendFilter(std::unique_ptr<CDataFilter> stage_I);
    CDataFilter* InsertFilterAfter(std::unique_ptr<CDataFilter> stage_I, EEventIdentifier anchor_I);
    CDataFilter* InsertFilterBefore(std::unique_ptr<CDataFilter> stage_I, EEventIdentifier anchor_I);
    // The first stage with the identifier, as T; null when there is none.
    template <class T = CDataFilter>
    T* FindFilter(EEventIdentifier id_I) const
    {
        return mFilterList != nullptr ? mFilterList->FindChildT<T>(id_I) : nullptr;
    }

    // ---- Connection ------------------------------------------------------------
    // Binds the interface (the device owns it from now on), takes extents,
    // pitch and identity from it, subscribes to the pen and enable values and
    // sets "Connected".
    void Connect(std::unique_ptr<CDeviceInterface> devIf_I) { mConnection.Connect(std::move(devIf_I)); }
    // Lets go (below), then releases and deletes the interface.
    void Disconnect() { mConnection.Disconnect(); }
    // Ends everything the chain holds for this device, at once rather than
    // on a timer that may never fire: any finger still down lifts, the
    // chain's timers stop, and one frame that lets go reaches every stage
    // (buttons up, drags, gestures and throws ended). Unplug, pause, disable
    // and a stream gone quiet with fingers down all come here.
    void LetGo();
    // Feature report 3, mode, 0, 0: the custom touch mode (4) or HID (2).
    void SwitchToCustomMode() { mConnection.SwitchToCustomMode(); }
    void SwitchToHIDMode() { mConnection.SwitchToHIDMode(); }
    // False when there is no interface or it did not send.
    bool SendSetFeature(const std::vector<uint8_t>& bytes_I) { return mConnection.SendSetFeature(bytes_I); }
    // An interface is bound and open.
    bool IsConnected() const { return mConnection.IsConnected(); }
    // The interface's path while connected, else "HIDInstanceID".
    std::string GetDevicePath() const { return mConnection.GetDevicePath(); }
    bool TDSharesLocationWithDevicePath(const std::string& path_I) const
    {
        return mConnection.TDSharesLocationWithDevicePath(path_I);
    }
    CDeviceInterface* GetDevIf() const { return mConnection.GetDevIf(); }
    // The interface, null when none is bound.
    CDeviceInterface* DevIf() const { return mConnection.Interface(); }

    // Work that disconnects, replaces or deletes the interface, or changes
    // the chain: runs now, or, while a reply wait is open (a frame of this
    // device may be on the stack), once that wait and its frame are over.
    // Dropped if the device is gone by then.
    void WhenNotWaiting(std::function<void(CTouchDevice&)> work_I);

    // ---- Bus and value handlers (status 0) ----------------------------------
    uint16_t HandleTDUnplugged(COrvGeneric* payload_I);
    // Pausing closes the interface and drops reports until the resume.
    uint16_t PauseDevice(COrvGeneric* payload_I);
    uint16_t ResumeDevice(COrvGeneric* payload_I);
    void Pause() { mConnection.Pause(); }
    void Resume() { mConnection.Resume(); }
    bool IsPaused() const { return mConnection.Paused(); }
    uint16_t ToggleDebugDraw(COrvGeneric* payload_I);
    // Follows the manager's global switch into "Enabled".
    uint16_t HandleTouchEnabled(COrvGeneric* payload_I) { return mConnection.HandleTouchEnabled(payload_I); }
    uint16_t HandlePenEnabled(COrvGeneric* payload_I) { return mConnection.HandlePenEnabled(payload_I); }
    uint16_t HandleEnabled(COrvGeneric* payload_I) { return mConnection.HandleEnabled(payload_I); }
    uint16_t HandleHidEnabled(COrvGeneric* payload_I) { return mConnection.HandleHidEnabled(payload_I); }
    uint16_t HandleSystemProximity(COrvGeneric* payload_I) { return mConnection.HandleSystemProximity(payload_I); }
    uint16_t HandlePenInRange(COrvGeneric* payload_I) { return mConnection.HandlePenInRange(payload_I); }
    uint16_t HandlePenDown(COrvGeneric* payload_I) { return mConnection.HandlePenDown(payload_I); }
    uint16_t HandleSetRejectionStateFromDown(COrvGeneric* payload_I)
    {
        return mConnection.HandleSetRejectionStateFromDown(payload_I);
    }
    // For models whose reports carry the pen's state themselves.
    void HandleCannedTabletTiltData(const SDeviceOrientation& tilt_I);
    void HandleCannedPenData(const SPoint& position_I);
    void HandleCannedPenInRange(bool inRange_I);

    // ---- Display ---------------------------------------------------------------
    // Name of the display node to follow; "" when there is no display list.
    std::string MapToVeltra();
    std::string MapToPrimaryDisplay();
    // Moves the display subscription, the orientation and, for integrated
    // sensors, the output rectangle to the display "DisplayID" names.
    uint16_t HandleDisplayID(COrvGeneric* displayId_I);
    uint16_t HandleDisplayChange(COrvGeneric* display_I);
    bool IsPrimary();
    SDoubleRect GetOutputRect() const { return mOutputRect; }

    // Paths from the device to the manager's values.
    static std::string ManagerPath(const std::string& valueName_I);

protected:
    SENSOR_ID_ SensorIDValue() const { return mSensorID->GetVal(); }
    // Deletes "FilterList" with every stage in it; a model whose stages must
    // go before the rest of the device calls it from its destructor.
    void DeleteFilterList();
    // The frame path, for what looks into it (tests).
    CTouchFramePath& FramePath() { return mFramePath; }
    const CTouchFramePath& FramePath() const { return mFramePath; }
    // The interface and the state of the link to the sensor.
    CTouchDeviceConnection& Connection() { return mConnection; }
    const CTouchDeviceConnection& Connection() const { return mConnection; }

    // The frame a model assembles across several reports.
    TouchData mTouchData;
    // The device timers by key, in a short list: a device has a handful, and
    // they are started and cancelled on the frame path, where a look along
    // the list costs less than one in a map.
    struct STDTimer {
        TouchEvents::TimerData key;
        std::unique_ptr<CTimer> timer;
    };
    std::vector<STDTimer> mTimers;
    // The timer started under a key, or null.
    CTimer* FindTDTimer(const TouchEvents::TimerData& key_I) const;
    // From the sensor row; a component of 0 or less means "ask the interface".
    SPoint mSensorLogicalSize;
    SPoint mSensorPhysicalSize; // 1/100 mm
    SPoint mSensorPitch;
    bool mGoingAway = false;
    // False, then freed, when the device goes: work deferred past a reply
    // wait checks it.
    std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);
    std::string mDisplayPath;
    uint32_t mNextFingerID = 0;
    SDoubleRect mOutputRect{SDoublePoint(0.0, 0.0), 1.0, 1.0, 0.0};
    bool mNotCPLDeleted = true;

private:
    // The connection and the settings read and set the values the device
    // makes.
    friend class CTouchDeviceConnection;
    friend class CTouchDeviceSettings;

    // Defined here: the constructor and the defaults make values in
    // different files.
    template <class Node>
    Node* Adopt(std::unique_ptr<Node> node_I)
    {
        Node* node = node_I.get();
        if (!AddChild(node)) {
            return nullptr;
        }
        node_I.release();
        return node;
    }
    template <class T>
    CValue<T>* AddValue(const char* name_I, EEventIdentifier id_I, T initial_I)
    {
        return Adopt(std::make_unique<CValue<T>>(std::move(initial_I), this, name_I, id_I));
    }
    // The node of the device table's row, with the row's start value.
    template <class T, class Policy = ThreadPolicyUnsafeAccess>
    CSettingValue<T, Policy>* AddSetting(const char* name_I)
    {
        return ::AddSetting<T, Policy>(*this, CTouchDeviceSettings::Table(), name_I);
    }
    // The same with the start value the device chose for a row it chooses.
    template <class T, class Policy = ThreadPolicyUnsafeAccess>
    CSettingValue<T, Policy>* AddSetting(const char* name_I, T chosen_I)
    {
        return ::AddSetting<T, Policy>(*this, CTouchDeviceSettings::Table(), name_I, std::move(chosen_I));
    }
    template <class T>
    CLockedValue<T>* AddLockedValue(const char* name_I, EEventIdentifier id_I, T initial_I)
    {
        return Adopt(std::make_unique<CLockedValue<T>>(std::move(initial_I), this, name_I, id_I));
    }
    void LeaveBusAndManager();
    // The list adopts the stage through place_I, or the stage is deleted.
    CDataFilter* PlaceFilter(std::unique_ptr<CDataFilter> stage_I, const std::function<bool(CDataFilter*)>& place_I);

    // this/../../../SystemInfo/DisplayList, with the assertion for a list
    // that is missing; null then, or when it lists no display.
    COrvContainer* DisplayList();
    void FollowDisplayBounds(const SDisplayInfo& display_I);
    // Moves the device to the display a packet names by path or label, or
    // answers the followed display's index.
    void PerformCalibrationMonitorCommand(CEventPacket& event_IO);
    // What a multi-touch client learns about the sensor.
    std::shared_ptr<CSettingsMap> GetMultiTouchCapabilities();
    template <class T>
    CValue<T>* OwnValue(EEventIdentifier id_I) const { return FindChildT<CValue<T>>(id_I); }

    // Children the device reaches often; owned by the container.
    CFrameNode* mUnfilteredData = nullptr;
    COrvContainer* mFilterList = nullptr;
    CValue<std::string>* mDisplayID = nullptr;
    CValue<SENSOR_ID_>* mSensorID = nullptr;
    CSettingValue<SPoint, ThreadPolicySemaphore>* mLogicalExtents = nullptr;
    CSettingValue<SPoint, ThreadPolicySemaphore>* mPhysicalExtents = nullptr;
    CValue<uint16_t>* mRate = nullptr;
    // Asked for on every frame (the multi-touch API, the log).
    CValue<int16_t>* mTabletSystemID = nullptr;
    // Carries every frame through the chain (see TouchFramePath.h).
    CTouchFramePath mFramePath;
    // The interface once bound (see TouchDeviceConnection.h).
    CTouchDeviceConnection mConnection;
    // Saved preferences and defaults (see TouchDeviceSettings.h).
    CTouchDeviceSettings mSettings;

    bool mOnBus = false;
    // The manager's "TouchEnabled" and "DeadManTimeout", and the followed
    // display node.
    CPathSubscriptions mTreeSubscriptions;
};
