// Packets a touch device answers itself: each identifier with its status
// and bytes.

#include "tests/Common/Devices/TouchDeviceFixture.h"

#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/FileVersion.h"
#include "Common/Settings/SettingsMap.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace tdtest;

namespace {

// Identifier that the tilt packets in PenDataAndTabletTilt are addressed to, used through a plain
// cast.
constexpr EEventIdentifier kTiltID = static_cast<EEventIdentifier>(612);

// Copies a packet's answer into a vector for comparison; a packet with no buffer reads as empty,
// so no data and zero-length data compare alike.
std::vector<uint8_t> CommandBytes(const CEventPacket& packet)
{
    const auto* data = static_cast<const uint8_t*>(packet.Buffer());
    return data != nullptr ? std::vector<uint8_t>(data, data + packet.DataSize()) : std::vector<uint8_t>();
}

// The raw bytes of a value as it sits in memory, so an expected answer such as
// BytesOf<uint16_t>(1) matches what the device packs on the same host.
template <class T>
std::vector<uint8_t> BytesOf(const T& value)
{
    std::vector<uint8_t> bytes(sizeof(T));
    std::memcpy(bytes.data(), &value, sizeof(T));
    return bytes;
}

// Holds two displays, "1" at 1920 by 1080 and "2" at 2560 by 1440, and one device built on them;
// the tests expect that device to follow display "1" at first, at monitor index 0.
class TouchDeviceCommandsTest : public ::testing::Test {
protected:
    TouchDeviceCommandsTest()
    {
        mTree.SystemInfo()->SetDisplays({{"1", DisplayOf(1920, 1080, true, 0, "display-a")},
                                         {"2", DisplayOf(2560, 1440, false, 0, "display-b")}});
        // The device is made in the constructor body, after every member has been initialised in
        // declaration order, so mOS and mTree already exist when it is created.
        mDevice = mTree.CreateAndInit(Sid(0xD0));
    }

    // A packet addressed to the device's parameter, sent from the device.
    static CEventPacket Packet(ECommand command, EEventIdentifier id, uint32_t reference = 0)
    {
        CEventPacket packet;
        // The identifier goes in as a key with the reference as its integer; the finger tests pass
        // an index there to pick a finger.
        packet.SetCommand(command).AddKeyInt(id, reference);
        return packet;
    }
    // Takes the packet by value, lets the device answer into that copy and returns it, so callers
    // read the answer from the return value, not from their own packet; a null device means the
    // fixture's.
    CEventPacket Send(CEventPacket packet, CTestTD* device = nullptr)
    {
        (device != nullptr ? device : mDevice)->ProcessEvent(packet);
        return packet;
    }
    void Connect(uint16_t product = 0xD0)
    {
        // The product defaults to the same 0xD0 the device was created with.
        auto devIf = std::make_unique<CStandInInterface>(mCalls);
        devIf->product = product;
        mDevice->Connect(std::move(devIf));
    }

    ScopedOSType mOS{eOSX1012};
    CTreeStandIn mTree;
    CTestTD* mDevice = nullptr;
    std::shared_ptr<CStandInInterface::SCalls> mCalls = std::make_shared<CStandInInterface::SCalls>();
};

} // namespace

TEST_F(TouchDeviceCommandsTest, VersionAndConnectionStatus)
{
    mDevice->Set<uint32_t>("Version", 0x123);
    // A version of 0x123 is answered with status 0 and the five bytes listed; a version of 0 is
    // refused with bad parameter and no data.
    CEventPacket version = Send(Packet(ECommandGet, EParameterIDFirmwareVersion));
    EXPECT_EQ(version.Status(), 0);
    EXPECT_EQ(CommandBytes(version), (std::vector<uint8_t>{1, 2, 3, 0, 0}));
    mDevice->Set<uint32_t>("Version", 0);
    version = Send(Packet(ECommandGet, EParameterIDFirmwareVersion));
    EXPECT_EQ(version.Status(), ORVSTATUS_API_BAD_PARAMETER);
    EXPECT_EQ(version.DataSize(), 0u);

    // 183 answers inverted: 0 is connected.
    EXPECT_EQ(CommandBytes(Send(Packet(ECommandGet, EParameterIDConnectionStatus))),
              BytesOf<uint16_t>(1));
    // Connecting flips the answer from 1 to 0; the status is read only, so a Set is refused.
    Connect();
    CEventPacket connected = Send(Packet(ECommandGet, EParameterIDConnectionStatus));
    EXPECT_EQ(connected.Status(), 0);
    EXPECT_EQ(CommandBytes(connected), BytesOf<uint16_t>(0));
    EXPECT_EQ(Send(Packet(ECommandSet, EParameterIDConnectionStatus)).Status(), ORVSTATUS_API_BAD_PARAMETER);
}

TEST_F(TouchDeviceCommandsTest, ControlPanelDeleteDisconnectsAndDropsTheSettings)
{
    Connect();
    CEventPacket get = Send(Packet(ECommandGet, EParameterIDNeedToSave));
    // While connected, NeedToSave reads 1.
    EXPECT_EQ(CommandBytes(get), std::vector<uint8_t>{1});

    CEventPacket remove = Packet(ECommandSet, EParameterIDNeedToSave);
    remove.PackData_(false);
    EXPECT_EQ(Send(remove).Status(), 0);
    EXPECT_FALSE(mDevice->IsConnected());
    EXPECT_TRUE(mCalls->deleted);
    EXPECT_EQ(mDevice->ToSettings(false), nullptr);
    EXPECT_EQ(CommandBytes(Send(Packet(ECommandGet, EParameterIDNeedToSave))),
              std::vector<uint8_t>{0});

    CEventPacket keep = Packet(ECommandSet, EParameterIDNeedToSave);
    // Packing true again gives the device settings once more.
    keep.PackData_(true);
    Send(keep);
    EXPECT_NE(mDevice->ToSettings(false), nullptr);
    // A Set with no data and an unhandled command are refused differently, with no data versus bad
    // parameter.
    EXPECT_EQ(Send(Packet(ECommandSet, EParameterIDNeedToSave)).Status(), ORVSTATUS_PACKET_NO_DATA);
    EXPECT_EQ(Send(Packet(ECommandDoNothing, EParameterIDNeedToSave)).Status(), ORVSTATUS_API_BAD_PARAMETER);
}

TEST_F(TouchDeviceCommandsTest, TouchInformationOfTheLastFrame)
{
    Connect();
    // Asks with the index as the packet's reference, so FingerData can name which finger.
    auto ask = [this](EEventIdentifier id, uint32_t index = 0) { return Send(Packet(ECommandGet, id, index)); };

    // No finger down: 214 and 443 have nothing to say.
    for (EEventIdentifier id : {EParameterIDDataRate, EParameterIDFingerData}) {
        CEventPacket answer = ask(id);
        EXPECT_EQ(answer.Status(), ORVSTATUS_RESOURCE_MISSING) << id;
        EXPECT_EQ(answer.DataSize(), 0u) << id;
    }
    EXPECT_EQ(CommandBytes(ask(EParameterIDNumFingerDown)), BytesOf<uint16_t>(0));

    // Per the answers below, this frame carries two fingers, (10, 20) and (30, 40), after the
    // state byte.
    mDevice->ProcessData({static_cast<uint8_t>(eDown), 10, 20, 30, 40});
    CEventPacket rate = ask(EParameterIDDataRate);
    EXPECT_EQ(rate.Status(), 0);
    // The data rate of this first frame is answered as 0.
    EXPECT_EQ(CommandBytes(rate), BytesOf<uint16_t>(0));
    EXPECT_EQ(CommandBytes(ask(EParameterIDNumFingerDown)), BytesOf<uint16_t>(2));
    CEventPacket second = ask(EParameterIDFingerData, 1);
    EXPECT_EQ(second.Status(), 0);
    EXPECT_EQ(CommandBytes(second), BytesOf(SPoint(30, 40)));
    // Index 2 lies past the two fingers and answers missing with no data, like the empty frame
    // before.
    CEventPacket beyond = ask(EParameterIDFingerData, 2);
    EXPECT_EQ(beyond.Status(), ORVSTATUS_RESOURCE_MISSING);
    EXPECT_EQ(beyond.DataSize(), 0u);

    // The finger count is read only.
    EXPECT_EQ(Send(Packet(ECommandSet, EParameterIDNumFingerDown)).Status(), ORVSTATUS_API_BAD_PARAMETER);
}

TEST_F(TouchDeviceCommandsTest, CalibrationMonitorMovesTheDevice)
{
    CEventPacket index = Send(Packet(ECommandGet, EParameterIDCalibrationMonitor));
    EXPECT_EQ(index.Status(), 0);
    // The device follows display "1", the first display, so its monitor index is 0.
    EXPECT_EQ(CommandBytes(index), BytesOf<uint16_t>(0));

    CEventPacket move = Packet(ECommandSet, EParameterIDCalibrationMonitor);
    // The Set names the target by its display name, not its "1" or "2" identifier; the device then
    // follows "2", and its index becomes 1.
    move.PackData_(std::string("display-b"));
    move = Send(move);
    EXPECT_EQ(move.Status(), 0);
    EXPECT_EQ(CommandBytes(move), std::vector<uint8_t>{0}) << "the empty display instance";
    EXPECT_EQ(mDevice->Get<std::string>("DisplayID"), "2");
    EXPECT_EQ(CommandBytes(Send(Packet(ECommandGet, EParameterIDCalibrationMonitor))),
              BytesOf<uint16_t>(1));

    CEventPacket unknown = Packet(ECommandSet, EParameterIDCalibrationMonitor);
    // A name that no display has is refused and leaves the device where it was.
    unknown.PackData_(std::string("display-z"));
    unknown = Send(unknown);
    EXPECT_EQ(unknown.Status(), ORVSTATUS_API_BAD_PARAMETER);
    EXPECT_EQ(mDevice->Get<std::string>("DisplayID"), "2") << "nothing changes";
}

// With no display a device follows none, and answers a Get of its display
// with status 0 and nothing: never the request's own data taken for a
// place.
TEST_F(TouchDeviceCommandsTest, AGetOfTheDisplayAnswersNothingWhenTheDeviceFollowsNone)
{
    // Any diagnostic line written while answering fails the test through the loop at the end.
    orveltest::DiagCapture diag;
    // Rebuilding with no displays gives a device that follows none, with an empty DisplayID.
    mTree.DeleteDevices();
    mTree.SystemInfo()->SetDisplays({});
    mDevice = mTree.CreateAndInit(Sid(0xD0));
    ASSERT_EQ(mDevice->Get<std::string>("DisplayID"), "");
    struct SCase {
        const char* what;
        std::vector<uint8_t> data;
    };
    const SCase cases[] = {{"nothing", {}}, {"a text", {'9', 0}}, {"300 bytes", std::vector<uint8_t>(300, '9')}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        CEventPacket packet = Packet(ECommandGet, EParameterIDCalibrationMonitor);
        // Data packed into a Get must not be read as a display to report, whatever its length.
        if (!c.data.empty()) {
            packet.PackData(static_cast<uint32_t>(c.data.size()), c.data.data());
        }
        // Status 5 and the remote flag are set beforehand, so an answer with status 0 shows the
        // device wrote its own status rather than keeping the request's.
        packet.SetStatus(5);
        packet.SetRemote(true);
        packet = Send(packet);
        EXPECT_EQ(packet.Status(), 0);
        EXPECT_EQ(CommandBytes(packet), std::vector<uint8_t>{});
    }
    for (const plat::DiagRecord& record : diag.Records()) {
        ADD_FAILURE() << record.text;
    }
}

// Only a Set moves the device: any other command naming a display changes
// nothing (the saved display included); a Get answers the display followed,
// the rest is not served. The sensor's version is read only.
TEST_F(TouchDeviceCommandsTest, OnlyASetMovesTheDeviceAndTheVersionIsReadOnly)
{
    mDevice->Set<uint32_t>("Version", 0x123);
    ASSERT_EQ(mDevice->Get<std::string>("DisplayID"), "1");
    // A snapshot of the saved settings, compared after each case to show that nothing was written.
    const CSettingsMapPtr saved = mDevice->ToSettings(false);
    struct Case {
        EEventIdentifier id;
        ECommand command;
        const char* data;   // null: none
        uint16_t status;
        std::vector<uint8_t> answer;   // of a Get
    };
    // Each row gives the parameter, the command, the display name to pack if any, the expected
    // status and, for a Get, the expected answer; a Get carrying a display name still answers
    // index 0.
    const std::vector<Case> cases = {
        {EParameterIDCalibrationMonitor, ECommandGet, "display-b", ORVSTATUS_SUCCESS, BytesOf<uint16_t>(0)},
        {EParameterIDCalibrationMonitor, ECommandGetDefault, "display-b", ORVSTATUS_METHOD_NOT_IMPLEMENTED, {}},
        {EParameterIDCalibrationMonitor, ECommandGetDefault, nullptr, ORVSTATUS_METHOD_NOT_IMPLEMENTED, {}},
        {EParameterIDCalibrationMonitor, ECommandCreate, "display-b", ORVSTATUS_METHOD_NOT_IMPLEMENTED, {}},
        {EParameterIDCalibrationMonitor, ECommandCreate, nullptr, ORVSTATUS_METHOD_NOT_IMPLEMENTED, {}},
        {EParameterIDCalibrationMonitor, ECommandDestroy, "display-b", ORVSTATUS_METHOD_NOT_IMPLEMENTED, {}},
        {EParameterIDCalibrationMonitor, ECommandDestroy, nullptr, ORVSTATUS_METHOD_NOT_IMPLEMENTED, {}},
        {EParameterIDFirmwareVersion, ECommandGet, nullptr, ORVSTATUS_SUCCESS, {1, 2, 3, 0, 0}},
        {EParameterIDFirmwareVersion, ECommandGetDefault, nullptr, ORVSTATUS_METHOD_NOT_IMPLEMENTED, {}},
        {EParameterIDFirmwareVersion, ECommandCreate, nullptr, ORVSTATUS_METHOD_NOT_IMPLEMENTED, {}},
        {EParameterIDFirmwareVersion, ECommandDestroy, nullptr, ORVSTATUS_METHOD_NOT_IMPLEMENTED, {}},
        {EParameterIDFirmwareVersion, ECommandSet, nullptr, ORVSTATUS_RESOURCE_ACCESS_DENIED, {}},
    };
    orveltest::DiagCapture diag;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " command " + std::to_string(c.command) + " " +
                     (c.data != nullptr ? c.data : "without data"));
        CEventPacket packet = Packet(c.command, c.id);
        if (c.data != nullptr) {
            packet.PackData_(std::string(c.data));
        }
        packet.SetStatus(5);
        packet.SetRemote(true);
        packet = Send(packet);
        EXPECT_EQ(packet.Status(), c.status);
        // Only a Get's answer bytes are compared; the other commands are checked by status and by
        // the display and settings staying unchanged.
        if (c.command == ECommandGet) {
            EXPECT_EQ(CommandBytes(packet), c.answer);
        }
        EXPECT_EQ(mDevice->Get<std::string>("DisplayID"), "1");
        EXPECT_TRUE(mDevice->ToSettings(false)->IsEqualTo(saved));
    }
    // After every case, the refused Set included, the version still reads 0x123.
    EXPECT_EQ(mDevice->Get<uint32_t>("Version"), 0x123u);
    EXPECT_TRUE(diag.Records().empty());
}

// The pen-tablet driver's pen record and tilt: a Set that applies them
// answers 0; any other packet a peer sends here is refused with its own
// status (never the one the request carried), changes nothing and writes no
// line.
TEST_F(TouchDeviceCommandsTest, PenDataAndTabletTilt)
{
    orveltest::DiagCapture diag;
    // The pen point and tilt are child values of the device, found by parameter identifier and
    // read directly to check what a Set applied.
    auto* point = mDevice->FindChildT<CTouchDevice::CLockedValue<SPoint>>(EParameterIDRawPenPointMM);
    auto* tilt = mDevice->FindChildT<CTouchDevice::CLockedValue<SDeviceOrientation>>(EParameterIDTabletTiltAngles);
    // Presets status 5 on every request, so each answer's status has to be the device's own.
    auto withStatus = [](CEventPacket packet) {
        packet.SetStatus(5);
        return packet;
    };
    // A pen record whose proximity flag and x are chosen per call, with y fixed at -40.
    auto pen = [&](uint16_t inProx, int32_t x) {
        tagRawTabletData record;
        record.bInProx = inProx;
        record.penX = x;
        record.penY = -40;
        CEventPacket packet = Packet(ECommandSet, EParameterIDRawTabletData);
        packet.PackData_(record);
        return withStatus(packet);
    };
    // A tilt map giving X 10 and Z -5 and no Y; the supported flag decides whether the device
    // takes it.
    auto tiltPacket = [&](bool supported) {
        auto map = CSettingsMap::New();
        map->SetKeyAndInteger("TiltXDegrees", 10);
        map->SetKeyAndInteger("TiltZDegrees", -5);
        map->SetKeyAndBool("TabletTiltSupported", supported);
        CEventPacket packet = Packet(ECommandSet, kTiltID);
        packet.PackData_(map);
        return withStatus(packet);
    };
    EXPECT_EQ(Send(pen(1, 120)).Status(), ORVSTATUS_SUCCESS);
    EXPECT_EQ(point->GetVal(), SPoint(120, -40));
    EXPECT_EQ(Send(tiltPacket(true)).Status(), ORVSTATUS_SUCCESS);
    EXPECT_EQ(tilt->GetVal().tiltX, 10);
    // Y, absent from the map, reads 0.
    EXPECT_EQ(tilt->GetVal().tiltY, 0);
    EXPECT_EQ(tilt->GetVal().tiltZ, -5);

    // A uint32_t in place of the pen record, so the payload's size does not match.
    CEventPacket shortRecord = withStatus(Packet(ECommandSet, EParameterIDRawTabletData));
    shortRecord.PackData_(uint32_t{1});
    CEventPacket notAMap = withStatus(Packet(ECommandSet, kTiltID));
    notAMap.PackData_(uint32_t{1});
    struct Case {
        const char* what;
        CEventPacket packet;
        uint16_t status;
    };
    // Each refusal has a status of its own: out of proximity and unusable tilt give bad parameter,
    // a wrong size gives bad data size, and a missing payload gives no data.
    std::vector<Case> cases = {
        {"pen out of proximity", pen(0, 7), ORVSTATUS_API_BAD_PARAMETER},
        {"pen record of another size", shortRecord, ORVSTATUS_API_BAD_DATA_SIZE},
        {"pen record missing", withStatus(Packet(ECommandSet, EParameterIDRawTabletData)), ORVSTATUS_PACKET_NO_DATA},
        {"tilt not measured", tiltPacket(false), ORVSTATUS_API_BAD_PARAMETER},
        {"tilt that is no map", notAMap, ORVSTATUS_API_BAD_PARAMETER},
        {"tilt missing", withStatus(Packet(ECommandSet, kTiltID)), ORVSTATUS_PACKET_NO_DATA},
    };
    // Both parameters only take a Set; every other command on them is not implemented.
    for (EEventIdentifier id : {EParameterIDRawTabletData, kTiltID}) {
        for (ECommand command : {ECommandGet, ECommandGetDefault, ECommandCreate, ECommandDestroy}) {
            cases.push_back({"a command that only sets", withStatus(Packet(command, id)),
                             ORVSTATUS_METHOD_NOT_IMPLEMENTED});
        }
    }
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Send(c.packet).Status(), c.status);
    }
    // The values from the first two Sets survive every refused packet.
    EXPECT_EQ(point->GetVal(), SPoint(120, -40));
    EXPECT_EQ(tilt->GetVal().tiltX, 10);
    // The refusals must raise no assertion.
    EXPECT_EQ(diag.Assertions(), std::vector<std::string>{});
}

TEST_F(TouchDeviceCommandsTest, CapabilitiesNeedTheMultiTouchStage)
{
    Connect();
    // Without the multi-touch stage in its filter list, the device does not serve its
    // capabilities.
    CEventPacket without = Send(Packet(ECommandGet, EParameterIDTabletMultiTouchCapabilities));
    EXPECT_EQ(without.Status(), ORVSTATUS_METHOD_NOT_IMPLEMENTED);
    EXPECT_EQ(without.DataSize(), 0u);

    // Appending a filter of that stage is enough for the device to answer.
    mDevice->AppendFilter(std::make_unique<CDataFilter>(mDevice->GetFilterList(), Stages::kMultiTouchAPI));
    CEventPacket with = Send(Packet(ECommandGet, EParameterIDTabletMultiTouchCapabilities));
    EXPECT_EQ(with.Status(), 0);
    // Read only.
    for (ECommand command : {ECommandSet, ECommandGetDefault}) {
        CEventPacket other = Packet(command, EParameterIDTabletMultiTouchCapabilities);
        other.SetStatus(5);
        other = Send(other);
        EXPECT_EQ(other.Status(), ORVSTATUS_METHOD_NOT_IMPLEMENTED) << command;
        EXPECT_EQ(other.DataSize(), 0u);
    }
    std::shared_ptr<CSettingsMap> map;
    // For this device, type 0, the answer map gives a unit logical area at origin 0, 4096 reported
    // x, a 1 by 1 scan size and at most two fingers.
    ASSERT_TRUE(with.TryUnPackData_(map) && map);
    EXPECT_EQ(map->IntegerForKeyWithDefault("MultiTouchDeviceType", -1), 0);
    EXPECT_EQ(map->DoubleForKeyWithDefault("MultiTouchLogicalOriginX", -1), 0.0);
    EXPECT_EQ(map->DoubleForKeyWithDefault("MultiTouchLogicalSizeWidth", -1), 1.0);
    EXPECT_EQ(map->DoubleForKeyWithDefault("MultiTouchLogicalSizeHeight", -1), 1.0);
    EXPECT_EQ(map->DoubleForKeyWithDefault("MultiTouchPhysicalSizeWidth", -1), 200.0);
    EXPECT_EQ(map->IntegerForKeyWithDefault("MultiTouchReportedSizeX", -1), 4096);
    EXPECT_EQ(map->IntegerForKeyWithDefault("MultiTouchScanSizeX", -1), 1);
    EXPECT_EQ(map->IntegerForKeyWithDefault("MultiTouchScanSizeY", -1), 1);
    EXPECT_EQ(map->IntegerForKeyWithDefault("MultiTouchFingersMax", -1), 2);
    EXPECT_EQ(map->IntegerForKeyWithDefault("MultiTouchBlobPointsMax", -1), 0);
    EXPECT_EQ(map->IntegerForKeyWithDefault("MultiTouchCapabilityFlags", -1), 0);
    // The map holds exactly 15 keys, more than are checked one by one here.
    EXPECT_EQ(map->GetKeys().size(), 15u);

    // A multi-touch display takes the bounds of its display.
    CTestTD* display = mTree.CreateAndInit(Sid(0x5B));
    display->AppendFilter(std::make_unique<CDataFilter>(display->GetFilterList(), Stages::kMultiTouchAPI));
    display->Set<std::string>("DisplayID", "2");
    CEventPacket bounds = Send(Packet(ECommandGet, EParameterIDTabletMultiTouchCapabilities), display);
    ASSERT_TRUE(bounds.TryUnPackData_(map) && map);
    EXPECT_EQ(map->IntegerForKeyWithDefault("MultiTouchDeviceType", -1), 1);
    EXPECT_EQ(map->DoubleForKeyWithDefault("MultiTouchLogicalSizeWidth", -1), 2560.0);
    EXPECT_EQ(map->DoubleForKeyWithDefault("MultiTouchLogicalSizeHeight", -1), 1440.0);
}

TEST_F(TouchDeviceCommandsTest, GestureParametersEventsAndTheRest)
{
    CEventPacket get = Send(Packet(ECommandGet, EParameterIDGestureDataParams));
    std::shared_ptr<CSettingsMap> params;
    ASSERT_TRUE(get.TryUnPackData_(params) && params);
    // The Get answers the same keys that the device holds.
    EXPECT_EQ(params->GetKeys(), mDevice->GetGestureDataParams()->GetKeys());

    auto change = CSettingsMap::New();
    // The change names only zoom, so rotate must keep whatever value it had.
    change->SetKeyAndBool("GestureZoomEnabled", false);
    const bool rotate = mDevice->Get<bool>("GestureRotateEnabled");
    CEventPacket set = Packet(ECommandSet, EParameterIDGestureDataParams);
    set.PackData_(change);
    Send(set);
    EXPECT_FALSE(mDevice->Get<bool>("GestureZoomEnabled"));
    EXPECT_EQ(mDevice->Get<bool>("GestureRotateEnabled"), rotate) << "only the keys present";
    EXPECT_EQ(set.Status(), ORVSTATUS_SUCCESS);
    // Asking for what already is: done.
    set.SetStatus(5);
    EXPECT_EQ(Send(set).Status(), ORVSTATUS_SUCCESS);

    // What changes nothing is refused, whatever status the request carried.
    auto unknown = CSettingsMap::New();
    unknown->SetKeyAndBool("NoSuchGesture", false);
    CEventPacket named = Packet(ECommandSet, EParameterIDGestureDataParams);
    named.PackData_(unknown);
    auto untaken = CSettingsMap::New();
    untaken->SetKeyAndString("GestureZoomEnabled", "maybe");
    CEventPacket notTaken = Packet(ECommandSet, EParameterIDGestureDataParams);
    notTaken.PackData_(untaken);
    CEventPacket notAMap = Packet(ECommandSet, EParameterIDGestureDataParams);
    notAMap.PackData_(uint16_t{1});
    struct Case {
        const char* what;
        CEventPacket packet;
        uint16_t status;
    };
    // Snapshot taken to show that no refused packet altered any parameter.
    const auto before = mDevice->GetGestureDataParams();
    // Each case is copied out of the list, so its status can be preset to 5 on a packet that is
    // not const.
    for (Case c : {Case{"no parameter of the map", named, ORVSTATUS_API_BAD_PARAMETER},
                   Case{"a value the parameter does not take", notTaken, ORVSTATUS_API_BAD_PARAMETER},
                   Case{"no map", notAMap, ORVSTATUS_API_BAD_PARAMETER},
                   Case{"no data", Packet(ECommandSet, EParameterIDGestureDataParams), ORVSTATUS_PACKET_NO_DATA},
                   Case{"a default", Packet(ECommandGetDefault, EParameterIDGestureDataParams),
                        ORVSTATUS_METHOD_NOT_IMPLEMENTED},
                   Case{"a create", Packet(ECommandCreate, EParameterIDGestureDataParams),
                        ORVSTATUS_METHOD_NOT_IMPLEMENTED}}) {
        SCOPED_TRACE(c.what);
        c.packet.SetStatus(5);
        EXPECT_EQ(Send(c.packet).Status(), c.status);
    }
    EXPECT_TRUE(mDevice->GetGestureDataParams()->IsEqualTo(before)) << "a refusal changed the parameters";

    // Touch events go to the event-queue stage; without it, not implemented.
    EXPECT_EQ(Send(Packet(ECommandSet, EParameterIDTouchEvent)).Status(), ORVSTATUS_METHOD_NOT_IMPLEMENTED);
    // Anything else is the container's.
    EXPECT_EQ(Send(Packet(ECommandGet, EParameterIDMonitorCount)).Status(), ORVSTATUS_METHOD_NOT_IMPLEMENTED);
}
