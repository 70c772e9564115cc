// A multi-touch API client in a process of its own, for the tests: it serves
// a port, registers with the driver's port, keeps every frame packet it is
// sent and unregisters, each when the test asks on its port.
//
//   mt_api_client <driver port> <own port> <application identifier>
//
// Requests with the message id 'CTRL' carry one command as text:
//   create <type> <mode> <device> <x> <y> <w> <h> <user data>
//   set <x> <y> <w> <h>          the new rectangle; the old one is the current
//   destroy
//   frames                       every frame packet so far: [u32 length][bytes]...
//   quit
// The answer to a registration command is the status of its packet (u16).

#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Settings/SettingsMap.h"
#include "Mac/Common/Communication/MacDriverMessageSendPort.h"
#include "Mac/Common/Communication/MessagePortNames.h"
#include "Mac/Common/Communication/TransitRecord.h"
#include "Mac/Common/MacPlatform.h"
#include "Platform/MessagePort.h"
#include "Platform/RunLoop.h"

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int32_t kMessageIDControl = 0x4354524C;   // 'CTRL'

struct SClient {
    std::string driverPort;
    std::string ownPort;
    std::string app;
    int64_t type = 2;
    int64_t mode = 0;
    int64_t device = -1;
    double rect[4] = {0, 0, 0, 0};
    int64_t userData = 0;
    std::vector<plat::MessagePortBytes> frames;
};

std::shared_ptr<CSettingsMap> RectMap(const double (&rect)[4])
{
    auto map = CSettingsMap::New();
    map->SetKeyAndDouble("OriginX", rect[0]);
    map->SetKeyAndDouble("OriginY", rect[1]);
    map->SetKeyAndDouble("Width", rect[2]);
    map->SetKeyAndDouble("Height", rect[3]);
    return map;
}

uint16_t Register(SClient& client, ECommand command, const double (*oldRect)[4])
{
    auto map = CSettingsMap::New();
    map->SetKeyAndString("MultiTouchAPIClientIdentifier", client.ownPort);
    map->SetKeyAndString("MultiTouchAPIClientAppIdentifier", client.app);
    map->SetKeyAndInteger("MultiTouchAPIClientRegistrationType", client.type);
    map->SetKeyAndInteger("MultiTouchAPIClientMode", client.mode);
    map->SetKeyAndInteger("MultiTouchDeviceID", client.device);
    map->SetKeyAndObject("MultiTouchHitRect", RectMap(client.rect));
    map->SetKeyAndInteger("MultiTouchUserData", client.userData);
    if (oldRect != nullptr) {
        map->SetKeyAndObject("MultiTouchOldHitRect", RectMap(*oldRect));
    }
    CEventPacket packet;
    packet.SetCommand(command)
        .AddKey(EObjectIDDriver)
        .AddKey(EObjectIDMultiTouchAPI)
        .AddKey(EParameterIDMultiTouchAPIClient);
    packet.PackData_(map);
    CMacDriverMessageSendPort port;
    port.Init(client.driverPort, true);
    if (port.SendOrvelEvent(&packet) != ORVSTATUS_SUCCESS) {
        return ORVSTATUS_FAILURE;
    }
    return packet.Status();
}

plat::MessagePortBytes Status(uint16_t status)
{
    return plat::MessagePortBytes{static_cast<uint8_t>(status), static_cast<uint8_t>(status >> 8)};
}

plat::MessagePortReply Control(SClient& client, const std::string& text)
{
    std::istringstream in(text);
    std::string command;
    in >> command;
    if (command == "create") {
        in >> client.type >> client.mode >> client.device >> client.rect[0] >> client.rect[1] >> client.rect[2] >>
            client.rect[3] >> client.userData;
        return Status(Register(client, ECommandCreate, nullptr));
    }
    if (command == "set") {
        double old[4] = {client.rect[0], client.rect[1], client.rect[2], client.rect[3]};
        in >> client.rect[0] >> client.rect[1] >> client.rect[2] >> client.rect[3];
        return Status(Register(client, ECommandSet, &old));
    }
    if (command == "destroy") {
        return Status(Register(client, ECommandDestroy, nullptr));
    }
    if (command == "frames") {
        plat::MessagePortBytes all;
        for (const auto& frame : client.frames) {
            const auto size = static_cast<uint32_t>(frame.size());
            for (int shift = 0; shift < 32; shift += 8) {
                all.push_back(static_cast<uint8_t>(size >> shift));
            }
            all.insert(all.end(), frame.begin(), frame.end());
        }
        return all;
    }
    if (command == "quit") {
        plat::RunLoop::Current().Stop();
        return plat::MessagePortBytes{};
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: mt_api_client <driver port> <own port> <application identifier>\n");
        return 2;
    }
    InstallMacCommonPlatform();
    SClient client;
    client.driverPort = argv[1];
    client.ownPort = argv[2];
    client.app = argv[3];
    auto port = plat::LocalMessagePort::Create(
        client.ownPort, [&client](int32_t messageId, const plat::MessagePortBytes& data) -> plat::MessagePortReply {
            if (messageId == kMessageIDEventPacket) {
                client.frames.push_back(data);
                return std::nullopt;
            }
            if (messageId == kMessageIDControl) {
                return Control(client, std::string(data.begin(), data.end()));
            }
            return std::nullopt;
        });
    if (!port) {
        std::fprintf(stderr, "mt_api_client: cannot serve %s\n", argv[2]);
        return 1;
    }
    plat::RunLoop& loop = plat::RunLoop::Current();
    port->AddToRunLoop(loop, plat::kCommonRunLoopModes);
    // Frames keep coming while a registration waits for the driver's answer.
    port->AddToRunLoop(loop, kMessagingClientRunLoopMode);
    loop.Run();
    return 0;
}
