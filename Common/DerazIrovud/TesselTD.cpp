/*
 * Sets up both pad models. The constructor builds the relative filter chain in the model's order
 * and registers the pad's settings. Once the sensor is known, PostConstructPreInit lets the model
 * adjust feature support before the pipeline's Init. Init subscribes the speed and curve values to
 * rebuild the ballistics curve, and Start enters the custom report mode and listens for driver
 * quit to return to HID mode; the destructor drops both subscriptions. Side-button reads, default
 * commands and allowed command types also live here, with OS and product checks done in the local
 * helpers.
 */
#include "Common/DerazIrovud/TesselTD.h"

#include "Common/DerazIrovud/BehaviorMachine.h"
#include "Common/DerazIrovud/PublisherFilter.h"
#include "Common/DerazIrovud/TesselRecognizerPipeline.h"
#include "Common/Devices/ArbitrationFilter.h"
#include "Common/Devices/ClassFactory.h"
#include "Common/Devices/DeviceToScreenPixelsFilter.h"
#include "Common/Devices/SettingValue.h"
#include "Common/Devices/RelativeDoubleClickFilter.h"
#include "Common/Devices/SensorFamilies.h"
#include "Common/Devices/SidebuttonFilter.h"
#include "Common/Devices/TouchPadTD.h"
#include "Common/Driver/SystemState.h"
#include "Common/Filters/CursorBallisticsFilter.h"
#include "Common/Filters/EventQueueFilter.h"
#include "Common/Filters/FingerEventConverterFilter.h"
#include "Common/Filters/JitterFilter.h"
#include "Common/Filters/NodeValue.h"
#include "Common/Filters/OrientationFilter.h"
#include "Common/Filters/RelativeModeFilter.h"
#include "Common/Filters/SpeedCurve.h"
#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/NotificationManager.h"
#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Settings/SettingsMap.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace {


// Both chain orders pass these same two values to the jitter stage, so the two models smooth
// alike.
constexpr uint16_t kJitterDepth = 4;
constexpr unsigned kJitterMaxStep = 2;

bool IsWindowsType(int32_t os_I)
{
    // The range is half-open: 20 and 998 pass, 999 does not.
    return 20 <= os_I && os_I < 999;
}

bool IsMacType(int32_t os_I)
{
    // The value must lie between the two bounds inclusive and be a multiple of ten, so values in
    // between that are not multiples of ten are rejected.
    return os_I >= eOSX104 && os_I <= eOSX1012 && os_I % 10 == 0;
}

bool IsOwnProductIn(SENSOR_ID_ sid_I, std::initializer_list<uint16_t> products_I)
{
    // If OwnProduct fails, the result is false whatever the list holds; product is read only on
    // success.
    uint16_t product = 0;
    return SensorFamilies::OwnProduct(sid_I, product) &&
           std::find(products_I.begin(), products_I.end(), product) != products_I.end();
}

bool IsOwnProductInRange(SENSOR_ID_ sid_I, uint16_t first_I, uint16_t last_I)
{
    uint16_t product = 0;
    // Both ends are inclusive, so first_I == last_I tests a single product.
    return SensorFamilies::OwnProduct(sid_I, product) && first_I <= product && product <= last_I;
}

// Sensors whose side buttons may switch touch on and off.
bool OffersTouchToggle(SENSOR_ID_ sid_I)
{
    // The sensor qualifies if its product is in the list or in any of the three inclusive ranges.
    return IsOwnProductIn(sid_I, {0x0026, 0x0027, 0x0028, 0x0059, 0x005B, 0x005D, 0x005E, 0x00DE, 0x00DF,
                                  0x00F6, 0x00F8, 0x0302, 0x0303, 0x0307, 0x0309, 0x030A, 0x030C, 0x0314,
                                  0x0315, 0x0317, 0x0318, 0x0319, 0x0325, 0x0326, 0x032B, 0x032C, 0x0333,
                                  0x0335, 0x033C, 0x033E, 0x034A, 0x034B}) ||
           IsOwnProductInRange(sid_I, 0x00D0, 0x00D3) || IsOwnProductInRange(sid_I, 0x00D6, 0x00DC) ||
           IsOwnProductInRange(sid_I, 0x034D, 0x0354);
}

// The touch-only pads have no pen to toggle touch against: their first
// button goes back instead.
bool IsTouchOnlyPad(SENSOR_ID_ sid_I)
{
    // Of these products, each one gets EBack as its first button's default in
    // GetDefaultCommandForSidebutton.
    return IsOwnProductIn(sid_I, {0x00D0, 0x00D9, 0x00DC});
}

} // namespace

// ---- Shared by both pads ----------------------------------------------------------

CTesselTD::CTesselTD(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I, EChainOrder order_I)
    : CTouchDevice(parent_I, std::move(name_I), id_I)
{
    // The chain is built before any setting is added, in the order the subclass asked for.
    CreateFilterList(order_I);
    // The default curve index is 1 on Windows-type systems and 2 elsewhere.
    const int16_t curve = IsWindowsType(CSystemState::GetOSType()) ? 1 : 2;
    const std::span<const SSetting> table = CTouchPadTD::OwnSettings();
    // The returned nodes are kept so Init can subscribe to them and the destructor can
    // unsubscribe.
    mAccelerationCurve = ::AddSetting(*this, table, CTouchPadTD::kCursorAccelerationCurve, curve);
    mCursorSpeed = ::AddSetting(*this, table, CTouchPadTD::kCursorSpeed, 0.0);
    ::AddSetting(*this, table, "MinFingerDistanceForRotation", 30.0);
    ::AddSetting(*this, table, "MinGestureDataPoints", uint32_t{1});
    ::AddSetting<uint32_t>(*this, table, "EdgeTestValue");
    ::AddSetting(*this, table, "RotationHysteresisAngle", 10.0);
    ::AddSetting(*this, table, "ZoomHysteresis", 10.0);
    // The pad's own count is the value a file's entry that does not fit gives.
    if (auto* buttons = FindChildT<CValue<uint32_t>>(EParameterIDNumSidebuttons)) {
        // With no such child, the count is left as the base made it.
        buttons->SetValAndDefault(kNumSidebuttons);
    }
}

CTesselTD::~CTesselTD()
{
    // A null node was never subscribed in Init, so it is skipped here too.
    for (COrvObservable* node : {static_cast<COrvObservable*>(mAccelerationCurve),
                                 static_cast<COrvObservable*>(mCursorSpeed)}) {
        if (node != nullptr) {
            node->Unsubscribe(this, node->Name());
        }
    }
    // When the quit notification has already fired, HandleDriverQuit cleared the flag, so the bus
    // is not asked again.
    if (mQuitSubscribed && !GetQuitInProcess()) {
        CNotificationManager::GetInstance()->Unsubscribe(eNotifyDriverQuit, this);
    }
}

void CTesselTD::CreateFilterList(EChainOrder order_I)
{
    COrvContainer* list = GetFilterList();
    if (list == nullptr) {
        // On failure the device keeps an empty chain.
        ORV_ASSERT_MSG("filterList");
        return;
    }
    // Arbitration comes first and the publisher last, added only when the factory returns one. The
    // pipeline is added here without a name argument; AdjustChainForSensor finds it under the name
    // its constructor gives.
    AppendFilter(std::make_unique<CArbitrationFilter>(list, false));
    if (order_I == EChainOrder::JitterFirst) {
        AppendFilter(std::make_unique<CJitterFilter>(list, kJitterDepth, kJitterMaxStep));
        AppendFilter(std::make_unique<COrientationFilter>(list));
    } else {
        AppendFilter(std::make_unique<COrientationFilter>(list));
        AppendFilter(std::make_unique<CJitterFilter>(list, kJitterDepth, kJitterMaxStep));
    }
    AppendFilter(std::make_unique<CSidebuttonFilter>(list));
    AppendFilter(std::make_unique<CFingerEventConverterFilter>(list));
    AppendFilter(std::make_unique<CTesselRecognizerPipeline>(list));
    AppendFilter(std::make_unique<CRelativeModeFilter>(list));
    AppendFilter(std::make_unique<CRelativeDoubleClickFilter>(list));
    AppendFilter(std::make_unique<CEventQueueFilter>(list));
    AppendFilter(std::make_unique<CCursorBallisticsFilter>(list));
    AppendFilter(std::make_unique<CDeviceToScreenPixelsFilter>(list));
    if (auto publisher = CClassFactory::GetPublisher(list, CClassFactory::ePublisherRelative)) {
        AppendFilter(std::move(publisher));
    }
}

void CTesselTD::PostConstructPreInit(SENSOR_ID_ sid_I)
{
    // The base runs first; then the model adjusts feature support while the pipeline is still
    // before its Init, and only then are the sensor-based attributes set.
    CTouchDevice::PostConstructPreInit(sid_I);
    AdjustChainForSensor(sid_I);
    SetTabletAttributesBasedOnSID(sid_I);
}

void CTesselTD::Init()
{
    CTouchDevice::Init();
    // The callback ignores which node changed and always rebuilds from both values.
    for (COrvObservable* node : {static_cast<COrvObservable*>(mAccelerationCurve),
                                 static_cast<COrvObservable*>(mCursorSpeed)}) {
        if (node != nullptr) {
            node->Subscribe([this](COrvGeneric* changed) { return HandleSpeedOrAccelerationChange(changed); }, this,
                            node->Name());
        }
    }
}

void CTesselTD::Start()
{
    CTouchDevice::Start();
    // The custom mode is entered on every Start, but the quit subscription is made only once; the
    // flag records whether Subscribe reported success.
    SwitchToCustomMode();
    if (!mQuitSubscribed) {
        mQuitSubscribed = CNotificationManager::GetInstance()->Subscribe(
            eNotifyDriverQuit, [this](COrvGeneric* payload) { return HandleDriverQuit(payload); }, this);
    }
}

uint16_t CTesselTD::HandleDriverQuit(COrvGeneric*)
{
    // The bus forgets every subscriber after this notification.
    mQuitSubscribed = false;
    // The status is always 0.
    SwitchToHIDMode();
    return 0;
}

void CTesselTD::PerformEventCommand(CEventPacket& event_IO)
{
    const auto id = static_cast<int>(event_IO.CurrentKey()->Identifier());
    // Only raw and processed button data are handled here; every other key goes to the base.
    if (id != EParameterIDRawTabletButtonData && id != EParameterIDProcessedTabletButtonData) {
        CTouchDevice::PerformEventCommand(event_IO);
        return;
    }
    // Only read: whatever else a peer asks of the buttons is refused.
    if (event_IO.Command() != ECommandGet) {
        event_IO.SetStatus(ORVSTATUS_METHOD_NOT_IMPLEMENTED);
        return;
    }
    // The mask sets bit (3 - i) per held button: buttons 0 and 2 down give 8 + 2 = 10.
    event_IO.PackData_(SidebuttonMask());
}

std::span<const SettingTable::SPlace> CTesselTD::OwnPlaces()
{
    // The paths must match the names the stages take in the chain. The behaviour machine is listed
    // twice: once for its own settings and once for its trace, which uses the shared machine table
    // like every recogniser.
    const std::span<const SSetting> machine = CStateMachineImpl::MachineSettings();
    static const SettingTable::SPlace places[] = {
        {"FilterList/ArbitrationFilter", CArbitrationFilter::Settings()},
        {"FilterList/PublisherFilter", CPublisherFilter::Settings()},
        {"FilterList/TesselRecognizerPipeline/TesselBehaviorMachine", CBehaviorMachineImpl::Settings()},
        // Each machine's trace.
        {"FilterList/TesselRecognizerPipeline/AddRecognizerSM", machine},
        {"FilterList/TesselRecognizerPipeline/C4FVerticalPanSwipeRecognizerSM", machine},
        {"FilterList/TesselRecognizerPipeline/PanRecognizerSMf2", machine},
        {"FilterList/TesselRecognizerPipeline/RotateRecognizerSM", machine},
        {"FilterList/TesselRecognizerPipeline/SwipeRecognizerSMf3d3", machine},
        {"FilterList/TesselRecognizerPipeline/SwipeRecognizerSMf4d3", machine},
        {"FilterList/TesselRecognizerPipeline/Tap2RecognizerSM", machine},
        {"FilterList/TesselRecognizerPipeline/TapRecognizerSMf1", machine},
        {"FilterList/TesselRecognizerPipeline/TesselBehaviorMachine", machine},
        {"FilterList/TesselRecognizerPipeline/TrackRecognizerSM", machine},
        {"FilterList/TesselRecognizerPipeline/ZoomRecognizerSM", machine},
    };
    return places;
}

std::span<const SSetting> CTesselTD::OwnSettings()
{
    // The same table serves both the pad and CTouchPadTD.
    return CTouchPadTD::OwnSettings();
}

std::shared_ptr<CSettingsMap> CTesselTD::ToSettings(bool verbose_I) const
{
    std::shared_ptr<CSettingsMap> settings = CTouchDevice::ToSettings(verbose_I);
    // The assertion fires when the map is missing or has no entry under the device's name, but
    // whatever the base produced, null included, is still returned.
    if (!settings || !settings->ObjectForKey<CSettingsMap>(GetName())) {
        ORV_ASSERT_MSG("cPtr");
    }
    return settings;
}

CCommand CTesselTD::GetDefaultCommandForSidebutton(uint32_t index_I)
{
    CCommand command;
    // Index 0 depends on the sensor. Indexes beyond 3 keep a default-constructed command type but
    // still get the votes below.
    switch (index_I) {
    case 0:
        command.SetType(IsTouchOnlyPad(SensorIDValue()) ? EBack : ETouchToggle);
        break;
    case 1:
        command.SetType(EForward);
        break;
    case 2:
        command.SetType(ERightClick);
        break;
    case 3:
        command.SetType(ELeftClick);
        break;
    default:
        break;
    }
    command.SetVote(GetSidebuttonVotes());
    return command;
}

CVotes CTesselTD::GetSidebuttonVotes() const
{
    CVotes votes;
    // The vote is built in steps: a nay on EButtonTypeMax, ayes for the listed types, explicit
    // nays for the two dock and preference launches, then an aye for ENone.
    votes.VoteNay(EButtonTypeMax);
    for (ECommandType allowed : {ELeftClick, ERightClick, EMiddleClick, ELeftDoubleClick, EButton4Click, EButton5Click,
                                 EBack, EForward, EShowDesktop, EDisplayToggle, ESwitchApp, EModifiers, EKeystrokes,
                                 ERunApplication}) {
        votes.VoteAye(allowed);
    }
    votes.VoteNay(ERunFernicDock);
    votes.VoteNay(ERunFernicPreferences);
    votes.VoteAye(ENone);
    // Touch toggle is allowed only on the sensors OffersTouchToggle accepts, so a touch-only pad
    // cannot choose it.
    if (OffersTouchToggle(SensorIDValue())) {
        votes.VoteAye(ETouchToggle);
    }
    const int32_t os = CSystemState::GetOSType();
    // Mac-type systems get inking. Otherwise only eOSWinXPTE or 30 to 998 inclusive get the input
    // panel and journal, so 25 passes IsWindowsType but gets neither unless it equals eOSWinXPTE.
    if (IsMacType(os)) {
        votes.VoteAye(EToggleInking);
    } else if (os == eOSWinXPTE || (30 <= os && os <= 998)) {
        votes.VoteAye(ETPCInputPanel);
        votes.VoteAye(EJournal);
    }
    return votes;
}

CSpeedCurve CTesselTD::SpeedCurveFor(int16_t index_I, double throttle_I)
{
    // A nonzero index goes to the shared maker.
    if (index_I != 0) {
        // Curves 1 to 4 are the pads' common ones.
        return CTouchPadTD::MakeCursorCurve(index_I, throttle_I);
    }
    // This pad's gentlest curve starts slower than the others'.
    CSpeedCurve curve;
    // The speed factor ranges from 0.5 to 8.0. The point table maps half the input to an eighth of
    // the output, then rises steeply to 0.75 at three quarters.
    curve.SetSpeedFactorMin(0.5);
    curve.SetSpeedFactorMax(8.0);
    curve.SetPointTable({{0, 0}, {0.5, 0.125}, {0.75, 0.75}, {1, 1}});
    curve.SetSpeedThrottle(throttle_I);
    return curve;
}

uint16_t CTesselTD::HandleSpeedOrAccelerationChange(COrvGeneric*)
{
    // Both values are needed to build a curve; without either one the call changes nothing and
    // still reports 0.
    if (mAccelerationCurve == nullptr || mCursorSpeed == nullptr) {
        return 0;
    }
    if (auto* ballistics = FindFilter<CCursorBallisticsFilter>(EFilterIDCursorBallistics)) {
        // The curve index comes from mAccelerationCurve and the throttle from mCursorSpeed; with
        // no ballistics stage nothing is set.
        ballistics->SetSpeedCurve(SpeedCurveFor(mAccelerationCurve->GetVal(), mCursorSpeed->GetVal()));
    }
    return 0;
}

// ---- Two contacts -----------------------------------------------------------------

CTessel2FingerTD::CTessel2FingerTD(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I)
    : CTesselPadTD(parent_I, std::move(name_I), id_I, EChainOrder::JitterFirst)
{
}

bool CTessel2FingerTD::IsPenCapable()
{
    // The range is inclusive, and a sensor whose product cannot be read is not pen-capable.
    return IsOwnProductInRange(SensorIDValue(), 0x00D1, 0x00D3);
}

// ---- Four contacts ----------------------------------------------------------------

CTesselPlusTD::CTesselPlusTD(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I)
    : CTesselPadTD(parent_I, std::move(name_I), id_I, EChainOrder::OrientationFirst)
{
}

CEventPacketRouter* CTesselPlusTD::GetChild(const OBJECT_KEY& key_I)
{
    const int32_t os = CSystemState::GetOSType();
    // On these two systems the swipe-down preference cannot be found, while every other key goes
    // through the base lookup.
    if (key_I.Identifier() == kGesture4FSwipeDownEnabledID && (os == eOSWinXP || os == eOSWinXPTE)) {
        return nullptr;
    }
    return CTesselPadTD::GetChild(key_I);
}

bool CTesselPlusTD::IsPenCapable()
{
    return IsOwnProductIn(SensorIDValue(), {0x00D6, 0x00D7, 0x00D8, 0x00DA, 0x00DB});
}

void CTesselPlusTD::AdjustChainForSensor(SENSOR_ID_ sid_I)
{
    // The name must match the one the pipeline's constructor gives it.
    auto* pipeline = GetFilterList() != nullptr
                         ? GetFilterList()->FindChildT<CTesselRecognizerPipeline>("TesselRecognizerPipeline")
                         : nullptr;
    if (pipeline == nullptr) {
        ORV_ASSERT_MSG("pipeline");
        return;
    }
    using F = CTesselRecognizerPipeline::Feature;
    // The plus products are 0x00D6 to 0x00DB inclusive. For those, Swipe2f becomes unsupported and
    // the three- and four-finger swipes stay supported; any other sensor on this model gets the
    // reverse. The two-contact model keeps the empty default, so all its features stay supported.
    const bool plusPad = IsOwnProductInRange(sid_I, 0x00D6, 0x00DB);
    if (plusPad) {
        if (auto* converter = FindFilter<CFingerEventConverterFilter>(EFilterIDFingerEventConverter)) {
            // Only plus products drop kPacketsToDropOnFingerCountChange frames when the contact
            // count changes.
            converter->SetPacketsToDropOnFingerCountChange(kPacketsToDropOnFingerCountChange);
        }
    }
    pipeline->SetFeatureSupported(F::Swipe2f, !plusPad);
    for (F feature : {F::Swipe3f, F::Swipe4fLeftRight, F::Swipe4fUp, F::Swipe4fDown}) {
        pipeline->SetFeatureSupported(feature, plusPad);
    }
}
