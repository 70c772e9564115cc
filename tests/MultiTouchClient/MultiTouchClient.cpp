// A multi-touch API client in a process of its own, for the tests: it serves
// a port, registers with the driver's port, keeps every packet it is sent
// and unregisters, each when the test asks on its port (the packets are
// those of touchframes, the client program that ships).
//
//   mt_api_client <driver port> <own port> <application identifier>
//
// Requests with the message id 'CTRL' carry one command as text:
//   create <type> <mode> <device> <x> <y> <w> <h> <user data>
//   set <x> <y> <w> <h>          the new rectangle; the old one is the current
//   destroy
//   app <identifier>             the application the commands that follow
//                                register, set and destroy for
//   frames                       every packet so far but the closing notices:
//                                [u32 length][bytes]...
//   notices                      the closing notices' counts, as text: "3 0"
//   count                        how many frames came so far, as text
//   slow <ms>                    each frame from now on is taken only after
//                                so many milliseconds (0: at once)
//   quit
// The answer to a registration command is the status of its packet (u16).

#include "Mac/Common/Communication/MessagePortNames.h"
#include "Mac/Common/Communication/MultiTouchAPIClient.h"
#include "Mac/Common/Communication/TransitRecord.h"
#include "Mac/Common/MacPlatform.h"
#include "Platform/MessagePort.h"
#include "Platform/RunLoop.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int32_t kMessageIDControl = 0x4354524C;   // 'CTRL'

struct SClient {
    std::string driverPort;
    MultiTouchAPIClient::Registration registration;
    std::vector<plat::MessagePortBytes> frames;
    std::vector<int64_t> notices;
    int slowMs = 0;
};

uint16_t Register(SClient& client, ECommand command, const double (*oldRect)[4])
{
    return MultiTouchAPIClient::Send(client.driverPort, command, client.registration, oldRect);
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
    MultiTouchAPIClient::Registration& r = client.registration;
    if (command == "create") {
        in >> r.type >> r.mode >> r.device >> r.rect[0] >> r.rect[1] >> r.rect[2] >> r.rect[3] >> r.userData;
        return Status(Register(client, ECommandCreate, nullptr));
    }
    if (command == "set") {
        double old[4] = {r.rect[0], r.rect[1], r.rect[2], r.rect[3]};
        in >> r.rect[0] >> r.rect[1] >> r.rect[2] >> r.rect[3];
        return Status(Register(client, ECommandSet, &old));
    }
    if (command == "destroy") {
        return Status(Register(client, ECommandDestroy, nullptr));
    }
    if (command == "app") {
        in >> r.app;
        return plat::MessagePortBytes{};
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
    if (command == "notices") {
        std::string counts;
        for (const int64_t count : client.notices) {
            counts += (counts.empty() ? "" : " ") + std::to_string(count);
        }
        return plat::MessagePortBytes(counts.begin(), counts.end());
    }
    if (command == "count") {
        const std::string count = std::to_string(client.frames.size());
        return plat::MessagePortBytes(count.begin(), count.end());
    }
    if (command == "slow") {
        in >> client.slowMs;
        return plat::MessagePortBytes{};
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
    PlatformSeams::Require("mt_api_client", MacCommonSeams());
    SClient client;
    client.driverPort = argv[1];
    client.registration.port = argv[2];
    client.registration.app = argv[3];
    auto port = plat::LocalMessagePort::Create(
        client.registration.port, [&client](int32_t messageId, const plat::MessagePortBytes& data) -> plat::MessagePortReply {
            if (messageId == kMessageIDEventPacket) {
                if (const std::optional<int64_t> notSent = MultiTouchAPIClient::ClosingNotice(data)) {
                    client.notices.push_back(*notSent);
                } else {
                    if (client.slowMs > 0) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(client.slowMs));
                    }
                    client.frames.push_back(data);
                }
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
    // What the driver sent before it closed its connection (its closing
    // notice last) is still served, as touchframes serves it.
    port->SetHangUpCallout([] {});
    plat::RunLoop& loop = plat::RunLoop::Current();
    port->AddToRunLoop(loop, plat::kCommonRunLoopModes);
    // Frames keep coming while a registration waits for the driver's answer.
    port->AddToRunLoop(loop, kMessagingClientRunLoopMode);
    loop.Run();
    return 0;
}
