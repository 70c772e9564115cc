#pragma once

#include "Common/Driver/DeviceInterface.h"

#include <memory>
#include <string>
#include <vector>

namespace plat {
class SerialStream;
}

// A sensor behind a serial line: no reports arrive by themselves; the model
// pulls the bytes it needs with RequestRead and sends commands with Write.
// What the line cannot tell (identity, extents) is given at construction.
class CSerialInterface : public CDeviceInterface {
public:
    struct SIdentity {
        uint16_t vendor = 0;
        uint16_t product = 0;
        uint16_t version = 0;
        std::string path;
        SPoint logical;
        SPoint physical; // hundredths of a millimetre
        SPoint pitch;
        uint32_t zMax = 0;
    };

    CSerialInterface(std::shared_ptr<plat::SerialStream> stream_I, SIdentity identity_I);
    ~CSerialInterface() override;

    void Init() override {}

    uint16_t GetProductID() override { return mIdentity.product; }
    uint16_t GetVendorID() override { return mIdentity.vendor; }
    uint16_t GetVersion() override { return mIdentity.version; }
    std::string GetDevicePath() override { return mIdentity.path; }
    void SetParent(CDeviceParent* parent_I) override { mParent = parent_I; }
    bool SharesLocationWithDevicePath(const std::string& path_I) override { return path_I == mIdentity.path; }
    // Only the line it was made for.
    bool OpenDevice(const std::string& path_I) override;
    void SetOverrideName(const std::string&, const std::string&) override {}
    void CloseDevice() override { mOpened = false; }
    // The model reads; nothing is delivered on its own.
    void StartAsyncRead() override {}
    void CompleteAsyncRead() override {}
    void SyncRead() override {}
    // Dropped while closed.
    void Write(const std::vector<uint8_t>& buffer_I) override;
    // At most count_I of the next bytes; none while closed or when the line
    // has nothing: it never waits.
    std::vector<uint8_t> RequestRead(unsigned short count_I) override;
    SPoint GetLogicalXY() override { return mIdentity.logical; }
    SPoint GetPhysicalXY() override { return mIdentity.physical; }
    SPoint GetPitchXY() override { return mIdentity.pitch; }
    uint32_t GetZMax() override { return mIdentity.zMax; }
    bool Opened() override { return mOpened; }
    void SetTimeout(double) override {}
    // A serial line has no feature reports.
    bool SetFeature(const std::vector<uint8_t>&) override { return false; }
    bool Test(std::string path_I) override { return path_I == mIdentity.path; }
    void SetTouchEnableDisable(bool) override {}
    void SetHidEnableDisable(bool) override {}

    CDeviceParent* Parent() const { return mParent; }

private:
    std::shared_ptr<plat::SerialStream> mStream;
    SIdentity mIdentity;
    CDeviceParent* mParent = nullptr;
    bool mOpened = false;
};
