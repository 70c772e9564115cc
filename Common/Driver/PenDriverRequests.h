#pragma once

#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/LayerCallback.h"

#include <cstdint>
#include <string>

// What this driver and the utility ask of the pen-tablet driver, and the
// one road the touch driver's requests take to it.
namespace PenDriverRequests {

// A button change of the touch road: Set; keys driver and mouse state, by
// index; a settings map {"buttonNumber", "buttonState"} of integers.
CEventPacket MouseStateReport(int32_t button, int32_t state);
// The utility's requests: save all preferences (Set; driver, save all), and
// the expert-settings export and import (command 0; driver, 465 or 462;
// the path as UTF-8 text with its terminating zero).
CEventPacket SaveAllPrefsRequest();
CEventPacket ExportExpertSettingsRequest(const std::string& destinationPath);
CEventPacket ImportExpertSettingsRequest(const std::string& path);

// The status that says there is no link to the pen-tablet driver.
constexpr uint16_t kNoLinkStatus = 1281;

} // namespace PenDriverRequests

// Sends a request to the pen-tablet driver; the answer's status is left in
// the packet. The driver's root, a layer above, registers its own send
// (through its message link) while it exists; without one (the utility, or
// before the root) requests go through the process's tablet-driver link
// (CTabletDriverInterface). Main thread only: the link waits for the
// answer in the run loop's reply mode.
class CPenDriverLink {
public:
    using SendFunction = void (*)(CEventPacket& packet, bool retry);
    using SendCallback = CLayerCallback<CPenDriverLink, SendFunction>;

    static void Send(CEventPacket& packet, bool retry);
};
