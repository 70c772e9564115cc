/*
 * Tests a device helper that watches a simulated device registry for HID and bulk USB sensors and
 * tells an observer about arrivals and removals. The fixture sets up a manual clock, a scoped
 * registry and a diagnostics capture. Create builds the helper with either set of matching
 * criteria and records every notice it sends. Each test adds or terminates simulated devices and
 * then pumps the main run loop with Run, because notices come only from the run loop. The tests
 * cover grouping records, suspending and resuming, unreadable services, missing criteria, failed
 * arming, and deleting the helper from inside a notice.
 */
#include "Common/Foundation/VendorID.h"
#include "Mac/Common/DeviceHelper.h"
#include "Mac/Common/IOUtils.h"
#include "Platform/Clock.h"
#include "Platform/DeviceRegistry.h"
#include "Platform/HidDevice.h"
#include "Platform/RunLoop.h"
#include "Platform/UsbDevice.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One observer call: the notification name and the records it carried. The defaulted == compares
// the name and every record in order.
struct Notice {
    std::string name;
    std::vector<DeviceInfo> devices;

    bool operator==(const Notice&) const = default;
};

class DeviceHelperTest : public ::testing::Test {
protected:
    // Passes null for a half whose flag is false, so a test can build a helper with HID only, bulk
    // only or neither.
    std::unique_ptr<CDeviceHelper> Create(bool hid = true, bool bulk = true)
    {
        auto helper = CDeviceHelper::CreateInstance(hid ? &mHidCriteria : nullptr, bulk ? &mBulkCriteria : nullptr);
        if (helper) {
            // Every call appends one Notice. The helper pointer argument is ignored.
            helper->SetObserver([this](const std::string& name, CDeviceHelper*, const std::vector<DeviceInfo>& d) {
                mNotices.push_back(Notice{name, d});
            });
        }
        return helper;
    }
    // Runs one pass of the main run loop in the given mode. Only notices whose sources that mode
    // serves are delivered.
    static void Run(const std::string& mode = plat::kDefaultRunLoopMode)
    {
        plat::RunLoop::Main().RunInMode(mode, 0, false);
    }
    // Registers a simulated HID device from this vendor. Each usage pair becomes one record with
    // its two values swapped: the pair {13, 4} yields a record ending 4, 13.
    static plat::RegistryEntryRef AddSensor(uint32_t product, uint32_t location,
                                            std::vector<std::pair<uint32_t, uint32_t>> pairs = {{13, 4}})
    {
        plat::HidDeviceDescription d;
        d.vendorID = ORVEL_VENDOR_ID;
        d.productID = product;
        d.locationID = location;
        d.usagePairs = std::move(pairs);
        return plat::AddHidDevice(d);
    }

    plat::ScopedManualClock mClock;
    // Devices added during a test land here, and Terminate on it removes them.
    plat::ScopedDeviceRegistry mRegistry;
    orveltest::DiagCapture mDiag;
    plat::MatchingDict mHidCriteria = IOUtils::CreateMatchingCriteria(ORVEL_VENDOR_ID);
    // The bulk criteria are a list, unlike the single HID dictionary.
    std::vector<plat::MatchingDict> mBulkCriteria = IOUtils::CreateMatchingCriteriaBulk();
    std::vector<Notice> mNotices;
};

} // namespace

// Three usage pairs at one location are one device, so they give one notice holding three records.
// Its removal gives a single unplug notice with the same records.
TEST_F(DeviceHelperTest, ThreeCollectionsOfOneDeviceGiveOneNoticeWithThreeRecords)
{
    auto helper = Create();
    ASSERT_TRUE(helper);
    auto entry = AddSensor(0x318, 0x14200000, {{13, 4}, {13, 5}, {1, 2}});
    // Adding the device alone delivers nothing; the notice waits for Run.
    EXPECT_TRUE(mNotices.empty());   // only from the run loop
    Run();
    // Records keep the order of the pairs: {13,4} gives 4,13; {13,5} gives 5,13; {1,2} gives 2,1.
    const std::vector<DeviceInfo> records{{ORVEL_VENDOR_ID, 0x318, 0x14200000, 4, 13},
                                          {ORVEL_VENDOR_ID, 0x318, 0x14200000, 5, 13},
                                          {ORVEL_VENDOR_ID, 0x318, 0x14200000, 2, 1}};
    EXPECT_EQ(mNotices, (std::vector<Notice>{{"DevicePluggedNotification", records}}));

    mRegistry->Terminate(entry);
    Run();
    ASSERT_EQ(mNotices.size(), 2u);
    EXPECT_EQ(mNotices[1], (Notice{"DeviceUnpluggedNotification", records}));

    // Another maker's device is no business of ours; a bulk sensor is.
    plat::HidDeviceDescription other;
    // Only the vendor and one usage pair are set; the helper's criteria match a different vendor,
    // so this device gives no notice.
    other.vendorID = 0x1234;
    other.usagePairs = {{13, 4}};
    plat::AddHidDevice(other);
    plat::AddUsbDevice(ORVEL_VENDOR_ID, 0x309, 0x1A2B);
    Run();
    ASSERT_EQ(mNotices.size(), 3u);
    // The bulk device's record carries its product and location and zeros in the last two fields.
    EXPECT_EQ(mNotices[2], (Notice{"DevicePluggedNotification", {{ORVEL_VENDOR_ID, 0x309, 0x1A2B, 0, 0}}}));
}

// Devices already present when the helper is armed, or added while it is suspended, give no
// notice, even after resuming. They show up only in the FindDevices scans.
TEST_F(DeviceHelperTest, DevicesPresentAtArmingOrWhileSuspendedGiveNothing)
{
    AddSensor(0x318, 1);
    plat::AddUsbDevice(ORVEL_VENDOR_ID, 0x5D, 2);
    auto helper = Create();
    Run();
    EXPECT_TRUE(mNotices.empty());
    // They are the start-up scan's.
    EXPECT_EQ(helper->FindDevices(), (std::vector<DeviceInfo>{{ORVEL_VENDOR_ID, 0x318, 1, 4, 13}}));
    EXPECT_EQ(helper->FindDevicesBulk(), (std::vector<DeviceInfo>{{ORVEL_VENDOR_ID, 0x5D, 2, 0, 0}}));

    helper->Suspend();
    helper->Suspend();   // idempotent
    EXPECT_TRUE(helper->NotificationsSuspended() && helper->NotificationsSuspendedBulk());
    auto whileAway = AddSensor(0x318, 3);
    plat::AddUsbDevice(ORVEL_VENDOR_ID, 0x5E, 4);
    Run();
    // Resuming twice is harmless as well, and the device added while suspended is still not
    // announced.
    helper->Resume();
    helper->Resume();
    Run();
    EXPECT_TRUE(mNotices.empty());
    mRegistry->Terminate(whileAway);
    Run();
    EXPECT_EQ(mNotices.size(), 1u);   // the removal after resuming is heard

    // A private run-loop mode serves no hot plug; the default mode does later.
    AddSensor(0x318, 5);
    // This mode does not serve the hot-plug sources, so the arrival stays pending until the
    // default-mode run below.
    Run("CMacMessagingClientMode");
    EXPECT_EQ(mNotices.size(), 1u);
    Run();
    EXPECT_EQ(mNotices.size(), 2u);
}

// Services whose records cannot be read give no notice, either on arrival or on removal.
TEST_F(DeviceHelperTest, ServicesWithoutRecordsGiveNoNotice)
{
    auto helper = Create();
    ASSERT_TRUE(helper);
    // Registers a raw HID-class entry with hand-picked properties, bypassing AddSensor so that
    // required keys can be left out.
    auto unreadable = [&](plat::PropertyDict properties) {
        plat::RegistryEntryDescription spec;
        spec.className = plat::kIOHIDDeviceClass;
        spec.properties = std::move(properties);
        return mRegistry->Register(std::move(spec));
    };
    const int64_t vendor = ORVEL_VENDOR_ID;
    // No product id; no usage pairs; an empty list of them.
    auto noProduct = unreadable({{"VendorID", vendor}, {"LocationID", 1}, {"DeviceUsagePairs", plat::PropertyArray{}}});
    auto noPairs = unreadable({{"VendorID", vendor}, {"ProductID", 0x318}, {"LocationID", 2}});
    auto noCollections = AddSensor(0x318, 3, {});
    std::shared_ptr<plat::UsbDevice> usb;
    plat::AddUsbDevice(ORVEL_VENDOR_ID, 0x309, 4, &usb);
    // Makes the bulk device's queries fail, so it is unreadable too.
    usb->FailQueries(true);
    Run();
    // Only the HID entries are terminated; the USB device stays registered.
    for (const auto& entry : {noProduct, noPairs, noCollections}) {
        mRegistry->Terminate(entry);
    }
    Run();
    EXPECT_TRUE(mNotices.empty());
}

// With neither set of criteria, creation fails with no helper and records both assertions.
TEST_F(DeviceHelperTest, InitNeedsSomeCriteria)
{
    EXPECT_EQ(Create(false, false), nullptr);
    EXPECT_TRUE(mDiag.HasAssertion("matchCriteria_I"));
    EXPECT_TRUE(mDiag.HasAssertion("helper"));

    // Bulk only: works, but arrivals need the HID criteria to count as set up.
    auto bulkOnly = Create(false, true);
    ASSERT_TRUE(bulkOnly);
    // The HID half is never armed here, so the helper does not count as set up and bulk arrivals
    // give no notice.
    EXPECT_FALSE(bulkOnly->FinishedInit());
    EXPECT_TRUE(bulkOnly->NotificationsSuspended());
    EXPECT_FALSE(bulkOnly->NotificationsSuspendedBulk());
    plat::AddUsbDevice(ORVEL_VENDOR_ID, 0x5D, 1);
    Run();
    EXPECT_TRUE(mNotices.empty());
}

// Arming one half can fail without affecting the other. Resume then retries only the half that is
// still suspended.
TEST_F(DeviceHelperTest, AHalfThatCannotArmStaysSuspendedAndRetriesOnResume)
{
    // Only the first port creation fails. That is the HID half, since only it ends up suspended.
    mRegistry->FailPortCreations(1);
    auto helper = Create();
    ASSERT_TRUE(helper);
    EXPECT_TRUE(helper->NotificationsSuspended());
    EXPECT_FALSE(helper->NotificationsSuspendedBulk());
    EXPECT_TRUE(mDiag.HasAssertion("\"CDeviceHelper: Failed to create notification port!\""));
    EXPECT_TRUE(mDiag.HasAssertion("kern_ret == kIOReturnSuccess"));

    helper->Resume();   // tries the failed half again
    EXPECT_FALSE(helper->NotificationsSuspended());

    helper->Suspend();
    // Clears earlier assertions so that AssertionsAre below sees only the two from these resumes.
    mDiag.Clear();
    // The HID arrival registration, then the first bulk product's: a half
    // that watched only some of its sensors would lose the rest unheard.
    mRegistry->FailRegistrations(2);
    // Fails on the first forced registration and stays suspended as a whole.
    helper->ResumeNotifications();
    EXPECT_TRUE(helper->NotificationsSuspended());
    // Fails on the second forced registration, at the first bulk product, and also stays fully
    // suspended instead of arming only some products.
    helper->ResumeNotificationsBulk();
    EXPECT_TRUE(helper->NotificationsSuspendedBulk());
    EXPECT_TRUE(mDiag.AssertionsAre({"kern_ret == kIOReturnSuccess",
                                     "kern_ret == kIOReturnSuccess"}));
    // The failure budget is used up, so both halves arm, and the two devices below give one notice
    // each.
    helper->Resume();
    EXPECT_FALSE(helper->NotificationsSuspended());
    EXPECT_FALSE(helper->NotificationsSuspendedBulk());
    AddSensor(0x318, 7);
    plat::AddUsbDevice(ORVEL_VENDOR_ID, 0x326, 8);
    Run();
    EXPECT_EQ(mNotices.size(), 2u);
}

// Destroying the helper from inside the observer stops delivery: the second arrival in the same
// callback is dropped.
TEST_F(DeviceHelperTest, AnObserverMayDeleteTheHelperInsideANotice)
{
    auto helper = Create();
    // Replaces the recording observer that Create installed.
    helper->SetObserver([&](const std::string&, CDeviceHelper*, const std::vector<DeviceInfo>&) {
        mNotices.push_back({});
        // Destroys the helper while it is still delivering this notice.
        helper.reset();
    });
    AddSensor(0x318, 1);
    AddSensor(0x318, 2);   // reported in the same callback; never reaches a deleted helper
    Run();
    EXPECT_EQ(mNotices.size(), 1u);
    EXPECT_EQ(helper, nullptr);
}
