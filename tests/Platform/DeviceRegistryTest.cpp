#include "Platform/Clock.h"
#include "Platform/DeviceRegistry.h"
#include "Platform/HidDevice.h"
#include "Platform/RunLoop.h"
#include "Platform/UsbDevice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using plat::HidDevice;
using plat::HidDeviceInterface;
using plat::HidOpenMode;
using plat::RegistryEntryRef;

namespace {

class DeviceRegistryTest : public ::testing::Test {
protected:
    // Runs the main loop in the given mode with a time of 0, serving what is already pending
    // there.
    void RunLoopOnce(const std::string& mode = plat::kDefaultRunLoopMode)
    {
        plat::RunLoop::Main().RunInMode(mode, 0, false);
    }

    // A port scheduled on the main loop in the default mode, and a
    // registration whose callback drains and records every entry.
    std::shared_ptr<plat::MatchingNotification> Watch(const char* type, const plat::MatchingDict& matching,
                                                      std::vector<uint64_t>& seen)
    {
        // The port is made once per test and its source added in the default mode only, which is
        // why deliveries need a default-mode run; later Watch calls share it.
        if (!mPort) {
            mPort = plat::NotificationPort::Create();
            plat::RunLoop::Main().AddSource(mPort->GetRunLoopSource(), plat::kDefaultRunLoopMode);
        }
        std::shared_ptr<plat::MatchingNotification> notification;
        // The callback holds `seen` by reference, so the caller's vector must outlive the
        // registration. It drains the iterator fully on each call, which is what keeps deliveries
        // coming.
        EXPECT_EQ(mRegistry->AddMatchingNotification(
                      *mPort, type, matching,
                      [&seen](plat::MatchingNotification& it) {
                          while (auto entry = it.Next()) {
                              seen.push_back(entry->ID());
                          }
                      },
                      &notification),
                  plat::kIOSuccess);
        // Deliveries continue only while the caller holds this pointer; resetting it silences the
        // registration.
        return notification;
    }

    // Every device gets the vendor 0xF3A1 that VendorMatching asks for, plus two usage pairs, so
    // usage matching can hit either pair.
    static plat::HidDeviceDescription Hid(uint32_t product, uint32_t location)
    {
        plat::HidDeviceDescription d;
        d.vendorID = 0xF3A1;
        d.productID = product;
        d.locationID = location;
        d.usagePairs = {{0x0D, 0x04}, {0x01, 0x02}};
        return d;
    }

    struct OpenHid {
        std::shared_ptr<HidDevice> device;
        RegistryEntryRef entry;
        std::shared_ptr<plat::RunLoopSource> source;
        std::unique_ptr<HidDeviceInterface> hid;   // null when a step failed
    };
    // A new device and a handle opened on it for reports, its event source
    // on the main loop.
    static OpenHid OpenForReports()
    {
        OpenHid open;
        // The device behind the entry comes back through the out pointer, so tests can push
        // reports and script answers.
        open.entry = plat::AddHidDevice(Hid(0x318, 1), &open.device);
        auto hid = HidDeviceInterface::Create(open.entry);
        // Any failing step returns early with `hid` left null, which the tests check before going
        // on.
        if (!hid || hid->CreateAsyncPort() != plat::kIOSuccess ||
            hid->CreateAsyncEventSource(&open.source) != plat::kIOSuccess) {
            return open;
        }
        // The event source goes into the common modes, so the default-mode runs in the tests serve
        // it.
        plat::RunLoop::Main().AddSource(open.source, plat::kCommonRunLoopModes);
        // The handle is kept only if the exclusive open succeeds.
        if (hid->Open(HidOpenMode::Seize) == plat::kIOSuccess) {
            open.hid = std::move(hid);
        }
        return open;
    }

    // Members are built in order and destroyed in reverse, so the registry is torn down while the
    // manual clock is still installed.
    plat::ScopedManualClock mClock;
    plat::ScopedDeviceRegistry mRegistry;
    // Null until the first Watch call.
    std::shared_ptr<plat::NotificationPort> mPort;
};

// Matches HID-class devices carrying the vendor every Hid() device has.
plat::MatchingDict VendorMatching()
{
    return plat::MatchingDict{plat::kIOHIDDeviceClass, {{"VendorID", 0xF3A1}}};
}

} // namespace

TEST_F(DeviceRegistryTest, MatchesClassPropertiesAndAnyOneUsagePair)
{
    auto a = plat::AddHidDevice(Hid(0x318, 0x14200000));
    auto b = plat::AddHidDevice(Hid(0x319, 0x80000001));   // top bit set
    // This USB device shares vendor and product but not the HID class, so the vendor match returns
    // only a and b, in the order they were added.
    plat::AddUsbDevice(0xF3A1, 0x318, 0x14200000);

    EXPECT_EQ(mRegistry->Matching(VendorMatching()), (std::vector<RegistryEntryRef>{a, b}));

    // The location is written as the signed 32-bit value of 0x80000001, widened to int64, and it
    // still finds b.
    plat::MatchingDict location{plat::kIOHIDDeviceClass, {{"LocationID", int64_t{static_cast<int32_t>(0x80000001)}}}};
    EXPECT_EQ(mRegistry->Matching(location), std::vector<RegistryEntryRef>{b});

    struct Case {
        int64_t usagePage;
        int64_t usage;
        size_t expected;
    };
    // Either usage pair of a device matches, so both devices answer to 0x0D/0x04 and to 0x01/0x02.
    // The mixed 0x0D/0x02 pairs one pair's page with the other's usage and finds none.
    for (const Case& c : {Case{0x0D, 0x04, 2}, Case{0x01, 0x02, 2}, Case{0x0D, 0x02, 0}}) {
        plat::MatchingDict usage{plat::kIOHIDDeviceClass, {{"DeviceUsagePage", c.usagePage}, {"DeviceUsage", c.usage}}};
        EXPECT_EQ(mRegistry->Matching(usage).size(), c.expected) << c.usagePage << "/" << c.usage;
    }
}

TEST_F(DeviceRegistryTest, NotificationsArmOnDrainAndArriveOnlyInTheDefaultModeRun)
{
    // This device exists before either registration, so it is the first entry the matched iterator
    // returns.
    auto present = plat::AddHidDevice(Hid(0x318, 1));
    std::vector<uint64_t> matched;
    std::vector<uint64_t> terminated;
    auto matchedNote = Watch(plat::kIOMatchedNotification, VendorMatching(), matched);
    auto terminatedNote = Watch(plat::kIOTerminatedNotification, VendorMatching(), terminated);

    // Not drained yet: an arrival waits in the iterator without a callback.
    auto early = plat::AddHidDevice(Hid(0x318, 2));
    // Nothing is delivered, because the registration calls back only after its iterator has been
    // drained once.
    RunLoopOnce();
    EXPECT_TRUE(matched.empty());
    // Held for the watcher until it takes them; another maker's is not.
    plat::HidDeviceDescription foreign = Hid(0x318, 5);
    foreign.vendorID = 0x1234;
    // A device from another vendor is not held for this matching.
    EXPECT_FALSE(mRegistry->IsAwaitingDelivery(plat::AddHidDevice(foreign)));
    EXPECT_TRUE(mRegistry->IsAwaitingDelivery(present));
    EXPECT_EQ(matchedNote->Next(), present);
    EXPECT_FALSE(mRegistry->IsAwaitingDelivery(present));
    EXPECT_TRUE(mRegistry->IsAwaitingDelivery(early));
    EXPECT_EQ(matchedNote->Next(), early);
    EXPECT_EQ(matchedNote->Next(), nullptr);   // armed now
    EXPECT_EQ(terminatedNote->Next(), nullptr);

    auto late = plat::AddHidDevice(Hid(0x318, 3));
    RunLoopOnce("CMacMessagingClientMode");   // a private mode serves nothing of ours
    EXPECT_TRUE(matched.empty());
    EXPECT_TRUE(mRegistry->IsAwaitingDelivery(late));
    // A default-mode run delivers late, and the callback's draining clears it from the pending
    // set.
    RunLoopOnce();
    EXPECT_EQ(matched, std::vector<uint64_t>{late->ID()});
    EXPECT_FALSE(mRegistry->IsAwaitingDelivery(late));

    // Terminate answers true only for the first removal of an entry.
    EXPECT_TRUE(mRegistry->Terminate(early));
    EXPECT_FALSE(mRegistry->Terminate(early));
    EXPECT_FALSE(mRegistry->IsAwaitingDelivery(early));   // a removal is no arrival
    RunLoopOnce();
    EXPECT_EQ(terminated, std::vector<uint64_t>{early->ID()});
    EXPECT_FALSE(early->IsRegistered());
    EXPECT_NE(early->Property("VendorID"), nullptr);   // still readable by its holders

    // A released registration hears nothing more.
    matchedNote.reset();
    // With the registration released, the new device is not held, and the run below leaves matched
    // at its one entry.
    EXPECT_FALSE(mRegistry->IsAwaitingDelivery(plat::AddHidDevice(Hid(0x318, 4))));
    RunLoopOnce();
    EXPECT_EQ(matched.size(), 1u);
}

TEST_F(DeviceRegistryTest, TerminatingAParentTakesItsChildrenAndSendsInterestNotices)
{
    // A USB device with a child interface registered under it in the service plane.
    auto usb = plat::AddUsbDevice(0xF3A1, 0x5D, 0x14100000);
    plat::RegistryEntryDescription childSpec;
    childSpec.className = "IOUSBInterface";
    childSpec.parents[plat::kIOServicePlane] = usb;
    auto child = mRegistry->Register(childSpec);
    EXPECT_EQ(child->Parent(plat::kIOServicePlane), usb);

    auto port = plat::NotificationPort::Create();
    plat::RunLoop::Main().AddSource(port->GetRunLoopSource(), plat::kDefaultRunLoopMode);
    std::vector<uint32_t> messages;
    std::shared_ptr<plat::InterestNotification> interest;
    // Interest notices for usb come through a port made here, also scheduled in the default mode.
    ASSERT_EQ(mRegistry->AddInterestNotification(
                  *port, usb, [&](const RegistryEntryRef&, uint32_t message) { messages.push_back(message); },
                  &interest),
              plat::kIOSuccess);

    // Terminating the parent at once takes the child with it, empties the registry and detaches
    // the USB device; only the notice waits for the loop.
    EXPECT_TRUE(mRegistry->Terminate(usb));
    EXPECT_FALSE(child->IsRegistered());
    EXPECT_TRUE(mRegistry->Entries().empty());
    EXPECT_FALSE(usb->Usb()->IsAttached());
    RunLoopOnce();
    EXPECT_EQ(messages, std::vector<uint32_t>{plat::kIOMessageServiceIsTerminated});
}

TEST_F(DeviceRegistryTest, ScriptedPortAndRegistrationFailures)
{
    // Scripted failures count down: one port creation fails and the next succeeds.
    mRegistry->FailPortCreations(1);
    EXPECT_EQ(plat::NotificationPort::Create(), nullptr);
    auto port = plat::NotificationPort::Create();
    ASSERT_NE(port, nullptr);

    mRegistry->FailRegistrations(1);
    std::shared_ptr<plat::MatchingNotification> note;
    auto ignore = [](plat::MatchingNotification&) {};
    // A failed registration answers kIONoResources and leaves the out pointer null.
    EXPECT_EQ(mRegistry->AddMatchingNotification(*port, plat::kIOMatchedNotification, VendorMatching(), ignore, &note),
              plat::kIONoResources);
    EXPECT_EQ(note, nullptr);
    EXPECT_EQ(mRegistry->AddMatchingNotification(*port, plat::kIOMatchedNotification, VendorMatching(), ignore, &note),
              plat::kIOSuccess);
    // An unknown notification type is refused with kIOBadArgument once the scripted failure is
    // used up.
    EXPECT_EQ(mRegistry->AddMatchingNotification(*port, "IOServiceSomething", VendorMatching(), ignore, &note),
              plat::kIOBadArgument);
}

// ---------------------------------------------------------------- HID stand-in

TEST_F(DeviceRegistryTest, HidOpenAnswersFollowTheScriptThenTheOtherClients)
{
    std::shared_ptr<HidDevice> device;
    auto entry = plat::AddHidDevice(Hid(0x318, 1), &device);
    auto first = HidDeviceInterface::Create(entry);
    auto second = HidDeviceInterface::Create(entry);
    ASSERT_TRUE(first && second);

    // Queued results answer opens first, one each: the first Seize gets kIONotPrivileged, and the
    // second succeeds and holds the device alone.
    device->QueueOpenResults({plat::kIONotPrivileged});
    EXPECT_EQ(first->Open(HidOpenMode::Seize), plat::kIONotPrivileged);
    EXPECT_EQ(first->Open(HidOpenMode::Seize), plat::kIOSuccess);
    EXPECT_TRUE(device->IsSeized());
    // A shared open is refused while the device is seized.
    EXPECT_EQ(second->Open(HidOpenMode::Shared), plat::kIOExclusiveAccess);
    EXPECT_EQ(first->Close(), plat::kIOSuccess);
    EXPECT_EQ(second->Open(HidOpenMode::Shared), plat::kIOSuccess);
    // After the seize is closed, two shared opens are held together.
    EXPECT_EQ(first->Open(HidOpenMode::Shared), plat::kIOSuccess);
    EXPECT_EQ(device->OpenClients(), 2);

    // With another client marked as holding the device, even a shared open is refused.
    device->SetHeldByOtherClient(true);
    second->Close();
    EXPECT_EQ(second->Open(HidOpenMode::Shared), plat::kIOExclusiveAccess);

    auto attempts = device->OpenAttempts();
    // The six opens above are all recorded, failures included, each with its mode.
    ASSERT_EQ(attempts.size(), 6u);
    EXPECT_EQ(attempts[0].mode, HidOpenMode::Seize);
    EXPECT_EQ(attempts[2].mode, HidOpenMode::Shared);

    // Failing the plug-in step makes Create return null and report kIOErrorGeneral through its out
    // parameter.
    device->FailStep(plat::HidStep::PlugIn);
    plat::IOResult result = plat::kIOSuccess;
    EXPECT_EQ(HidDeviceInterface::Create(entry, &result), nullptr);
    EXPECT_EQ(result, plat::kIOErrorGeneral);
}

TEST_F(DeviceRegistryTest, HidReportsReachTheHandlerOnItsLoopCutToTheBuffer)
{
    OpenHid open = OpenForReports();
    ASSERT_TRUE(open.hid);
    auto& [device, entry, source, hid] = open;

    uint8_t buffer[4] = {};
    std::vector<std::pair<std::vector<uint8_t>, uint32_t>> got;
    // The handler copies all four bytes of the buffer, so each record shows how much of that
    // report was written into it.
    ASSERT_EQ(hid->SetInterruptReportHandler(buffer, sizeof buffer,
                                             [&](plat::IOResult result, uint32_t length) {
                                                 got.emplace_back(std::vector<uint8_t>(buffer, buffer + 4), length);
                                                 EXPECT_EQ(result, plat::kIOSuccess);
                                             }),
              plat::kIOSuccess);

    device->SendInputReport({1, 2});
    device->SendInputReport({9, 8, 7, 6, 5, 4});
    EXPECT_TRUE(got.empty());   // only from the loop
    plat::RunLoop::Main().RunInMode(plat::kDefaultRunLoopMode, 0, false);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].second, 2u);
    EXPECT_EQ(got[1].first, (std::vector<uint8_t>{9, 8, 7, 6}));   // never past the buffer
    EXPECT_EQ(got[1].second, 6u);                                   // the device's own length

    std::vector<uint8_t> feature{0x21, 0x03};
    // The feature report succeeds and is recorded; once SetReportResult scripts a timeout, the
    // output report fails and is absent from SentReports.
    EXPECT_EQ(hid->SetReport(plat::HidReportType::Feature, 0x21, feature.data(), 2, 1000), plat::kIOSuccess);
    device->SetReportResult(plat::kIOTimeout);
    EXPECT_EQ(hid->SetReport(plat::HidReportType::Output, 0x06, feature.data(), 2, 1000), plat::kIOTimeout);
    const std::vector<plat::HidSentReport> sent{{plat::HidReportType::Feature, 0x21, feature}};
    EXPECT_EQ(device->SentReports(), sent);

    // After termination, reports no longer reach the handler and SetReport answers kIONotAttached.
    mRegistry->Terminate(entry);
    device->SendInputReport({1});
    plat::RunLoop::Main().RunInMode(plat::kDefaultRunLoopMode, 0, false);
    EXPECT_EQ(got.size(), 2u);
    EXPECT_EQ(hid->SetReport(plat::HidReportType::Feature, 0x21, feature.data(), 2, 1000), plat::kIONotAttached);
    source->Invalidate();
}

TEST_F(DeviceRegistryTest, HidReportsFromTheHandlerAndFromAnotherThreadArriveInOrder)
{
    OpenHid open = OpenForReports();
    ASSERT_TRUE(open.hid);
    auto& [device, entry, source, hid] = open;

    // A one-byte buffer, so each report's only byte is its sequence number.
    uint8_t buffer[1] = {};
    std::vector<uint8_t> got;
    ASSERT_EQ(hid->SetInterruptReportHandler(buffer, sizeof buffer,
                                             [&](plat::IOResult, uint32_t) {
                                                 got.push_back(buffer[0]);
                                                 // Report 1 sends report 2 from inside the handler,
                                                 // and report 2 must arrive in the same loop pass.
                                                 if (buffer[0] == 1) {
                                                     device->SendInputReport({2});
                                                 }
                                             }),
              plat::kIOSuccess);

    // What the handler sends comes in the same delivery, before any timer.
    device->SendInputReport({1});
    RunLoopOnce();
    EXPECT_EQ(got, (std::vector<uint8_t>{1, 2}));

    constexpr uint8_t kLast = 200;
    // Reports 3 to 200 come from another thread while this one runs the loop, the only place the
    // handler runs.
    std::thread sender([&] {
        for (uint8_t i = 3; i <= kLast; ++i) {
            device->SendInputReport({i});
        }
    });
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Gives up after ten real seconds, so a lost report fails the comparison below instead of
    // hanging the test.
    while (got.size() < kLast && std::chrono::steady_clock::now() < giveUp) {
        RunLoopOnce();   // the manual clock stands still: one pass at a time
    }
    sender.join();
    // One more pass after the join serves any report sent after the loop's last check.
    RunLoopOnce();
    // Expected holds 1 through 200 in order.
    std::vector<uint8_t> expected(kLast);
    for (size_t i = 0; i < expected.size(); ++i) {
        expected[i] = static_cast<uint8_t>(i + 1);
    }
    EXPECT_EQ(got, expected);

    hid->RemoveInterruptReportHandler();
    mRegistry->Terminate(entry);
    source->Invalidate();
}
