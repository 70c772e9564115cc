#include "Platform/UsbDevice.h"

#include <cstdio>

namespace plat {

std::shared_ptr<UsbDevice> UsbDevice::Create(uint16_t vendorID, uint16_t productID, uint32_t locationID,
                                             uint16_t releaseNumber)
{
    return std::make_shared<UsbDevice>(vendorID, productID, locationID, releaseNumber);
}

UsbDevice::UsbDevice(uint16_t vendorID, uint16_t productID, uint32_t locationID, uint16_t releaseNumber)
    : mVendorID(vendorID), mProductID(productID), mLocationID(locationID), mReleaseNumber(releaseNumber)
{
}

void UsbDevice::FailQueries(bool fail)
{
    std::lock_guard<std::mutex> guard(mLock);
    mFailQueries = fail;
}

void UsbDevice::FailPlugIn(bool fail)
{
    std::lock_guard<std::mutex> guard(mLock);
    mFailPlugIn = fail;
}

bool UsbDevice::IsAttached() const
{
    std::lock_guard<std::mutex> guard(mLock);
    return mAttached;
}

void UsbDevice::Detach()
{
    std::lock_guard<std::mutex> guard(mLock);
    mAttached = false;
}

std::unique_ptr<UsbDeviceInterface> UsbDeviceInterface::Create(const RegistryEntryRef& entry)
{
    std::shared_ptr<UsbDevice> device = entry ? entry->Usb() : nullptr;
    if (!device) {
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> guard(device->mLock);
        if (device->mFailPlugIn || !device->mAttached) {
            return nullptr;
        }
    }
    return std::make_unique<UsbDeviceInterface>(device);
}

template <typename T>
IOResult UsbDeviceInterface::Query(T UsbDevice::*field, T* value_O) const
{
    if (value_O == nullptr) {
        return kIOBadArgument;
    }
    std::lock_guard<std::mutex> guard(mDevice->mLock);
    if (!mDevice->mAttached) {
        return kIONotAttached;
    }
    if (mDevice->mFailQueries) {
        return kIOErrorGeneral;
    }
    *value_O = (*mDevice).*field;
    return kIOSuccess;
}

IOResult UsbDeviceInterface::GetDeviceVendor(uint16_t* vendor_O) const
{
    return Query(&UsbDevice::mVendorID, vendor_O);
}

IOResult UsbDeviceInterface::GetDeviceProduct(uint16_t* product_O) const
{
    return Query(&UsbDevice::mProductID, product_O);
}

IOResult UsbDeviceInterface::GetDeviceReleaseNumber(uint16_t* release_O) const
{
    return Query(&UsbDevice::mReleaseNumber, release_O);
}

IOResult UsbDeviceInterface::GetLocationID(uint32_t* location_O) const
{
    return Query(&UsbDevice::mLocationID, location_O);
}

RegistryEntryRef AddUsbDevice(uint16_t vendorID, uint16_t productID, uint32_t locationID,
                              std::shared_ptr<UsbDevice>* device_O)
{
    auto device = UsbDevice::Create(vendorID, productID, locationID);
    char location[16];
    std::snprintf(location, sizeof location, "%x", locationID);
    RegistryEntryDescription spec;
    spec.className = kIOUSBDeviceClass;
    spec.properties = PropertyDict{{"idVendor", int64_t{vendorID}}, {"idProduct", int64_t{productID}}};
    spec.locations[kIOServicePlane] = location;
    spec.usbDevice = device;
    if (device_O != nullptr) {
        *device_O = device;
    }
    return DeviceRegistry::Current().Register(std::move(spec));
}

} // namespace plat
