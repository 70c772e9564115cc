/*
 * Builds and reads the packets of the multi-touch API client. Registration packets and
 * device-place questions are filled into a CEventPacket by shared helpers. They are then either
 * sent over a fresh send port (Send, DeviceIDs) or serialized for a caller's own connection
 * (Packet, DevicePlaceQuestion), whose replies ReplyStatus and DevicePlaceAnswer read back.
 * Packets arriving on the client's port go through PacketMap, which accepts one command with
 * MultiTouchAPI as the first key. Frame and ClosingNotice pick the command and second key, and
 * JSONLine turns a frame map into text.
 */
#include "Mac/Common/Communication/MultiTouchAPIClient.h"

#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Settings/SettingsArray.h"
#include "Common/Settings/SettingsMap.h"
#include "Mac/Common/Communication/MacDriverMessageSendPort.h"
#include "Mac/Common/Communication/TransitRecord.h"

#include <charconv>
#include <cmath>

namespace MultiTouchAPIClient
{

namespace
{

constexpr const char* kFramesNotSentKey = "MultiTouchFramesNotSent";

// The map of a packet of the multi-touch API with this command and second
// key, as a client's port receives it; null for anything else.
std::shared_ptr<CSettingsMap> PacketMap(const plat::MessagePortBytes& bytes, ECommand command, EEventIdentifier key)
{
    // The reader converts a packet of the other byte order in place.
    plat::MessagePortBytes block(bytes);
    CEventPacket packet;
    // Any failed check gives null; a packet whose first key is not MultiTouchAPI never matches,
    // such as a registration packet, which starts with the driver key.
    if (packet.DeserializeFromBuffer(block.data(), block.size()) != ORVSTATUS_SUCCESS ||
        packet.Command() != command || packet.ObjectKey(0)->Identifier() != EObjectIDMultiTouchAPI ||
        packet.ObjectKey(1)->Identifier() != key) {
        return nullptr;
    }
    std::shared_ptr<CSettingsMap> map;
    // A packet with the right keys whose data is not a settings map also gives null.
    if (!packet.TryUnPackData_(map)) {
        return nullptr;
    }
    return map;
}

std::shared_ptr<CSettingsMap> RectMap(const double (&rect)[4])
{
    auto map = CSettingsMap::New();
    map->SetKeyAndDouble("OriginX", rect[0]);
    map->SetKeyAndDouble("OriginY", rect[1]);
    map->SetKeyAndDouble("Width", rect[2]);
    map->SetKeyAndDouble("Height", rect[3]);
    return map;
}

// Each call opens its own port. A failure to connect or send becomes ORVSTATUS_FAILURE; otherwise
// the status is read from the packet after the send.
uint16_t SendPacket(const std::string& driverPort, CEventPacket& packet)
{
    CMacDriverMessageSendPort port;
    if (port.Init(driverPort, true) != ORVSTATUS_SUCCESS || port.SendOrvelEvent(&packet) != ORVSTATUS_SUCCESS) {
        return ORVSTATUS_FAILURE;
    }
    return packet.Status();
}

// Shortest text that reads back as the same double; JSON has no NaN.
void AppendNumber(std::string& out, double value)
{
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof(text), value);
    // On a to_chars error the appended range is empty, so nothing is added. For 400.0 the shortest
    // form is "400", for 812.5 it is "812.5".
    out.append(text, ec == std::errc() ? end : text);
}

const char* StateName(int64_t state)
{
    // Anything other than 1 to 3, including the 0 used for a missing key, reads as "none".
    switch (state) {
    case 1: return "down";
    case 2: return "continuing";   // stays down (or hovers, where a sensor senses it)
    case 3: return "up";
    default: return "none";
    }
}

void FillRegistration(CEventPacket& packet, ECommand command, const Registration& client, const double (*oldRect)[4])
{
    auto map = CSettingsMap::New();
    map->SetKeyAndString("MultiTouchAPIClientIdentifier", client.port);
    map->SetKeyAndString("MultiTouchAPIClientAppIdentifier", client.app);
    map->SetKeyAndInteger("MultiTouchAPIClientRegistrationType", client.type);
    map->SetKeyAndInteger("MultiTouchAPIClientMode", client.mode);
    map->SetKeyAndInteger("MultiTouchDeviceID", client.device);
    map->SetKeyAndObject("MultiTouchHitRect", RectMap(client.rect));
    map->SetKeyAndInteger("MultiTouchUserData", client.userData);
    // The old rectangle goes in only when one is given, as for a set; create and destroy leave it
    // out.
    if (oldRect != nullptr) {
        map->SetKeyAndObject("MultiTouchOldHitRect", RectMap(*oldRect));
    }
    // Registration packets start with the driver key, then MultiTouchAPI and the client parameter.
    packet.SetCommand(command)
        .AddKey(EObjectIDDriver)
        .AddKey(EObjectIDMultiTouchAPI)
        .AddKey(EParameterIDMultiTouchAPIClient);
    packet.PackData_(map);
}

void FillDevicePlaceQuestion(CEventPacket& packet, int place)
{
    // The device is addressed by its index in the driver's device list, and the question asks for
    // its tablet system id.
    packet.SetCommand(ECommandGet)
        .AddKey(EObjectIDDriver)
        .AddKey(EObjectIDTDMgr)
        .AddKeyInt(EObjectIDTDList, static_cast<uint32_t>(place), EAddrModeByLocalIndex)
        .AddKey(EParameterIDTabletSystemID);
}

plat::MessagePortBytes Serialized(CEventPacket& packet)
{
    plat::MessagePortBytes bytes(packet.GetSerializedSize());
    // A failed serialization gives empty bytes rather than a partial packet.
    if (!packet.SerializeToBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()))) {
        bytes.clear();
    }
    return bytes;
}

} // namespace

uint16_t Send(const std::string& driverPort, ECommand command, const Registration& client, const double (*oldRect)[4])
{
    CEventPacket packet;
    FillRegistration(packet, command, client, oldRect);
    return SendPacket(driverPort, packet);
}

plat::MessagePortBytes Packet(ECommand command, const Registration& client, const double (*oldRect)[4])
{
    CEventPacket packet;
    FillRegistration(packet, command, client, oldRect);
    return Serialized(packet);
}

uint16_t ReplyStatus(const plat::MessagePortReply& reply)
{
    // No reply, or an empty one, counts as success, as for a message that is not answered.
    if (!reply || reply->empty()) {
        return ORVSTATUS_SUCCESS;
    }
    // The reader converts a packet of the other byte order in place.
    plat::MessagePortBytes block(*reply);
    CEventPacket packet;
    const uint16_t status = packet.DeserializeFromBuffer(block.data(), block.size());
    // A reply that cannot be read gives the reader's own failure status; otherwise the driver's
    // status inside it.
    return status != ORVSTATUS_SUCCESS ? status : packet.Status();
}

std::vector<int16_t> DeviceIDs(const std::string& driverPort)
{
    std::vector<int16_t> ids;
    CMacDriverMessageSendPort port;
    if (port.Init(driverPort, true) != ORVSTATUS_SUCCESS) {
        return ids;
    }
    // The device list by place, until a place holds no device.
    for (int index = 0; index < kMaxDevices; ++index) {
        CEventPacket packet;
        FillDevicePlaceQuestion(packet, index);
        int16_t id = -1;
        // The first failure ends the list: a failed send, a non-success status or an answer
        // without an id all mean no device at this place. For ids 3, -1, 7 at places 0 to 2 and
        // nothing at place 3, the result is {3, 7}.
        if (port.SendOrvelEvent(&packet) != ORVSTATUS_SUCCESS || packet.Status() != ORVSTATUS_SUCCESS ||
            !packet.TryUnPackData_(id)) {
            break;
        }
        // A device without a tablet system id is left out, but the walk goes on to the next place.
        if (id >= 0) {
            ids.push_back(id);
        }
    }
    return ids;
}

plat::MessagePortBytes DevicePlaceQuestion(int place)
{
    CEventPacket packet;
    FillDevicePlaceQuestion(packet, place);
    return Serialized(packet);
}

std::optional<int16_t> DevicePlaceAnswer(const plat::MessagePortReply& reply)
{
    if (!reply || reply->empty()) {
        return std::nullopt;
    }
    // The reader converts a packet of the other byte order in place.
    plat::MessagePortBytes block(*reply);
    CEventPacket packet;
    int16_t id = -1;
    if (packet.DeserializeFromBuffer(block.data(), block.size()) != ORVSTATUS_SUCCESS ||
        packet.Status() != ORVSTATUS_SUCCESS || !packet.TryUnPackData_(id)) {
        return std::nullopt;
    }
    // Every negative id collapses to -1, so -5 and -1 both read as a device without a tablet
    // system id.
    return id < 0 ? int16_t{-1} : id;
}

std::shared_ptr<CSettingsMap> Frame(const plat::MessagePortBytes& bytes)
{
    return PacketMap(bytes, ECommandSet, EParameterIDMultiTouchEvent);
}

void FillClosingNotice(CEventPacket& packet, int64_t framesNotSent)
{
    auto map = CSettingsMap::New();
    map->SetKeyAndInteger(kFramesNotSentKey, framesNotSent);
    // Unlike a registration, the notice has no driver key, so its first key is MultiTouchAPI, as
    // PacketMap requires.
    packet.SetCommand(ECommandDestroy).AddKey(EObjectIDMultiTouchAPI).AddKey(EParameterIDMultiTouchAPIClient);
    packet.PackData_(map);
}

std::optional<int64_t> ClosingNotice(const plat::MessagePortBytes& bytes)
{
    const std::shared_ptr<CSettingsMap> map = PacketMap(bytes, ECommandDestroy, EParameterIDMultiTouchAPIClient);
    // A missing key, or a packet that is not a closing notice, gives -1 and so none; a count of 0
    // stays 0.
    const int64_t count = map ? map->IntegerForKeyWithDefault(kFramesNotSentKey, int64_t{-1}) : -1;
    return count >= 0 ? std::optional<int64_t>(count) : std::nullopt;
}

std::string JSONLine(const CSettingsMap& frame, int64_t micros)
{
    // A missing device id reads as -1 and a missing frame number as 0.
    std::string line = "{\"device\":" + std::to_string(frame.IntegerForKeyWithDefault("MultiTouchDeviceID", -1)) +
                       ",\"frame\":" + std::to_string(frame.IntegerForKeyWithDefault("MultiTouchFrameNumber", 0)) +
                       ",\"time\":" + std::to_string(micros) + ",\"contacts\":[";
    if (const auto fingers = frame.ObjectForKey<CSettingsArray>("MultiTouchFingers")) {
        for (size_t i = 0; i < fingers->ObjectCount(); ++i) {
            const auto finger = fingers->ObjectForIndex<CSettingsMap>(i);
            // Entries that are not maps are skipped. The comma depends on the last character
            // written, so a skipped entry never leaves a stray comma.
            if (!finger) {
                continue;
            }
            line += line.back() == '[' ? "{" : ",{";
            line += "\"id\":" + std::to_string(finger->IntegerForKeyWithDefault("FingerID", 0));
            line += ",\"state\":\"";
            line += StateName(finger->IntegerForKeyWithDefault("FingerTouchState", 0));
            line += "\",\"x\":";
            AppendNumber(line, finger->DoubleForKeyWithDefault("FingerPositionX", 0.0));
            line += ",\"y\":";
            AppendNumber(line, finger->DoubleForKeyWithDefault("FingerPositionY", 0.0));
            line += ",\"width\":";
            AppendNumber(line, finger->DoubleForKeyWithDefault("FingerWidth", 0.0));
            line += ",\"height\":";
            AppendNumber(line, finger->DoubleForKeyWithDefault("FingerHeight", 0.0));
            line += ",\"confidence\":";
            line += finger->BoolForKeyWithDefault("FingerConfidence", false) ? "true" : "false";
            line += "}";
        }
    }
    // A frame without a fingers array still gives an empty "contacts":[] list.
    line += "]}";
    return line;
}

} // namespace MultiTouchAPIClient
