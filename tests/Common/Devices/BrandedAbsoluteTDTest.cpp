#include "Common/Devices/BrandedAbsoluteTD.h"

#include "tests/Common/Devices/BrandedReportEncoders.h"
#include "tests/Common/Devices/TouchDeviceFixture.h"
#include "tests/Common/Foundation/NoticeCapture.h"
#include "tests/Support/DiagCapture.h"

#include "Common/Devices/SensorDamage.h"
#include "Common/Foundation/NotificationManager.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

using SensorDamage::EKind;

namespace {

using namespace BrandedReports;
using Format = CChunkedDecoder::EFormat;

// id, firmware index, state, x, y, width, height, pressure
using SeenFinger = std::tuple<uint32_t, uint32_t, uint32_t, int, int, int, int, int>;

// Flattens each contact into a tuple so a whole frame compares in one EXPECT_EQ, checking on the
// way that the raw copy matches the processed one.
std::vector<SeenFinger> BrandedFingers(const TouchData& frame)
{
    std::vector<SeenFinger> out;
    for (uint32_t i = 0; i < frame.numFingers(); ++i) {
        const Finger& f = frame.finger(i);
        out.emplace_back(f.ID(), f.FirmwareIndex(), f.State(), f.Position().x, f.Position().y, f.Size().x,
                         f.Size().y, f.Pressure());
        // Both copies of the contact carry what the sensor said.
        EXPECT_EQ(f.RawData().Position(), f.Position());
        EXPECT_EQ(f.RawData().Size(), f.Size());
        EXPECT_EQ(f.RawData().Pressure(), f.Pressure());
    }
    return out;
}

// A 4000 by 3000 area with 40 by 40 as its second point; the position and size expectations below
// depend on both.
const CChunkedDecoder::SGeometry kGeometry{SPoint(4000, 3000), SPoint(40, 40)};

// Returns nullopt whenever the decoder makes no frame, which covers rejected reports and also a
// scan still waiting for its remaining records.
std::optional<TouchData> DecodeBranded(CChunkedDecoder& decoder, const Bytes& report,
                                const CChunkedDecoder::SGeometry& geometry = kGeometry)
{
    TouchData frame;
    if (!decoder.ConvertToTouchData(report, geometry, frame)) {
        return std::nullopt;
    }
    return frame;
}

// Only id, status and position are set; the size and pressure fields stay zero.
Pindle::Record PindleAt(uint8_t id, uint8_t status, uint16_t x, uint16_t y)
{
    return Pindle::Record{id, status, x, y, 0, 0};
}

TEST(ChunkedDecoderTest, PindleContactLandsHoldsLiftsAndGoesAtTheNextScan)
{
    CChunkedDecoder decoder(Format::ePindle);
    struct Step {
        Pindle::Record record;
        std::vector<SeenFinger> fingers;
        bool countChanged;
    } steps[] = {
        {PindleAt(5, 2, 1250, 1250), {{5, 5, eDown, 3000, 1000, 0, 0, 0}}, true},
        {PindleAt(5, 0, 1260, 1250), {{5, 5, eDown | eHover, 2990, 1000, 0, 0, 0}}, false},
        {PindleAt(5, 8, 1260, 1250), {{5, 5, eUp, 2990, 1000, 0, 0, 0}}, true},
        {PindleAt(6, 2, 250, 250), {{6, 6, eDown, 4000, 0, 0, 0, 0}}, true},
    };
    uint16_t time = 100;
    // Scan times run 200, 300, 400, 500, so each step is a new scan. Status 2 lands contact 5, and
    // 1250,1250 decodes to 3000,1000. Status 0 holds it as down|hover, and x 1260 moves it to
    // 2990. Status 8 lifts it. A new contact 6 then replaces it. updateCachedPositions is expected
    // on each change of contacts or state, not on a plain move.
    for (const Step& step : steps) {
        auto frame = DecodeBranded(decoder, Pindle::Report(1, time += 100, {step.record}));
        ASSERT_TRUE(frame);
        EXPECT_EQ(BrandedFingers(*frame), step.fingers);
        EXPECT_EQ(frame->hasEvent(TouchEvents::updateCachedPositions), step.countChanged);
    }
}

TEST(ChunkedDecoderTest, PindleStatusCodes)
{
    // Codes 0, 1 and 3 mean still touching, 2 a landing, and 8 and 12 a lift. Code 5 still
    // decodes, as hover, but also logs the contact-state damage line.
    const std::pair<uint8_t, uint32_t> cases[] = {
        {0, eDown | eHover}, {1, eDown | eHover}, {3, eDown | eHover}, {2, eDown},
        {8, eUp},            {12, eUp},           {5, eHover},
    };
    // A code the driver does not know is the sensor's: said once.
    for (const auto& [status, state] : cases) {
        // A fresh capture and decoder per code, so one code's log line or contact cannot appear
        // under another; no driver assertion is expected for any of them.
        orveltest::NoticeCapture diag;
        CChunkedDecoder decoder(Format::ePindle);
        auto frame = DecodeBranded(decoder, Pindle::Report(1, 1, {PindleAt(1, status, 300, 300)}));
        ASSERT_TRUE(frame) << int{status};
        EXPECT_EQ(frame->finger(0).State(), state) << int{status};
        EXPECT_EQ(diag.Assertions(), std::vector<std::string>{});
        EXPECT_EQ(diag.HasSyslog(SensorDamage::Line(EKind::kContactState)), status == 5) << int{status};
    }
}

TEST(ChunkedDecoderTest, PindleMirrorsXClampsBothAndScalesSizeAndPressure)
{
    // With the default geometry, x and y each lose 250, are clamped to 0..4000 and 0..3000, and
    // then x is mirrored. So 1250 becomes 1000, then 4000 - 1000 = 3000. An x of 4350 becomes
    // 4100, clamps to 4000 and mirrors to 0. A y of 3260 becomes 3010 and clamps to 3000. Size
    // 0x32 is expected as 90 by 60 and 0x11 as 30 by 30; pressure 0xFFFF gives 1024 and 0x8000
    // gives 512.
    struct Case {
        Pindle::Record record;
        SeenFinger expected;
    } cases[] = {
        {{1, 2, 250, 250, 0, 0}, {1, 1, eDown, 4000, 0, 0, 0, 0}},
        // Clamped at 0 before the mirror.
        {{1, 2, 0, 100, 0, 0}, {1, 1, eDown, 4000, 0, 0, 0, 0}},
        {{1, 2, 1250, 250 + 3000 + 10, 0, 0}, {1, 1, eDown, 3000, 3000, 0, 0, 0}},
        {{1, 2, 4350, 1250, 0, 0}, {1, 1, eDown, 0, 1000, 0, 0, 0}},
        {{1, 2, 250, 250, 0x32, 0xFFFF}, {1, 1, eDown, 4000, 0, 90, 60, 1024}},
        {{1, 2, 250, 250, 0x11, 0x8000}, {1, 1, eDown, 4000, 0, 30, 30, 512}},
    };
    for (const Case& c : cases) {
        CChunkedDecoder decoder(Format::ePindle);
        auto frame = DecodeBranded(decoder, Pindle::Report(1, 1, {c.record}));
        ASSERT_TRUE(frame);
        EXPECT_EQ(BrandedFingers(*frame), std::vector<SeenFinger>{c.expected}) << c.record.x << "," << c.record.y;
    }
}

TEST(ChunkedDecoderTest, PindleScanOfSevenContactsSpansTwoReports)
{
    CChunkedDecoder decoder(Format::ePindle);
    std::vector<Pindle::Record> first;
    for (uint8_t id = 0; id < 5; ++id) {
        first.push_back(PindleAt(id, 2, 1000, 1000));
    }
    // The header announces seven contacts but the report carries five, so the decoder keeps them
    // and waits: no frame yet, and a scan is pending.
    EXPECT_FALSE(DecodeBranded(decoder, Pindle::Report(7, 10, first)));
    EXPECT_TRUE(decoder.ScanPending());

    // At the same scan time, the last two records complete the scan into one frame of seven landed
    // contacts.
    auto frame = DecodeBranded(decoder, Pindle::Report(7, 10, {PindleAt(5, 2, 1000, 1000), PindleAt(6, 2, 1000, 1000)}));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->numFingers(), 7u);
    EXPECT_EQ(frame->fingerDownCount(), 7u);
    EXPECT_FALSE(decoder.ScanPending());

    // The next scan: contacts not yet repeated are held as still touching.
    std::vector<Pindle::Record> held = first;
    for (Pindle::Record& record : held) {
        record.status = 0;
    }
    // The next scan repeats ids 0 to 5 only, yet its frame still has all seven; contact 6, not
    // repeated, is carried over as touching.
    EXPECT_FALSE(DecodeBranded(decoder, Pindle::Report(7, 20, held)));
    frame = DecodeBranded(decoder, Pindle::Report(7, 20, {PindleAt(5, 0, 1000, 1000)}));
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->numFingers(), 7u);
    for (uint32_t i = 0; i < 7; ++i) {
        EXPECT_TRUE(frame->finger(i).IsState(eDown | eHover)) << i;
    }
}

TEST(ChunkedDecoderTest, MalformedReportsMakeNoFrameAndChangeNothing)
{
    orveltest::NoticeCapture diag;
    CChunkedDecoder pindle(Format::ePindle);
    ASSERT_TRUE(DecodeBranded(pindle, Pindle::Report(1, 100, {PindleAt(1, 2, 500, 500)})));
    // The lift report loses its last byte, so it is malformed and must not lift contact 1.
    Bytes cut = Pindle::Report(1, 300, {PindleAt(1, 8, 500, 500)});
    cut.pop_back();
    EXPECT_FALSE(DecodeBranded(pindle, {}));
    EXPECT_FALSE(DecodeBranded(pindle, cut));
    EXPECT_TRUE(diag.HasSyslog(SensorDamage::Line(EKind::kOutOfShape)));
    // A header announcing one contact with no record after it also yields nothing.
    EXPECT_FALSE(DecodeBranded(pindle, Pindle::Report(1, 300, {})));
    // After the good frame at time 100, contact 1 is still touching, so none of the rejected
    // reports changed state. The duration is 100 units of 0.1 ms, 0.01 s, because the rejected
    // time 300 was not taken.
    auto frame = DecodeBranded(pindle, Pindle::Report(1, 200, {PindleAt(1, 0, 500, 500)}));
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->finger(0).IsState(eDown | eHover));
    EXPECT_DOUBLE_EQ(pindle.Duration(), 0.01);

    // The same rules for the other format: a report one byte short, one built with 0x21 as the
    // encoder's last argument, and one with no records all make no frame.
    CChunkedDecoder dravin(Format::eDravin);
    Bytes shortDravin = Dravin::Report(1, 1, {{Dravin::kTip, 1, 10, 10, 1, 1}});
    shortDravin.pop_back();
    EXPECT_FALSE(DecodeBranded(dravin, shortDravin));
    EXPECT_FALSE(DecodeBranded(dravin, Dravin::Report(1, 1, {{Dravin::kTip, 1, 10, 10, 1, 1}}, 0x21)));
    EXPECT_FALSE(DecodeBranded(dravin, Dravin::Report(1, 1, {})));
    // Malformed input goes to the damage log only, never to driver assertions.
    EXPECT_EQ(diag.Assertions(), std::vector<std::string>{});
}

TEST(ChunkedDecoderTest, DravinRecords)
{
    orveltest::NoticeCapture diag;
    CChunkedDecoder decoder(Format::eDravin);
    // A 42 by 42 second point instead of 40 by 40, which the sizes below depend on.
    const CChunkedDecoder::SGeometry geometry{SPoint(4000, 3000), SPoint(42, 42)};
    // An empty record between two contacts is skipped.
    auto frame = DecodeBranded(decoder,
                        Dravin::Report(2, 1,
                                       {{Dravin::kTip | Dravin::kConfidence, 3, 5000, 100, 10, 4},
                                        {Dravin::kTip, 0, 7, 7, 1, 1},
                                        {Dravin::kTip | 0x08, 1, 20, 30, 0, 0}}),
                        geometry);
    ASSERT_TRUE(frame);
    // Seen ids and indexes are one less than the record's: 3 becomes 2 and 1 becomes 0. The record
    // with id 0 is dropped. x 5000 is clamped to 4000, and x 20 comes through unmirrored. Sizes 10
    // by 4 become 189 by 76, and each tipped contact gets pressure 1024.
    EXPECT_EQ(BrandedFingers(*frame), (std::vector<SeenFinger>{{2, 2, eDown, 4000, 100, 189, 76, 1024},
                                                   {0, 0, eDown, 20, 30, 0, 0, 1024}}));
    // Status bits beyond tip and confidence: the sensor's, said once.
    EXPECT_EQ(diag.SyslogMessages(), std::vector<std::string>{SensorDamage::Line(EKind::kContactState)});
    EXPECT_EQ(diag.Assertions(), std::vector<std::string>{});

    // Still down: down and touching; tip clear: up without pressure.
    frame = DecodeBranded(decoder,
                   Dravin::Report(2, 2, {{Dravin::kTip, 3, 10, 10, 0, 0}, {0, 1, 20, 30, 0, 0}}), geometry);
    ASSERT_TRUE(frame);
    EXPECT_EQ(BrandedFingers(*frame), (std::vector<SeenFinger>{{2, 2, eDown | eHover, 10, 10, 0, 0, 1024},
                                                   {0, 0, eUp, 20, 30, 0, 0, 0}}));
    // The next scan drops the lifted contact.
    frame = DecodeBranded(decoder, Dravin::Report(1, 3, {{Dravin::kTip, 3, 10, 10, 0, 0}}), geometry);
    ASSERT_TRUE(frame);
    // Only the still-touching contact remains, under its seen id 2.
    EXPECT_EQ(frame->numFingers(), 1u);
    EXPECT_EQ(frame->finger(0).ID(), 2u);
}

TEST(ChunkedDecoderTest, DurationFollowsTheScanTimeAcrossItsWrap)
{
    struct Case {
        Format format;
        std::vector<uint16_t> times;
        std::vector<double> durations;
    } cases[] = {
        // The first frame after an empty sensor has no duration.
        {Format::ePindle, {100, 230, 230}, {0.0, 0.013, 0.013}},
        {Format::eDravin, {100, 230, 230}, {0.0, 0.013, 0.013}},
        {Format::ePindle, {65500, 65526, 0}, {0.0, 0.0026, 0.001}},
        {Format::eDravin, {65500, 65526, 0}, {0.0, 0.0026, 0.001}},
    };
    for (const Case& c : cases) {
        CChunkedDecoder decoder(c.format);
        // Before any report the decoder reports one frame at 190 per second.
        EXPECT_DOUBLE_EQ(decoder.Duration(), 1.0 / 190.0);
        for (size_t i = 0; i < c.times.size(); ++i) {
            const Bytes report = c.format == Format::ePindle
                                     ? Pindle::Report(1, c.times[i], {PindleAt(1, 2, 500, 500)})
                                     : Dravin::Report(1, c.times[i], {{Dravin::kTip, 2, 500, 500, 0, 0}});
            ASSERT_TRUE(DecodeBranded(decoder, report));
            EXPECT_NEAR(decoder.Duration(), c.durations[i], 1e-12) << i;
        }
    }
}

// ---- The models ------------------------------------------------------------------------

using namespace tdtest;

class BrandedModelTest : public ::testing::Test {
protected:
    BrandedModelTest() { mTree.AddManagerValue<bool>("PenInCalibration", EParameterIDNothing, false); }
    // The devices go before the manager value their publishers follow.
    ~BrandedModelTest() override { mTree.DeleteDevices(); }

    template <class Model>
    Model* Make()
    {
        // Built the way the class factory builds models, always as the same sensor and named
        // "TD_0", then adopted by the device list and initialised. This is why only one model may
        // exist at a time.
        auto device = CTouchDevice::Create<Model>(mTree.List(), Sid(0x3F0), "TD_0", EObjectIDTD);
        Model* raw = device.get();
        mTree.List()->AddChild(device.release());
        raw->Init();
        return raw;
    }

    // No null check on the filter list, so this is called only on initialised models.
    static std::vector<std::string> Chain(const CTouchDevice& device)
    {
        std::vector<std::string> names;
        COrvContainer* list = device.GetFilterList();
        for (int i = 0; i < list->GetChildCount(); ++i) {
            names.push_back(list->GetChildX(static_cast<unsigned>(i))->Name());
        }
        return names;
    }

    ScopedOSType mOS{eOSX1012};
    CTreeStandIn mTree;
};

TEST_F(BrandedModelTest, ChainEndsInTheGestureStageArbitrationAndTheAbsolutePublisher)
{
    const std::vector<std::string> expected{
        "AbortWhenDeviceDisabledFilter", "OrientationFilter", "TouchRejectionFilter",
        "MultiTouchAPIFilter",           "TouchRejectionPostAPIFilter", "WebSocketServerDataMessageFilter",
        "VarrowGestureFilter",           "ArbitrationFilter", "PublisherFilter"};
    // One model at a time, as each is the tree's only "TD_0".
    for (int model = 0; model < 2; ++model) {
        // The Pindle model is cast to the shared base so both models pass through one set of
        // checks.
        CBrandedAbsoluteTD* device =
            model == 0 ? static_cast<CBrandedAbsoluteTD*>(Make<CPindleTD>()) : Make<CDravinTD>();
        EXPECT_EQ(Chain(*device), expected);
        auto* absolute = device->FindChildT<Value<bool>>(EParameterIDAbsolute);
        ASSERT_NE(absolute, nullptr);
        EXPECT_TRUE(absolute->GetVal());
        EXPECT_TRUE(absolute->GetDefault());
        EXPECT_TRUE(device->IsMTCapable());
        EXPECT_EQ(device->GetMaxNumOfFingers(), 10u);
        // Deleted before the next model, so that "TD_0" is free again.
        mTree.DeleteDevices();
    }
}

TEST_F(BrandedModelTest, FourFingerPinchAndSpreadFollowTheOSType)
{
    // Of these cases, four-finger pinch and spread are on only from eOSX107 on the Mac side.
    // eOSX106, eOSWin7 and the unset type leave them off.
    const std::pair<EOSType, bool> cases[] = {{eOSX106, false}, {eOSX107, true}, {eOSX1012, true},
                                              {eOSWin7, false}, {eOSUnset, false}};
    for (const auto& [os, enabled] : cases) {
        ScopedOSType scoped(os);
        // A capture per case, since only the unset type should raise the assertion.
        orveltest::DiagCapture diag;
        CDravinTD* device = Make<CDravinTD>();
        for (const char* name : {"Gesture4FPinchEnabled", "Gesture4FSpreadEnabled"}) {
            EXPECT_EQ(device->FindChildT<Value<bool>>(name)->GetVal(), enabled) << name << " " << os;
        }
        // Asked before the driver set it, the OS type is unknown and says so.
        EXPECT_EQ(diag.HasAssertion("\"OSType requested before it was set\""), os == eOSUnset) << os;
        mTree.DeleteDevices();
    }
}

TEST_F(BrandedModelTest, WakeupRestoresTheTouchSwitchUntilTheDeviceGoes)
{
    CNotificationManager* bus = CNotificationManager::GetInstance();
    const size_t before = bus->SubscriberCount(eNotifyWakeup);
    CPindleTD* device = Make<CPindleTD>();
    {
        orveltest::DiagCapture diag;
        // With no interface connected, handling a wakeup raises an assertion naming mDevIf rather
        // than sending anything.
        device->HandleWakeup(nullptr);
        EXPECT_TRUE(diag.HasAssertion("mDevIf"));
    }
    auto calls = std::make_shared<CStandInInterface::SCalls>();
    device->Connect(std::make_unique<CStandInInterface>(calls));
    device->Start();
    device->Start();
    // Started twice, the model still adds just one wakeup subscriber.
    EXPECT_EQ(bus->SubscriberCount(eNotifyWakeup), before + 1);
    device->FindChildT<Value<bool>>("Enabled")->SetVal(false);
    // Cleared so that only what the wakeup sends is compared.
    calls->touchEnables.clear();
    bus->Notify(eNotifyWakeup, nullptr);
    // The wakeup sends the current "Enabled" value, false here, exactly once.
    EXPECT_EQ(calls->touchEnables, std::vector<bool>{false});
    mTree.DeleteDevices();
    // Deleting the device also removes its subscription.
    EXPECT_EQ(bus->SubscriberCount(eNotifyWakeup), before);
}

TEST_F(BrandedModelTest, ReportsDecodeWithTheInterfaceExtentsWhenTheSensorTableHasNone)
{
    CPindleTD* device = Make<CPindleTD>();
    auto calls = std::make_shared<CStandInInterface::SCalls>();
    auto devIf = std::make_unique<CStandInInterface>(calls);
    // The interface gives 4096 by 3072 counts and 40 by 40; with no entry in the sensor table
    // these take the place of kGeometry.
    devIf->logical = SPoint(4096, 3072);
    devIf->pitch = SPoint(40, 40);
    device->Connect(std::move(devIf));
    device->Start();
    TouchData frame;
    ASSERT_TRUE(device->ConvertToTouchData(Pindle::Report(1, 5, {{3, 2, 1250, 1250, 0x32, 0}}), frame));
    // x 1250 loses 250 and mirrors against 4096, giving 4096 - 1000 = 3096, and y 1250 gives 1000.
    // Size 0x32 gives 90 by 60, as with the default's equal 40 by 40.
    EXPECT_EQ(frame.finger(0).Position(), SPoint(4096 - 1000, 1000));
    EXPECT_EQ(frame.finger(0).Size(), SPoint(90, 60));
}

} // namespace
