#include "Common/Devices/CalibrationFilter.h"

#include "Common/Filters/NodeValue.h"
#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Foundation/OrvVariantRecordTypes.h"

#include <optional>

namespace {

const char* const kDisplayListPath = "this/../../../../../SystemInfo/DisplayList/";

constexpr struct {
    const char* name;
    EEventIdentifier id;
} kQuads[] = {
    {"Calibration_0", EParameterIDCal0},
    {"Calibration_1", EParameterIDCal1},
    {"Calibration_2", EParameterIDCal2},
    {"Calibration_3", EParameterIDCal3},
};

} // namespace

CCalibrationFilter::CCalibrationFilter(COrvObservable* parent_I) : CDataFilter(parent_I, Stages::kCalibration)
{
    for (size_t i = 0; i < mQuads.size(); ++i) {
        mQuads[i] = new QuadNode(SMappingQuad(), this, kQuads[i].name, kQuads[i].id);
        AddChild(mQuads[i]);
    }
}

CCalibrationFilter::~CCalibrationFilter() = default;

void CCalibrationFilter::Init()
{
    CDataFilter::Init();
    SubscribeTo(DevicePath("Connected"), &CCalibrationFilter::HandleConnected);
    SubscribeTo(DevicePath("DisplayID"), &CCalibrationFilter::HandleDisplayID);
    for (const auto& quad : kQuads) {
        SubscribeTo(std::string("this/") + quad.name, &CCalibrationFilter::HandleCalibration);
    }
    // Each quad subscription applied its quad at once; the current
    // orientation's is the one that holds.
    SetCalibrationFromOrientation();
}

uint16_t CCalibrationFilter::HandleConnected(COrvGeneric* node_I)
{
    const auto connected = ExpectedValue<bool>(node_I, "connected");
    if (!connected) {
        return 0;
    }
    mConnected = *connected;
    if (mConnected) {
        const SPoint extents = PeekValue<SPoint>(RequestDataX(DevicePath("LogicalExtents"))).value_or(SPoint());
        mCalibration.Init(extents, SPoint(), SPoint());
        SetCalibrationFromOrientation();
    }
    return 0;
}

uint16_t CCalibrationFilter::HandleDisplayID(COrvGeneric* node_I)
{
    const auto id = ExpectedValue<std::string>(node_I, "pDisplayID");
    if (!id || id->empty()) {
        return 0;
    }
    // A display is a direct child of the display list: an identifier is no path.
    const std::string path = kDisplayListPath + *id;
    std::optional<SDisplayInfo> display;
    if (id->find('/') == std::string::npos) {
        display = PeekValue<SDisplayInfo>(RequestDataX(path));
    }
    // An identifier that names no display (a saved one since unplugged, or
    // what a peer sent) is no fault of the driver: the device maps itself
    // to the primary display, and the stage follows that.
    if (!mDisplayPath.empty()) {
        UnsubscribeFrom(mDisplayPath);
        mDisplayPath.clear();
    }
    if (display) {
        mDisplayOrientation = static_cast<uint32_t>(display->displayOrient);
        mDisplayPath = path;
        SubscribeTo(mDisplayPath, &CCalibrationFilter::HandleDisplayChange);
    }
    return 0;
}

uint16_t CCalibrationFilter::HandleDisplayChange(COrvGeneric* node_I)
{
    // No node: the display went away, and its subscription with it.
    if (node_I == nullptr) {
        mDisplayPath.clear();
        return 0;
    }
    const auto display = ExpectedValue<SDisplayInfo>(node_I, "pDisplayInfo");
    if (!display) {
        mDisplayPath.clear();
        return 0;
    }
    mDisplayOrientation = static_cast<uint32_t>(display->displayOrient);
    SetCalibrationFromOrientation();
    return 0;
}

uint16_t CCalibrationFilter::HandleCalibration(COrvGeneric* node_I)
{
    // The quad that changed, whatever the orientation: the control panel
    // shows the effect of what it has just written.
    const auto quad = ExpectedValue<SMappingQuad>(node_I, "pCalibration");
    if (quad && mConnected) {
        mCalibration.SetCalibration(*quad);
    }
    return 0;
}

CCalibrationFilter::QuadNode* CCalibrationFilter::GetCalibrationFromOrientation() const
{
    if (mDisplayOrientation >= mQuads.size()) {
        ORV_ASSERT_MSG("Bad orientation.");
        return nullptr;
    }
    return mQuads[mDisplayOrientation];
}

void CCalibrationFilter::SetCalibrationFromOrientation()
{
    if (QuadNode* quad = GetCalibrationFromOrientation(); quad != nullptr && mConnected) {
        mCalibration.SetCalibration(quad->GetVal());
    }
}

void CCalibrationFilter::PerformEventCommand(CEventPacket& event_IO)
{
    const OBJECT_KEY* key = event_IO.CurrentKey();
    const EEventIdentifier id = key != nullptr ? key->Identifier() : EObjectIDNothing;
    if (id == EParameterIDCalibrationQuad) {
        QuadNode* node = GetCalibrationFromOrientation();
        if (node == nullptr) {
            event_IO.SetStatus(ORVSTATUS_FAILURE);
            return;
        }
        if (event_IO.Command() != ECommandSet) {
            event_IO.PackData_(node->GetVal());
            event_IO.SetStatus(ORVSTATUS_SUCCESS);
            return;
        }
        // A quad that does not arrive whole leaves the stored one in place,
        // with the packet's own error.
        SMappingQuad quad = node->GetVal();
        event_IO.MapToData_(quad, SMappingQuad());
        if (event_IO.Status() == ORVSTATUS_SUCCESS) {
            node->SetVal(quad);
        }
        return;
    }
    if (id == EParameterIDCalibrationExpectedQuad) {
        // Read only: any other command is answered without data.
        if (event_IO.Command() == ECommandGet) {
            event_IO.PackData_(mCalibration.IntermidateExpectedQuad());
        } else {
            event_IO.PackData(0, nullptr);
        }
        event_IO.SetStatus(ORVSTATUS_SUCCESS);
        return;
    }
    COrvContainer::PerformEventCommand(event_IO);
}

bool CCalibrationFilter::ProcessData(TouchData& frame_IO)
{
    for (uint32_t i = 0; i < frame_IO.numFingers(); ++i) {
        Finger& finger = frame_IO.finger(i);
        finger.SetPosition(mCalibration.CalibratePoint(finger.Position()));
    }
    return true;
}
