// The client side of the multi-touch API that touchframes ships: frame
// packets read back, anything else refused, and the JSON line it prints.

#include "Mac/Common/Communication/MultiTouchAPIClient.h"

#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Settings/SettingsArray.h"
#include "Common/Settings/SettingsMap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>

namespace {

// Builds one contact with every key the client reads. Orientation and sensitivity are always 0.
std::shared_ptr<CSettingsMap> FingerMap(int64_t id, int64_t state, double x, double y, double w, double h, bool confident)
{
    auto finger = CSettingsMap::New();
    finger->SetKeyAndInteger("FingerID", id);
    finger->SetKeyAndDouble("FingerPositionX", x);
    finger->SetKeyAndDouble("FingerPositionY", y);
    finger->SetKeyAndDouble("FingerWidth", w);
    finger->SetKeyAndDouble("FingerHeight", h);
    finger->SetKeyAndDouble("FingerOrientation", 0.0);
    finger->SetKeyAndInteger("FingerSensitivity", 0);
    finger->SetKeyAndBool("FingerConfidence", confident);
    finger->SetKeyAndInteger("FingerTouchState", state);
    return finger;
}

// Device 1, frame number 37 and an empty hit rect, with the fingers kept in the given order.
std::shared_ptr<CSettingsMap> FrameMap(std::vector<std::shared_ptr<CSettingsMap>> fingers)
{
    auto frame = CSettingsMap::New();
    frame->SetKeyAndInteger("MultiTouchAPIClientRegistrationType", 2);
    frame->SetKeyAndInteger("MultiTouchDeviceID", 1);
    frame->SetKeyAndObject("MultiTouchHitRect", CSettingsMap::New());
    frame->SetKeyAndInteger("MultiTouchAPIClientMode", 1);
    frame->SetKeyAndInteger("MultiTouchUserData", 0);
    frame->SetKeyAndInteger("MultiTouchFrameNumber", 37);
    auto array = CSettingsArray::New();
    for (auto& finger : fingers) {
        array->AddObject(finger);
    }
    frame->SetKeyAndObject("MultiTouchFingers", array);
    return frame;
}

// The buffer is exactly the packet's serialized size. A failed serialization is reported, but the
// test goes on.
plat::MessagePortBytes Serialized(CEventPacket& packet)
{
    plat::MessagePortBytes bytes(packet.GetSerializedSize());
    EXPECT_TRUE(packet.SerializeToBuffer(bytes.data(), static_cast<uint32_t>(bytes.size())));
    return bytes;
}

TEST(MultiTouchAPIClient, APrintedFrameIsOneJSONLineWithEveryContact)
{
    // Touch states 1, 3, 2 and 5 print as "down", "up", "continuing" and "none". NaN prints as
    // null, 1e300 as 1e+300, and whole doubles such as 400.0 without a fraction. The second
    // argument, 120, becomes "time".
    const auto frame = FrameMap({FingerMap(2, 1, 812.5, 400, 12, 9.25, true), FingerMap(7, 3, 0.1, -3, 0, 0, false),
                                 FingerMap(9, 2, std::numeric_limits<double>::quiet_NaN(), 1e300, 1, 1, true),
                                 FingerMap(4, 5, 1, 1, 1, 1, true)});
    EXPECT_EQ(MultiTouchAPIClient::JSONLine(*frame, 120),
              "{\"device\":1,\"frame\":37,\"time\":120,\"contacts\":["
              "{\"id\":2,\"state\":\"down\",\"x\":812.5,\"y\":400,\"width\":12,\"height\":9.25,\"confidence\":true},"
              "{\"id\":7,\"state\":\"up\",\"x\":0.1,\"y\":-3,\"width\":0,\"height\":0,\"confidence\":false},"
              "{\"id\":9,\"state\":\"continuing\",\"x\":null,\"y\":1e+300,\"width\":1,\"height\":1,\"confidence\":true},"
              "{\"id\":4,\"state\":\"none\",\"x\":1,\"y\":1,\"width\":1,\"height\":1,\"confidence\":true}]}");
    // A frame without fingers still makes a line.
    EXPECT_EQ(MultiTouchAPIClient::JSONLine(*CSettingsMap::New(), 0),
              "{\"device\":-1,\"frame\":0,\"time\":0,\"contacts\":[]}");
}

TEST(MultiTouchAPIClient, OnlyFramePacketsAreReadAsFrames)
{
    // A set on the MultiTouchAPI object with the MultiTouchEvent parameter and a map as data is
    // read as a frame.
    CEventPacket packet;
    packet.SetCommand(ECommandSet).AddKey(EObjectIDMultiTouchAPI).AddKey(EParameterIDMultiTouchEvent);
    packet.PackData_(FrameMap({FingerMap(2, 1, 10, 20, 3, 4, true)}));
    const auto frame = MultiTouchAPIClient::Frame(Serialized(packet));
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->IntegerForKeyWithDefault("MultiTouchFrameNumber", 0), 37);
    EXPECT_EQ(frame->ObjectForKey<CSettingsArray>("MultiTouchFingers")->ObjectCount(), 1u);

    // Each of the following gives null: the client parameter instead of the event, a get instead
    // of a set, a number instead of a map, three stray bytes, or nothing.
    CEventPacket other;
    other.SetCommand(ECommandSet).AddKey(EObjectIDMultiTouchAPI).AddKey(EParameterIDMultiTouchAPIClient);
    other.PackData_(FrameMap({}));
    EXPECT_EQ(MultiTouchAPIClient::Frame(Serialized(other)), nullptr);
    CEventPacket get;
    get.SetCommand(ECommandGet).AddKey(EObjectIDMultiTouchAPI).AddKey(EParameterIDMultiTouchEvent);
    get.PackData_(FrameMap({}));
    EXPECT_EQ(MultiTouchAPIClient::Frame(Serialized(get)), nullptr);
    CEventPacket number;
    number.SetCommand(ECommandSet).AddKey(EObjectIDMultiTouchAPI).AddKey(EParameterIDMultiTouchEvent);
    number.PackData_<uint32_t>(5);
    EXPECT_EQ(MultiTouchAPIClient::Frame(Serialized(number)), nullptr);
    EXPECT_EQ(MultiTouchAPIClient::Frame({0x01, 0x02, 0x03}), nullptr);
    EXPECT_EQ(MultiTouchAPIClient::Frame({}), nullptr);
}

// The driver's closing notice, byte for byte: a destroy of the client (keys
// 511, 512) with the count of frames not sent. A client that reads frames
// alone passes over it, and a frame, another packet or a count below 0 is
// no notice.
TEST(MultiTouchAPIClient, TheClosingNoticeIsPinnedAndNoFrame)
{
    CEventPacket notice;
    // 300 frames are reported as not sent.
    MultiTouchAPIClient::FillClosingNotice(notice, 300);
    const plat::MessagePortBytes bytes = Serialized(notice);
    std::string hex;
    for (const uint8_t byte : bytes) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", byte);
        hex += two;
    }
    // Ten zero bytes as 20 hex digits, one unused key slot. 2 used keys plus 9 empty ones make 11
    // slots.
    const std::string noKey(20, '0');
    // The data starts at 164 and is 39 bytes long, and 164+39=203, the total size 0xcb in the
    // header.
    const std::string pinned =
        "4c4b5152" "01000000" "cb000000" "0000" "04000000"   // magic, version, 203 bytes, status 0, destroy
        "00000000" "ff01" "00000000"                         // key 511
        "00000000" "0002" "00000000" +                       // key 512
        noKey + noKey + noKey + noKey + noKey + noKey + noKey + noKey + noKey +
        "27000000" "00000000" "00000000" "01000000" "00000000"   // 39 data bytes, no source, one fixup, no text
        "01000000" "00000000" "27000000" "a4000000"              // the data's fixup: 39 bytes at 164
        "02044f72766d60800c17"                                   // the map, one key:
        "4d756c7469546f7563684672616d65734e6f7453656e74"         // "MultiTouchFramesNotSent"
        "0202012c0000";                                          // 300
    EXPECT_EQ(hex, pinned);
    // The count reads back, and the notice is refused as a frame.
    EXPECT_EQ(MultiTouchAPIClient::ClosingNotice(bytes), 300);
    EXPECT_EQ(MultiTouchAPIClient::Frame(bytes), nullptr);

    CEventPacket none;
    MultiTouchAPIClient::FillClosingNotice(none, 0);
    // A count of 0 is still a notice; only a count below 0 is refused.
    EXPECT_EQ(MultiTouchAPIClient::ClosingNotice(Serialized(none)), 0);
    CEventPacket below;
    MultiTouchAPIClient::FillClosingNotice(below, -1);
    EXPECT_EQ(MultiTouchAPIClient::ClosingNotice(Serialized(below)), std::nullopt);
    CEventPacket frame;
    frame.SetCommand(ECommandSet).AddKey(EObjectIDMultiTouchAPI).AddKey(EParameterIDMultiTouchEvent);
    frame.PackData_(FrameMap({}));
    EXPECT_EQ(MultiTouchAPIClient::ClosingNotice(Serialized(frame)), std::nullopt);
    // A destroy on the client parameter whose data is a frame map is not a notice.
    CEventPacket registration;
    registration.SetCommand(ECommandDestroy).AddKey(EObjectIDMultiTouchAPI).AddKey(EParameterIDMultiTouchAPIClient);
    registration.PackData_(FrameMap({}));
    EXPECT_EQ(MultiTouchAPIClient::ClosingNotice(Serialized(registration)), std::nullopt);
    EXPECT_EQ(MultiTouchAPIClient::ClosingNotice({0x01, 0x02, 0x03}), std::nullopt);
}

TEST(MultiTouchAPIClient, NoDriverMeansAFailedSendAndNoDevices)
{
    // No process serves these names, so the send fails and the device list comes back empty.
    MultiTouchAPIClient::Registration client;
    client.port = "com.orvel.test.nobody.client";
    client.app = "com.orvel.test.nobody.1";
    EXPECT_EQ(MultiTouchAPIClient::Send("com.orvel.test.nobody.driver", ECommandCreate, client), ORVSTATUS_FAILURE);
    EXPECT_TRUE(MultiTouchAPIClient::DeviceIDs("com.orvel.test.nobody.driver").empty());
}

} // namespace
