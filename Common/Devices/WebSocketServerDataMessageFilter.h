#pragma once

#include "Common/Filters/DataFilter.h"
#include "Common/Foundation/Geometry.h"

#include <memory>
#include <string>

class CDataPort;
class CEventPacket;
class CSettingsMap;
class CTouchDevice;

// A stage that sends every frame with fingers, as a compact message, through
// a data port to a WebSocket server on this machine; the server's answer
// decides whether the frame goes on. Without a data port (this platform has
// none) it passes every frame on and sends nothing.
class CWebSocketServerDataMessageFilter : public CDataFilter {
public:
    // The server's answers.
    static constexpr uint16_t kStatusGoOn = 0x1300;
    static constexpr uint16_t kStatusConsumed = 0x1301;
    static constexpr uint16_t kStatusGoOnToo = 0x1302;

    explicit CWebSocketServerDataMessageFilter(COrvObservable* parent_I);
    ~CWebSocketServerDataMessageFilter() override;

    void Init() override;
    bool ProcessData(TouchData& frame_IO) override;

    uint16_t HandleConnected(COrvGeneric* node_I);
    uint16_t HandleDisplayID(COrvGeneric* node_I);

    void CreateDataPort();
    // An empty map for a frame without fingers.
    std::shared_ptr<CSettingsMap> GetWebSocketServerTouchDataSettingsMap(const TouchData& frame_I);
    void SendMessageToWebSocketServer(CEventPacket& event_IO);
    void SetHidEnabled(bool on_I);
    SDoublePoint ScaleFingerDataToPixelRange(SPoint point_I);
    SDoublePoint ScaleFingerDataToLogicalRange(SPoint point_I);

    bool IsAbsoluteTouchDevice() const { return mIsAbsoluteTouchDevice; }
    const std::string& DisplayPath() const { return mDisplayPath; }
    bool HasDataPort() const { return mDataPort != nullptr; }

private:
    CTouchDevice* mTD = nullptr;
    std::unique_ptr<CDataPort> mDataPort;
    bool mIsAbsoluteTouchDevice = false;
    SPoint mLogicalExtents;
    std::string mDisplayPath;
    SDisplayInfo mDisplayInfo;
};
