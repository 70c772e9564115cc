/*
 * Drives a simulated USB device, registered in a scoped device registry, through the handle types
 * the platform exposes. SetUp creates the device with two interfaces, the second carrying an
 * interrupt-in pipe 1 and a bulk-in pipe 2, registers it and opens a device handle on its registry
 * entry. Tests then send control requests, read the pipes and terminate the entry. They check what
 * the device recorded and which completions arrive when the main run loop runs once.
 */
#include "Platform/DeviceRegistry.h"
#include "Platform/RunLoop.h"
#include "Platform/UsbDevice.h"

#include <gtest/gtest.h>

#include <vector>

using Bytes = std::vector<uint8_t>;

namespace {

class UsbDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mDevice = plat::UsbDevice::Create(0xF3A1, 0x309, 0x14100000, 0x0127);
        plat::UsbInterfaceDescription vendor;
        // Pipe 1 is interrupt and is read asynchronously; pipe 2 is bulk and is read only with
        // ReadPipeTO, as the tests below show.
        vendor.pipes = {{plat::kUsbIn, 1, plat::kUsbInterrupt, 4, 1}, {plat::kUsbIn, 2, plat::kUsbBulk, 512, 0}};
        mDevice->AddInterface(plat::UsbInterfaceDescription{0x03, 0, 0, 0, {}});
        mDevice->AddInterface(vendor);
        // Registering yields the entry the handle is made from; terminating this entry later
        // detaches the device.
        mEntry = plat::RegisterUsbDevice(mDevice);
        mHandle = plat::UsbDeviceInterface::Create(mEntry);
        ASSERT_NE(mHandle, nullptr);
    }

    // The vendor interface, opened, its completions served by the main loop.
    std::unique_ptr<plat::UsbInterface> OpenVendorInterface()
    {
        std::vector<plat::UsbInterfaceEntry> entries;
        // Exactly one interface must match the vendor-specific class; if none does, entries.at(0)
        // throws rather than reading past the empty vector.
        EXPECT_EQ(mHandle->CreateInterfaceIterator({plat::kUsbVendorSpecificClass}, &entries), plat::kIOSuccess);
        EXPECT_EQ(entries.size(), 1u);
        auto usbInterface = plat::UsbInterface::Create(entries.at(0));
        // The interface is opened before its async event source is made and before any read is
        // started.
        EXPECT_EQ(usbInterface->OpenSeize(), plat::kIOSuccess);
        EXPECT_EQ(usbInterface->CreateInterfaceAsyncEventSource(&mSource), plat::kIOSuccess);
        // Completions are delivered through this source, so they run only when the main loop runs.
        // TearDown invalidates the source so nothing arrives after the fixture is gone.
        plat::RunLoop::Main().AddSource(mSource, plat::kCommonRunLoopModes);
        return usbInterface;
    }

    void TearDown() override
    {
        if (mSource) {
            mSource->Invalidate();
        }
    }

    // Runs the main loop once in the default mode with a zero wait, delivering whatever is already
    // queued; only here do read completions fire.
    static void RunOnce() { plat::RunLoop::Main().RunInMode(plat::kDefaultRunLoopMode, 0, false); }

    // Declared first, so it is destroyed last, after the handle, entry and device that live in it.
    plat::ScopedDeviceRegistry mRegistry;
    std::shared_ptr<plat::UsbDevice> mDevice;
    plat::RegistryEntryRef mEntry;
    std::unique_ptr<plat::UsbDeviceInterface> mHandle;
    std::shared_ptr<plat::RunLoopSource> mSource;
};

} // namespace

TEST_F(UsbDeviceTest, ControlRequestsAreRecordedAndAnsweredCutToTheirLength)
{
    uint8_t out[2] = {7, 0};
    uint32_t done = 99;
    // An outgoing request with 2 bytes of data: all of them are sent, and done goes from its
    // starting 99 to 2.
    EXPECT_EQ(mHandle->DeviceRequest(0x41, 5, 3, 0, 2, out, &done), plat::kIOSuccess);
    EXPECT_EQ(done, 2u);
    uint8_t in[2] = {};
    // With no control handler set, a request reading from the device stalls and transfers nothing,
    // so done is 0.
    EXPECT_EQ(mHandle->DeviceRequest(0xC1, 5, 0, 0x100, 2, in, &done), plat::kIOUSBPipeStalled);
    EXPECT_EQ(done, 0u);

    // The handler answers 3 bytes, but the request asks for 2, so in gets 0x34 and 0x12, and done
    // is 2.
    mDevice->SetControlHandler([](const plat::UsbControlRequest&, Bytes* answer) {
        *answer = {0x34, 0x12, 0x99};
        return plat::kIOSuccess;
    });
    EXPECT_EQ(mHandle->DeviceRequest(0xC1, 5, 0, 0x200, 2, in, &done), plat::kIOSuccess);
    EXPECT_EQ(done, 2u);
    EXPECT_EQ(Bytes(in, in + 2), (Bytes{0x34, 0x12}));

    // Every request is recorded with its setup fields, its length and its outgoing data, the
    // stalled one included; reading requests record no data.
    const std::vector<plat::UsbControlRequest> expected = {
        {0x41, 5, 3, 0, 2, {7, 0}}, {0xC1, 5, 0, 0x100, 2, {}}, {0xC1, 5, 0, 0x200, 2, {}}};
    EXPECT_EQ(mDevice->ControlRequests(), expected);
    // The release number is the last value given to Create in SetUp.
    uint16_t release = 0;
    EXPECT_EQ(mHandle->GetDeviceReleaseNumber(&release), plat::kIOSuccess);
    EXPECT_EQ(release, 0x0127);
}

TEST_F(UsbDeviceTest, InterruptPacketsCompleteOnTheLoopAndRemovalAbortsTheRead)
{
    auto usbInterface = OpenVendorInterface();
    uint8_t buffer[4] = {};
    std::vector<std::pair<plat::IOResult, uint32_t>> completions;
    auto read = [&] {
        // Reads up to sizeof buffer, which is 4 bytes, from pipe 1. The callback appends the
        // result and length so the test can count completions.
        return usbInterface->ReadPipeAsync(1, buffer, sizeof buffer, [&](plat::IOResult result, uint32_t length) {
            completions.emplace_back(result, length);
        });
    };
    // A packet sent before the read waits for it; a longer one is cut.
    mDevice->SendInterruptPacket({1, 2, 3, 4, 5, 6});
    ASSERT_EQ(read(), plat::kIOSuccess);
    EXPECT_TRUE(completions.empty());   // only on the loop
    RunOnce();
    ASSERT_EQ(completions.size(), 1u);
    // The 6-byte packet was cut to the 4-byte buffer: success, length 4, and the packet's first
    // four bytes.
    EXPECT_EQ(completions[0], std::make_pair(plat::kIOSuccess, 4u));
    EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(usbInterface->ReadPipeAsync(2, buffer, sizeof buffer, [](plat::IOResult, uint32_t) {}),
              plat::kIOUnsupported);   // the bulk pipe is read synchronously

    // Bulk: queued data, then a time-out when none waits.
    Bytes frame(8, 0);
    uint32_t size = static_cast<uint32_t>(frame.size());
    mDevice->QueueBulkData({9, 9, 9});
    // The three queued bytes fit in the 8-byte frame. size is updated in place to the count read,
    // so it must be restored before the next read.
    EXPECT_EQ(usbInterface->ReadPipeTO(2, frame.data(), &size, 100, 100), plat::kIOSuccess);
    EXPECT_EQ(size, 3u);
    size = static_cast<uint32_t>(frame.size());
    // Nothing is queued now, so the read waits out its time-out and reports kIOTimeout.
    EXPECT_EQ(usbInterface->ReadPipeTO(2, frame.data(), &size, 100, 100), plat::kIOTimeout);

    // Removal ends the pending read aborted, without data.
    ASSERT_EQ(read(), plat::kIOSuccess);
    // A marker byte: if the aborted read wrote any data, this byte would change.
    buffer[0] = 0xEE;
    // Terminating the entry detaches the device; the pending read's abort is delivered on the next
    // loop run.
    mRegistry->Terminate(mEntry);
    RunOnce();
    ASSERT_EQ(completions.size(), 2u);
    EXPECT_EQ(completions[1], std::make_pair(plat::kIOAborted, 0u));
    EXPECT_EQ(buffer[0], 0xEE);
    // Once the device is detached, both new reads and control requests fail with kIONotAttached.
    EXPECT_EQ(read(), plat::kIONotAttached);
    uint8_t out = 1;
    EXPECT_EQ(mHandle->DeviceRequest(0x41, 4, 1, 0, 1, &out, nullptr), plat::kIONotAttached);
}

TEST_F(UsbDeviceTest, AHandleGoneBeforeItsCompletionRanGetsNothing)
{
    auto usbInterface = OpenVendorInterface();
    auto buffer = std::make_unique<uint8_t[]>(4);
    bool called = false;
    ASSERT_EQ(usbInterface->ReadPipeAsync(1, buffer.get(), 4, [&](plat::IOResult, uint32_t) { called = true; }),
              plat::kIOSuccess);
    // The packet arrives while the read is pending, so a completion waits for the loop while the
    // handle still exists.
    mDevice->SendInterruptPacket({1});
    EXPECT_EQ(mDevice->OpenInterfaces(), 1);
    // The handle is destroyed before the loop runs, so its pending completion must be dropped
    // rather than call the callback.
    usbInterface.reset();
    buffer.reset();   // the stand-in must not write into it any more
    RunOnce();
    EXPECT_FALSE(called);
    // No callback ran, and the device holds no live interface handle.
    EXPECT_EQ(mDevice->LiveInterfaceHandles(), 0);
}
