/*
 * Reads device registry entries into DeviceInfo records, builds matching dictionaries, looks
 * devices up, and turns device paths and serial numbers into text. HID devices yield one record
 * per usage pair with identifiers read from registry properties, while bulk USB devices yield one
 * record read through a device interface with zero usage. Matching dictionaries store every
 * identifier as a signed 32-bit number, and records hold the same bit pattern unsigned, so both
 * directions convert through int32. The field mask picks which identifiers are read, matched or
 * compared; the rest stay zero or are ignored.
 */
#include "Mac/Common/IOUtils.h"

#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/StringUtilities.h"

#include <charconv>
#include <cstdio>
#include <limits>

namespace IOUtils {

// The bulk matching list builds one criterion per entry of this table, with the maker's vendor id.
const uint16_t kBulkProductIDs[6] = {0xF6, 0x5E, 0x5D, 0x309, 0x335, 0x326};

namespace {

const char* const kVendorIDKey = "VendorID";
const char* const kProductIDKey = "ProductID";
const char* const kLocationIDKey = "LocationID";
const char* const kUsagePairsKey = "DeviceUsagePairs";
const char* const kUsageKey = "DeviceUsage";
const char* const kUsagePageKey = "DeviceUsagePage";
const char* const kVersionNumberKey = "VersionNumber";
const char* const kSerialNumberKey = "SerialNumber";
const char* const kUSBSerialNumberKey = "USB Serial Number";
const char* const kUSBVendorKey = "idVendor";
const char* const kUSBProductKey = "idProduct";

// Fails, leaving *value_O untouched, when the entry or pointer is null, the property is missing or
// not a number, or the value exceeds T's range; 40000 into int16_t fails.
template <typename T>
bool ReadNumber(const plat::RegistryEntryRef& entry_I, const std::string& key_I, T* value_O)
{
    if (!entry_I || value_O == nullptr) {
        return false;
    }
    const plat::PropertyValue* property = entry_I->Property(key_I);
    if (property == nullptr || property->Number() == nullptr) {
        return false;
    }
    const int64_t value = *property->Number();
    if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max()) {
        return false;
    }
    *value_O = static_cast<T>(value);
    return true;
}

// A number that fits a signed 32-bit integer, as its bit pattern.
std::optional<uint32_t> DictInt32(const plat::PropertyDict& dict_I, const std::string& key_I)
{
    auto value = plat::DictNumber(dict_I, key_I);
    // A value outside the signed range, such as 2147483648 stored as positive, is rejected instead
    // of wrapping; -1 becomes 0xFFFFFFFF.
    if (!value || *value < INT32_MIN || *value > INT32_MAX) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(static_cast<int32_t>(*value));
}

int64_t AsInt32(uint32_t value_I)
{
    // Reverses the record form, so 0xFFFFFFFF is written as -1 and matches the registry's signed
    // numbers.
    return static_cast<int32_t>(value_I);
}

// A location text: up to eight hexadecimal digits.
std::optional<uint32_t> ParseHexLocation(const std::optional<std::string>& text_I)
{
    // The text is bare hexadecimal: "14100000" gives 0x14100000, while "0x1", "-1", empty text or
    // nine digits fail because parsing must consume every character.
    if (!text_I || text_I->empty() || text_I->size() > 8) {
        return std::nullopt;
    }
    uint32_t value = 0;
    const char* end = text_I->data() + text_I->size();
    auto [ptr, ec] = std::from_chars(text_I->data(), end, value, 16);
    if (ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return value;
}

// The location of the entry's parent in the USB plane, read in that plane.
std::optional<uint32_t> HubLocation(const plat::RegistryEntryRef& entry_I)
{
    // A null entry, a missing parent or an unreadable location all give no value.
    plat::RegistryEntryRef hub = entry_I ? entry_I->Parent(plat::kIOUSBPlane) : nullptr;
    return hub ? ParseHexLocation(hub->Location(plat::kIOUSBPlane)) : std::nullopt;
}

} // namespace

// ---------------------------------------------------------------- property reads

bool GetNumericValueForDeviceProperty(const plat::RegistryEntryRef& entry_I, const std::string& key_I,
                                      int16_t* value_O)
{
    // Each overload checks against its own width, so the same property may fit int32_t yet fail
    // int16_t.
    return ReadNumber(entry_I, key_I, value_O);
}

bool GetNumericValueForDeviceProperty(const plat::RegistryEntryRef& entry_I, const std::string& key_I,
                                      int32_t* value_O)
{
    return ReadNumber(entry_I, key_I, value_O);
}

bool GetNumericValueForDeviceProperty(const plat::RegistryEntryRef& entry_I, const std::string& key_I,
                                      int64_t* value_O)
{
    return ReadNumber(entry_I, key_I, value_O);
}

bool GetStringValueForDeviceProperty(const plat::RegistryEntryRef& entry_I, const std::string& key_I,
                                     std::string& value_O)
{
    // Only a string property counts; a number under the key fails and value_O is left as it was.
    const plat::PropertyValue* property = entry_I ? entry_I->Property(key_I) : nullptr;
    if (property == nullptr || property->String() == nullptr) {
        return false;
    }
    value_O = *property->String();
    return true;
}

uint16_t GetDeviceFirmwareVersion(const plat::RegistryEntryRef& entry_I)
{
    int16_t version = 0;
    // A failed or out-of-range read leaves 0; a negative 16-bit value is reinterpreted, so -1
    // reports 0xFFFF.
    GetNumericValueForDeviceProperty(entry_I, kVersionNumberKey, &version);
    return static_cast<uint16_t>(version);
}

// ---------------------------------------------------------------- records

bool GetDeviceInfo(const plat::RegistryEntryRef& entry_I, std::vector<DeviceInfo>* info_O, uint32_t fields_I)
{
    // An empty field mask is a failure, not an empty success.
    if (info_O == nullptr || !entry_I || fields_I == 0) {
        return false;
    }
    DeviceInfo base;
    // Each selected identifier flag pairs a property key with the field of the shared base record
    // it fills.
    const std::pair<uint32_t, std::pair<const char*, uint32_t*>> ids[] = {
        {kDeviceInfoVendorID, {kVendorIDKey, &base.vendorID}},
        {kDeviceInfoProductID, {kProductIDKey, &base.productID}},
        {kDeviceInfoLocationID, {kLocationIDKey, &base.locationID}},
    };
    for (const auto& [flag, field] : ids) {
        if ((fields_I & flag) == 0) {
            continue;
        }
        int32_t value = 0;
        // Identifiers are read as int32_t and kept as their bit pattern; a failure here returns
        // before any record is appended.
        if (!GetNumericValueForDeviceProperty(entry_I, field.first, &value)) {
            return false;
        }
        *field.second = static_cast<uint32_t>(value);
    }
    // Without the usage pairs array nothing is appended, even when every identifier was read.
    const plat::PropertyValue* pairs = entry_I->Property(kUsagePairsKey);
    if (pairs == nullptr || pairs->Array() == nullptr) {
        return false;
    }
    // Every array element appends one record; an element without a dictionary or with a missing
    // number keeps usage and page 0. The result reflects only the last element, and an empty array
    // returns true having appended nothing.
    bool lastComplete = true;
    for (const plat::PropertyValue& element : *pairs->Array()) {
        DeviceInfo info = base;
        const plat::PropertyDict* dict = element.Dict();
        auto usage = dict ? DictInt32(*dict, kUsageKey) : std::nullopt;
        auto page = dict ? DictInt32(*dict, kUsagePageKey) : std::nullopt;
        lastComplete = usage && page;
        if (lastComplete) {
            if (fields_I & kDeviceInfoUsage) {
                info.usage = *usage;
            }
            if (fields_I & kDeviceInfoUsagePage) {
                info.usagePage = *page;
            }
        }
        // Records are appended, so earlier contents of the vector remain.
        info_O->push_back(info);
    }
    return lastComplete;
}

bool GetDeviceInfoBulk(const plat::RegistryEntryRef& entry_I, std::vector<DeviceInfo>* info_O, uint32_t fields_I)
{
    std::unique_ptr<plat::UsbDeviceInterface> device = GetUSBInterfaceForBulkDevice(entry_I);
    if (!device) {
        ORV_ASSERT_MSG("Failed to get interface");
        return false;
    }
    // The record's usage and usage page are never filled for a bulk device and stay 0.
    if (info_O == nullptr || !entry_I || fields_I == 0) {
        return false;
    }
    DeviceInfo info;
    if (fields_I & kDeviceInfoVendorID) {
        uint16_t vendor = 0;
        if (device->GetDeviceVendor(&vendor) != plat::kIOSuccess) {
            return false;
        }
        info.vendorID = vendor;
    }
    if (fields_I & kDeviceInfoProductID) {
        uint16_t product = 0;
        if (device->GetDeviceProduct(&product) != plat::kIOSuccess) {
            return false;
        }
        info.productID = product;
    }
    if (fields_I & kDeviceInfoLocationID) {
        // The location comes from the service plane's location text, parsed as hexadecimal.
        auto location = ParseHexLocation(entry_I->Location(plat::kIOServicePlane));
        if (!location) {
            return false;
        }
        info.locationID = *location;
    }
    info_O->push_back(info);
    return true;
}

bool CompareDeviceInfo(const DeviceInfo& a_I, const DeviceInfo& b_I, uint32_t fields_I)
{
    // Unselected fields are ignored, so an empty mask makes any two records equal.
    return (!(fields_I & kDeviceInfoVendorID) || a_I.vendorID == b_I.vendorID) &&
           (!(fields_I & kDeviceInfoProductID) || a_I.productID == b_I.productID) &&
           (!(fields_I & kDeviceInfoLocationID) || a_I.locationID == b_I.locationID) &&
           (!(fields_I & kDeviceInfoUsage) || a_I.usage == b_I.usage) &&
           (!(fields_I & kDeviceInfoUsagePage) || a_I.usagePage == b_I.usagePage);
}

std::string DevicePathFromInfo(const DeviceInfo& info_I)
{
    char text[64];
    // Each field prints as signed, so a record {10, 20, 4294967295, 6, 1} becomes "10:20:-1:6:1",
    // which DeviceInfoFromPath reads back.
    std::snprintf(text, sizeof text, "%d:%d:%d:%d:%d", static_cast<int32_t>(info_I.vendorID),
                  static_cast<int32_t>(info_I.productID), static_cast<int32_t>(info_I.locationID),
                  static_cast<int32_t>(info_I.usage), static_cast<int32_t>(info_I.usagePage));
    return text;
}

bool DeviceInfoFromPath(const std::string& path_I, DeviceInfo& info_O)
{
    std::vector<std::string> tokens = StringUtilities::Tokenize(path_I, ":", false);
    // Anything but exactly five fields fails and leaves info_O unchanged.
    if (tokens.size() != 5) {
        return false;
    }
    uint32_t values[5] = {};
    for (size_t i = 0; i < 5; ++i) {
        std::string_view token = tokens[i];
        bool negative = false;
        // One leading sign is allowed; a sign with no digits fails.
        if (!token.empty() && (token.front() == '-' || token.front() == '+')) {
            negative = token.front() == '-';
            token.remove_prefix(1);
            if (token.empty()) {
                return false;
            }
        }
        uint64_t magnitude = 0;
        // An empty token leaves the value at 0.
        if (!token.empty()) {
            auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), magnitude, 10);
            if (ec != std::errc() || ptr != token.data() + token.size()) {
                return false;
            }
        }
        // Unsigned conversion: a negative token gives the bit pattern it was written from.
        values[i] = static_cast<uint32_t>(negative ? 0 - magnitude : magnitude);
    }
    // info_O is written only after all five tokens parse.
    info_O = DeviceInfo{values[0], values[1], values[2], values[3], values[4]};
    return true;
}

// ---------------------------------------------------------------- matching and lookup

plat::MatchingDict CreateMatchingCriteria(uint32_t vendorID_I)
{
    DeviceInfo info;
    info.vendorID = vendorID_I;
    // The vendor id alone, since only that flag is set.
    return CreateMatchingCriteria(info, kDeviceInfoVendorID);
}

plat::MatchingDict CreateMatchingCriteria(const DeviceInfo& info_I, uint32_t fields_I)
{
    plat::MatchingDict matching;
    matching.className = plat::kIOHIDDeviceClass;
    // The vendor id goes in whatever the mask says; the other identifiers only when their flags
    // are set.
    matching.properties[kVendorIDKey] = AsInt32(info_I.vendorID);
    if (fields_I & kDeviceInfoProductID) {
        matching.properties[kProductIDKey] = AsInt32(info_I.productID);
    }
    if (fields_I & kDeviceInfoLocationID) {
        matching.properties[kLocationIDKey] = AsInt32(info_I.locationID);
    }
    if (fields_I & kDeviceInfoUsage) {
        matching.properties[kUsageKey] = AsInt32(info_I.usage);
    }
    if (fields_I & kDeviceInfoUsagePage) {
        matching.properties[kUsagePageKey] = AsInt32(info_I.usagePage);
    }
    return matching;
}

std::vector<plat::MatchingDict> CreateMatchingCriteriaBulk()
{
    std::vector<plat::MatchingDict> criteria;
    // Gives one criterion per table entry, each matching the maker's vendor id and that product
    // id.
    for (uint16_t product : kBulkProductIDs) {
        DeviceInfo info;
        info.vendorID = USB_VENDOR_ID_ORVEL;
        info.productID = product;
        criteria.push_back(CreateMatchingCriteriaBulk(info, kDeviceInfoVendorID | kDeviceInfoProductID));
    }
    return criteria;
}

plat::MatchingDict CreateMatchingCriteriaBulk(const DeviceInfo& info_I, uint32_t fields_I)
{
    plat::MatchingDict matching;
    // Bulk matching uses the USB device keys and honours only the vendor and product; any other
    // field in the mask is dropped.
    matching.className = plat::kIOUSBDeviceClass;
    matching.properties[kUSBVendorKey] = AsInt32(info_I.vendorID);
    if (fields_I & kDeviceInfoProductID) {
        matching.properties[kUSBProductKey] = AsInt32(info_I.productID);
    }
    return matching;
}

std::vector<DeviceInfo> FindMatchedDevices(const plat::MatchingDict& matching_I)
{
    std::vector<DeviceInfo> devices;
    for (const auto& entry : plat::DeviceRegistry::Current().Matching(matching_I)) {
        // The per-entry result is ignored, so entries whose reads fail add nothing or a partial
        // set of records.
        GetDeviceInfo(entry, &devices, kDeviceInfoAll);
    }
    return devices;
}

std::vector<DeviceInfo> FindMatchedDevicesBulk(const std::vector<plat::MatchingDict>& matching_I)
{
    std::vector<DeviceInfo> devices;
    for (const auto& matching : matching_I) {
        for (const auto& entry : plat::DeviceRegistry::Current().Matching(matching)) {
            // A device whose interface or reads fail adds no record; the rest continue.
            GetDeviceInfoBulk(entry, &devices, kDeviceInfoAll);
        }
    }
    return devices;
}

plat::RegistryEntryRef CopyDeviceIORegEntry(const DeviceInfo& info_I, uint32_t fields_I)
{
    // Only the first match is returned, or null when nothing matches.
    auto entries = plat::DeviceRegistry::Current().Matching(CreateMatchingCriteria(info_I, fields_I));
    return entries.empty() ? nullptr : entries.front();
}

plat::RegistryEntryRef CopyDeviceIORegEntryBulk(const DeviceInfo& info_I)
{
    // Matching narrows by vendor and product, then each candidate's location, read from its device
    // interface, is compared with the record's.
    auto matching = CreateMatchingCriteriaBulk(info_I, kDeviceInfoVendorID | kDeviceInfoProductID);
    for (const auto& entry : plat::DeviceRegistry::Current().Matching(matching)) {
        std::unique_ptr<plat::UsbDeviceInterface> device = GetUSBInterfaceForBulkDevice(entry);
        uint32_t location = 0;
        // A candidate whose interface or location cannot be read is skipped rather than ending the
        // search.
        if (!device || device->GetLocationID(&location) != plat::kIOSuccess) {
            ORV_ASSERT_MSG("Failed to obtain location id for bulk device.");
            continue;
        }
        if (location == info_I.locationID) {
            return entry;
        }
    }
    return nullptr;
}

std::unique_ptr<plat::UsbDeviceInterface> GetUSBInterfaceForBulkDevice(const plat::RegistryEntryRef& entry_I)
{
    // The result may be null; callers check it before use.
    std::unique_ptr<plat::UsbDeviceInterface> device = plat::UsbDeviceInterface::Create(entry_I);
    if (!device) {
        ORV_ASSERT_MSG("Failed to create IOUSBDeviceInterface");
    }
    return device;
}

// ---------------------------------------------------------------- serial numbers

std::string GetSerialNumberForWirelessDevice(const plat::RegistryEntryRef& entry_I)
{
    std::string serial = GetSerialNumberForVeltraK40(entry_I);
    // A companion device's serial is preferred; only when none is found is the entry's own serial
    // property used.
    return serial.empty() ? GetSerialNumberAsBluetoothAddress(entry_I) : serial;
}

std::string GetSerialNumberAsBluetoothAddress(const plat::RegistryEntryRef& entry_I)
{
    std::string serial;
    if (!GetStringValueForDeviceProperty(entry_I, kSerialNumberKey, serial)) {
        return {};
    }
    // Lower-cased with dashes turned to colons: "AA-BB-CC" becomes "aa:bb:cc".
    StringUtilities::ToLower(serial);
    StringUtilities::IReplaceAll(serial, "-", ":");
    return serial;
}

std::string GetSerialNumberForVeltraK40(const plat::RegistryEntryRef& touchEntry_I)
{
    plat::MatchingDict matching;
    matching.className = plat::kIOUSBDeviceClass;
    // Companions are found as USB devices with these vendor and product constants.
    matching.properties[kUSBVendorKey] = kCompanionVendorID;
    matching.properties[kUSBProductKey] = kCompanionProductID;
    std::string serial;
    VeltraK40Initialize(serial, touchEntry_I, plat::DeviceRegistry::Current().Matching(matching));
    return serial;
}

void VeltraK40Initialize(std::string& serial_O, const plat::RegistryEntryRef& touchEntry_I,
                         const std::vector<plat::RegistryEntryRef>& companions_I)
{
    // The touch sensor sits two service levels below its USB device.
    plat::RegistryEntryRef usbDevice = touchEntry_I ? touchEntry_I->Parent(plat::kIOServicePlane) : nullptr;
    usbDevice = usbDevice ? usbDevice->Parent(plat::kIOServicePlane) : nullptr;
    // The hub is the USB-plane parent of the touch entry's grandparent.
    const std::optional<uint32_t> touchHub = HubLocation(usbDevice);
    for (const auto& companion : companions_I) {
        // An unknown hub is no proof of a shared one.
        const std::optional<uint32_t> companionHub = HubLocation(companion);
        // Only a companion on the same hub as the touch sensor is taken as its partner.
        if (!touchHub || !companionHub || *touchHub != *companionHub) {
            continue;
        }
        std::string serial;
        // A readable serial is printed to standard error and stored, even if empty.
        if (GetStringValueForDeviceProperty(companion, kUSBSerialNumberKey, serial)) {
            std::fprintf(stderr, "%s\n", serial.c_str());
            serial_O = serial;
        }
        // The search ends at the first shared-hub companion that leaves a non-empty serial.
        if (!serial_O.empty()) {
            return;
        }
    }
}

// ---------------------------------------------------------------- registry objects as numbers

std::optional<int64_t> CreateCFNumberFromIOObject(const plat::RegistryEntryRef& entry_I)
{
    if (!entry_I) {
        return std::nullopt;
    }
    // The entry's registry ID becomes the number; GetIOObjectFromCFNumber turns it back into an
    // entry.
    return static_cast<int64_t>(entry_I->ID());
}

bool GetIOObjectFromCFNumber(int64_t number_I, plat::RegistryEntryRef& entry_O)
{
    // The number is taken back to the unsigned ID; when no entry has it, entry_O is left
    // untouched.
    plat::RegistryEntryRef entry = plat::DeviceRegistry::Current().EntryByID(static_cast<uint64_t>(number_I));
    if (!entry) {
        return false;
    }
    entry_O = entry;
    return true;
}

} // namespace IOUtils
