#pragma once

// The client side of the multi-touch API, for programs that take the touch
// driver's frames: the packets that register, move and remove a client on
// the driver's port, the question for the driver's devices, and the frame
// packets the client's own port is sent.

#include "Common/Foundation/PacketCommands.h"
#include "Platform/MessagePort.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CEventPacket;
class CSettingsMap;

namespace MultiTouchAPIClient
{
    constexpr int64_t kFingerFrames = 2;   // registration type
    constexpr int64_t kObserver = 0x1;     // processing mode: sees frames, never takes them

    struct Registration {
        std::string port;   // the client's port, where the frames go
        std::string app;    // the application's identifier
        int64_t type = kFingerFrames;
        int64_t mode = 0;
        int64_t device = -1;   // the device's tablet system id
        double rect[4] = {0, 0, 0, 0};   // x, y, width, height; all 0: the whole device
        int64_t userData = 0;
    };

    // Create, set (then `oldRect` is the rectangle registered so far) or
    // destroy, sent to the driver's port. The packet's status: 0 when the
    // driver took it, ORVSTATUS_FAILURE when it could not be sent.
    uint16_t Send(const std::string& driverPort, ECommand command, const Registration& client,
                  const double (*oldRect)[4] = nullptr);

    // The same packet as a request's data, for a connection of the
    // caller's own (message kMessageIDEventPacket), and the status of the
    // driver's reply to it: 0 for none, ORVSTATUS_FAILURE for one that
    // cannot be read.
    plat::MessagePortBytes Packet(ECommand command, const Registration& client, const double (*oldRect)[4] = nullptr);
    uint16_t ReplyStatus(const plat::MessagePortReply& reply);

    // A driver never has more devices than this in its list.
    constexpr int kMaxDevices = 256;

    // The tablet system ids of the driver's devices that have one, in the
    // order of its device list; empty when the driver does not answer.
    std::vector<int16_t> DeviceIDs(const std::string& driverPort);
    // The same a place at a time, for a connection of the caller's own: the
    // question for the device at `place` in the list (message
    // kMessageIDEventPacket), and the answer to it: none when the list has
    // no device there (or the answer cannot be read), -1 for a device
    // without a tablet system id.
    plat::MessagePortBytes DevicePlaceQuestion(int place);
    std::optional<int16_t> DevicePlaceAnswer(const plat::MessagePortReply& reply);

    // The frame map of a frame packet as the client's port receives it; null
    // for anything else.
    std::shared_ptr<CSettingsMap> Frame(const plat::MessagePortBytes& packet);

    // The driver's last packet to a client's port as it quits, after every
    // frame it sent the client: a destroy of the client (keys 511, 512)
    // whose map's MultiTouchFramesNotSent counts the frames it had for the
    // client and did not send (a queue too long for a client that fell
    // behind, or what was left when the quit's time for sending was up). A
    // client reading frames alone passes over it: it is no set of 513.
    void FillClosingNotice(CEventPacket& packet, int64_t framesNotSent);
    // That count, from a closing notice as the port receives it; none for
    // anything else (a count below 0 too).
    std::optional<int64_t> ClosingNotice(const plat::MessagePortBytes& packet);

    // One frame as one JSON line (without the newline), `micros` the time it
    // came in:
    //   {"device":1,"frame":3,"time":120,"contacts":[{"id":2,"state":"down",
    //    "x":812.5,"y":400,"width":12,"height":9.5,"confidence":true}]}
    // Positions and sizes are in the device's logical units (the pixels of
    // the screen area it is mapped to; fractions of a pad that maps to
    // none); the state is "down" (lands), "continuing" (stays down, or
    // hovers), "up" (lifts) or "none".
    std::string JSONLine(const CSettingsMap& frame, int64_t micros);
}
