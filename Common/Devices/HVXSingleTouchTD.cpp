/*
 * Decodes the reports of four single-touch display sensors into frames of one contact. The free
 * functions in HVXSingleTouch turn report bytes into a sample (touching flag, position, pressure)
 * and derive the contact's new state from its previous one. Each model's ConvertToTouchData picks
 * a decoder and a state rule, then Emit rewrites the one shared finger and stores the state for
 * the next report. The shared part also records its bus subscriptions so the destructor can leave
 * them, and can route the display id node to HandleDisplayID to follow the display's orientation.
 */
#include "Common/Devices/HVXSingleTouchTD.h"

#include "Common/Driver/SystemInfo.h"
#include "Common/Filters/NodeValue.h"
#include "Common/Foundation/NotificationManager.h"

#include <utility>

namespace HVXSingleTouch {

namespace {

constexpr size_t kResistiveReportSize = 6;
constexpr size_t kCapacitiveReportSize = 8;
constexpr size_t kUSBReportSize = 8;

// Little-endian: bytes 0x34, 0x12 at at_I give 0x1234. The caller must have checked that at_I + 1
// is inside the report; every decoder here checks the size first.
uint16_t Word(const std::vector<uint8_t>& report_I, size_t at_I)
{
    return static_cast<uint16_t>(report_I[at_I] | (report_I[at_I + 1] << 8));
}

SPoint Position(const std::vector<uint8_t>& report_I)
{
    return SPoint(Word(report_I, 2), Word(report_I, 4));
}

} // namespace

SSample DecodeSerialPacket(const SerialPacket& packet_I)
{
    SSample sample;
    sample.touching = (packet_I[0] & 0x01) != 0;
    // Each coordinate is the first byte shifted up seven bits plus the second, so bytes 0x01, 0x02
    // give 130.
    sample.position = SPoint((packet_I[1] << 7) | packet_I[2], (packet_I[3] << 7) | packet_I[4]);
    return sample;
}

std::optional<SSample> DecodeResistive(const std::vector<uint8_t>& report_I, SENSOR_ID_ sid_I)
{
    // Six bytes cover the status at 1 and both words up to 5; shorter reports yield nothing and
    // leave the state untouched.
    if (report_I.size() < kResistiveReportSize) {
        return std::nullopt;
    }
    SSample sample;
    sample.touching = (report_I[1] & 0x01) != 0;
    // The sensor id alone chooses the byte layout; the same report is read two ways depending on
    // it.
    if (HasSevenBitWords(sid_I)) {
        sample.position = SPoint(RepackSevenBitWord(Word(report_I, 2)), RepackSevenBitWord(Word(report_I, 4)));
    } else {
        sample.position = Position(report_I);
    }
    return sample;
}

std::optional<SSample> DecodeCapacitive(const std::vector<uint8_t>& report_I, uint32_t zMax_I)
{
    if (report_I.size() < kCapacitiveReportSize) {
        return std::nullopt;
    }
    SSample sample;
    sample.touching = (report_I[1] & 0x01) != 0;
    sample.position = Position(report_I);
    // Bytes 6 and 7 are the raw pressure, scaled against the interface's maximum.
    sample.pressure = CapacitivePressure(Word(report_I, 6), zMax_I);
    return sample;
}

std::optional<SSample> DecodeUSB(const std::vector<uint8_t>& report_I, uint8_t& code_O)
{
    if (report_I.size() < kUSBReportSize) {
        return std::nullopt;
    }
    // The code byte replaces the touching flag, which stays false; ContactCodeState turns the code
    // into a state.
    code_O = report_I[1];
    SSample sample;
    sample.position = Position(report_I);
    return sample;
}

bool HasSevenBitWords(SENSOR_ID_ sid_I)
{
    // Any match with one of these four product ids of the vendor selects the seven-bit layout.
    for (uint16_t product : {0x1010, 0x1011, 0x1012, 0x1014}) {
        if (sid_I == SensorIDFromVendorProduct(ORVEL_VENDOR_ID, product)) {
            return true;
        }
    }
    return false;
}

uint16_t RepackSevenBitWord(uint16_t word_I)
{
    // Word 0x0201 (low byte 0x01, high byte 0x02) becomes ((0x0201 << 7) & 0x3FFF) = 0x80 plus
    // ((0x0201 >> 8) & 0x7F) = 0x02, i.e. 130 = 1 * 128 + 2; bit 7 of either byte is dropped.
    return static_cast<uint16_t>(((word_I << 7) & 0x3FFF) | ((word_I >> 8) & 0x7F));
}

int32_t CapacitivePressure(uint16_t z_I, uint32_t zMax_I)
{
    // Without a maximum there is nothing to scale by, so the sample carries no pressure reading.
    if (zMax_I == 0) {
        return CAbsoluteTD::kNoPressureReading;
    }
    // 16 bits times 1024 fits 32 bits.
    const uint32_t scaled = static_cast<uint32_t>(z_I) * 1024u / zMax_I;
    // A z above the maximum scales past the limit and is clamped to kNoPressureReading; z 512
    // against a maximum of 1024 gives 512.
    return static_cast<int32_t>(std::min<uint32_t>(scaled, CAbsoluteTD::kNoPressureReading));
}

uint32_t SerialState(bool touching_I, uint32_t previous_I)
{
    if (touching_I) {
        // Touching after a state that was exactly down or had the hover bit gives down with hover;
        // a first touch after none or up gives plain down.
        return previous_I == eDown || (previous_I & eHover) != 0 ? (eDown | eHover) : eDown;
    }
    // Not touching ends a contact once with up, and any further empty report gives no state.
    return (previous_I & eDown) != 0 ? eUp : eNone;
}

uint32_t PanelState(bool touching_I, uint32_t previous_I)
{
    if (touching_I) {
        // Any previous state with the down bit makes a continuing touch down with hover.
        return (previous_I & eDown) != 0 ? (eDown | eHover) : eDown;
    }
    // Only an exact up is followed by none; from none the rule returns up again, so empty reports
    // alternate none, up, none.
    return previous_I == eUp ? eNone : eUp;
}

uint32_t ContactCodeState(uint8_t code_I, uint32_t previous_I)
{
    // Code 1 gives down with hover even without a previous contact, 2 gives up, 3 keeps hover only
    // if the previous state had it, and any other code gives no state.
    switch (code_I) {
    case 1:
        return eDown | eHover;
    case 2:
        return eUp;
    case 3:
        return (previous_I & eHover) != 0 ? (eDown | eHover) : eDown;
    default:
        return eNone;
    }
}

} // namespace HVXSingleTouch

using namespace HVXSingleTouch;

// ---- Shared part ------------------------------------------------------------------

CHVXSingleTouchTD::CHVXSingleTouchTD(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I)
    : CAbsoluteTD(parent_I, std::move(name_I), id_I)
{
    // The one finger is added once here; every report rewrites finger 0 in place, so its id and
    // other fields carry over.
    mTouchData.addFinger(Finger());
}

CHVXSingleTouchTD::~CHVXSingleTouchTD()
{
    // After the driver quit the bus has dropped every registration itself.
    if (!mBusSubscriptions.empty() && !GetQuitInProcess()) {
        CNotificationManager* bus = CNotificationManager::GetInstance();
        for (ENotificationID id : mBusSubscriptions) {
            // Each id held in mBusSubscriptions is left on the bus singleton.
            bus->Unsubscribe(id, this);
        }
    }
    // Only FollowDisplayOrientation sets mFollowingDisplay, so models that never followed the
    // display do not touch the node.
    if (mFollowingDisplay) {
        if (COrvObservable* displayId = FindChildX(EParameterIDDisplayID)) {
            displayId->Unsubscribe(this, displayId->Name());
        }
    }
}

bool CHVXSingleTouchTD::Emit(uint32_t state_I, const SSample& sample_I, TouchData& frame_O)
{
    // The finger is updated even when the state is none, so it keeps the last position.
    Finger& finger = mTouchData.finger(0);
    finger.SetState(state_I);
    finger.SetPosition(sample_I.position);
    finger.SetPressure(sample_I.pressure);
    // The state is stored before the frame check so the next report's state rule sees none as
    // well.
    mPrevState = state_I;
    if (state_I != eNone) {
        frame_O.addFinger(finger);
    }
    // Always true: a none state still yields a frame, just one without the contact.
    return true;
}

void CHVXSingleTouchTD::FollowDisplayOrientation()
{
    COrvObservable* displayId = FindChildX(EParameterIDDisplayID);
    if (displayId == nullptr) {
        return;
    }
    // Dropping any earlier subscription first keeps a second Start from subscribing the handler
    // twice under the same name.
    displayId->Unsubscribe(this, displayId->Name());
    mFollowingDisplay = true;
    // The lambda holds this; the destructor leaves the node again because mFollowingDisplay is
    // set.
    displayId->Subscribe([this](COrvGeneric* node) { return HandleDisplayID(node); }, this, displayId->Name());
}

uint16_t CHVXSingleTouchTD::HandleDisplayID(COrvGeneric* displayId_I)
{
    // The device's handler reports a node of the wrong kind.
    CTouchDevice::HandleDisplayID(displayId_I);
    // Missing or non-string values end the handling with nothing changed.
    const auto name = PeekValue<std::string>(dynamic_cast<COrvObservable*>(displayId_I));
    // A display is a direct child of the list: a name with a path in it
    // names none.
    if (!name || name->empty() || name->find('/') != std::string::npos) {
        return 0;
    }
    const auto display =
        PeekValue<SDisplayInfo>(RequestDataX("../../../../SystemInfo/DisplayList/" + *name));
    if (!display) {
        return 0;
    }
    const auto orientation = static_cast<uint32_t>(display->displayOrient);
    // Only a change of orientation triggers DisplayOrientationChanged, which the serial model uses
    // to reset its sensor.
    if (orientation != mDisplayOrientation) {
        mDisplayOrientation = orientation;
        DisplayOrientationChanged();
    }
    return 0;
}

void CHVXSingleTouchTD::SubscribeToBus(ENotificationID id_I, OrvCallback callback_I)
{
    CNotificationManager* bus = CNotificationManager::GetInstance();
    // A start after a pause or a new plug replaces the earlier subscription.
    const auto held = std::find(mBusSubscriptions.begin(), mBusSubscriptions.end(), id_I);
    if (held != mBusSubscriptions.end()) {
        bus->Unsubscribe(id_I, this);
        mBusSubscriptions.erase(held);
    }
    // An id is recorded only when the bus accepts it, so the destructor leaves only what is held.
    if (bus->Subscribe(id_I, std::move(callback_I), this)) {
        mBusSubscriptions.push_back(id_I);
    }
}

// ---- Resistive ----------------------------------------------------------------------

CHVXResistiveTD::CHVXResistiveTD(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I)
    : CHVXSingleTouchTD(parent_I, std::move(name_I), id_I)
{
}

CHVXResistiveTD::~CHVXResistiveTD() = default;

void CHVXResistiveTD::Start()
{
    // Base start first; then quit returns the panel to HID mode, wake-up and start put it in the
    // custom mode it reports in.
    CTouchDevice::Start();
    SubscribeToBus(eNotifyDriverQuit, [this](COrvGeneric*) {
        SwitchToHIDMode();
        return uint16_t{0};
    });
    SubscribeToBus(eNotifyWakeup, [this](COrvGeneric*) {
        SwitchToCustomMode();
        return uint16_t{0};
    });
    SwitchToCustomMode();
}

bool CHVXResistiveTD::ConvertToTouchData(const std::vector<uint8_t>& report_I, TouchData& frame_O)
{
    // The sensor id decides whether coordinates are repacked from seven-bit bytes.
    const std::optional<SSample> sample = DecodeResistive(report_I, SensorIDValue());
    if (!sample) {
        return false;
    }
    return Emit(PanelState(sample->touching, PreviousState()), *sample, frame_O);
}

// ---- Capacitive ---------------------------------------------------------------------

CHVXCapacitiveTD::CHVXCapacitiveTD(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I)
    : CHVXSingleTouchTD(parent_I, std::move(name_I), id_I)
{
}

CHVXCapacitiveTD::~CHVXCapacitiveTD() = default;

void CHVXCapacitiveTD::Start()
{
    CTouchDevice::Start();
    FollowDisplayOrientation();
}

bool CHVXCapacitiveTD::ConvertToTouchData(const std::vector<uint8_t>& report_I, TouchData& frame_O)
{
    // Without a device interface the maximum is 0, which gives samples with no pressure reading.
    const uint32_t zMax = GetDevIf() != nullptr ? GetDevIf()->GetZMax() : 0;
    const std::optional<SSample> sample = DecodeCapacitive(report_I, zMax);
    if (!sample) {
        return false;
    }
    return Emit(PanelState(sample->touching, PreviousState()), *sample, frame_O);
}

// ---- Serial -------------------------------------------------------------------------

CHVXTactrixSerialTD::CHVXTactrixSerialTD(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I)
    : CHVXSingleTouchTD(parent_I, std::move(name_I), id_I)
{
}

CHVXTactrixSerialTD::~CHVXTactrixSerialTD() = default;

void CHVXTactrixSerialTD::Start()
{
    CTouchDevice::Start();
    // The orientation change resets the sensor through the DisplayOrientationChanged override; the
    // bus notification covers a change of displays.
    FollowDisplayOrientation();
    SubscribeToBus(eNotifyDisplayChange, [this](COrvGeneric*) {
        ResetSensor();
        return uint16_t{0};
    });
}

bool CHVXTactrixSerialTD::ConvertToTouchData(const std::vector<uint8_t>& report_I, TouchData& frame_O)
{
    // With no interface the read callback returns nothing, so only the bytes already in the report
    // can make a packet.
    CDeviceInterface* line = GetDevIf();
    const std::optional<SerialPacket> packet =
        FrameSerialPacket(report_I, [line](unsigned short count_I) {
            return line != nullptr ? line->RequestRead(count_I) : std::vector<uint8_t>();
        });
    if (!packet) {
        return false;
    }
    const SSample sample = DecodeSerialPacket(*packet);
    return Emit(SerialState(sample.touching, PreviousState()), sample, frame_O);
}

bool CHVXTactrixSerialTD::ResetSensor()
{
    if (CDeviceInterface* line = GetDevIf()) {
        // Three single-byte writes, nothing sent without an interface; the result is true either
        // way.
        for (uint8_t byte : {uint8_t{'0'}, uint8_t{'&'}, uint8_t{'1'}}) {
            line->Write({byte});
        }
    }
    return true;
}

// ---- USB ----------------------------------------------------------------------------

CHVXTactrixUSBTD::CHVXTactrixUSBTD(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I)
    : CHVXSingleTouchTD(parent_I, std::move(name_I), id_I)
{
}

CHVXTactrixUSBTD::~CHVXTactrixUSBTD() = default;

void CHVXTactrixUSBTD::Start()
{
    CTouchDevice::Start();
    FollowDisplayOrientation();
    // The displays changing asks nothing of this sensor.
    SubscribeToBus(eNotifyDisplayChange, [](COrvGeneric*) { return uint16_t{0}; });
    // The USB panel is switched once at start, with no bus handler to switch it again.
    SwitchToCustomMode();
}

bool CHVXTactrixUSBTD::ConvertToTouchData(const std::vector<uint8_t>& report_I, TouchData& frame_O)
{
    // The code is only read after DecodeUSB succeeds and has filled it.
    uint8_t code = 0;
    const std::optional<SSample> sample = DecodeUSB(report_I, code);
    if (!sample) {
        return false;
    }
    return Emit(ContactCodeState(code, PreviousState()), *sample, frame_O);
}
