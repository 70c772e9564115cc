/*
 * Holds the process-wide save and open responders behind one mutex. The Run functions copy the
 * responder under the lock and call the copy unlocked, so a responder may install another without
 * deadlocking. An empty responder answers nullopt, a cancel. The Set functions swap in the new
 * responder and return the previous one, which lets a caller restore it.
 */
#include "Platform/Panels.h"

#include <mutex>

namespace plat {

namespace {

std::mutex sPanelsLock;
SavePanelResponder sSave;
OpenPanelResponder sOpen;

} // namespace

std::optional<std::string> RunSavePanel(const SavePanelRequest& request)
{
    SavePanelResponder responder;
    {
        std::lock_guard<std::mutex> hold(sPanelsLock);
        responder = sSave;
    }
    return responder ? responder(request) : std::nullopt;
}

std::optional<std::string> RunOpenPanel(const OpenPanelRequest& request)
{
    OpenPanelResponder responder;
    {
        std::lock_guard<std::mutex> hold(sPanelsLock);
        responder = sOpen;
    }
    return responder ? responder(request) : std::nullopt;
}

SavePanelResponder SetSavePanelResponder(SavePanelResponder responder)
{
    std::lock_guard<std::mutex> hold(sPanelsLock);
    std::swap(sSave, responder);
    return responder;
}

OpenPanelResponder SetOpenPanelResponder(OpenPanelResponder responder)
{
    std::lock_guard<std::mutex> hold(sPanelsLock);
    std::swap(sOpen, responder);
    return responder;
}

} // namespace plat
