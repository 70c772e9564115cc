/*
 * Builds the request packets for the pen-tablet driver and routes them. Each packet carries the
 * driver object key and a parameter key, with optional data packed in. Send prefers the registered
 * callback, falls back to the process's tablet-driver link, and with neither only marks the packet
 * with kNoLinkStatus.
 */
#include "Common/Driver/PenDriverRequests.h"

#include "Common/Driver/TabletDriverInterface.h"
#include "Common/Settings/SettingsMap.h"

namespace PenDriverRequests {

namespace {

CEventPacket PathRequest(EEventIdentifier parameter, const std::string& path)
{
    CEventPacket packet;
    // The path requests use ECommandDoNothing rather than Set; the parameter key is what tells
    // export from import.
    packet.SetCommand(ECommandDoNothing).AddKey(EObjectIDDriver).AddKey(parameter);
    packet.PackData_(path);
    return packet;
}

} // namespace

CEventPacket MouseStateReport(int32_t button, int32_t state)
{
    auto report = CSettingsMap::New();
    report->SetKeyAndInteger("buttonNumber", button);
    report->SetKeyAndInteger("buttonState", state);
    CEventPacket packet;
    packet.SetCommand(ECommandSet).AddKey(EObjectIDDriver).AddKey(EParameterIDMouseState);
    packet.PackData_(report);
    return packet;
}

CEventPacket SaveAllPrefsRequest()
{
    CEventPacket packet;
    packet.SetCommand(ECommandSet).AddKey(EObjectIDDriver).AddKey(EParameterIDSaveAllPrefs);
    return packet;
}

CEventPacket ExportExpertSettingsRequest(const std::string& destinationPath)
{
    return PathRequest(EParameterIDSaveSettingsToFile, destinationPath);
}

CEventPacket ImportExpertSettingsRequest(const std::string& path)
{
    return PathRequest(EParameterIDReadSettingsFile, path);
}

} // namespace PenDriverRequests

void CPenDriverLink::Send(CEventPacket& packet, bool retry)
{
    if (const SendFunction send = SendCallback::Get()) {
        send(packet, retry);
        return;
    }
    const auto link = CTabletDriverInterface::Instance();
    if (!link) {
        // Without a link nothing is sent; the caller sees only this status in the packet.
        packet.SetStatus(PenDriverRequests::kNoLinkStatus);
        return;
    }
    link->SendEvent(packet, retry);
}
