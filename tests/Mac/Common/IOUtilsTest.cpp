/*
 * Checks IOUtils against a scripted device registry. It covers the text form of device records,
 * comparison masks, building one record per HID usage pair, typed property reads, and matching
 * criteria with lookups for HID and bulk USB devices. It also finds a companion serial number
 * under the same hub. Records hold five 32-bit fields, in this order in both the path and the
 * braced literals: vendor, product, location, usage and usage page. Cases that register entries
 * first install a ScopedDeviceRegistry.
 */
#include "Common/Foundation/VendorID.h"
#include "Mac/Common/IOUtils.h"
#include "Platform/DeviceRegistry.h"
#include "Platform/HidDevice.h"
#include "Platform/UsbDevice.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using plat::PropertyArray;
using plat::PropertyDict;

namespace {

// Builds one element of a DeviceUsagePairs array.
PropertyDict Pair(int64_t page, int64_t usage)
{
    return PropertyDict{{"DeviceUsagePage", page}, {"DeviceUsage", usage}};
}

// Registers an entry of the HID device class with the given properties in the current registry and
// returns its reference.
plat::RegistryEntryRef AddHidEntry(PropertyDict properties)
{
    plat::RegistryEntryDescription spec;
    spec.className = plat::kIOHIDDeviceClass;
    spec.properties = std::move(properties);
    return plat::DeviceRegistry::Current().Register(std::move(spec));
}

} // namespace

TEST(DevicePathTest, WritesSignedFieldsAndParsesThemBack)
{
    struct Case {
        DeviceInfo info;
        const char* path;
    };
    // Each field is printed as a signed 32-bit decimal: 0xF3A1 is 62369, 0x318 is 792 and
    // 0x14200000 is 337641472, while 0x80000000 becomes -2147483648 and 0xFFFFFFFF becomes -1.
    // Parsing gives back the same unsigned bits.
    const Case cases[] = {
        {{0xF3A1, 0x318, 0x14200000, 4, 13}, "62369:792:337641472:4:13"},
        {{0xF3A1, 0x318, 0x80000000, 0, 0}, "62369:792:-2147483648:0:0"},   // top bit set
        {{0xFFFFFFFF, 1, 0xFFFFFFFE, 2, 3}, "-1:1:-2:2:3"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IOUtils::DevicePathFromInfo(c.info), c.path);
        DeviceInfo parsed;
        ASSERT_TRUE(IOUtils::DeviceInfoFromPath(c.path, parsed)) << c.path;
        EXPECT_EQ(parsed, c.info) << c.path;
    }
}

TEST(DevicePathTest, ParsingNeedsFiveNumericTokensAndLeavesTheRecordOtherwise)
{
    struct Case {
        const char* path;
        bool ok;
        DeviceInfo expected;
    };
    // A rejected path must leave the record as it was, so the filler 9s come back unchanged.
    const DeviceInfo untouched{9, 9, 9, 9, 9};
    // 4294967297 is 2^32 + 1, so keeping the low 32 bits leaves 1, while the twenty-digit value is
    // rejected outright.
    const Case cases[] = {
        {"1:2::4:5", true, {1, 2, 0, 4, 5}},            // an empty token reads as 0
        {":2:3:4:5", true, {0, 2, 3, 4, 5}},
        {"1:2:3:4:4294967297", true, {1, 2, 3, 4, 1}},   // truncated to 32 bits
        {"+1:2:3:4:5", true, {1, 2, 3, 4, 5}},
        {"1:2:3:4", false, untouched},                    // four tokens
        {"1:2:3:4:5:6", false, untouched},                // six tokens
        {"", false, untouched},
        {"1:2:3:4:", false, untouched},                   // a trailing ":" adds no token
        {"1:2:x3:4:5", false, untouched},                 // not a number
        {"1:2:3:4:5 ", false, untouched},
        {"../../etc:2:3:4:5", false, untouched},
        {"1:-:3:4:5", false, untouched},
        {"1:2:3:4:99999999999999999999", false, untouched},
    };
    for (const Case& c : cases) {
        DeviceInfo info = untouched;
        EXPECT_EQ(IOUtils::DeviceInfoFromPath(c.path, info), c.ok) << c.path;
        EXPECT_EQ(info, c.expected) << c.path;
    }
}

TEST(DeviceInfoTest, DescriptionAndFieldComparison)
{
    // The text lists the fields in record order and ends with a newline.
    EXPECT_EQ(DeviceInfoCopyDescription(DeviceInfo{1, 2, 3, 4, 5}),
              "Vendor ID = 1; Product ID = 2; Location ID = 3; Primary Usage = 4 Primary Usage Page = 5\n");
    const DeviceInfo a{1, 2, 3, 4, 5};
    const DeviceInfo b{1, 2, 3, 7, 8};
    EXPECT_TRUE(DeviceInfoEqual(a, DeviceInfo{1, 2, 3, 4, 5}));
    EXPECT_FALSE(DeviceInfoEqual(a, DeviceInfo{1, 2, 3, 4, 6}));
    // Mask 0 compares no fields, so any two records are equal. 0x07 leaves out the usage and page
    // bits, the only fields where a and b differ. Either the usage bit or the full mask makes a
    // and b unequal.
    EXPECT_TRUE(IOUtils::CompareDeviceInfo(a, DeviceInfo{9, 9, 9, 9, 9}, 0));
    EXPECT_TRUE(IOUtils::CompareDeviceInfo(a, b, 0x07));
    EXPECT_FALSE(IOUtils::CompareDeviceInfo(a, b, IOUtils::kDeviceInfoUsage));
    EXPECT_FALSE(IOUtils::CompareDeviceInfo(a, b, IOUtils::kDeviceInfoAll));
}

TEST(IOUtilsTest, HidRecordsOnePerUsagePair)
{
    plat::ScopedDeviceRegistry registry;
    // LocationID -2 is read as the 32-bit pattern 0xFFFFFFFE, the loc value used in the expected
    // records.
    const PropertyDict ids{{"VendorID", 0xF3A1}, {"ProductID", 0x318}, {"LocationID", -2}};
    // Copies ids, then overwrites or adds the extra keys.
    auto with = [&](PropertyDict extra) {
        PropertyDict p = ids;
        for (auto& [k, v] : extra) {
            p[k] = v;
        }
        return p;
    };
    struct Case {
        const char* what;
        PropertyDict properties;
        uint32_t fields;
        bool result;
        std::vector<DeviceInfo> records;
    };
    const uint32_t loc = 0xFFFFFFFE;
    // One record is appended per usage pair, in array order. An element without its page gives
    // zeros for usage and page, and the result follows the last element, so a bad first element
    // still returns true. Empty pairs succeed with no records. A missing pairs key, a missing
    // vendor, a location wider than 32 bits or an empty mask each fail with no records.
    const Case cases[] = {
        {"three collections", with({{"DeviceUsagePairs", PropertyArray{Pair(13, 4), Pair(13, 5), Pair(1, 2)}}}),
         IOUtils::kDeviceInfoAll, true,
         {{0xF3A1, 0x318, loc, 4, 13}, {0xF3A1, 0x318, loc, 5, 13}, {0xF3A1, 0x318, loc, 2, 1}}},
        {"empty usage pairs", with({{"DeviceUsagePairs", PropertyArray{}}}), IOUtils::kDeviceInfoAll, true, {}},
        {"no usage pairs", ids, IOUtils::kDeviceInfoAll, false, {}},
        {"missing page: record of zeros, last element decides",
         with({{"DeviceUsagePairs", PropertyArray{Pair(13, 4), PropertyDict{{"DeviceUsage", 5}}}}}),
         IOUtils::kDeviceInfoAll, false, {{0xF3A1, 0x318, loc, 4, 13}, {0xF3A1, 0x318, loc, 0, 0}}},
        {"missing page first, complete last",
         with({{"DeviceUsagePairs", PropertyArray{PropertyDict{{"DeviceUsage", 5}}, Pair(13, 4)}}}),
         IOUtils::kDeviceInfoAll, true, {{0xF3A1, 0x318, loc, 0, 0}, {0xF3A1, 0x318, loc, 4, 13}}},
        {"fields not asked for stay 0", with({{"DeviceUsagePairs", PropertyArray{Pair(13, 4)}}}),
         IOUtils::kDeviceInfoVendorID | IOUtils::kDeviceInfoUsage, true, {{0xF3A1, 0, 0, 4, 0}}},
        {"no vendor", PropertyDict{{"ProductID", 1}, {"LocationID", 2}, {"DeviceUsagePairs", PropertyArray{}}},
         IOUtils::kDeviceInfoAll, false, {}},
        {"location beyond 32 bits", PropertyDict{{"VendorID", 1}, {"ProductID", 1},
                                                 {"LocationID", int64_t{0x100000000}},
                                                 {"DeviceUsagePairs", PropertyArray{}}},
         IOUtils::kDeviceInfoAll, false, {}},
        {"no fields asked", with({{"DeviceUsagePairs", PropertyArray{Pair(13, 4)}}}), 0, false, {}},
    };
    for (const Case& c : cases) {
        auto entry = AddHidEntry(c.properties);
        std::vector<DeviceInfo> records;
        EXPECT_EQ(IOUtils::GetDeviceInfo(entry, &records, c.fields), c.result) << c.what;
        EXPECT_EQ(records, c.records) << c.what;
    }
    // A null entry fails.
    EXPECT_FALSE(IOUtils::GetDeviceInfo(nullptr, nullptr, IOUtils::kDeviceInfoAll));
}

TEST(IOUtilsTest, TypedPropertyReads)
{
    plat::ScopedDeviceRegistry registry;
    auto entry = AddHidEntry(PropertyDict{{"VersionNumber", 0x0102},
                                          {"Big", int64_t{70000}},
                                          {"SerialNumber", "AB-CD-0E"},
                                          {"Flag", true}});
    int16_t small = 0;
    int32_t medium = 0;
    // A value is accepted only if it fits the target type: 0x0102 fits int16_t, 70000 fits int32_t
    // but not int16_t, and a boolean property is not numeric.
    EXPECT_TRUE(IOUtils::GetNumericValueForDeviceProperty(entry, "VersionNumber", &small));
    EXPECT_EQ(small, 0x0102);
    EXPECT_FALSE(IOUtils::GetNumericValueForDeviceProperty(entry, "Big", &small));   // does not fit
    EXPECT_TRUE(IOUtils::GetNumericValueForDeviceProperty(entry, "Big", &medium));
    EXPECT_FALSE(IOUtils::GetNumericValueForDeviceProperty(entry, "Flag", &medium));
    // A null output pointer fails even for a property that exists.
    EXPECT_FALSE(IOUtils::GetNumericValueForDeviceProperty(entry, "VersionNumber", static_cast<int32_t*>(nullptr)));
    // The firmware version comes from VersionNumber and is 0 when the entry has none.
    EXPECT_EQ(IOUtils::GetDeviceFirmwareVersion(entry), 0x0102);
    EXPECT_EQ(IOUtils::GetDeviceFirmwareVersion(AddHidEntry({})), 0);

    std::string text = "kept";
    // A failed read leaves the output string unchanged.
    EXPECT_FALSE(IOUtils::GetStringValueForDeviceProperty(entry, "Big", text));
    EXPECT_EQ(text, "kept");
    // The serial is lowercased with dashes turned into colons, so AB-CD-0E becomes ab:cd:0e. The
    // wireless lookup gives the same result here, and an entry without a serial gives an empty
    // string.
    EXPECT_EQ(IOUtils::GetSerialNumberAsBluetoothAddress(entry), "ab:cd:0e");
    EXPECT_EQ(IOUtils::GetSerialNumberForWirelessDevice(entry), "ab:cd:0e");
    EXPECT_EQ(IOUtils::GetSerialNumberAsBluetoothAddress(AddHidEntry({})), "");
}

TEST(IOUtilsTest, MatchingCriteriaAndHidLookup)
{
    plat::ScopedDeviceRegistry registry;
    // The vendor-only criteria use the HID device class. With a full record and all fields, every
    // field becomes a key, and location 0x80000000 is stored signed as INT32_MIN.
    const plat::MatchingDict hid = IOUtils::CreateMatchingCriteria(ORVEL_VENDOR_ID);
    EXPECT_EQ(hid, (plat::MatchingDict{plat::kIOHIDDeviceClass, {{"VendorID", ORVEL_VENDOR_ID}}}));
    EXPECT_EQ(IOUtils::CreateMatchingCriteria(DeviceInfo{1, 2, 0x80000000, 4, 5}, IOUtils::kDeviceInfoAll),
              (plat::MatchingDict{plat::kIOHIDDeviceClass,
                                  {{"VendorID", 1},
                                   {"ProductID", 2},
                                   {"LocationID", int64_t{INT32_MIN}},
                                   {"DeviceUsage", 4},
                                   {"DeviceUsagePage", 5}}}));

    plat::HidDeviceDescription d;
    d.vendorID = ORVEL_VENDOR_ID;
    d.productID = 0x318;
    d.locationID = 0x80000010;
    d.usagePairs = {{13, 4}, {13, 5}};
    // Registered twice, differing only in vendor, so the search must skip the second device.
    plat::AddHidDevice(d);
    d.vendorID = 0x1234;   // another maker's
    plat::AddHidDevice(d);

    // The one matching device yields one record per usage pair, usages 4 and 5 on page 13.
    const std::vector<DeviceInfo> found = IOUtils::FindMatchedDevices(hid);
    EXPECT_EQ(found, (std::vector<DeviceInfo>{{ORVEL_VENDOR_ID, 0x318, 0x80000010, 4, 13},
                                              {ORVEL_VENDOR_ID, 0x318, 0x80000010, 5, 13}}));
    EXPECT_TRUE(IOUtils::CopyDeviceIORegEntry(found[1], IOUtils::kDeviceInfoAll));
    // A record must agree with a device in every field asked for: usage 6 is not among the
    // device's pairs, so no entry is found.
    EXPECT_FALSE(IOUtils::CopyDeviceIORegEntry(DeviceInfo{ORVEL_VENDOR_ID, 0x318, 0x80000010, 6, 13},
                                               IOUtils::kDeviceInfoAll));

    auto entry = IOUtils::CopyDeviceIORegEntry(found[0], IOUtils::kDeviceInfoAll);
    // The entry reference is carried in a number and recovered as the same reference; a null entry
    // gives no number.
    auto number = IOUtils::CreateCFNumberFromIOObject(entry);
    ASSERT_TRUE(number);
    plat::RegistryEntryRef back;
    EXPECT_TRUE(IOUtils::GetIOObjectFromCFNumber(*number, back));
    EXPECT_EQ(back, entry);
    EXPECT_FALSE(IOUtils::CreateCFNumberFromIOObject(nullptr));
}

TEST(IOUtilsTest, BulkDevicesInCriteriaOrderWithHexLocations)
{
    plat::ScopedDeviceRegistry registry;
    orveltest::DiagCapture diag;
    // One USB device criterion per bulk product ID, in the fixed order listed below.
    const auto criteria = IOUtils::CreateMatchingCriteriaBulk();
    const int64_t order[] = {0xF6, 0x5E, 0x5D, 0x309, 0x335, 0x326};
    ASSERT_EQ(criteria.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(criteria[i], (plat::MatchingDict{plat::kIOUSBDeviceClass,
                                                   {{"idVendor", ORVEL_VENDOR_ID}, {"idProduct", order[i]}}}));
    }

    // Registered in the opposite order; listed in the criteria's order.
    plat::AddUsbDevice(ORVEL_VENDOR_ID, 0x326, 0x1A2B);
    plat::AddUsbDevice(ORVEL_VENDOR_ID, 0x5D, 0x14100000);
    plat::AddUsbDevice(ORVEL_VENDOR_ID, 0xF6, 0x14200000);
    plat::AddUsbDevice(ORVEL_VENDOR_ID, 0x99, 0x1);   // not a bulk sensor
    // Results follow the criteria order, not the registration order. Product 0x99 matches no
    // criterion, and the usage fields are 0 for bulk devices.
    EXPECT_EQ(IOUtils::FindMatchedDevicesBulk(criteria),
              (std::vector<DeviceInfo>{{ORVEL_VENDOR_ID, 0xF6, 0x14200000, 0, 0},
                                       {ORVEL_VENDOR_ID, 0x5D, 0x14100000, 0, 0},
                                       {ORVEL_VENDOR_ID, 0x326, 0x1A2B, 0, 0}}));

    // Two sensors of one product: the location decides.
    auto second = plat::AddUsbDevice(ORVEL_VENDOR_ID, 0x5D, 0x14300000);
    // Both 0x5D devices match on vendor and product, so only the location picks the later one; no
    // device sits at location 0x1.
    EXPECT_EQ(IOUtils::CopyDeviceIORegEntryBulk(DeviceInfo{ORVEL_VENDOR_ID, 0x5D, 0x14300000, 0, 0}), second);
    EXPECT_EQ(IOUtils::CopyDeviceIORegEntryBulk(DeviceInfo{ORVEL_VENDOR_ID, 0x5D, 0x1, 0, 0}), nullptr);

    // A device whose identity cannot be read gives no record.
    std::shared_ptr<plat::UsbDevice> broken;
    auto entry = plat::AddUsbDevice(ORVEL_VENDOR_ID, 0x5E, 0x1, &broken);
    // Either failure makes the read return false without adding a record, and both assertion texts
    // are recorded along the way.
    broken->FailQueries(true);
    std::vector<DeviceInfo> records;
    EXPECT_FALSE(IOUtils::GetDeviceInfoBulk(entry, &records, IOUtils::kDeviceInfoAll));
    broken->FailPlugIn(true);
    EXPECT_FALSE(IOUtils::GetDeviceInfoBulk(entry, &records, IOUtils::kDeviceInfoAll));
    EXPECT_TRUE(records.empty());
    EXPECT_TRUE(diag.HasAssertion("\"Failed to get interface\""));
    EXPECT_TRUE(diag.HasAssertion("\"Failed to create IOUSBDeviceInterface\""));
}

TEST(IOUtilsTest, CompanionSerialOnlyFromTheSameHub)
{
    plat::ScopedDeviceRegistry registry;
    auto& reg = registry.Registry();
    // Registers a hub with the given location in the USB plane.
    auto hub = [&](const char* location) {
        plat::RegistryEntryDescription spec;
        spec.className = "IOUSBHub";
        spec.locations[plat::kIOUSBPlane] = location;
        return reg.Register(spec);
    };
    // Registers an entry of class cls whose parent in the given plane is parent, with optional
    // properties.
    auto under = [&](const char* cls, const char* plane, plat::RegistryEntryRef parent, PropertyDict props = {}) {
        plat::RegistryEntryDescription spec;
        spec.className = cls;
        spec.parents[plane] = parent;
        spec.properties = std::move(props);
        return reg.Register(spec);
    };
    auto hubA = hub("14100000");
    auto hubB = hub("14200000");
    // The touch sensor: HID entry -> interface -> USB device -> hub.
    auto usbDevice = under(plat::kIOUSBDeviceClass, plat::kIOUSBPlane, hubB);
    auto usbInterface = under("IOUSBInterface", plat::kIOServicePlane, usbDevice);
    auto touch = under(plat::kIOHIDDeviceClass, plat::kIOServicePlane, usbInterface);
    const PropertyDict companion{{"idVendor", IOUtils::kCompanionVendorID},
                                 {"idProduct", IOUtils::kCompanionProductID},
                                 {"USB Serial Number", "K40-SERIAL"}};
    // A companion under the other hub is ignored. Only a companion under hubB, the hub above the
    // touch sensor's USB device, supplies its serial.
    under(plat::kIOUSBDeviceClass, plat::kIOUSBPlane, hubA, companion);
    EXPECT_EQ(IOUtils::GetSerialNumberForVeltraK40(touch), "");
    under(plat::kIOUSBDeviceClass, plat::kIOUSBPlane, hubB, companion);
    EXPECT_EQ(IOUtils::GetSerialNumberForVeltraK40(touch), "K40-SERIAL");

    // Hubs that cannot be read are no evidence of one unit.
    auto loneTouch = AddHidEntry({});
    // An entry with no parents leads to no hub, so the lookup returns an empty string.
    EXPECT_EQ(IOUtils::GetSerialNumberForVeltraK40(loneTouch), "");
}
