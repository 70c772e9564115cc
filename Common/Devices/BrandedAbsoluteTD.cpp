/*
 * Decodes the chunked multi-touch reports of two sensor families and builds the branded absolute
 * models around them. CChunkedDecoder keeps one TouchData from report to report. Each accepted
 * report may start a scan that drops lifted contacts, updates the duration from the 16-bit scan
 * time, and applies every record by contact id. A Pindle scan split over two reports yields a
 * frame only after its second report. The base model marks the device Absolute and builds a short
 * chain, which AddModelStages later extends by stage id. StartModel subscribes to wake-up, so the
 * touch switch is sent to the sensor again after sleep.
 */
#include "Common/Devices/BrandedAbsoluteTD.h"

#include "Common/Devices/APIStages.h"
#include "Common/Devices/ArbitrationFilter.h"
#include "Common/Devices/ClassFactory.h"
#include "Common/Devices/SensorDamage.h"
#include "Common/Devices/TouchRejectionFilter.h"
#include "Common/Devices/VarrowGestureFilter.h"
#include "Common/Devices/WebSocketServerDataMessageFilter.h"
#include "Common/Driver/SystemState.h"
#include "Common/Filters/AbortWhenDeviceDisabledFilter.h"
#include "Common/Filters/OrientationFilter.h"
#include "Common/Foundation/MathUtilities.h"
#include "Common/Foundation/NotificationManager.h"
#include "Common/Foundation/OrvAssert.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace {

using namespace ChunkedReport;

// Reads a little-endian 16-bit word: the bytes {0x34, 0x12} give 0x1234.
uint16_t Word(const uint8_t* bytes_I)
{
    return static_cast<uint16_t>(bytes_I[0] | (bytes_I[1] << 8));
}

int32_t Clamp(int32_t value_I, int32_t high_I)
{
    // A negative high collapses the range, so every value becomes 0.
    return std::clamp(value_I, 0, std::max(high_I, 0));
}

int32_t CellsToUnits(uint32_t cells_I, int32_t pitch_I, double scale_I)
{
    // For example, 4 cells with pitch 10 and scale 0.75 give 30 units.
    return MathUtilities::Round(static_cast<double>(cells_I) * pitch_I * scale_I);
}

uint32_t PindleState(uint8_t status_I)
{
    // Status 0, 1 and 3 continue a contact, 2 starts one, and 8 and 12 lift it. Any other value is
    // reported and treated as hovering.
    switch (status_I) {
    case 0:
    case 1:
    case 3:
        return eDown | eHover;
    case 2:
        return eDown;
    case 8:
    case 12:
        return eUp;
    default:
        SensorDamage::Say(SensorDamage::EKind::kContactState);
        return eHover;
    }
}

// The systems whose four-finger pinch and spread belong to the driver.
bool FourFingerPinchSystem(EOSType os_I)
{
    switch (os_I) {
    case eOSX107:
    case eOSX108:
    case eOSX109:
    case eOSX1010:
    case eOSX1011:
    case eOSX1012:
        return true;
    default:
        return false;
    }
}

template <class T>
using Value = COrvVariant<T, ThreadPolicyUnsafeAccess>;

} // namespace

// ---- Chunked reports ---------------------------------------------------------------

CChunkedDecoder::CChunkedDecoder(EFormat format_I) : mFormat(format_I)
{
    mTouchData.reserve(10, 0, 2);
}

bool CChunkedDecoder::Accepts(const std::vector<uint8_t>& report_I) const
{
    // An empty report is refused silently. A short Pindle report is reported as damage. A Pindle
    // report with a zero record count is refused, and a Dravin report needs its full length and
    // report id.
    if (report_I.empty()) {
        return false;
    }
    if (mFormat == EFormat::ePindle) {
        if (report_I.size() < kPindleSize) {
            SensorDamage::Say(SensorDamage::EKind::kOutOfShape);
            return false;
        }
        return report_I[2] != 0;
    }
    return report_I.size() >= kDravinSize && report_I[0] == kDravinReportID;
}

void CChunkedDecoder::StartScan(uint32_t previousCount_I)
{
    // A contact reported lifted goes now; one still down is held until its
    // record comes.
    for (uint32_t i = mTouchData.numFingers(); i-- > 0;) {
        if (i >= mTouchData.numFingers()) {
            continue;
        }
        Finger& finger = mTouchData.finger(i);
        if (finger.IsState(eUp)) {
            mTouchData.removeFinger(i);
        } else if (finger.IsState(eDown)) {
            finger.SetState(eDown | eHover);
        }
    }
    // After a report with no contacts, the frame count and duration start again.
    if (previousCount_I == 0) {
        mTouchData.setFrameCount(0);
        mDuration = 0.0;
    }
}

void CChunkedDecoder::ForgetContacts()
{
    mTouchData.removeAllFingers();
    mTouchData.setFrameCount(0);
    mScanPending = false;
    mDuration = 0.0;
}

CChunkedDecoder::SRecord CChunkedDecoder::PindleRecord(const uint8_t* record_I, const SGeometry& geometry_I) const
{
    SRecord record;
    record.id = record_I[0];
    record.state = PindleState(record_I[1]);
    const int32_t logicalX = geometry_I.logical.x;
    // X is mirrored: the edge offset is removed, the result clamped to the width, then subtracted
    // from it. For example, width 1000 and raw 450 give 1000 - 200 = 800.
    record.position = SPoint(logicalX - Clamp(Word(record_I + 4) - kPindleEdge, logicalX),
                             Clamp(Word(record_I + 2) - kPindleEdge, geometry_I.logical.y));
    // Byte 6 holds width cells in its high nibble and height in its low one, so 0x35 gives 3 and
    // 5.
    record.size = SPoint(CellsToUnits(record_I[6] >> 4, geometry_I.pitch.x, kPindleCellScale),
                         CellsToUnits(record_I[6] & 0x0F, geometry_I.pitch.y, kPindleCellScale));
    // The full 16-bit range maps onto 0..1024, so 0xFFFF gives 1024 and 0x8000 gives about 512.
    record.pressure = MathUtilities::ScaleToNewRange(static_cast<int32_t>(Word(record_I + 7)), SRange(0, 0xFFFF),
                                                     SRange(0, kFullPressure));
    return record;
}

CChunkedDecoder::SRecord CChunkedDecoder::DravinRecord(const uint8_t* record_I, const SGeometry& geometry_I) const
{
    constexpr uint8_t kTip = 0x01;
    constexpr uint8_t kConfidence = 0x04;
    SRecord record;
    const uint8_t status = record_I[0];
    // Bits beyond these the sensor's own; the tip and confidence are read.
    if ((status & ~(kTip | kConfidence)) != 0) {
        SensorDamage::Say(SensorDamage::EKind::kContactState);
    }
    // Wire ids start at 1, and id 0 marks an empty slot that the loop skips, so decoded ids start
    // at 0.
    record.id = static_cast<uint32_t>(Word(record_I + 1)) - 1u;
    record.state = (status & kTip) != 0 ? eDown : eUp;
    record.confident = (status & kConfidence) != 0;
    record.position = SPoint(Clamp(Word(record_I + 3), geometry_I.logical.x), Clamp(Word(record_I + 5), geometry_I.logical.y));
    record.size = SPoint(CellsToUnits(record_I[7], geometry_I.pitch.x, kDravinCellScale),
                         CellsToUnits(record_I[8], geometry_I.pitch.y, kDravinCellScale));
    // Dravin reports no pressure: a touching contact gets full pressure and a lifted one gets 0.
    record.pressure = record.state == eUp ? 0 : kFullPressure;
    return record;
}

void CChunkedDecoder::Apply(const SRecord& record_I)
{
    // A new id gets a confident finger whose firmware index equals its id. It is looked up again
    // so the pointer refers to the stored copy.
    Finger* finger = mTouchData.GetFingerByID(record_I.id);
    if (finger == nullptr) {
        Finger added;
        added.SetID(record_I.id);
        added.SetFirmwareIndex(record_I.id);
        added.SetConfidence();
        mTouchData.addFinger(added);
        finger = mTouchData.GetFingerByID(record_I.id);
        if (finger == nullptr) {
            ORV_ASSERT_MSG(pFinger);
            return;
        }
    }
    uint32_t state = record_I.state;
    if (mFormat == EFormat::eDravin) {
        // Dravin sends tip-down on every report of a contact, so a contact already down becomes
        // down and hovering.
        if (state == eDown && finger->HasState(eDown)) {
            state = eDown | eHover;
        }
        finger->RawData().SetConfidence(record_I.confident);
    }
    finger->SetState(state);
    // The processed and raw data get identical values, so every stage starts from the decoded
    // record.
    for (FingerData* data : {static_cast<FingerData*>(finger), &finger->RawData()}) {
        data->SetPosition(record_I.position);
        data->SetSize(record_I.size);
        data->SetPressure(record_I.pressure);
    }
}

bool CChunkedDecoder::ConvertToTouchData(const std::vector<uint8_t>& report_I, const SGeometry& geometry_I,
                                         TouchData& frame_O)
{
    if (!Accepts(report_I)) {
        return false;
    }
    const bool pindle = mFormat == EFormat::ePindle;
    const uint8_t* bytes = report_I.data();
    // Pindle reports carry their record count, while Dravin always has five slots, with empty ones
    // at id 0.
    const uint32_t records = pindle ? bytes[2] : kRecords;
    const uint8_t scanPoints = pindle ? bytes[3] : bytes[2];
    const uint16_t scanTime = pindle ? Word(bytes + 8) : Word(bytes + 48);
    const size_t firstRecord = pindle ? kPindleRecords : kDravinRecords;

    const uint32_t previous = mTouchData.adjustedFingerCount();
    mTouchData.removeAllSidebuttons();
    mTouchData.removeAllEvents();

    // For Pindle, a scan of 8 contacts arrives as 5 records with count 8, which starts a scan and
    // sets pending, then 3 records that complete it. A count under 6 starts a scan at once.
    const bool newScan = pindle ? (scanPoints < 6 || records == kRecords) && !mScanPending : scanPoints < 6;
    if (newScan) {
        StartScan(previous);
    }
    // For example, a previous time of 65530 and a current one of 10 wrap to 16 units, which is
    // 0.0016 s. The first frame of a scan keeps the earlier duration.
    if (mTouchData.frameCount() != 0 && scanTime != mScanTime) {
        // The counter wraps at 16 bits.
        mDuration = static_cast<uint16_t>(scanTime - mScanTime) / kScanTimeUnitsPerSecond;
    }
    mScanTime = scanTime;

    for (uint32_t i = 0; i < records; ++i) {
        // The index is capped at the last slot, so reads stay inside the report. The fifth Pindle
        // slot ends at byte 55, and Dravin's slots end at byte 48, before the scan time.
        const uint8_t* record = bytes + firstRecord + kRecordSize * std::min<size_t>(i, kRecords - 1);
        if (pindle) {
            Apply(PindleRecord(record, geometry_I));
        } else if (Word(record + 1) != 0) {
            Apply(DravinRecord(record, geometry_I));
        }
    }
    // A change in the contact count tells later stages to refresh their cached positions.
    if (mTouchData.adjustedFingerCount() != previous) {
        mTouchData.addEvent<TouchEvents::updateCachedPositions>();
    }

    if (pindle && scanPoints >= 6 && records == kRecords && !mScanPending) {
        // The rest of this scan comes in the next report.
        mScanPending = true;
        return false;
    }
    mScanPending = false;
    const bool fingers = mTouchData.numFingers() != 0;
    // A frame with no contacts resets the count to zero and is not copied out.
    mTouchData.setFrameCount(fingers ? mTouchData.frameCount() + 1 : 0);
    if (fingers) {
        frame_O = mTouchData;
    }
    return fingers;
}

// ---- Base model --------------------------------------------------------------------

CBrandedAbsoluteTD::CBrandedAbsoluteTD(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I)
    : CTouchDevice(parent_I, std::move(name_I), id_I)
{
    auto absolute = std::make_unique<Value<bool>>(true, this, "Absolute", EParameterIDAbsolute);
    // The device takes ownership only if AddChild accepts the value; otherwise the unique_ptr
    // deletes it.
    if (AddChild(absolute.get())) {
        absolute.release();
    }
    COrvContainer* list = GetFilterList();
    if (list == nullptr) {
        ORV_ASSERT_MSG(filterList);
        return;
    }
    // This is the base chain. AddModelStages inserts the rest relative to these stage ids, so it
    // runs only after this constructor.
    AppendFilter(std::make_unique<CAbortWhenDeviceDisabledFilter>(list));
    AppendFilter(std::make_unique<COrientationFilter>(list));
    AppendFilter(std::make_unique<CTouchRejectionFilter>(list));
    AppendFilter(std::make_unique<CArbitrationFilter>(list, true));
    AppendFilter(CClassFactory::GetPublisher(list, CClassFactory::ePublisherAbsolute));
}

CBrandedAbsoluteTD::~CBrandedAbsoluteTD()
{
    LeaveWakeupBus();
}

void CBrandedAbsoluteTD::AddModelStages()
{
    COrvContainer* list = GetFilterList();
    if (list == nullptr) {
        return;
    }
    // The API stage is the platform's; without it the post-API stage
    // follows palm rejection directly.
    const bool api = InsertFilterAfter(NewMultiTouchAPIStage(list), EFilterIDTouchRejection) != nullptr;
    // The post-API stage follows the API stage when that stage was inserted, and palm rejection
    // otherwise.
    InsertFilterAfter(std::make_unique<CTouchRejectionPostAPIFilter>(list),
                      api ? Stages::kMultiTouchAPI.id : EFilterIDTouchRejection);
    InsertFilterAfter(std::make_unique<CVarrowGestureFilter>(list), EFilterIDTouchRejectionPostAPI);
    // The WebSocket stage is placed by the gesture stage's id, so the gesture stage must be
    // inserted first.
    InsertFilterBefore(std::make_unique<CWebSocketServerDataMessageFilter>(list), Stages::kVarrowGesture.id);
}

void CBrandedAbsoluteTD::PreInitModel(SENSOR_ID_ sid_I)
{
    CTouchDevice::PostConstructPreInit(sid_I);
    COrvContainer* list = GetFilterList();
    if (list == nullptr) {
        ORV_ASSERT_MSG(filterList);
        return;
    }
    // Without the gesture stage the four-finger switches are left as they are.
    if (list->FindChildX(Stages::kVarrowGesture.name) == nullptr) {
        ORV_ASSERT_MSG(pGestureFilter);
        return;
    }
    // Four-finger pinch and spread are switched on for the listed macOS versions and off for every
    // other system.
    const bool driverPinch = FourFingerPinchSystem(CSystemState::GetOSType());
    for (const EEventIdentifier id : {EParameterIDGesture4FPinchEnabled, EParameterIDGesture4FSpreadEnabled}) {
        if (auto* value = FindChildT<Value<bool>>(id)) {
            value->SetVal(driverPinch);
        }
    }
}

void CBrandedAbsoluteTD::StartModel()
{
    CTouchDevice::Start();
    // Subscriptions come after the base Start.
    SubscribeWakeup();
}

void CBrandedAbsoluteTD::SubscribeWakeup()
{
    CNotificationManager* bus = CNotificationManager::GetInstance();
    // A restart replaces the earlier subscriptions.
    bus->Unsubscribe(eNotifyWakeup, this);
    bus->Unsubscribe(eNotifyDriverQuit, this);
    bus->Subscribe(eNotifyWakeup, [this](COrvGeneric* node) { return HandleWakeup(node); }, this);
    bus->Subscribe(eNotifyDriverQuit, [this](COrvGeneric* node) { return HandleDriverQuit(node); }, this);
    // This flag tells LeaveWakeupBus that there is something to unsubscribe.
    mOnWakeupBus = true;
}

void CBrandedAbsoluteTD::LeaveWakeupBus()
{
    // After the driver quit the bus holds no registration any more.
    if (mOnWakeupBus && !GetQuitInProcess()) {
        CNotificationManager* bus = CNotificationManager::GetInstance();
        bus->Unsubscribe(eNotifyWakeup, this);
        bus->Unsubscribe(eNotifyDriverQuit, this);
    }
    mOnWakeupBus = false;
}

uint16_t CBrandedAbsoluteTD::HandleWakeup(COrvGeneric*)
{
    CDeviceInterface* devIf = DevIf();
    if (devIf == nullptr) {
        ORV_ASSERT_TEXT(devIf, "mDevIf");
        return 0;
    }
    const auto* enabled = FindChildT<Value<bool>>(EParameterIDEnabled);
    // Sends the device's Enabled value to the sensor again; if that value is missing, false is
    // sent.
    devIf->SetTouchEnableDisable(enabled != nullptr && enabled->GetVal());
    return 0;
}

uint16_t CBrandedAbsoluteTD::HandleDriverQuit(COrvGeneric*)
{
    return 0;
}

SPoint CBrandedAbsoluteTD::DecodeLogicalSize() const
{
    // If either axis is zero or negative, the interface's size is used when there is an interface.
    if ((mSensorLogicalSize.x <= 0 || mSensorLogicalSize.y <= 0) && DevIf() != nullptr) {
        return DevIf()->GetLogicalXY();
    }
    return mSensorLogicalSize;
}

// ---- Chunked models ----------------------------------------------------------------

CChunkedAbsoluteTD::CChunkedAbsoluteTD(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I,
                                       CChunkedDecoder::EFormat format_I)
    : CBrandedAbsoluteTD(parent_I, std::move(name_I), id_I), mDecoder(format_I)
{
    // The stages are inserted once the base chain built by the parent constructor exists.
    AddModelStages();
}

CChunkedAbsoluteTD::~CChunkedAbsoluteTD() = default;

void CChunkedAbsoluteTD::Start()
{
    StartModel();
}

void CChunkedAbsoluteTD::PostConstructPreInit(SENSOR_ID_ sid_I)
{
    // The base preparation runs before the tablet attributes are taken from the sensor id.
    PreInitModel(sid_I);
    SetTabletAttributesBasedOnSID(sid_I);
}

bool CChunkedAbsoluteTD::ConvertToTouchData(const std::vector<uint8_t>& report_I, TouchData& frame_O)
{
    // The geometry is read on every report, so a logical size set later takes effect.
    return mDecoder.ConvertToTouchData(report_I, {DecodeLogicalSize(), mSensorPitch}, frame_O);
}

CPindleTD::CPindleTD(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I)
    : CChunkedAbsoluteTD(parent_I, std::move(name_I), id_I, CChunkedDecoder::EFormat::ePindle)
{
}

CDravinTD::CDravinTD(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I)
    : CChunkedAbsoluteTD(parent_I, std::move(name_I), id_I, CChunkedDecoder::EFormat::eDravin)
{
}
