#pragma once

#include "Common/Foundation/SensorTable.h"
#include "Common/Foundation/Geometry.h"
#include "Common/Foundation/OrvGeneric.h"
#include "Common/Foundation/PlatformSeam.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

class CHIDInterface;

// What owns a device interface and receives its input reports: one call per
// report, on the main thread. The touch device is one.
class CDeviceParent {
public:
    virtual ~CDeviceParent() = default;
    // The bytes are the interface's until the call returns.
    virtual void ProcessData(std::span<const uint8_t> report_I) = 0;
};

// One opened USB device, or one HID top-level collection of it, as a touch
// device uses it: identity, extents, report delivery and outgoing reports.
class CDeviceInterface : public COrvGeneric {
public:
    CDeviceInterface();
    ~CDeviceInterface() override;

    // An interface has no children and performs no commands.
    CEventPacketRouter* GetChild(const OBJECT_KEY& key_I) override;
    void PerformEventCommand(CEventPacket& event_IO) override;

    virtual void SetWLSensorID(SENSOR_ID_ sensorID_I);
    // The wireless sensor id when one was set, else vendor << 16 | product.
    virtual SENSOR_ID_ GetSensorID();
    virtual std::string GetWLModuleID();
    virtual uint16_t GetProductID() = 0;
    virtual uint16_t GetVendorID() = 0;
    virtual uint16_t GetVersion() = 0;
    virtual std::string GetDevicePath() = 0;
    virtual void SetParent(CDeviceParent* parent_I) = 0;
    virtual void SetWLModuleID(const std::string& moduleID_I);
    virtual bool SharesLocationWithDevicePath(const std::string& path_I) = 0;
    virtual bool OpenDevice(const std::string& path_I) = 0;
    virtual void SetOverrideName(const std::string& name_I, const std::string& value_I) = 0;
    virtual void CloseDevice() = 0;
    virtual void StartAsyncRead() = 0;
    virtual void CompleteAsyncRead() = 0;
    virtual void Write(const std::vector<uint8_t>& buffer_I) = 0;
    virtual SPoint GetLogicalXY() = 0;
    // Hundredths of a millimetre.
    virtual SPoint GetPhysicalXY() = 0;
    virtual SPoint GetPitchXY() = 0;
    virtual uint32_t GetZMax() = 0;
    virtual bool Opened() = 0;
    virtual void SyncRead() = 0;
    virtual std::vector<uint8_t> RequestRead(unsigned short count_I);
    virtual void SetTimeout(double seconds_I) = 0;
    virtual bool SetFeature(const std::vector<uint8_t>& buffer_I) = 0;
    // Opens and closes again; the result of the open.
    virtual bool Test(std::string path_I) = 0;
    virtual void SetTouchEnableDisable(bool enable_I) = 0;
    virtual void SetHidEnableDisable(bool enable_I) = 0;

    std::string GetDisplayHIDInstance() const { return mDisplayHIDInstance; }

    // Same vendor, product and location; usage and usage page do not count.
    // Paths that do not parse denote no device.
    static bool DevicePathsAreForSameDevice(const std::string& path1_I, const std::string& path2_I);
    using SameDeviceSeam = CPlatformSeam<CDeviceInterface, bool (*)(const std::string&, const std::string&)>;
    // The platform's HID interface, initialised and closed.
    static std::unique_ptr<CHIDInterface> NewHIDIF();
    using HIDInterfaceSeam = CPlatformSeam<CHIDInterface, std::unique_ptr<CHIDInterface> (*)()>;

private:
    std::string mWLModuleID;
    SENSOR_ID_ mWLSensorID = SID_INVALID;
    std::string mDisplayHIDInstance;
};
