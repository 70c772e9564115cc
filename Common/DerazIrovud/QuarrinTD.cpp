/*
 * Gives the Quarrin pad family its lifecycle and filter chain, and the 16-contact pad its
 * sensor-specific rules. The family class switches the sensor to custom mode on Start and back to
 * HID mode on driver quit. It re-enters custom mode on wake, answers reads of the side-button
 * mask, and lists where its stages' settings live. CQuarrinTD builds the chain in its constructor.
 * PostConstructPreInit then inserts rejection and arbitration stages by product range, declares
 * the pipeline's supported features per sensor and OS type, and creates the decoder. Report
 * decoding, contact reset and side-button queries go through that decoder, and all of them
 * tolerate its absence.
 */
#include "Common/DerazIrovud/QuarrinTD.h"

#include "Common/DerazIrovud/BehaviorMachine.h"
#include "Common/DerazIrovud/DerazIrovud.h"
#include "Common/DerazIrovud/PublisherFilter.h"
#include "Common/DerazIrovud/MultiTouchAPIFilter.h"
#include "Common/Devices/ArbitrationFilter.h"
#include "Common/Devices/ClassFactory.h"
#include "Common/Devices/DeviceToScreenPixelsFilter.h"
#include "Common/Devices/RelativeDoubleClickFilter.h"
#include "Common/Devices/SensorFamilies.h"
#include "Common/Devices/SidebuttonFilter.h"
#include "Common/Devices/TouchRejectionFilter.h"
#include "Common/Devices/WebSocketServerDataMessageFilter.h"
#include "Common/Driver/SystemState.h"
#include "Common/Filters/CursorBallisticsFilter.h"
#include "Common/Filters/EventQueueFilter.h"
#include "Common/Filters/FingerEventConverterFilter.h"
#include "Common/Filters/JitterFilter.h"
#include "Common/Filters/OrientationFilter.h"
#include "Common/Filters/RelativeModeFilter.h"
#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/NotificationManager.h"
#include "Common/Foundation/OrvAssert.h"

#include <initializer_list>
#include <utility>

namespace {

using Feature = CQuarrinFamilyTD::Feature;
using P = CQuarrinRecognizerPipeline;

// The product is read from the sensor ID, and a failed read counts as no match. Ranges are
// inclusive at both ends, so product 0x029 matches {0x026, 0x02A}, and so does 0x02A itself.
bool ProductIn(SENSOR_ID_ sid, std::initializer_list<std::pair<uint16_t, uint16_t>> ranges)
{
    uint16_t product = 0;
    if (!SensorFamilies::OwnProduct(sid, product)) {
        return false;
    }
    for (const auto& [first, last] : ranges) {
        if (first <= product && product <= last) {
            return true;
        }
    }
    return false;
}

// Start subscribes to these two notifications and the destructor unsubscribes from them, so the
// two must stay in step.
constexpr ENotificationID kQuitAndWake[] = {eNotifyDriverQuit, eNotifyWakeup};

} // namespace

// ---- The family ------------------------------------------------------------------

CQuarrinFamilyTD::CQuarrinFamilyTD(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I)
    : CTouchPadTD(parent_I, std::move(name_I), id_I)
{
}

CQuarrinFamilyTD::~CQuarrinFamilyTD()
{
    // Unsubscribing happens only if Start subscribed, and is skipped while a quit is in process.
    if (mOnQuitAndWake && !GetQuitInProcess()) {
        CNotificationManager* bus = CNotificationManager::GetInstance();
        for (ENotificationID id : kQuitAndWake) {
            bus->Unsubscribe(id, this);
        }
    }
}

CEventPacketRouter* CQuarrinFamilyTD::GetChild(const OBJECT_KEY& key_I)
{
    const int32_t os = CSystemState::GetOSType();
    // For OS types 20 and 21 the four-finger swipe-down node is hidden by returning null. Every
    // other key goes to the base lookup.
    if (key_I.Identifier() == kGesture4FSwipeDownEnabledID && (os == 20 || os == 21)) {
        return nullptr;
    }
    return CTouchPadTD::GetChild(key_I);
}

void CQuarrinFamilyTD::PerformEventCommand(CEventPacket& event_IO)
{
    const EEventIdentifier id = event_IO.CurrentKey()->Identifier();
    // Any identifier other than the raw or processed side-button data is handled by the base.
    if (id != EParameterIDRawTabletButtonData && id != EParameterIDProcessedTabletButtonData) {
        CTouchPadTD::PerformEventCommand(event_IO);
        return;
    }
    // Only read: whatever else a peer asks of the buttons is refused.
    if (event_IO.Command() == ECommandGet) {
        event_IO.PackData_(SidebuttonMask());
        return;
    }
    event_IO.SetStatus(ORVSTATUS_METHOD_NOT_IMPLEMENTED);
}

void CQuarrinFamilyTD::Start()
{
    // The base Start runs before the sensor is put into custom mode.
    CTouchPadTD::Start();
    SwitchToCustomMode();
    // The flag keeps a repeated Start from subscribing twice. The lambdas capture this, which is
    // why the destructor unsubscribes under the same flag.
    if (!mOnQuitAndWake) {
        CNotificationManager* bus = CNotificationManager::GetInstance();
        bus->Subscribe(eNotifyDriverQuit, [this](COrvGeneric* payload) { return HandleDriverQuit(payload); }, this);
        bus->Subscribe(eNotifyWakeup, [this](COrvGeneric* payload) { return HandleWakeup(payload); }, this);
        mOnQuitAndWake = true;
    }
}

uint16_t CQuarrinFamilyTD::HandleDriverQuit(COrvGeneric*)
{
    SwitchToHIDMode();
    return 0;
}

uint16_t CQuarrinFamilyTD::HandleWakeup(COrvGeneric*)
{
    SwitchToCustomMode();
    return 0;
}

std::span<const SettingTable::SPlace> CQuarrinFamilyTD::OwnPlaces()
{
    // machine is read on every call, but the static table is filled only on the first one. Each
    // path must match a stage name in the chain, such as the pipeline's own
    // "QuarrinRecognizerPipeline".
    const std::span<const SSetting> machine = CStateMachineImpl::MachineSettings();
    static const SettingTable::SPlace places[] = {
        {"FilterList/ArbitrationFilter", CArbitrationFilter::Settings()},
        {"FilterList/PublisherFilter", CPublisherFilter::Settings()},
        {"FilterList/QuarrinRecognizerPipeline/QuarrinBehaviorMachine", CBehaviorMachineImpl::Settings()},
        // Each machine's trace.
        {"FilterList/QuarrinRecognizerPipeline/AddRecognizerSM", machine},
        {"FilterList/QuarrinRecognizerPipeline/EdgeSwipeRecognizerSMf1dF", machine},
        {"FilterList/QuarrinRecognizerPipeline/EdgeSwipeRecognizerSMf2d1", machine},
        {"FilterList/QuarrinRecognizerPipeline/PanRecognizerSMf2", machine},
        {"FilterList/QuarrinRecognizerPipeline/PanRecognizerSMf3", machine},
        {"FilterList/QuarrinRecognizerPipeline/PinchSpreadRecognizerSM4", machine},
        {"FilterList/QuarrinRecognizerPipeline/QuarrinBehaviorMachine", machine},
        {"FilterList/QuarrinRecognizerPipeline/RotateRecognizerSM", machine},
        {"FilterList/QuarrinRecognizerPipeline/SwipeRecognizerSMf3d3", machine},
        {"FilterList/QuarrinRecognizerPipeline/SwipeRecognizerSMf3d4", machine},
        {"FilterList/QuarrinRecognizerPipeline/SwipeRecognizerSMf3d8", machine},
        {"FilterList/QuarrinRecognizerPipeline/SwipeRecognizerSMf4d3", machine},
        {"FilterList/QuarrinRecognizerPipeline/SwipeRecognizerSMf4d4", machine},
        {"FilterList/QuarrinRecognizerPipeline/SwipeRecognizerSMf4d8", machine},
        {"FilterList/QuarrinRecognizerPipeline/SwipeRecognizerSMf5d8", machine},
        {"FilterList/QuarrinRecognizerPipeline/TapRecognizerSMf1", machine},
        {"FilterList/QuarrinRecognizerPipeline/TapRecognizerSMf2", machine},
        {"FilterList/QuarrinRecognizerPipeline/TapRecognizerSMf3", machine},
        {"FilterList/QuarrinRecognizerPipeline/TapRecognizerSMf5", machine},
        {"FilterList/QuarrinRecognizerPipeline/TrackRecognizerSM", machine},
        {"FilterList/QuarrinRecognizerPipeline/ZoomRecognizerSM", machine},
    };
    return places;
}

CQuarrinRecognizerPipeline* CQuarrinFamilyTD::Pipeline() const
{
    COrvContainer* filterList = GetFilterList();
    ORV_ASSERT_TEXT(filterList, "filterList");
    // The name searched for matches the one the pipeline gives itself in its constructor. A
    // missing filter list or pipeline asserts and yields null.
    auto* pipeline = filterList != nullptr ? filterList->FindChildT<CQuarrinRecognizerPipeline>(
                                                 std::string("QuarrinRecognizerPipeline"))
                                           : nullptr;
    ORV_ASSERT_TEXT(pipeline, "pipeline");
    return pipeline;
}

void CQuarrinFamilyTD::DeclareFeatures(CQuarrinRecognizerPipeline* pipeline_I,
                                       const std::function<bool(Feature)>& rule_I)
{
    // With no pipeline, the declaration is skipped and the rule is never called.
    if (pipeline_I == nullptr) {
        return;
    }
    static constexpr Feature kOrder[] = {P::Tap1f,        P::Tap2f,           P::Add,
                                         P::Zoom,         P::Rotate,          P::Pan2f,
                                         P::Swipe2f,      P::EdgeSwipe1f,     P::EdgeSwipe2f,
                                         P::Pan3f,        P::Swipe3fLeftRight, P::Swipe3fUp,
                                         P::Swipe3fDown,  P::Tap3f,           P::Swipe4fLeftRight,
                                         P::Swipe4fUp,    P::Swipe4fDown,     P::PinchSpread4f,
                                         P::Tap5f,        P::Swipe5fDown};
    // rule_I is called exactly once for each of the 20 features, and its answer becomes that
    // feature's supported flag.
    for (Feature feature : kOrder) {
        pipeline_I->SetFeatureSupported(feature, rule_I(feature));
    }
}

void CQuarrinFamilyTD::SetNumSidebuttons(uint32_t count_I)
{
    // The node is looked up by parameter ID. If it is missing, the assertion fires and nothing is
    // set.
    auto* count = FindChildT<CValue<uint32_t>>(EParameterIDNumSidebuttons);
    ORV_ASSERT_TEXT(count, "numSidebuttons");
    // The model's count is the value a file's entry that does not fit gives.
    if (count != nullptr) {
        count->SetValAndDefault(count_I);
    }
}

CCommand CQuarrinFamilyTD::SidebuttonCommand(ECommandType type_I, const CVotes& votes_I)
{
    CCommand command;
    command.SetType(type_I);
    command.SetVote(votes_I);
    return command;
}

// On Windows the pad gets acceleration curve 0 and cursor speed 0.4; elsewhere it gets curve 2 and
// speed 0.0. Only the minimum gesture data points come from the caller.
CTouchPadTD::SPadDefaults CQuarrinFamilyTD::FamilyPadDefaults(uint32_t minGestureDataPoints_I)
{
    const bool windows = IsWindows(CSystemState::GetOSType());
    return {.accelerationCurve = static_cast<int16_t>(windows ? 0 : 2),
            .cursorSpeed = windows ? 0.4 : 0.0,
            .minGestureDataPoints = minGestureDataPoints_I};
}

void CQuarrinFamilyTD::AppendRelativeTail(COrvContainer* list_I)
{
    // Filters are appended in chain order, ending with the relative publisher from the class
    // factory.
    AppendFilter(std::make_unique<CRelativeModeFilter>(list_I));
    AppendFilter(std::make_unique<CRelativeDoubleClickFilter>(list_I));
    AppendFilter(std::make_unique<CEventQueueFilter>(list_I));
    AppendFilter(std::make_unique<CCursorBallisticsFilter>(list_I));
    AppendFilter(std::make_unique<CDeviceToScreenPixelsFilter>(list_I));
    AppendFilter(CClassFactory::GetPublisher(list_I, CClassFactory::ePublisherRelative));
}

// ---- The 16-contact pad ------------------------------------------------------------

CQuarrinTD::CQuarrinTD(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I)
    : CQuarrinFamilyTD(parent_I, std::move(name_I), id_I)
{
    // The filter list is built before the pad values are added, with a minimum of 2 gesture data
    // points.
    CreateFilterList();
    AddPadValues(FamilyPadDefaults(2));
}

std::unique_ptr<CTouchDevice> CQuarrinTD::Make(COrvObservable* parent_I, SENSOR_ID_ sid_I, std::string name_I,
                                               EEventIdentifier id_I)
{
    return CTouchDevice::Create<CQuarrinTD>(parent_I, sid_I, std::move(name_I), id_I);
}

void CQuarrinTD::CreateFilterList()
{
    COrvContainer* list = GetFilterList();
    ORV_ASSERT_TEXT(list, "filterList");
    if (list == nullptr) {
        return;
    }
    // PostConstructPreInit later inserts stages relative to the multi-touch API filter, so that
    // filter must be in the chain. The recogniser pipeline must be too, because Pipeline() looks
    // it up by name.
    AppendFilter(std::make_unique<COrientationFilter>(list));
    AppendFilter(std::make_unique<CMultiTouchAPIFilter>(list));
    AppendFilter(std::make_unique<CJitterFilter>(list, uint16_t{2}, 2u));
    AppendFilter(std::make_unique<CSidebuttonFilter>(list));
    AppendFilter(std::make_unique<CFingerEventConverterFilter>(list));
    AppendFilter(std::make_unique<CQuarrinRecognizerPipeline>(list));
    AppendFilter(std::make_unique<CWebSocketServerDataMessageFilter>(list));
    AppendRelativeTail(list);
}

bool CQuarrinTD::IsFamily(SENSOR_ID_ sid_I)
{
    return ProductIn(sid_I, {{0x026, 0x02A},
                             {0x0DC, 0x0DF},
                             {0x300, 0x303},
                             {0x30E, 0x30E},
                             {0x314, 0x315},
                             {0x317, 0x317},
                             {0x323, 0x323},
                             {0x33B, 0x33E}});
}

bool CQuarrinTD::IsPostAPI(SENSOR_ID_ sid_I)
{
    // A subset of the family ranges: 0x026–0x02A, 0x314–0x315 and 0x317.
    return ProductIn(sid_I, {{0x026, 0x02A}, {0x314, 0x315}, {0x317, 0x317}});
}

bool CQuarrinTD::IsPenRelayed(SENSOR_ID_ sid_I)
{
    uint16_t product = 0;
    // False when the product cannot be read; otherwise the decoder's rule for that product
    // decides.
    return SensorFamilies::OwnProduct(sid_I, product) && CQuarrinDecoder::IsPenRelayed(product);
}

bool CQuarrinTD::IsFeatureSupportedFor(SENSOR_ID_ sid_I, int32_t os_I, Feature feature_I)
{
    const bool postAPI = IsPostAPI(sid_I);
    const bool relayed = IsPenRelayed(sid_I);
    // Example: product 0x300, not post-API and not pen-relayed. On OS type 1040, Swipe2f and Pan3f
    // are supported because IsMountainLionOrLater holds. On 1030 they are supported only if the OS
    // type is also Windows 8 or later, which 1030 is not.
    switch (feature_I) {
    case P::EdgeSwipe1f:
        return IsWindows8OrLater(os_I);
    case P::Swipe2f:
    case P::Pan3f:
        return postAPI || relayed ||
               (ProductIn(sid_I, {{0x0DC, 0x0DF}, {0x300, 0x301}}) &&
                (IsMountainLionOrLater(os_I) || IsWindows8OrLater(os_I)));
    case P::EdgeSwipe2f:
    case P::PinchSpread4f:
        return IsLionOrLater(os_I);
    case P::Swipe3fUp:
    case P::Swipe3fDown:
        return os_I == eOSX107 && !relayed;
    case P::Tap3f:
        return relayed || postAPI;
    case P::Swipe4fUp:
    case P::Swipe4fDown:
        return !relayed;
    case P::Tap5f:
    case P::Swipe5fDown:
        return postAPI;
    default:
        // One- and two-finger taps, add, zoom, rotate, two-finger pan and the
        // three- and four-finger sideways swipes.
        return true;
    }
}

void CQuarrinTD::PostConstructPreInit(SENSOR_ID_ sid_I)
{
    // The assertion checks that the sensor belongs to the family before any chain change.
    ORV_ASSERT_TEXT(IsFamily(sid_I),
                    "IS_QUARRIN(sensorID_I) || IS_VEXA(sensorID_I) || IS_BRINDLE(sensorID_I) || IS_SORREL(sensorID_I)");
    // These product ranges get jitter filter depth 4; the rest keep the depth set when the chain
    // was built.
    if (ProductIn(sid_I, {{0x302, 0x303}, {0x30E, 0x30E}, {0x314, 0x315}, {0x317, 0x317}, {0x323, 0x323},
                          {0x33B, 0x33E}})) {
        SetJitterFilterDepth(4);
    }

    CQuarrinRecognizerPipeline* pipeline = Pipeline();
    COrvContainer* list = GetFilterList();
    if (list != nullptr) {
        // Every sensor gets touch rejection ahead of the multi-touch API stage. The three groups
        // then differ. Post-API sensors add post-API rejection after that stage and arbitration
        // after the post-API rejection. Pen-relayed sensors put arbitration before the stage. All
        // others get four side buttons and arbitration constructed with false.
        InsertFilterBefore(std::make_unique<CTouchRejectionFilter>(list), kFilterIDMultiTouchAPI);
        if (IsPostAPI(sid_I)) {
            InsertFilterAfter(std::make_unique<CTouchRejectionPostAPIFilter>(list), kFilterIDMultiTouchAPI);
            InsertFilterAfter(std::make_unique<CArbitrationFilter>(list, true), EFilterIDTouchRejectionPostAPI);
        } else if (IsPenRelayed(sid_I)) {
            InsertFilterBefore(std::make_unique<CArbitrationFilter>(list, true), kFilterIDMultiTouchAPI);
        } else {
            SetNumSidebuttons(kNumSidebuttons);
            InsertFilterBefore(std::make_unique<CArbitrationFilter>(list, false), kFilterIDMultiTouchAPI);
        }
    }

    // The base runs after the chain is complete and before the features are declared.
    CQuarrinFamilyTD::PostConstructPreInit(sid_I);

    const int32_t os = CSystemState::GetOSType();
    // The OS type is read once and captured with the sensor ID, so every feature is judged against
    // the same system.
    DeclareFeatures(pipeline, [sid_I, os](Feature feature) { return IsFeatureSupportedFor(sid_I, os, feature); });

    SetTabletAttributesBasedOnSID(sid_I);
    CQuarrinDecoder::SHooks hooks;
    hooks.penInRange = [this](bool inRange) { HandleCannedPenInRange(inRange); };
    hooks.penPoint = [this](const SPoint& point) { HandleCannedPenData(point); };
    hooks.deviceId = [this]() { return GetDeviceId(); };
    hooks.relaySidebuttons = [this](uint8_t bits) { RelaySidebuttons(bits); };
    // The decoder is given the sensor's logical and physical sizes and pitch, so it is made after
    // the tablet attributes are set. Its hooks capture this, and the decoder is owned by this
    // device.
    mDecoder = std::make_unique<CQuarrinDecoder>(sid_I, mSensorLogicalSize, mSensorPhysicalSize, mSensorPitch,
                                                 std::move(hooks));
}

bool CQuarrinTD::ConvertToTouchData(const std::vector<uint8_t>& report_I, TouchData& frame_O)
{
    // Without a decoder no frame is produced and false is returned.
    return mDecoder != nullptr && mDecoder->ConvertToTouchData(report_I, frame_O);
}

void CQuarrinTD::ForgetContacts()
{
    if (mDecoder != nullptr) {
        mDecoder->ForgetContacts();
    }
}

void CQuarrinTD::RelaySidebuttons(uint8_t bits_I)
{
    // A Set packet is addressed to the processed side-button data under this device's tablet ID
    // and sent through the root. The assertion then checks that its status is not 0xFFFF.
    CEventPacket packet;
    packet.SetCommand(ECommandSet);
    packet.AddKey(EObjectIDDriver)
        .AddKeyInt(EObjectIDTablet, GetDeviceId())
        .AddKey(EParameterIDProcessedTabletButtonData);
    packet.PackData_(bits_I);
    CDerazIrovud::SendThroughRoot(packet, false);
    ORV_ASSERT_TEXT(packet.Status() != 0xFFFF, "status != 0xFFFF");
}

uint64_t CQuarrinTD::SidebuttonsDownInLastReport() const
{
    // With no decoder, no buttons count as down.
    return mDecoder != nullptr ? mDecoder->SidebuttonsDownInLastReport() : 0;
}

uint32_t CQuarrinTD::SidebuttonMask() const
{
    return mDecoder != nullptr ? mDecoder->SidebuttonMask() : 0;
}

bool CQuarrinTD::IsPenCapable()
{
    // The product ranges are a subset of the family ranges.
    return ProductIn(SensorIDValue(), {{0x0DD, 0x0DF}, {0x302, 0x303}, {0x30E, 0x30E}, {0x323, 0x323},
                                       {0x33B, 0x33E}});
}

CVotes CQuarrinTD::GetSidebuttonVotes() const
{
    CVotes votes;
    // The types are then voted: EButtonTypeMax nay, the listed click, navigation, keystroke and
    // launch commands aye, the two run commands nay, and ENone aye.
    votes.VoteNay(EButtonTypeMax);
    for (ECommandType type : {ELeftClick, ERightClick, EMiddleClick, ELeftDoubleClick, EButton4Click, EButton5Click,
                              EBack, EForward, EShowDesktop, EDisplayToggle, ESwitchApp, EModifiers, EKeystrokes,
                              ERunApplication}) {
        votes.VoteAye(type);
    }
    votes.VoteNay(ERunFernicDock);
    votes.VoteNay(ERunFernicPreferences);
    votes.VoteAye(ENone);
    const SENSOR_ID_ sid = SensorIDValue();
    // Touch toggle is allowed only for these products, and only when their side buttons are not
    // relayed to the pen driver.
    if (ProductIn(sid, {{0x026, 0x028}, {0x0DC, 0x0DC}, {0x0DE, 0x0DF}, {0x314, 0x315}, {0x317, 0x317}}) &&
        !IsPenRelayed(sid)) {
        votes.VoteAye(ETouchToggle);
    }
    const int32_t os = CSystemState::GetOSType();
    if (IsWindows8OrLater(os)) {
        votes.VoteAye(EMetroDesktopToggle);
    }
    // OS types 1000–1080 allow the inking toggle. Type 21, or any type from 30 to 998, instead
    // allows the input panel and journal.
    if (1000 <= os && os <= 1080) {
        votes.VoteAye(EToggleInking);
    } else if (os == 21 || (30 <= os && os <= 998)) {
        votes.VoteAye(ETPCInputPanel);
        votes.VoteAye(EJournal);
    }
    return votes;
}

CCommand CQuarrinTD::GetDefaultCommandForSidebutton(uint32_t index_I)
{
    // EButtonTypeMax: no button, the command stays invalid.
    ECommandType type = EButtonTypeMax;
    // Example: index 1 on an OS type for which IsWindows8OrLater holds gives EMetroDesktopToggle;
    // otherwise it gives EForward. Indexes past 3 keep EButtonTypeMax, so the returned command is
    // invalid.
    switch (index_I) {
    case 0:
        type = ProductIn(SensorIDValue(), {{0x0D0, 0x0D0}, {0x0D9, 0x0D9}, {0x0DC, 0x0DC}}) ? EBack : ETouchToggle;
        break;
    case 1:
        type = IsWindows8OrLater(CSystemState::GetOSType()) ? EMetroDesktopToggle : EForward;
        break;
    case 2:
        type = ERightClick;
        break;
    case 3:
        type = ELeftClick;
        break;
    default:
        break;
    }
    return SidebuttonCommand(type, GetSidebuttonVotes());
}
