/*
 * Forwards each touch frame that has fingers to a WebSocket server as a set packet, and lets the
 * server's answer decide whether the frame continues down the chain. Init subscribes to the
 * device's Connected and DisplayID nodes. HandleConnected decides whether positions go out as
 * screen pixels (for listed absolute products) or as fractions of the logical extents, and
 * HandleDisplayID caches the rectangle of the named display. ProcessData builds one settings map
 * per frame, sends it through the data port's send port and reads the packet status back. The same
 * verdict then sets the device's HID-enabled node, so a consumed frame sets it to false.
 */
#include "Common/Devices/WebSocketServerDataMessageFilter.h"

#include "Common/Devices/SensorFamilies.h"
#include "Common/Devices/TouchDevice.h"
#include "Common/Driver/DataPort.h"
#include "Common/Driver/DriverMessageSendPort.h"
#include "Common/Driver/SystemInfo.h"
#include "Common/Driver/SystemState.h"
#include "Common/Filters/NodeValue.h"
#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/MathUtilities.h"
#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Settings/SettingsArray.h"
#include "Common/Settings/SettingsMap.h"

#include <algorithm>
#include <initializer_list>

namespace {

// Keys of the set packet that ProcessData sends, and the id of the device's bool child that
// SetHidEnabled writes.
constexpr EEventIdentifier kMessageKey1 = static_cast<EEventIdentifier>(620);
constexpr EEventIdentifier kMessageKey2 = static_cast<EEventIdentifier>(622);
constexpr EEventIdentifier kHidEnabledID = static_cast<EEventIdentifier>(555);
// From the stage: the list, the device, the device list, the manager, the root.
const char* const kDisplayListFromStage = "../../../../../../SystemInfo/DisplayList/";

// Sensors whose positions go out in screen pixels.
constexpr std::initializer_list<uint16_t> kAbsoluteProducts = {
    0x00F8, 0x00F6, 0x0059, 0x005D, 0x005B, 0x005E, 0x0307, 0x0309, 0x030A, 0x030C, 0x032B, 0x032C, 0x0325,
    0x0326, 0x0333, 0x0335, 0x034D, 0x034A, 0x034E, 0x034B, 0x034F, 0x0353, 0x0350, 0x0354, 0x0351, 0x0352};

// The letter sent as a finger's state: the checks run in this order and the first that holds wins,
// so a finger for which IsState(eDown) is true is sent as D even if a later check would also hold;
// N when none holds.
const char* StateWord(const Finger& finger)
{
    if (finger.IsState(eDown)) {
        return "D";
    }
    if (finger.IsState(eDown | eHover)) {
        return "H";
    }
    if (finger.IsState(eUp)) {
        return "U";
    }
    return "N";
}

// A zero-length source range gives 0.
double Scale(double value, double sourceEnd, double targetEnd)
{
    // The early return keeps a zero source range out of the range mapping; positions and sizes on
    // such an axis go out as 0.
    if (sourceEnd == 0.0) {
        return 0.0;
    }
    return MathUtilities::ScaleToNewRange(value, SDoubleRange(0.0, sourceEnd), SDoubleRange(0.0, targetEnd));
}

} // namespace

CWebSocketServerDataMessageFilter::CWebSocketServerDataMessageFilter(COrvObservable* parent_I)
    : CDataFilter(parent_I, Stages::kWebSocketServerDataMessage)
{
    // SetHidEnabled writes through this nearest touch-device ancestor; the constructor only
    // asserts when none is found, so SetHidEnabled checks it again.
    mTD = FindAncestor<CTouchDevice>();
    ORV_ASSERT_TEXT(mTD != nullptr, "mTD");
}

CWebSocketServerDataMessageFilter::~CWebSocketServerDataMessageFilter() = default;

void CWebSocketServerDataMessageFilter::Init()
{
    CDataFilter::Init();
    // Both handlers fill the state ProcessData reads; until Connected has been handled, frames go
    // out in logical form.
    SubscribeTo(DevicePath("Connected"), &CWebSocketServerDataMessageFilter::HandleConnected);
    SubscribeTo(DevicePath("DisplayID"), &CWebSocketServerDataMessageFilter::HandleDisplayID);
    CreateDataPort();
}

void CWebSocketServerDataMessageFilter::CreateDataPort()
{
    // Creates the port at most once; when New yields none, ProcessData passes every frame on
    // unchanged.
    if (!mDataPort) {
        mDataPort = CDataPort::New(ePipeTargetWebSocketServer);
    }
}

uint16_t CWebSocketServerDataMessageFilter::HandleConnected(COrvGeneric* node_I)
{
    const auto connected = ExpectedValue<bool>(node_I, "connected");
    // A disconnect or a missing value leaves the mode and extents of the last connection in place.
    if (!connected || !*connected) {
        return 0;
    }
    const auto sid = PeekValue<SENSOR_ID_>(RequestDataX(DevicePath("SensorID"))).value_or(SID_INVALID);
    uint16_t product = 0;
    // Absolute only when the sensor id maps to one of this family's products and that product is
    // listed; an unreadable id falls back to SID_INVALID and so to logical output.
    mIsAbsoluteTouchDevice =
        SensorFamilies::OwnProduct(sid, product) &&
        std::find(kAbsoluteProducts.begin(), kAbsoluteProducts.end(), product) != kAbsoluteProducts.end();
    mLogicalExtents = PeekValue<SPoint>(RequestDataX(DevicePath("LogicalExtents"))).value_or(SPoint());
    return 0;
}

uint16_t CWebSocketServerDataMessageFilter::HandleDisplayID(COrvGeneric* node_I)
{
    const auto displayId = ExpectedValue<std::string>(node_I, "pDisplayID");
    if (!displayId || displayId->empty()) {
        return 0;
    }
    // Only a display of the list itself: a name is no path.
    if (displayId->find('/') != std::string::npos || *displayId == "." || *displayId == "..") {
        return 0;
    }
    const std::string path = kDisplayListFromStage + *displayId;
    // A path that does not resolve to a display-info node leaves the previous display and path
    // cached; the handler answers 0 either way.
    if (auto* display = dynamic_cast<CDisplayInfoNode*>(RequestDataX(path))) {
        mDisplayInfo = display->GetVal();
        mDisplayPath = path;
    }
    return 0;
}

SDoublePoint CWebSocketServerDataMessageFilter::ScaleFingerDataToPixelRange(SPoint point_I)
{
    // Used only in absolute mode; e.g. with logical extent 4096 and a display 1920 wide, the x
    // axis maps 0..4096 onto 0..1920.
    ORV_ASSERT(mIsAbsoluteTouchDevice);
    const SRect& rect = mDisplayInfo.displayRect;
    return SDoublePoint(Scale(point_I.x, mLogicalExtents.x, rect.Width()),
                        Scale(point_I.y, mLogicalExtents.y, rect.Height()));
}

SDoublePoint CWebSocketServerDataMessageFilter::ScaleFingerDataToLogicalRange(SPoint point_I)
{
    ORV_ASSERT(!mIsAbsoluteTouchDevice);
    // Maps each axis onto 0..1, a fraction of the logical extents, independent of any display.
    return SDoublePoint(Scale(point_I.x, mLogicalExtents.x, 1.0), Scale(point_I.y, mLogicalExtents.y, 1.0));
}

std::shared_ptr<CSettingsMap> CWebSocketServerDataMessageFilter::GetWebSocketServerTouchDataSettingsMap(
    const TouchData& frame_I)
{
    auto map = CSettingsMap::New();
    // A frame without fingers yields an empty map, without even DataType set.
    if (frame_I.numFingers() == 0) {
        return map;
    }
    map->SetKeyAndString("DataType", mIsAbsoluteTouchDevice ? "A" : "L");
    auto fingers = CSettingsArray::New();
    const SRect& rect = mDisplayInfo.displayRect;
    for (size_t i = 0; i < frame_I.numFingers(); ++i) {
        const Finger& finger = frame_I.finger(i);
        SDoublePoint position;
        SDoublePoint size;
        if (mIsAbsoluteTouchDevice) {
            // Positions are shifted by the display rectangle's Left and Top, e.g. x scaled to 960
            // on a display whose Left is 1920 goes out as 2880; sizes are extents and get no
            // offset.
            position = ScaleFingerDataToPixelRange(finger.Position()) +
                       SDoublePoint(static_cast<double>(rect.Left()), static_cast<double>(rect.Top()));
            size = ScaleFingerDataToPixelRange(finger.Size());
        } else {
            position = ScaleFingerDataToLogicalRange(finger.Position());
            size = ScaleFingerDataToLogicalRange(finger.Size());
        }
        auto entry = CSettingsMap::New();
        entry->SetKeyAndDouble("X", position.x);
        entry->SetKeyAndDouble("Y", position.y);
        entry->SetKeyAndDouble("W", size.x);
        entry->SetKeyAndDouble("H", size.y);
        // Per finger: X, Y, W, H in the chosen unit, FinID, the confidence flag C and the state
        // letter S from StateWord.
        entry->SetKeyAndInteger("FinID", finger.ID());
        entry->SetKeyAndBool("C", finger.Confidence());
        entry->SetKeyAndString("S", StateWord(finger));
        fingers->AddObject(entry);
    }
    map->SetKeyAndObject("Fingers", fingers);
    return map;
}

void CWebSocketServerDataMessageFilter::SendMessageToWebSocketServer(CEventPacket& event_IO)
{
    if (!mDataPort) {
        // Retries port creation; if there is still none, the packet is not sent and its status is
        // not set here.
        CreateDataPort();
        if (!mDataPort) {
            return;
        }
    }
    const std::shared_ptr<CDriverMessageSendPort> port = mDataPort->GetSendPort();
    // A port without a send side marks the packet as failed, which ProcessData treats as an
    // unexpected answer while letting the frame pass.
    if (!port) {
        event_IO.SetStatus(ORVSTATUS_INTERNAL_UNEXPECTED);
        return;
    }
    port->SendOrvelEvent(&event_IO);
}

void CWebSocketServerDataMessageFilter::SetHidEnabled(bool on_I)
{
    ORV_ASSERT_TEXT(mTD != nullptr, "mTD");
    const int32_t os = CSystemState::GetOSType();
    // Acts only when the touch device is known and the OS type lies from 40 to 998.
    if (mTD == nullptr || os < 40 || os > 998) {
        return;
    }
    if (auto* hid = mTD->FindChildT<COrvVariant<bool, ThreadPolicyUnsafeAccess>>(kHidEnabledID)) {
        // Writes only on a change, so the node's setter runs only when the server's verdict flips.
        if (hid->GetVal() != on_I) {
            hid->SetVal(on_I);
        }
    }
}

bool CWebSocketServerDataMessageFilter::ProcessData(TouchData& frame_IO)
{
    // Frames with no port or no finger pass on without a message, and the HID flag is left as it
    // is.
    if (!mDataPort || frame_IO.numFingers() == 0) {
        return true;
    }
    CEventPacket packet;
    packet.SetCommand(ECommandSet).AddKey(kMessageKey1).AddKey(kMessageKey2);
    packet.PackData_(GetWebSocketServerTouchDataSettingsMap(frame_IO));
    SendMessageToWebSocketServer(packet);
    bool goOn = true;
    // Both go-on answers keep the frame and consumed stops it; any other status, including a send
    // failure, asserts and still lets the frame go on.
    switch (packet.Status()) {
    case kStatusGoOn:
    case kStatusGoOnToo:
        break;
    case kStatusConsumed:
        goOn = false;
        break;
    default:
        ORV_ASSERT_MSG("Oops - could not send message to WebSocketServer!");
        break;
    }
    // The HID flag follows the verdict: a consumed frame turns it off, and a passed frame turns it
    // back on.
    SetHidEnabled(goOn);
    return goOn;
}
