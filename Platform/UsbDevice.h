#pragma once

#include "Platform/DeviceRegistry.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace plat {

// A stand-in USB device (the sensor side): its identity as the device
// descriptor and the bus report it. Queries can be told to fail.
class UsbDevice {
public:
    static std::shared_ptr<UsbDevice> Create(uint16_t vendorID, uint16_t productID, uint32_t locationID,
                                             uint16_t releaseNumber = 0);
    UsbDevice(uint16_t vendorID, uint16_t productID, uint32_t locationID, uint16_t releaseNumber);

    void FailQueries(bool fail);
    // Whether a driver handle can be made for it at all.
    void FailPlugIn(bool fail);

    bool IsAttached() const;
    // The registry entry went away.
    void Detach();

private:
    friend class UsbDeviceInterface;
    uint16_t mVendorID;
    uint16_t mProductID;
    uint32_t mLocationID;
    uint16_t mReleaseNumber;
    mutable std::mutex mLock;
    bool mFailQueries = false;
    bool mFailPlugIn = false;
    bool mAttached = true;
};

// A driver's handle on one USB device, made from its registry entry.
class UsbDeviceInterface {
public:
    // Null when the entry has no USB device behind it.
    static std::unique_ptr<UsbDeviceInterface> Create(const RegistryEntryRef& entry);
    explicit UsbDeviceInterface(std::shared_ptr<UsbDevice> device) : mDevice(std::move(device)) {}

    IOResult GetDeviceVendor(uint16_t* vendor_O) const;
    IOResult GetDeviceProduct(uint16_t* product_O) const;
    IOResult GetDeviceReleaseNumber(uint16_t* release_O) const;
    IOResult GetLocationID(uint32_t* location_O) const;

    const std::shared_ptr<UsbDevice>& Device() const { return mDevice; }

private:
    template <typename T>
    IOResult Query(T UsbDevice::*field, T* value_O) const;
    std::shared_ptr<UsbDevice> mDevice;
};

// Registers a USB device entry ("idVendor", "idProduct", location text in
// hexadecimal in the IOService plane) in the current registry.
RegistryEntryRef AddUsbDevice(uint16_t vendorID, uint16_t productID, uint32_t locationID,
                              std::shared_ptr<UsbDevice>* device_O = nullptr);

} // namespace plat
