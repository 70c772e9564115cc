// The WebSocket data message stage: its message, and what the server's
// answers do to the chain; without a data port it is as if it were absent.

#include "tests/Common/Devices/TouchDeviceFixture.h"

#include "Common/Devices/WebSocketServerDataMessageFilter.h"
#include "Common/Driver/DataPort.h"
#include "Common/Driver/DriverMessageSendPort.h"
#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Settings/SettingsArray.h"
#include "Common/Settings/SettingsMap.h"
#include "Platform/Clock.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <optional>

using namespace tdtest;

namespace {

// A server that answers every message with a set status, or not at all.
class CServerPort : public CDriverMessageSendPort {
public:
    // Keeps a copy of every packet before answering, so a test can read what the stage sent even
    // when the send fails. With no answer set, the packet is marked failed and failure is
    // returned. Otherwise the packet's status becomes the set answer and the send itself succeeds,
    // so the stage has to judge the status, not the return value.
    uint16_t SendOrvelEvent(CEventPacket* packet) override
    {
        sent.push_back(*packet);
        if (!answer) {
            packet->SetStatus(ORVSTATUS_FAILURE);
            return ORVSTATUS_FAILURE;
        }
        packet->SetStatus(*answer);
        return ORVSTATUS_SUCCESS;
    }
    uint16_t Init(const std::string&, bool) override { return 0; }
    uint16_t SetupHostFlipper() override { return 0; }
    CMacMessagingClient* GetMessagingClient() override { return nullptr; }
    uint8_t GetRemoteEndianness() override { return kRemoteEndiannessSame; }
    void SetAutoFlipsData(bool) override {}

    // Starts at the go-on status, so a new server lets every frame through; nullopt turns each
    // send into a failure.
    std::optional<uint16_t> answer = CWebSocketServerDataMessageFilter::kStatusGoOn;
    std::vector<CEventPacket> sent;
};

// A null send port is accepted here, which gives a data port that has nothing to send with.
class CTestDataPort : public CDataPort {
public:
    explicit CTestDataPort(std::shared_ptr<CDriverMessageSendPort> port_I) { mSendPort = std::move(port_I); }
};

// What the next data port is made with; none: no data port at all.
std::optional<std::shared_ptr<CDriverMessageSendPort>> gNextPort;

// Installed as the data-port maker. It returns null, meaning no data port, unless a port was
// chosen for the next data port and the WebSocket server is the target. An empty shared pointer
// held in gNextPort still counts as chosen and yields a data port without a send port.
std::unique_ptr<CDataPort> MakeDataPort(EPipeTarget target_I)
{
    if (!gNextPort || target_I != ePipeTargetWebSocketServer) {
        return nullptr;
    }
    return std::make_unique<CTestDataPort>(*gNextPort);
}

class WebSocketFilterTest : public ::testing::Test {
protected:
    // The maker must be installed before Build creates the stage. Display 2 sits at (1920, 100)
    // and is 1280 x 1024; the absolute case maps finger counts into that rectangle.
    WebSocketFilterTest()
    {
        CDataPort::MakerSeam::Install(&MakeDataPort);
        mTree.SystemInfo()->SetDisplays(
            {{"1", DisplayOf(1920, 1080, true)},
             {"2", SDisplayInfo("", false, EDisplayType{}, EDisplayOrientation{}, SRect(SPoint(1920, 100), 1280, 1024, 0))}});
    }
    // Removing the maker and clearing gNextPort keeps one test's port from reaching the next
    // test's stage.
    ~WebSocketFilterTest() override
    {
        CDataPort::MakerSeam::Install(nullptr);
        gNextPort.reset();
    }

    // [stage, recorder] on a connected device with 2000 x 1000 counts.
    void Build(uint16_t product_I, std::shared_ptr<CDriverMessageSendPort> port_I)
    {
        // A null port leaves gNextPort unchanged; from a fresh fixture that means the stage gets
        // no data port.
        if (port_I) {
            gNextPort = port_I;
        }
        mDevice = mTree.CreateAndInit(Sid(product_I));
        // The stage is appended ahead of the recorder, so the recorder only sees frames the stage
        // lets through.
        mStage = static_cast<CWebSocketServerDataMessageFilter*>(mDevice->AppendFilter(
            std::make_unique<CWebSocketServerDataMessageFilter>(mDevice->GetFilterList())));
        mStage->Init();
        mRecorder = static_cast<CRecordingStage*>(
            mDevice->AppendFilter(std::make_unique<CRecordingStage>(mDevice->GetFilterList())));
        auto device = std::make_unique<CStandInInterface>(std::make_shared<CStandInInterface::SCalls>());
        device->product = product_I;
        device->logical = SPoint(2000, 1000);
        mDevice->Connect(std::move(device));
        // Counts, physical size and extents are all set before HandleConnected, which is where the
        // stage picks up the extents. A later change needs another HandleConnected call, as the
        // zero-extent test shows.
        mDevice->SetSensorSizes(SPoint(2000, 1000), SPoint(20000, 10000), SPoint(100, 100));
        mDevice->FindChildT<COrvVariant<SPoint, ThreadPolicySemaphore>>(EParameterIDLogicalExtents)
            ->SetVal(SPoint(2000, 1000));
        mStage->HandleConnected(mDevice->FindChildX("Connected"));
        mDevice->Set<std::string>("DisplayID", "2");
    }

    // Finger IDs run 1, 2, 3 and so on in the given order, and every finger is 100 x 50 and
    // confident, so the expected messages carry FinID 1 to n and one size.
    static TouchData Frame(std::vector<std::pair<uint32_t, SPoint>> fingers_I)
    {
        TouchData frame;
        uint32_t id = 1;
        for (const auto& [state, position] : fingers_I) {
            Finger finger;
            finger.SetID(id++);
            finger.SetState(state);
            finger.SetPosition(position);
            finger.SetSize(100, 50);
            finger.SetConfidence();
            frame.addFinger(finger);
        }
        return frame;
    }

    static std::shared_ptr<CSettingsMap> FingerMap(double x, double y, double w, double h, int64_t id, bool c,
                                                   const char* s)
    {
        auto map = CSettingsMap::New();
        map->SetKeyAndDouble("X", x);
        map->SetKeyAndDouble("Y", y);
        map->SetKeyAndDouble("W", w);
        map->SetKeyAndDouble("H", h);
        map->SetKeyAndInteger("FinID", id);
        map->SetKeyAndBool("C", c);
        map->SetKeyAndString("S", s);
        return map;
    }

    plat::ScopedManualClock mClock;
    ScopedOSType mOS{eOSX1012};
    CTreeStandIn mTree;
    CTestTD* mDevice = nullptr;
    CWebSocketServerDataMessageFilter* mStage = nullptr;
    CRecordingStage* mRecorder = nullptr;
};

TEST_F(WebSocketFilterTest, MessagesOfAnAbsoluteAndALogicalDevice)
{
    struct Case {
        uint16_t product;
        const char* type;
        std::shared_ptr<CSettingsMap> first;
    };
    // (1000, 500) of 2000 x 1000 counts, 100 x 50 in size.
    const Case cases[] = {
        {0x00F8, "A", FingerMap(1920 + 640, 100 + 512, 64, 51.2, 1, true, "D")},
        {0x00D0, "L", FingerMap(0.5, 0.5, 0.05, 0.05, 1, true, "D")},
    };
    for (const Case& c : cases) {
        auto server = std::make_shared<CServerPort>();
        Build(c.product, server);
        ASSERT_TRUE(mStage->HasDataPort());
        // 0x00F8 is expected to report as absolute and 0x00D0 as logical, and the message's
        // DataType follows that.
        EXPECT_EQ(mStage->IsAbsoluteTouchDevice(), std::string(c.type) == "A");
        EXPECT_EQ(mStage->DisplayPath(), "../../../../../../SystemInfo/DisplayList/2");
        // Worked for the first finger: absolute gives X = 1920 + 1000/2000 x 1280 = 2560, Y = 100
        // + 500/1000 x 1024 = 612, W = 100/2000 x 1280 = 64 and H = 50/1000 x 1024 = 51.2; logical
        // gives 0.5, 0.5, 0.05 and 0.05. The other three fingers sit at (0, 0), so they land on
        // the display's corner or on 0. States map eDown to D, eDown|eHover to H, eUp to U and
        // eHover alone to N.
        TouchData frame = Frame({{eDown, SPoint(1000, 500)}, {eDown | eHover, SPoint(0, 0)}, {eUp, SPoint(0, 0)},
                                 {eHover, SPoint(0, 0)}});
        ASSERT_TRUE(mStage->ProcessData(frame));
        // Four fingers still produce a single packet.
        ASSERT_EQ(server->sent.size(), 1u) << c.type;
        CEventPacket& packet = server->sent[0];
        EXPECT_EQ(packet.Command(), ECommandSet);
        // The packet is addressed by two object keys with nothing after them, and the settings map
        // travels as the packet data.
        EXPECT_EQ(static_cast<int>(packet.ObjectKey(0)->Identifier()), 620);
        EXPECT_EQ(static_cast<int>(packet.ObjectKey(1)->Identifier()), 622);
        EXPECT_TRUE(packet.ObjectKey(2)->IsEmpty());
        std::shared_ptr<CSettingsMap> message;
        ASSERT_TRUE(packet.TryUnPackData_(message));

        auto golden = CSettingsMap::New();
        golden->SetKeyAndString("DataType", c.type);
        auto fingers = CSettingsArray::New();
        fingers->AddObject(c.first);
        const bool absolute = std::string(c.type) == "A";
        const double left = absolute ? 1920 : 0;
        const double top = absolute ? 100 : 0;
        const double w = absolute ? 64 : 0.05;
        const double h = absolute ? 51.2 : 0.05;
        fingers->AddObject(FingerMap(left, top, w, h, 2, true, "H"));
        fingers->AddObject(FingerMap(left, top, w, h, 3, true, "U"));
        fingers->AddObject(FingerMap(left, top, w, h, 4, true, "N"));
        golden->SetKeyAndObject("Fingers", fingers);
        EXPECT_TRUE(message->IsEqualTo(golden)) << c.type << "\n" << message->GetTraceString();
        // Each case gets a fresh device, so the second case's stage is built from its own product.
        mTree.DeleteDevices();
    }
}

TEST_F(WebSocketFilterTest, AZeroExtentSendsZeroOnThatAxis)
{
    auto server = std::make_shared<CServerPort>();
    Build(0x00D0, server);
    // A zero X extent must not divide by zero: X and W come out as 0 while Y keeps 500 / 1000 =
    // 0.5.
    mDevice->FindChildT<COrvVariant<SPoint, ThreadPolicySemaphore>>(EParameterIDLogicalExtents)->SetVal(SPoint(0, 1000));
    mStage->HandleConnected(mDevice->FindChildX("Connected"));
    const auto message = mStage->GetWebSocketServerTouchDataSettingsMap(Frame({{eDown, SPoint(1000, 500)}}));
    const auto finger = message->ObjectForKey<CSettingsArray>("Fingers")->ObjectForIndex<CSettingsMap>(0);
    EXPECT_EQ(finger->DoubleForKeyWithDefault("X", -1), 0.0);
    EXPECT_EQ(finger->DoubleForKeyWithDefault("W", -1), 0.0);
    EXPECT_DOUBLE_EQ(finger->DoubleForKeyWithDefault("Y", -1), 0.5);
    // A frame with no fingers builds a map with no entries at all, not even DataType.
    EXPECT_EQ(mStage->GetWebSocketServerTouchDataSettingsMap(TouchData())->ObjectCount(), 0u);
}

TEST_F(WebSocketFilterTest, TheServersAnswerDecides)
{
    struct Case {
        const char* what;
        std::optional<uint16_t> answer;
        bool goesOn;
        bool reported;
    };
    // Statuses 0x1300 and 0x1302 pass the frame on and 0x1301 consumes it. Any other status, and a
    // failed send, also pass the frame on but raise the assertion.
    const Case cases[] = {
        {"go on", 0x1300, true, false},
        {"consumed", 0x1301, false, false},
        {"go on too", 0x1302, true, false},
        {"another status", 0x0000, true, true},
        {"no answer", std::nullopt, true, true},
    };
    // One device serves all cases; only the answer changes between them, and the recorder is
    // cleared each time.
    auto server = std::make_shared<CServerPort>();
    Build(0x00D0, server);
    for (const Case& c : cases) {
        // A capture is made per case, so each case's assertion check sees only its own frame.
        orveltest::DiagCapture capture;
        server->answer = c.answer;
        mRecorder->frames.clear();
        // These raw bytes, a state of eDown followed by 10 and 20, go through the whole chain
        // rather than to the stage alone.
        mDevice->ProcessData({static_cast<uint8_t>(eDown), 10, 20});
        EXPECT_EQ(mRecorder->frames.size(), c.goesOn ? 1u : 0u) << c.what;
        EXPECT_EQ(capture.HasAssertion("\"Oops - could not send message to WebSocketServer!\""), c.reported) << c.what;
    }
    // A frame without fingers is not sent.
    const size_t sent = server->sent.size();
    TouchData empty;
    // The empty frame still counts as handled and goes on.
    EXPECT_TRUE(mStage->ProcessData(empty));
    EXPECT_EQ(server->sent.size(), sent);
}

TEST_F(WebSocketFilterTest, ADataPortWithoutSendPortFailsTheSendAndTheFrameGoesOn)
{
    // A null port leaves the stage with no data port at first; the maker is then set to give one
    // whose send port is null.
    Build(0x00D0, std::shared_ptr<CDriverMessageSendPort>());
    gNextPort = std::shared_ptr<CDriverMessageSendPort>();
    // Made once more now that the maker gives a port without a send port.
    orveltest::DiagCapture capture;
    CEventPacket packet;
    // Sending through that port fails with ORVSTATUS_INTERNAL_UNEXPECTED and raises an assertion
    // naming mSendPort.
    mStage->SendMessageToWebSocketServer(packet);
    EXPECT_EQ(packet.Status(), ORVSTATUS_INTERNAL_UNEXPECTED);
    EXPECT_TRUE(capture.HasAssertion("mSendPort"));
    mRecorder->frames.clear();
    // A failed send does not hold the frame back: it reaches the recorder and the send-failure
    // assertion is raised.
    mDevice->ProcessData({static_cast<uint8_t>(eDown), 10, 20});
    EXPECT_EQ(mRecorder->frames.size(), 1u);
    EXPECT_TRUE(capture.HasAssertion("\"Oops - could not send message to WebSocketServer!\""));
}

TEST_F(WebSocketFilterTest, WithoutADataPortTheChainIsAsWithoutTheStage)
{
    // With no maker, CDataPort::New gives null for the WebSocket target, so the stage is built
    // without a data port.
    CDataPort::MakerSeam::Install(nullptr);
    EXPECT_EQ(CDataPort::New(ePipeTargetWebSocketServer), nullptr);
    Build(0x00F8, nullptr);
    EXPECT_FALSE(mStage->HasDataPort());
    TouchData frame = Frame({{eDown, SPoint(1000, 500)}});
    const TouchData before = frame;
    // ProcessData then succeeds and leaves the finger as it was.
    EXPECT_TRUE(mStage->ProcessData(frame));
    EXPECT_EQ(frame.finger(0), before.finger(0));
    // Both the down frame and the up frame reach the recorder.
    mDevice->ProcessData({static_cast<uint8_t>(eDown), 10, 20});
    mDevice->ProcessData({static_cast<uint8_t>(eUp), 10, 20});
    EXPECT_EQ(mRecorder->frames.size(), 2u);
}

} // namespace
