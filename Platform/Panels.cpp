#include "Platform/Panels.h"

#include <mutex>

namespace plat {

namespace {

std::mutex sLock;
SavePanelResponder sSave;
OpenPanelResponder sOpen;

} // namespace

std::optional<std::string> RunSavePanel(const SavePanelRequest& request)
{
    SavePanelResponder responder;
    {
        std::lock_guard<std::mutex> hold(sLock);
        responder = sSave;
    }
    return responder ? responder(request) : std::nullopt;
}

std::optional<std::string> RunOpenPanel(const OpenPanelRequest& request)
{
    OpenPanelResponder responder;
    {
        std::lock_guard<std::mutex> hold(sLock);
        responder = sOpen;
    }
    return responder ? responder(request) : std::nullopt;
}

SavePanelResponder SetSavePanelResponder(SavePanelResponder responder)
{
    std::lock_guard<std::mutex> hold(sLock);
    std::swap(sSave, responder);
    return responder;
}

OpenPanelResponder SetOpenPanelResponder(OpenPanelResponder responder)
{
    std::lock_guard<std::mutex> hold(sLock);
    std::swap(sOpen, responder);
    return responder;
}

} // namespace plat
