// Packets a touch device answers itself, by the identifier of the key the
// router stopped at.

#include "Common/Devices/TouchDevice.h"

#include "Common/Devices/SensorFamilies.h"
#include "Common/Driver/CompositeInterface.h"
#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/FileVersion.h"
#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Settings/SettingsMap.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Identifiers the identifier table leaves unnamed.
constexpr int kTabletTiltID = 612;

const char* const kDisplayListFromDevice = "this/../../../SystemInfo/DisplayList";

// Points a multi-touch client may ask for per blob.
constexpr int64_t kBlobPointsMax = 500;
constexpr int64_t kCompositeCapabilities = 3;

// Sensors whose scan size is their composite interface's grid.
constexpr uint16_t kGridProducts[] = {0x59, 0x5B, 0x5D, 0x5E, 0xF6, 0xF8, 0x307,
                                      0x309, 0x30A, 0x30C, 0x325, 0x326, 0x333, 0x335};
constexpr uint16_t kDisplayBoundsProduct = 0x32A;

bool HasProduct(SENSOR_ID_ sid_I, const uint16_t* begin_I, const uint16_t* end_I)
{
    // Stays 0 unless OwnProduct finds the sensor's product, and a failed lookup answers false
    // whatever the table holds.
    uint16_t product = 0;
    // The range is half-open, so a one-element table is passed as the address of a single constant
    // and that address plus one.
    return SensorFamilies::OwnProduct(sid_I, product) && std::find(begin_I, end_I, product) != end_I;
}

// Why a packet's data could not be read as what its identifier takes: none
// at all, or a record of the wrong size, or no map.
uint16_t TDCommandUnreadable(const CEventPacket& event_I, uint16_t otherwise_I = ORVSTATUS_API_BAD_DATA_SIZE)
{
    // A packet with no data gets the no-data status. Any other unreadable packet gets the caller's
    // reason, which defaults to bad data size. The gesture and tilt maps pass bad parameter
    // instead.
    return event_I.DataSize() == 0 ? ORVSTATUS_PACKET_NO_DATA : otherwise_I;
}

// This is true as soon as one finger of the frame has the down state. A frame with zero fingers
// gives false.
bool AnyFingerDown(const TouchData& frame_I)
{
    for (uint32_t i = 0; i < frame_I.numFingers(); ++i) {
        if (frame_I.finger(i).HasState(eDown)) {
            return true;
        }
    }
    return false;
}

// A Set names parameters of the gesture map, each with a value it takes:
// taken whole, or refused whole with nothing changed. A map that names none
// of them is refused too.
void TDCommandGestureParams(CTouchDevice& device_IO, CEventPacket& event_IO)
{
    // A Get answers the current gesture map and ignores any data the request carries.
    if (event_IO.Command() == ECommandGet) {
        event_IO.PackData_(device_IO.GetGestureDataParams());
        return;
    }
    if (event_IO.Command() != ECommandSet) {
        event_IO.SetStatus(ORVSTATUS_METHOD_NOT_IMPLEMENTED);
        return;
    }
    std::shared_ptr<CSettingsMap> params;
    // Both a failed unpack and an unpacked but empty pointer count as unreadable, so
    // SetGestureDataParams is never handed a null map.
    if (!event_IO.TryUnPackData_(params) || !params) {
        event_IO.SetStatus(TDCommandUnreadable(event_IO, ORVSTATUS_API_BAD_PARAMETER));
        return;
    }
    // The status is whatever SetGestureDataParams returns for the whole map.
    event_IO.SetStatus(device_IO.SetGestureDataParams(params));
}

} // namespace

void CTouchDevice::PerformEventCommand(CEventPacket& event_IO)
{
    const ECommand command = event_IO.Command();
    // An int: some identifiers have no enumerator.
    switch (static_cast<int>(event_IO.CurrentKey()->Identifier())) {
    case EParameterIDFirmwareVersion: {
        // The sensor's own: read, never set; it has no default, and nothing
        // to create or destroy.
        if (command != ECommandGet) {
            // A Set is refused with access denied. Every other command is refused as not
            // implemented.
            event_IO.SetStatus(command == ECommandSet ? ORVSTATUS_RESOURCE_ACCESS_DENIED
                                                      : ORVSTATUS_METHOD_NOT_IMPLEMENTED);
            return;
        }
        const auto* version = OwnValue<uint32_t>(EParameterIDFirmwareVersion);
        // A missing version node reads as 0, which is then refused just like a stored zero.
        const uint32_t v = version != nullptr ? version->GetVal() : 0;
        if (v == 0) {
            event_IO.SetStatus(ORVSTATUS_API_BAD_PARAMETER);
            return;
        }
        // Only the low three nibbles are used. For example, v = 0x123 gives (0x123>>8)&0xF = 1,
        // (0x123>>4)&0xF = 2 and 0x123&0xF = 3, so the answer is version 1.2.3 with an unknown
        // build kind.
        event_IO.PackData_(FileVersion(static_cast<uint8_t>((v >> 8) & 0xF), static_cast<uint8_t>((v >> 4) & 0xF),
                                       static_cast<uint8_t>(v & 0xF), FileVersion::EUnknownVersion, 0));
        return;
    }
    case EParameterIDRawTabletData: {
        // The pen-tablet driver's record of a pen in proximity; anything else
        // a peer sends here is refused with the reason.
        if (command != ECommandSet) {
            event_IO.SetStatus(ORVSTATUS_METHOD_NOT_IMPLEMENTED);
            return;
        }
        tagRawTabletData pen;
        if (!event_IO.TryUnPackData_(pen)) {
            event_IO.SetStatus(TDCommandUnreadable(event_IO));
            return;
        }
        auto* point = FindChildT<CLockedValue<SPoint>>(EParameterIDRawPenPointMM);
        // A pen out of proximity is a bad parameter even on a device that has no raw pen point
        // node. A pen in proximity on such a device is not implemented.
        if (pen.bInProx == 0 || point == nullptr) {
            event_IO.SetStatus(pen.bInProx == 0 ? ORVSTATUS_API_BAD_PARAMETER : ORVSTATUS_METHOD_NOT_IMPLEMENTED);
            return;
        }
        // The pen's X and Y are stored as the raw pen point, replacing the last one.
        point->SetVal(SPoint(pen.penX, pen.penY));
        event_IO.SetStatus(ORVSTATUS_SUCCESS);
        return;
    }
    case EParameterIDNeedToSave:
        if (command == ECommandGet) {
            event_IO.PackData_(mNotCPLDeleted);
        } else if (command == ECommandSet) {
            // The starting value is the current flag, so the flag is only written after a
            // successful unpack.
            bool keep = mNotCPLDeleted;
            if (!event_IO.TryUnPackData_(keep)) {
                event_IO.SetStatus(TDCommandUnreadable(event_IO));
            } else {
                event_IO.SetStatus(ORVSTATUS_SUCCESS);
                mNotCPLDeleted = keep;
                if (!keep) {
                    // The disconnect is deferred until no reply wait is open. It checks the flag
                    // again at that time, so a later Set of true that arrives first keeps the
                    // device connected.
                    WhenNotWaiting([](CTouchDevice& device) {
                        if (!device.IsNotCPLDeleted()) {
                            device.Disconnect();
                        }
                    });
                }
            }
        } else {
            // Commands other than Get and Set are refused as a bad parameter here, not as not
            // implemented.
            event_IO.SetStatus(ORVSTATUS_API_BAD_PARAMETER);
        }
        return;
    case EParameterIDConnectionStatus:
        if (command == ECommandGet) {
            const auto* connected = OwnValue<bool>(EParameterIDConnectionStatus);
            // 0 means connected.
            event_IO.PackData_(static_cast<uint16_t>(connected != nullptr && connected->GetVal() ? 0 : 1));
        } else {
            event_IO.SetStatus(ORVSTATUS_API_BAD_PARAMETER);
        }
        return;
    // All three are answered from the latest unfiltered frame by PerformTouchInfoEventCommand.
    case EParameterIDDataRate:
    case EParameterIDNumFingerDown:
    case EParameterIDFingerData:
        PerformTouchInfoEventCommand(event_IO);
        return;
    case EParameterIDCalibrationMonitor:
        PerformCalibrationMonitorCommand(event_IO);
        return;
    case EParameterIDTouchEvent:
        // The packet is handed on whole to the event queue filter, which sets its status. Without
        // that filter the packet is not implemented.
        if (CDataFilter* queue = FindFilter(EFilterIDEventQueue)) {
            queue->ProcessEvent(event_IO);
        } else {
            event_IO.SetStatus(ORVSTATUS_METHOD_NOT_IMPLEMENTED);
        }
        return;
    case EParameterIDTabletMultiTouchCapabilities:
        // Only a Get is answered, and only on a device that has the multi-touch API filter.
        if (command != ECommandGet || FindFilter(kFilterIDMultiTouchAPI) == nullptr) {
            event_IO.SetStatus(ORVSTATUS_METHOD_NOT_IMPLEMENTED);
            return;
        }
        event_IO.PackData_(GetMultiTouchCapabilities());
        return;
    case EParameterIDGestureDataParams:
        TDCommandGestureParams(*this, event_IO);
        return;
    case kTabletTiltID: {
        std::shared_ptr<CSettingsMap> tilt;
        if (command != ECommandSet) {
            event_IO.SetStatus(ORVSTATUS_METHOD_NOT_IMPLEMENTED);
        } else if (!event_IO.TryUnPackData_(tilt) || !tilt) {
            event_IO.SetStatus(TDCommandUnreadable(event_IO, ORVSTATUS_API_BAD_PARAMETER));
        } else if (!tilt->BoolForKeyWithDefault("TabletTiltSupported", false)) {
            // Angles the sender itself says are not measured.
            event_IO.SetStatus(ORVSTATUS_API_BAD_PARAMETER);
        } else {
            // Any angle the map leaves out is passed on as 0 degrees.
            HandleCannedTabletTiltData(SDeviceOrientation(tilt->IntegerForKeyWithDefault<int32_t>("TiltXDegrees", 0),
                                                          tilt->IntegerForKeyWithDefault<int32_t>("TiltYDegrees", 0),
                                                          tilt->IntegerForKeyWithDefault<int32_t>("TiltZDegrees", 0)));
            event_IO.SetStatus(ORVSTATUS_SUCCESS);
        }
        return;
    }
    default:
        // Identifiers this device does not answer itself go to the container's own handling.
        COrvContainer::PerformEventCommand(event_IO);
        return;
    }
}

void CTouchDevice::PerformCalibrationMonitorCommand(CEventPacket& event_IO)
{
    auto* list = RequestDataT<COrvContainer>(kDisplayListFromDevice);
    // With no display list the count is 0, so a Get answers nothing and a Set matches nothing.
    const int count = list != nullptr ? list->GetChildCount() : 0;
    // A Get answers the place of the display followed, whatever data it
    // carries; only a Set moves the device. There is no default display:
    // a device that follows none answers nothing, not the request's data.
    if (event_IO.Command() == ECommandGet) {
        event_IO.SetStatus(ORVSTATUS_SUCCESS);
        // The request's own data is dropped first, so a device whose display is not in the list
        // answers with empty data and a success status.
        event_IO.SetDataSize(0);
        for (int i = 0; i < count; ++i) {
            // The answer is the list index of the child named by mDisplayID. For example, if that
            // child is third in the list, the answer is 2.
            if (list->GetChildX(static_cast<unsigned>(i))->Name() == mDisplayID->GetVal()) {
                event_IO.PackData_(static_cast<uint16_t>(i));
                break;
            }
        }
        return;
    }
    if (event_IO.Command() != ECommandSet) {
        event_IO.SetStatus(ORVSTATUS_METHOD_NOT_IMPLEMENTED);
        return;
    }
    ORV_ASSERT_TEXT(list, "displayList");
    std::string wanted;
    event_IO.TryUnPackData_(wanted);
    // A Set that names no display of the list moves nothing: refused.
    event_IO.SetStatus(ORVSTATUS_API_BAD_PARAMETER);
    for (int i = 0; !wanted.empty() && i < count; ++i) {
        auto* display = dynamic_cast<CDisplayInfoNode*>(list->GetChildX(static_cast<unsigned>(i)));
        if (display == nullptr) {
            continue;
        }
        const SDisplayInfo info = display->GetVal();
        // A display can be named by its path or by its display name.
        if (info.displayPath == wanted || info.displayName == wanted) {
            // The child's node name is stored, which is what a later Get compares against.
            mDisplayID->SetVal(display->GetName());
            event_IO.SetStatus(ORVSTATUS_SUCCESS);
            // The reply carries the interface's display HID instance, or an empty string when the
            // device has no interface.
            event_IO.PackData_(DevIf() != nullptr ? DevIf()->GetDisplayHIDInstance() : std::string());
            return;
        }
    }
}

void CTouchDevice::PerformTouchInfoEventCommand(CEventPacket& event_IO)
{
    if (event_IO.Command() != ECommandGet) {
        event_IO.SetStatus(ORVSTATUS_API_BAD_PARAMETER);
        return;
    }
    // Without an unfiltered data node there is no frame to answer from.
    if (mUnfilteredData == nullptr) {
        event_IO.SetStatus(ORVSTATUS_OBJECT_NOT_FOUND);
        return;
    }
    const TouchData frame = mUnfilteredData->GetVal();
    switch (event_IO.CurrentKey()->Identifier()) {
    case EParameterIDDataRate:
        // Missing is the answer while no finger is down. The rate is packed only when at least one
        // finger is down.
        event_IO.SetStatus(ORVSTATUS_RESOURCE_MISSING);
        if (AnyFingerDown(frame)) {
            event_IO.PackData_(mRate->GetVal());
        }
        return;
    case EParameterIDNumFingerDown: {
        // Fingers that are tracked but not down are not counted, so a frame of five fingers with
        // two down answers 2.
        uint16_t down = 0;
        for (uint32_t i = 0; i < frame.numFingers(); ++i) {
            down += frame.finger(i).HasState(eDown) ? 1 : 0;
        }
        event_IO.PackData_(down);
        return;
    }
    case EParameterIDFingerData: {
        event_IO.SetStatus(ORVSTATUS_RESOURCE_MISSING);
        // The key's reference integer picks the finger. An index at or past the finger count
        // leaves the missing status.
        const uint32_t index = event_IO.CurrentKey()->ReferenceInt();
        if (AnyFingerDown(frame) && index < frame.numFingers()) {
            event_IO.PackData_(frame.finger(index).RawData().Position());
        }
        return;
    }
    default:
        event_IO.SetStatus(ORVSTATUS_METHOD_NOT_IMPLEMENTED);
        return;
    }
}

std::shared_ptr<CSettingsMap> CTouchDevice::GetMultiTouchCapabilities()
{
    const SENSOR_ID_ sid = SensorIDValue();
    const SPoint physical = mPhysicalExtents->GetVal();
    const SPoint logical = mLogicalExtents->GetVal();
    const auto* fingers = OwnValue<uint32_t>(EParameterIDFingersSupported);
    const auto* blobs = OwnValue<uint32_t>(EParameterIDBlobsSupported);
    // A device without a blob count node reports 0 blobs.
    const uint32_t blobsSupported = blobs != nullptr ? blobs->GetVal() : 0;

    // With no display found, the logical rectangle stays the unit square at the origin, and the
    // scan size stays 1 by 1.
    SDoubleRect logicalRect(SDoublePoint(0.0, 0.0), 1.0, 1.0, 0.0);
    SPoint scanSize(1, 1);
    const bool displayRules =
        SensorFamilies::IsMultiTouchDisplay(sid) || HasProduct(sid, &kDisplayBoundsProduct, &kDisplayBoundsProduct + 1);
    if (displayRules) {
        // The displayed node is looked up by appending its name to the display list path.
        const std::string path = std::string(kDisplayListFromDevice) + "/" + mDisplayID->GetVal();
        if (auto* display = dynamic_cast<CDisplayInfoNode*>(RequestDataX(path))) {
            const SRect bounds = display->GetVal().displayRect;
            ORV_ASSERT_TEXT(bounds.width != 0 || bounds.height != 0, "log.Width() || log.Height()");
            logicalRect = SDoubleRect(bounds, 0.0);
        }
        auto* composite = dynamic_cast<CCompositeInterface*>(DevIf());
        // Only the listed products on a composite interface report its columns and rows as the
        // scan size.
        if (composite != nullptr && HasProduct(sid, std::begin(kGridProducts), std::end(kGridProducts))) {
            scanSize = SPoint(composite->GetNumberOfColumns(), composite->GetNumberOfRows());
        }
    } else {
        ORV_ASSERT_TEXT(!IS_INTEGRATED(sid), "!IS_INTEGRATED(model)");
    }

    auto map = CSettingsMap::New();
    map->SetKeyAndInteger("MultiTouchDeviceType", IS_INTEGRATED(sid) ? 1 : 0);
    map->SetKeyAndDouble("MultiTouchLogicalOriginX", logicalRect.origin.x);
    map->SetKeyAndDouble("MultiTouchLogicalOriginY", logicalRect.origin.y);
    map->SetKeyAndDouble("MultiTouchLogicalSizeWidth", logicalRect.width);
    map->SetKeyAndDouble("MultiTouchLogicalSizeHeight", logicalRect.height);
    // The stored extents are divided by 100, so an extent of 2540 is reported as 25.4.
    map->SetKeyAndDouble("MultiTouchPhysicalSizeWidth", physical.x / 100.0);
    map->SetKeyAndDouble("MultiTouchPhysicalSizeHeight", physical.y / 100.0);
    map->SetKeyAndInteger("MultiTouchReportedSizeX", logical.x);
    map->SetKeyAndInteger("MultiTouchReportedSizeY", logical.y);
    map->SetKeyAndInteger("MultiTouchScanSizeX", scanSize.x);
    map->SetKeyAndInteger("MultiTouchScanSizeY", scanSize.y);
    map->SetKeyAndInteger("MultiTouchFingersMax", fingers != nullptr ? fingers->GetVal() : 0);
    map->SetKeyAndInteger("MultiTouchBlobMax", blobsSupported);
    // The per-blob point limit is reported only when the device supports at least one blob.
    map->SetKeyAndInteger("MultiTouchBlobPointsMax", blobsSupported != 0 ? kBlobPointsMax : 0);
    // Composite devices report the fixed capability flags, and all others report 0.
    map->SetKeyAndInteger("MultiTouchCapabilityFlags", IsComposite() ? kCompositeCapabilities : 0);
    return map;
}
