#pragma once

#include "Common/Driver/HIDInterface.h"
#include "Mac/Common/DeviceInfo.h"
#include "Platform/DeviceRegistry.h"
#include "Platform/HidDevice.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plat {
class RunLoop;
class RunLoopSource;
}

// The HID interface of one top-level collection of a touch sensor: opens it
// (seized, so the system's own drivers stop seeing its touches), hands
// every input report to its parent on the main loop, knows the sensor's
// extents and sends output and feature reports. Main thread only.
class CMacHIDInterface : public CHIDInterface {
public:
    // Opens of a device another client holds are retried this often, this
    // far apart.
    static constexpr int kOpenRetries = 15;
    static constexpr double kOpenRetryInterval = 2.0;

    CMacHIDInterface();
    ~CMacHIDInterface() override;

    // Every live interface, in creation order.
    static std::vector<CHIDInterface*> GetHIDInterfaces();
    // The first live interface whose device path is the record's.
    static CMacHIDInterface* GetHIDInterfaceForDevice(const DeviceInfo& info_I);

    void Init() override {}
    uint16_t GetProductID() override { return static_cast<uint16_t>(mDeviceInfo.productID); }
    uint16_t GetVendorID() override { return static_cast<uint16_t>(mDeviceInfo.vendorID); }
    uint16_t GetUsage() override { return static_cast<uint16_t>(mDeviceInfo.usage); }
    uint16_t GetUsagePage() override { return static_cast<uint16_t>(mDeviceInfo.usagePage); }
    uint8_t GetReportID() override;
    uint16_t GetVersion() override { return mFirmwareVersion; }
    std::string GetDevicePath() override;
    void SetParent(CDeviceParent* parent_I) override { mParent = parent_I; }
    bool SharesLocationWithDevicePath(const std::string& path_I) override;
    bool OpenDevice(const std::string& path_I) override;
    bool OpenDevice(const DeviceInfo& info_I);
    void SetOverrideName(const std::string& name_I, const std::string& value_I) override {}
    void CloseDevice() override;
    void StartAsyncRead() override {}
    void CompleteAsyncRead() override;
    void Write(const std::vector<uint8_t>& buffer_I) override;
    SPoint GetLogicalXY() override { return SPoint(mLogicalX, mLogicalY); }
    SPoint GetPhysicalXY() override { return SPoint(mPhysicalX, mPhysicalY); }
    SPoint GetPitchXY() override { return SPoint(0, 0); }
    uint32_t GetZMax() override { return mZMax; }
    bool Opened() override { return mOpened; }
    void SyncRead() override {}
    void SetTimeout(double seconds_I) override { mTimeout = seconds_I; }
    bool SetFeature(const std::vector<uint8_t>& buffer_I) override;
    bool Test(std::string path_I) override;

    // Whether the device of the path is the record's, or sits on the same
    // USB hub as it (a path that does not parse shares nothing).
    static bool DeviceSharesLocationWithPath(const DeviceInfo& info_I, const std::string& path_I);
    // An HID physical maximum in hundredths of a millimetre.
    static int32_t ConvertToStandardPhysicalSize(int32_t value_I, uint32_t unit_I, uint32_t exponent_I);
    // The report callback; `target_I` is the interface.
    static void IOHIDInterruptPacketCallBack(void* target_I, plat::IOResult result_I, void* refcon_I,
                                             void* sender_I, uint32_t bufferSize_I);
    // True and the value set when the element holds a number under the key
    // that fits a signed 32-bit integer.
    static bool GetNumericValueFromElement(const plat::PropertyDict* element_I, const char* key_I, uint32_t* value_O);

private:
    bool OpenInterface(const plat::RegistryEntryRef& devIOService_I, uint16_t productID_I);
    bool CreatePacketBuffer(const plat::RegistryEntryRef& devIOService_I);
    void GetFirmwareVersionFromTablet(const plat::RegistryEntryRef& devIOService_I);
    void GetHIDProperties(const plat::HidDeviceInterface& device_I);
    void ProcessDataSynchronously(plat::IOResult result_I, uint32_t size_I);
    void ReleaseInterfaceResources();

    static std::vector<CMacHIDInterface*> sHIDInterfaces;

    bool mOpened = false;
    DeviceInfo mDeviceInfo;
    uint16_t mFirmwareVersion = 0;
    int32_t mLogicalX = 0;
    int32_t mLogicalY = 0;
    uint32_t mMaxInputReportSize = 0;
    uint32_t mLastReportLength = 0;
    int32_t mPhysicalX = 0;
    int32_t mPhysicalY = 0;
    std::unique_ptr<uint8_t[]> mPacketBuffer;
    CDeviceParent* mParent = nullptr;
    uint32_t mZMax = 0;
    double mTimeout = 0;
    std::unique_ptr<plat::HidDeviceInterface> mhDevice;
    bool mAsyncPort = false;
    std::shared_ptr<plat::RunLoop> mCFRunLoop;
    std::shared_ptr<plat::RunLoopSource> mCFSource;
    std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);
};
