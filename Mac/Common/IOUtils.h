#pragma once

#include "Mac/Common/DeviceInfo.h"
#include "Platform/DeviceRegistry.h"
#include "Platform/UsbDevice.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Registry helpers shared by device discovery and the device interfaces.
// Every registry object a function obtains is released before it returns,
// unless it is the result.
namespace IOUtils {

// Fields of a DeviceInfo to read, match or compare.
constexpr uint32_t kDeviceInfoVendorID = 0x01;
constexpr uint32_t kDeviceInfoProductID = 0x02;
constexpr uint32_t kDeviceInfoLocationID = 0x04;
constexpr uint32_t kDeviceInfoUsage = 0x08;
constexpr uint32_t kDeviceInfoUsagePage = 0x10;
constexpr uint32_t kDeviceInfoAll = 0xFF;

// Bulk sensors, in the order they are matched and listed.
extern const uint16_t kBulkProductIDs[6];

// Vendor and product of the companion device that carries the serial
// number of one pen-display model.
constexpr uint16_t kCompanionVendorID = 0xF3A2;
constexpr uint16_t kCompanionProductID = 0x2001;

// ---- property reads: true and the value stored when the entry has the
// property as a number that fits the type asked for.
bool GetNumericValueForDeviceProperty(const plat::RegistryEntryRef& entry_I, const std::string& key_I,
                                      int16_t* value_O);
bool GetNumericValueForDeviceProperty(const plat::RegistryEntryRef& entry_I, const std::string& key_I,
                                      int32_t* value_O);
bool GetNumericValueForDeviceProperty(const plat::RegistryEntryRef& entry_I, const std::string& key_I,
                                      int64_t* value_O);
// True and the string replaced when the property is a string.
bool GetStringValueForDeviceProperty(const plat::RegistryEntryRef& entry_I, const std::string& key_I,
                                     std::string& value_O);
// "VersionNumber" as a signed 16-bit number; 0 when absent.
uint16_t GetDeviceFirmwareVersion(const plat::RegistryEntryRef& entry_I);

// ---- records
// Appends one record per element of "DeviceUsagePairs". The result is
// whether the last element had both usage keys (true for an empty list).
bool GetDeviceInfo(const plat::RegistryEntryRef& entry_I, std::vector<DeviceInfo>* info_O, uint32_t fields_I);
// Appends the one record of a USB device (usage and usage page 0).
bool GetDeviceInfoBulk(const plat::RegistryEntryRef& entry_I, std::vector<DeviceInfo>* info_O, uint32_t fields_I);
bool CompareDeviceInfo(const DeviceInfo& a_I, const DeviceInfo& b_I, uint32_t fields_I);

// The device path: the five fields as signed 32-bit decimals joined by ":".
std::string DevicePathFromInfo(const DeviceInfo& info_I);
// Needs exactly five ":"-separated tokens, each empty (0) or a base-10
// number, truncated to 32 bits. On failure the record is left untouched.
bool DeviceInfoFromPath(const std::string& path_I, DeviceInfo& info_O);

// ---- matching and lookup
plat::MatchingDict CreateMatchingCriteria(uint32_t vendorID_I);
plat::MatchingDict CreateMatchingCriteria(const DeviceInfo& info_I, uint32_t fields_I);
std::vector<plat::MatchingDict> CreateMatchingCriteriaBulk();
plat::MatchingDict CreateMatchingCriteriaBulk(const DeviceInfo& info_I, uint32_t fields_I);
std::vector<DeviceInfo> FindMatchedDevices(const plat::MatchingDict& matching_I);
std::vector<DeviceInfo> FindMatchedDevicesBulk(const std::vector<plat::MatchingDict>& matching_I);
// The first present HID entry matching the selected fields; null if none.
plat::RegistryEntryRef CopyDeviceIORegEntry(const DeviceInfo& info_I, uint32_t fields_I);
// The present USB device of the record's vendor and product whose location
// id is the record's; null if none.
plat::RegistryEntryRef CopyDeviceIORegEntryBulk(const DeviceInfo& info_I);
std::unique_ptr<plat::UsbDeviceInterface> GetUSBInterfaceForBulkDevice(const plat::RegistryEntryRef& entry_I);

// ---- serial numbers
std::string GetSerialNumberForWirelessDevice(const plat::RegistryEntryRef& entry_I);
// "SerialNumber" in lower case with every "-" replaced by ":".
std::string GetSerialNumberAsBluetoothAddress(const plat::RegistryEntryRef& entry_I);
std::string GetSerialNumberForVeltraK40(const plat::RegistryEntryRef& touchEntry_I);
// Looks through the companion devices for the one on the touch sensor's hub.
void VeltraK40Initialize(std::string& serial_O, const plat::RegistryEntryRef& touchEntry_I,
                         const std::vector<plat::RegistryEntryRef>& companions_I);

// ---- registry objects as numbers
std::optional<int64_t> CreateCFNumberFromIOObject(const plat::RegistryEntryRef& entry_I);
bool GetIOObjectFromCFNumber(int64_t number_I, plat::RegistryEntryRef& entry_O);

} // namespace IOUtils
