// The composite image display end to end: report frames of a stand-in USB
// sensor read through the bulk interface, decoded by the model and run
// through its whole chain to the events the absolute publisher posts.

#include "Common/Commands/MouseState.h"
#include "Common/Devices/VarrowTD.h"
#include "Common/Driver/TabletDriverInterface.h"
#include "Mac/Common/IOUtils.h"
#include "Mac/Common/MacHIDEvents.h"
#include "Mac/Common/TouchEventDriver.h"
#include "Mac/DerazIrovud/Source/MacBulkInterface.h"
#include "Platform/Clock.h"
#include "Platform/DeviceRegistry.h"
#include "Platform/EventSink.h"
#include "Platform/RunLoop.h"
#include "Platform/UsbDevice.h"
#include "Platform/Users.h"
#include "tests/Common/Devices/CompositeRecordEncoders.h"
#include "tests/Common/Devices/TouchDeviceFixture.h"
#include "tests/Mac/Common/PostingTeardown.h"
#include "tests/Support/DiagCapture.h"
#include "tests/Mac/Common/Communication/PenDriverStandIn.h"
#include "tests/Mac/DerazIrovud/Source/PostedHolds.h"
#include "tests/Support/RotatingSeeds.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace tdtest;
using namespace TouchReports;
using namespace TouchReports::Composite;

namespace {

// Its firmware 38 is not asked for its sizes: the defaults hold.
constexpr uint16_t kProduct = 0xF6;
constexpr uint32_t kVarrowLocation = 0x14300000;
constexpr size_t kFrameBytes = 21414;

Bytes Frame5(uint32_t timestamp, std::initializer_list<ContactRecord> contacts, bool allLifted = false)
{
    Bytes out{5};
    PutLe16(out, static_cast<uint16_t>(timestamp & 0xFFFF));
    PutLe16(out, static_cast<uint16_t>(timestamp >> 16));
    if (allLifted) {
        out.push_back(0xFF);
    } else {
        const Bytes records = Contacts(contacts);
        out.insert(out.end(), records.begin(), records.end());
    }
    // The sensor sends whole frames: the rest is zero.
    out.resize(kFrameBytes, 0);
    return out;
}

class VarrowBulkTest : public ::testing::Test {
protected:
    VarrowBulkTest()
    {
        plat::ResetEventSink();
        plat::SetConsoleUser({"tester", 501, 20});
        plat::SetMouseLocation(10, 10);
        mTree.AddManagerValue<bool>("PenInCalibration", EParameterIDNothing, false);
    }
    ~VarrowBulkTest() override
    {
        mTree.DeleteDevices();
        orveltest::DisposePostingState();
    }

    static bool RunUntil(const std::function<bool()>& done)
    {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > giveUp) {
                return false;
            }
            plat::RunLoop::Main().RunInMode(plat::kDefaultRunLoopMode, 0, false);
            std::this_thread::yield();
        }
        return true;
    }

    // One frame from the sensor, through to the end of the chain.
    void Send(const Bytes& frame)
    {
        const int reads = mSensor->BulkReads();
        mSensor->QueueBulkData(frame);
        mSensor->SendInterruptPacket({CMacBulkInterface::kFrameReady});
        ASSERT_TRUE(RunUntil([&] {
            return mSensor->BulkReads() > reads && mBulk->RawFrames().GetQueueDepth() == 0 &&
                   mBulk->GetPendingDeliveries() == 0;
        }));
    }

    // The sensor plugged in and the model started on its bulk interface.
    CVarrowTD* StartDevice()
    {
        mSensor = plat::UsbDevice::Create(ORVEL_VENDOR_ID, kProduct, kVarrowLocation, 38);
        plat::UsbInterfaceDescription description;
        description.interfaceClass = plat::kUsbVendorSpecificClass;
        description.pipes = {{plat::kUsbIn, 1, plat::kUsbInterrupt, 8, 1}, {plat::kUsbIn, 2, plat::kUsbBulk, 512, 0}};
        mSensor->AddInterface(description);
        plat::RegisterUsbDevice(mSensor);

        auto made = CTouchDevice::Create<CVarrowTD>(mTree.List(), Sid(kProduct), "TD_0", EObjectIDTD);
        CVarrowTD* device = made.get();
        mTree.List()->AddChild(made.release());
        device->Init();
        // Its tablet id, as the pen-tablet driver gives each touch device one.
        device->FindChildT<CTouchDevice::CValue<int16_t>>("TabletSystemID")->SetVal(1);

        auto bulk = std::make_unique<CMacBulkInterface>();
        EXPECT_TRUE(bulk->OpenDevice(DeviceInfo{ORVEL_VENDOR_ID, kProduct, kVarrowLocation, 0, 0}));
        mBulk = bulk.get();
        device->Connect(std::move(bulk));
        device->Start();
        EXPECT_TRUE(RunUntil([&] { return mSensor->PendingInterruptReads() == 1; }));
        return device;
    }

    // Posted button events as "<type> <x>,<y>".
    static std::vector<std::string> Buttons()
    {
        std::vector<std::string> out;
        for (const plat::PostedEvent& p : plat::PostedEvents()) {
            const auto type = p.event.Type();
            if (p.kind == plat::PostKind::Tap && type != plat::kEventMouseMoved) {
                out.push_back(std::to_string(type) + " " + std::to_string(static_cast<int>(p.event.X())) + "," +
                              std::to_string(static_cast<int>(p.event.Y())));
            }
        }
        return out;
    }

    // The clock first: the pen driver's thread reads it until the stand-in
    // is gone.
    plat::ScopedManualClock mClock;
    orveltest::PenDriverStandIn mPen;
    plat::ScopedDeviceRegistry mRegistry;
    orveltest::DiagCapture mDiag;
    ScopedOSType mOS{eOSX1012};
    CTreeStandIn mTree;
    std::shared_ptr<plat::UsbDevice> mSensor;
    CMacBulkInterface* mBulk = nullptr;
};

TEST_F(VarrowBulkTest, ATapOnTheSensorClicksWhereItTouched)
{
    CVarrowTD* device = StartDevice();
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(device->Decoder().BitmapCells(), 83u * 129u);

    // The middle of the sensor's 5184 x 3240 counts lands in the middle of
    // the 1920 x 1080 display (its pixels count from 0 to 1919 and 1079).
    const ContactRecord centre{kTip | kInRange, 1, 2592, 1620, 40, 40};
    for (uint32_t n = 0; n < 3; ++n) {
        ASSERT_NO_FATAL_FAILURE(Send(Frame5(1000 + 100 * n, {centre})));
        mClock.AdvanceSeconds(0.01);
    }
    ASSERT_EQ(device->Decoder().LastFrame().numFingers(), 1u);
    ASSERT_NO_FATAL_FAILURE(Send(Frame5(1300, {}, true)));
    EXPECT_EQ(Buttons(), (std::vector<std::string>{"1 959,539", "2 959,539"}));
}

// Seeded frames from the sensor: up to four contacts of four ids, now and
// then all lifted, now and then garbage after the records; each seed's stream
// cut by a pause, a disable or the sensor unplugged.
TEST_F(VarrowBulkTest, RandomFramesCutByPauseDisableOrUnplugLeaveNothingDown)
{
    CVarrowTD* device = StartDevice();
    ASSERT_FALSE(HasFailure());
    const orveltest::SSeedRange seeds = orveltest::Seeds(3);
    uint32_t timestamp = 1000;
    for (unsigned n = 0; n < seeds.count; ++n) {
        const unsigned seed = seeds.first + n;
        std::mt19937 random(seed);
        for (int f = 0; f < 40; ++f) {
            timestamp += 50 + random() % 400;
            Bytes frame{5};
            PutLe16(frame, static_cast<uint16_t>(timestamp & 0xFFFF));
            PutLe16(frame, static_cast<uint16_t>(timestamp >> 16));
            if (random() % 8 == 0) {
                frame.push_back(0xFF);
            } else {
                for (uint32_t c = random() % 5; c > 0; --c) {
                    PutContact(frame, ContactRecord{static_cast<uint8_t>(random() % 4), static_cast<uint8_t>(random() % 4),
                                                    static_cast<uint16_t>(random() % 5184),
                                                    static_cast<uint16_t>(random() % 3240),
                                                    static_cast<uint16_t>(random() % 120),
                                                    static_cast<uint16_t>(random() % 120)});
                }
            }
            if (random() % 4 == 0) {
                for (int g = 0; g < 32; ++g) {
                    frame.push_back(static_cast<uint8_t>(random()));
                }
            }
            frame.resize(kFrameBytes, 0);
            ASSERT_NO_FATAL_FAILURE(Send(frame)) << "seed " << seed;
            mClock.AdvanceSeconds(0.01 * static_cast<double>(1 + random() % 5));
        }
        orveltest::CutStreamExpectNothingDown(*device, n, seeds.count, seed);
        if (n + 1 < seeds.count && n % 2 == 0) {
            // The resumed interface waits for the sensor again.
            ASSERT_TRUE(RunUntil([&] { return mSensor->PendingInterruptReads() >= 1; }));
        }
    }
    // Frames that the decoder or the chain drops whole test nothing.
    EXPECT_GT(orveltest::PressesPosted(), 0u) << "seeds from " << seeds.first;
}

} // namespace
