/*
 * Turns the events the recognisers and behaviour machines published into a touch frame into
 * output. ProcessData tests the frame's event-type bits against handler masks: each handler pops
 * its own events and forwards them to the command publisher, or posts them to the pen-tablet
 * driver as a settings-map gesture or a side-button request in an event packet. Gesture start and
 * end and mouse handling run on every frame, the gesture table only while the pen is neither down
 * nor calibrating, and side buttons after that. Pressed side-button commands are kept across
 * frames so that LetGo can release them and a later release from the sensor is then ignored. Pen
 * state comes from the subscriptions made in Init, and a touch toggle runs later on the main run
 * loop, guarded by the mAlive flag.
 */
#include "Common/DerazIrovud/PublisherFilter.h"

#include "Common/Devices/SettingValue.h"
#include "Common/Driver/PenDriverRequests.h"
#include "Common/Driver/TabletDriverInterface.h"
#include "Common/Filters/NodeValue.h"
#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Settings/SettingsMap.h"
#include "Platform/RunLoop.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <utility>

namespace {

// The event identifier of the stage's gesture-overlay setting. The setting table below uses it,
// and the setting is reached by name as "this/EnableTouchGestureHUD".
constexpr EEventIdentifier kEnableTouchGestureHUDID = static_cast<EEventIdentifier>(558);

// One object key of a request: the identifier, whether it is addressed by index or by id, and that
// index or id.
struct SKey {
    EEventIdentifier id;
    EAddressingMode mode;
    uint32_t reference;
};

// Builds a Set command packet whose object keys are the given ones, in the order given. The caller
// passes at most kObjectKeyCount keys, because they are written into a fixed array of that size.
CEventPacket SetPacket(std::initializer_list<SKey> keys_I)
{
    OBJECT_KEY keys[kObjectKeyCount];
    int index = 0;
    for (const SKey& key : keys_I) {
        // The 32-bit reference is widened to uintptr_t and carried as a pointer value, which is
        // the form Set takes. For example, a tablet id of 0xFFFF travels as the pointer value
        // 0xFFFF.
        keys[index++].Set(key.id, reinterpret_cast<const void*>(static_cast<uintptr_t>(key.reference)), key.mode);
    }
    CEventPacket packet;
    packet.SetCommand(ECommandSet);
    packet.SetObjectKeys(keys);
    return packet;
}

// The three keys every operating-system request of a side button starts with.
CEventPacket OsRequest(EEventIdentifier interface_I, EEventIdentifier parameter_I)
{
    // The driver, the interface and the parameter, each at index 0. Callers pack the request's
    // data after these keys.
    return SetPacket({{EObjectIDDriver, EAddrModeByIndex, 0},
                      {interface_I, EAddrModeByIndex, 0},
                      {parameter_I, EAddrModeByIndex, 0}});
}

// A frame carries one or two kinds of event: a handler runs only when the
// frame may hold one of its own, as the frame's bits of the types it holds
// say (1 << type).
template <typename... Types>
constexpr uint64_t TypeBits(Types... types)
{
    // Every event type becomes one bit of a 64-bit mask, so each real type, which is below
    // noEvent, must shift by fewer than 64 bits.
    static_assert(TouchEvents::noEvent <= 64);
    // A fold over the arguments. For example, TypeBits applied to types 3 and 5 gives (1 << 3) |
    // (1 << 5), which is 0b101000.
    return ((uint64_t{1} << static_cast<uint32_t>(types)) | ...);
}

// A member handler together with the mask of event types it consumes. ProcessData calls it only
// when the frame's mask overlaps this one.
struct SHandler {
    void (CPublisherFilter::*process)(TouchData&);
    uint64_t types;
};

// Kept outside the gesture table: it runs before mouse handling and whatever the pen state is, so
// a gesture start or end in the frame is seen even while the pen is down.
constexpr SHandler kStartEndHandler{&CPublisherFilter::ProcessGestureStartEndEvent,
                                    TypeBits(TouchEvents::gestureStart, TouchEvents::gestureEnd)};
// Kept outside the gesture table: it runs after the gestures, and it also runs while the pen is
// down or calibrating.
constexpr SHandler kSidebuttonHandler{&CPublisherFilter::ProcessSidebuttonEvents,
                                      TypeBits(TouchEvents::sidebuttonDown_publish, TouchEvents::sidebuttonUp_publish)};
// The gesture handlers, in the order they run.
constexpr SHandler kGestureHandlers[] = {
    {&CPublisherFilter::ProcessNavigationEvents, TypeBits(TouchEvents::navigationcommand_publish)},
    {&CPublisherFilter::ProcessPanScrollEvent, TypeBits(TouchEvents::pan_publish)},
    {&CPublisherFilter::ProcessThrowEvent, TypeBits(TouchEvents::throw_publish, TouchEvents::throwStop_publish)},
    {&CPublisherFilter::ProcessZoomEvent, TypeBits(TouchEvents::zoom_publish)},
    {&CPublisherFilter::ProcessRotateEvent, TypeBits(TouchEvents::rotate_publish)},
    {&CPublisherFilter::ProcessSwipeCustomEvents, TypeBits(TouchEvents::swipe_publish)},
    {&CPublisherFilter::ProcessSwipePanEvents, TypeBits(TouchEvents::swipePan_publish)},
    {&CPublisherFilter::ProcessSwipePanEndEvents, TypeBits(TouchEvents::swipePanEnd_publish)},
    {&CPublisherFilter::ProcessEdgeSwipeEvents,
     TypeBits(TouchEvents::edgeSwipe_publish, TouchEvents::edgeLongSwipe_publish)},
    {&CPublisherFilter::ProcessTapEvents, TypeBits(TouchEvents::tap_publish)},
    {&CPublisherFilter::ProcessPinchEvents, TypeBits(TouchEvents::pinch_publish)},
    {&CPublisherFilter::ProcessDoubleTapEvents, TypeBits(TouchEvents::doubletap_publish)},
};

// The union of every gesture handler's mask, computed at compile time. ProcessData uses it to skip
// the whole table with one test when a frame holds none of these types.
constexpr uint64_t kGestureTypes = [] {
    uint64_t types = 0;
    for (const SHandler& handler : kGestureHandlers) {
        types |= handler.types;
    }
    return types;
}();

// The stage's single saved flag, on by default. The constructor's AddSetting creates it as a bool
// node under this filter.
constexpr SSetting kPublisherSettings[] = {
    Setting("EnableTouchGestureHUD", kEnableTouchGestureHUDID, ESettingType::eFlag, ESettingLife::eSaved).Default(1),
};

} // namespace

// mPoster refers to mDevicePoster, and the command publisher is made from mDevicePoster. So
// mDevicePoster must be constructed before both, and its declaration comes first among the
// members.
CPublisherFilter::CPublisherFilter(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I,
                                   CEventPoster& poster_I)
    : CDataFilter(parent_I, std::move(name_I), id_I),
      mDevicePoster(poster_I),
      mPoster(mDevicePoster),
      mCommandPublisher(CCommandPublisher::New(mDevicePoster))
{
    // Room for eight commands in each list is reserved before any frame arrives, so the first
    // presses and let-gos do not grow the vectors during frame processing.
    mPressedSidebuttonCommands.reserve(8);
    mLetGoSidebuttonCommands.reserve(8);
    // If no publisher could be made, this is reported here. Every later use tests
    // mCommandPublisher for null, so the filter keeps running and the output that goes through the
    // publisher is dropped.
    if (mCommandPublisher) {
        mCommandPublisher->Init();
    } else {
        ORV_ASSERT_MSG("mCommandPublisher");
    }
    // Creates the overlay flag from the table above. Init subscribes to it afterwards, so the node
    // exists before HandleGestureHUDChange is attached.
    AddSetting<bool>(*this, Settings(), "EnableTouchGestureHUD");
}

std::span<const SSetting> CPublisherFilter::Settings()
{
    return kPublisherSettings;
}

// The main-loop task queued by a touch toggle holds only a weak pointer to this flag. Both the
// flag's value and its lifetime end here, so a task that is still queued does nothing.
CPublisherFilter::~CPublisherFilter()
{
    *mAlive = false;
}

void CPublisherFilter::Init()
{
    // The base filter is initialised first. The subscriptions follow: the overlay flag on this
    // filter, pen down and pen in range on this device, and calibration on the manager.
    CDataFilter::Init();
    SubscribeTo("this/EnableTouchGestureHUD", &CPublisherFilter::HandleGestureHUDChange);
    SubscribeTo(DevicePath("PenDown"), &CPublisherFilter::HandlePenDown);
    SubscribeTo(DevicePath("PenInRange"), &CPublisherFilter::HandlePenInRange);
    SubscribeTo(ManagerPath("PenInCalibration"), &CPublisherFilter::HandlePenInCalibration);
}

// Reads "PublishOpaqueTabletTouchToSystem", which is true when the key is missing. A null map
// leaves the current value as it was.
void CPublisherFilter::DefaultFromSettings(std::shared_ptr<CSettingsMap> map_I)
{
    CDataFilter::DefaultFromSettings(map_I);
    if (map_I) {
        mPublishToSystem = map_I->BoolForKeyWithDefault("PublishOpaqueTabletTouchToSystem", true);
    }
}

bool CPublisherFilter::ProcessData(TouchData& frame_IO)
{
    // With publishing off, no event is popped and false is returned. A frame that lets go still
    // runs LetGo, so held side buttons go up and any gesture or throw ends.
    if (!mPublishToSystem) {
        if (frame_IO.LettingGo()) {
            LetGo();
        }
        return false;
    }
    // The types the frame holds are read once, before any handler pops anything. Every mask test
    // in this call, including the side-button test after the gestures, uses this snapshot.
    const uint64_t held = frame_IO.eventTypes();
    const auto holds = [held](const SHandler& handler) { return (held & handler.types) != 0; };
    if (holds(kStartEndHandler)) {
        ProcessGestureStartEndEvent(frame_IO);
    }
    // Also lets the buttons go while the pen is in range, whatever the frame holds.
    ProcessMouseEvents(frame_IO);
    // While the pen is down or calibrating, the gesture events stay in the frame unhandled. When
    // the pen is free, the handlers run in kGestureHandlers order, each only if the frame held one
    // of its types.
    if (!mPenDown && !mPenInCalibration && (held & kGestureTypes) != 0) {
        for (const SHandler& handler : kGestureHandlers) {
            if (holds(handler)) {
                (this->*handler.process)(frame_IO);
            }
        }
    }
    // Runs after the gestures and also while the pen is down. A release in this frame is handled
    // before the let-go below, so LetGo does not release the same command a second time.
    if (holds(kSidebuttonHandler)) {
        ProcessSidebuttonEvents(frame_IO);
    }
    // The let-go comes last, after this frame's own events, so that events arriving together with
    // the let-go are still handled first.
    if (frame_IO.LettingGo()) {
        LetGo();
    }
    return true;
}

// Releases are sent from the most recently pressed command backwards. For example, pressed [A, B]
// sends B up and then A up, leaving [B, A] in the let-go list. A command already in that list is
// not added again. The sensor's later release of B then finds B there and sends nothing more.
void CPublisherFilter::LetGo()
{
    // The device reports no release of a side button held as it went.
    while (!mPressedSidebuttonCommands.empty()) {
        const CCommand command = mPressedSidebuttonCommands.back();
        mPressedSidebuttonCommands.pop_back();
        if (std::find(mLetGoSidebuttonCommands.begin(), mLetGoSidebuttonCommands.end(), command) ==
            mLetGoSidebuttonCommands.end()) {
            mLetGoSidebuttonCommands.push_back(command);
        }
        ProcessSidebuttonCommand(command, false, false);
    }
    // In order: the gesture ends, gestures are reset, any throw stops (a null throw), and the
    // publisher lets go.
    if (mCommandPublisher) {
        mCommandPublisher->ProcessEndGesture();
        mCommandPublisher->ResetGestures();
        mCommandPublisher->ProcessThrow(nullptr);
        mCommandPublisher->LetGo();
    }
}

void CPublisherFilter::ProcessGestureStartEndEvent(TouchData& frame_IO)
{
    // With no publisher, the start and end events are left in the frame.
    if (mCommandPublisher == nullptr) {
        return;
    }
    // A start is honoured only while the pen is up; with the pen down, the start events stay in
    // the frame. Any number of starts in one frame gives one reset and one start. The start is
    // handled before the end, so a gesture that begins and ends in the same frame still opens
    // before it closes.
    if (frame_IO.hasEvent(TouchEvents::gestureStart) && !mPenDown) {
        mCommandPublisher->ResetGestures();
        mCommandPublisher->ProcessStartGesture();
        while (frame_IO.hasEvent(TouchEvents::gestureStart)) {
            frame_IO.popEvent<TouchEvents::gestureStart>();
        }
    }
    // The end is handled whatever the pen state is, and all end events in the frame collapse into
    // one end.
    if (frame_IO.hasEvent(TouchEvents::gestureEnd)) {
        mCommandPublisher->ProcessEndGesture();
        mCommandPublisher->ResetGestures();
        while (frame_IO.hasEvent(TouchEvents::gestureEnd)) {
            frame_IO.popEvent<TouchEvents::gestureEnd>();
        }
    }
}

void CPublisherFilter::ProcessPanScrollEvent(TouchData& frame_IO)
{
    // Counted once: nothing the publisher does adds or takes out an event.
    for (uint32_t left = frame_IO.eventCount(TouchEvents::pan_publish); left != 0; --left) {
        const SSpaceTime pan = frame_IO.popEvent<TouchEvents::pan_publish>();
        if (mCommandPublisher) {
            mCommandPublisher->ProcessPanScroll(pan.movement * mPanScrollScale);
        }
    }
}

void CPublisherFilter::ProcessZoomEvent(TouchData& frame_IO)
{
    // Counted once: nothing the publisher does adds or takes out an event.
    for (uint32_t left = frame_IO.eventCount(TouchEvents::zoom_publish); left != 0; --left) {
        // Each zoom amount is popped and passed on as it is, one call per event.
        const int32_t amount = frame_IO.popEvent<TouchEvents::zoom_publish>();
        if (mCommandPublisher) {
            mCommandPublisher->ProcessZoom(amount, false);
        }
    }
}

void CPublisherFilter::ProcessRotateEvent(TouchData& frame_IO)
{
    // Counted once: nothing the publisher does adds or takes out an event.
    for (uint32_t left = frame_IO.eventCount(TouchEvents::rotate_publish); left != 0; --left) {
        // Each rotation amount is popped and passed on as it is, one call per event.
        const double amount = frame_IO.popEvent<TouchEvents::rotate_publish>();
        if (mCommandPublisher) {
            mCommandPublisher->ProcessRotation(amount);
        }
    }
}

void CPublisherFilter::ProcessNavigationEvents(TouchData& frame_IO)
{
    // Each navigation command type is handed to the publisher as a swipe, in the order the events
    // were added.
    while (frame_IO.hasEvent(TouchEvents::navigationcommand_publish)) {
        const ECommandType type = frame_IO.popEvent<TouchEvents::navigationcommand_publish>();
        if (mCommandPublisher) {
            mCommandPublisher->ProcessSwipe(type, false);
        }
    }
}

void CPublisherFilter::ProcessThrowEvent(TouchData& frame_IO)
{
    // Throws are handled before stops. If a throw and a stop arrive in one frame, the throw ends
    // stopped.
    while (frame_IO.hasEvent(TouchEvents::throw_publish)) {
        const auto throwData = frame_IO.popEvent<TouchEvents::throw_publish>();
        if (mCommandPublisher) {
            mCommandPublisher->ProcessThrow(throwData);
        }
    }
    // A stop is passed on as a null throw, the same call LetGo uses.
    while (frame_IO.hasEvent(TouchEvents::throwStop_publish)) {
        frame_IO.popEvent<TouchEvents::throwStop_publish>();
        if (mCommandPublisher) {
            mCommandPublisher->ProcessThrow(nullptr);
        }
    }
}

// Each swipe becomes its own message with the event type as "Gesture", the finger count and the
// direction bits. This message path does not use the command publisher.
void CPublisherFilter::ProcessSwipeCustomEvents(TouchData& frame_IO)
{
    while (frame_IO.hasEvent(TouchEvents::swipe_publish)) {
        const TouchEvents::SwipeData swipe = frame_IO.popEvent<TouchEvents::swipe_publish>();
        auto gesture = CSettingsMap::New();
        gesture->SetKeyAndInteger("Gesture", TouchEvents::swipe_publish);
        gesture->SetKeyAndInteger("FingerCount", swipe.fingerCount);
        gesture->SetKeyAndInteger("Direction", swipe.direction);
        PostGestureToPenDriver(gesture);
    }
}

void CPublisherFilter::ProcessSwipePanEvents(TouchData& frame_IO)
{
    // The message carries the pan's x and y movement as doubles under "amountX" and "amountY".
    while (frame_IO.hasEvent(TouchEvents::swipePan_publish)) {
        const TouchEvents::PanData pan = frame_IO.popEvent<TouchEvents::swipePan_publish>();
        auto gesture = CSettingsMap::New();
        gesture->SetKeyAndInteger("Gesture", TouchEvents::swipePan_publish);
        gesture->SetKeyAndInteger("FingerCount", pan.fingerCount);
        gesture->SetKeyAndDouble("amountX", pan.movement.movement.x);
        gesture->SetKeyAndDouble("amountY", pan.movement.movement.y);
        PostGestureToPenDriver(gesture);
    }
}

void CPublisherFilter::ProcessSwipePanEndEvents(TouchData& frame_IO)
{
    // The message carries only the finger count of the pan that ended.
    while (frame_IO.hasEvent(TouchEvents::swipePanEnd_publish)) {
        const uint32_t fingers = frame_IO.popEvent<TouchEvents::swipePanEnd_publish>();
        auto gesture = CSettingsMap::New();
        gesture->SetKeyAndInteger("Gesture", TouchEvents::swipePanEnd_publish);
        gesture->SetKeyAndInteger("FingerCount", fingers);
        PostGestureToPenDriver(gesture);
    }
}

void CPublisherFilter::ProcessEdgeSwipeEvents(TouchData& frame_IO)
{
    // The events are popped even when there is no publisher. A two-finger swipe with the left bit
    // set, such as left|up, opens the notification centre. A one-finger swipe goes to the
    // publisher with its direction. Any other finger count is dropped.
    while (frame_IO.hasEvent(TouchEvents::edgeSwipe_publish)) {
        const TouchEvents::SwipeData swipe = frame_IO.popEvent<TouchEvents::edgeSwipe_publish>();
        if (mCommandPublisher == nullptr) {
            continue;
        }
        if (swipe.fingerCount == 2 && (swipe.direction & TouchEvents::eSwipeLeft) != 0) {
            mCommandPublisher->ProcessNotificationCenter();
        } else if (swipe.fingerCount == 1) {
            mCommandPublisher->ProcessMetroEdgeSwipe(swipe.direction);
        }
    }
    // A long edge swipe is passed on only for one finger; any other count is popped and dropped.
    while (frame_IO.hasEvent(TouchEvents::edgeLongSwipe_publish)) {
        const TouchEvents::SwipeData swipe = frame_IO.popEvent<TouchEvents::edgeLongSwipe_publish>();
        if (mCommandPublisher && swipe.fingerCount == 1) {
            mCommandPublisher->ProcessEdgeLongSwipe(swipe.direction);
        }
    }
}

void CPublisherFilter::ProcessTapEvents(TouchData& frame_IO)
{
    // Each tap is posted as a message with the event type and the finger count; the tap position
    // is not sent.
    while (frame_IO.hasEvent(TouchEvents::tap_publish)) {
        const TouchEvents::TapData tap = frame_IO.popEvent<TouchEvents::tap_publish>();
        auto gesture = CSettingsMap::New();
        gesture->SetKeyAndInteger("Gesture", TouchEvents::tap_publish);
        gesture->SetKeyAndInteger("FingerCount", tap.fingerCount);
        PostGestureToPenDriver(gesture);
    }
}

void CPublisherFilter::ProcessDoubleTapEvents(TouchData& frame_IO)
{
    // Two fingers give smart zoom and three give the dictionary. Any other count is popped and
    // dropped.
    while (frame_IO.hasEvent(TouchEvents::doubletap_publish)) {
        const uint32_t fingers = frame_IO.popEvent<TouchEvents::doubletap_publish>();
        if (mCommandPublisher == nullptr) {
            continue;
        }
        if (fingers == 2) {
            mCommandPublisher->ProcessSmartZoom();
        } else if (fingers == 3) {
            mCommandPublisher->ProcessDictionary();
        }
    }
}

void CPublisherFilter::ProcessPinchEvents(TouchData& frame_IO)
{
    while (frame_IO.hasEvent(TouchEvents::pinch_publish)) {
        const TouchEvents::PinchData pinch = frame_IO.popEvent<TouchEvents::pinch_publish>();
        auto gesture = CSettingsMap::New();
        gesture->SetKeyAndInteger("Gesture", TouchEvents::pinch_publish);
        gesture->SetKeyAndInteger("FingerCount", pinch.fingerCount);
        gesture->SetKeyAndDouble("Amount", pinch.amount);
        PostGestureToPenDriver(gesture);
    }
}

void CPublisherFilter::ProcessSidebuttonEvents(TouchData& frame_IO)
{
    // Every press is recorded, duplicates included, and sent with alternative set to true.
    while (frame_IO.hasEvent(TouchEvents::sidebuttonDown_publish)) {
        const CCommand command = frame_IO.popEvent<TouchEvents::sidebuttonDown_publish>();
        mPressedSidebuttonCommands.push_back(command);
        ProcessSidebuttonCommand(command, true, true);
    }
    // A release whose press is recorded removes one matching entry and is sent. A release that a
    // let-go already sent consumes its let-go record and sends nothing. A release matching neither
    // list is still sent.
    while (frame_IO.hasEvent(TouchEvents::sidebuttonUp_publish)) {
        const CCommand command = frame_IO.popEvent<TouchEvents::sidebuttonUp_publish>();
        const auto pressed =
            std::find(mPressedSidebuttonCommands.begin(), mPressedSidebuttonCommands.end(), command);
        if (pressed != mPressedSidebuttonCommands.end()) {
            mPressedSidebuttonCommands.erase(pressed);
        } else if (const auto released = std::find(mLetGoSidebuttonCommands.begin(),
                                                   mLetGoSidebuttonCommands.end(), command);
                   released != mLetGoSidebuttonCommands.end()) {
            mLetGoSidebuttonCommands.erase(released);
            continue;
        }
        ProcessSidebuttonCommand(command, false, false);
    }
}

bool CPublisherFilter::ShouldDispatchToPenDriver(const CCommand& command_I)
{
    // These seven command types go to the pen-tablet driver; every other type goes through the
    // command publisher.
    switch (command_I.GetType()) {
    case ERunApplication:
    case EToggleInking:
    case ETPCInputPanel:
    case EDisplayToggle:
    case EJournal:
    case ESwitchApp:
    case ETouchToggle:
        return true;
    default:
        return false;
    }
}

bool CPublisherFilter::ProcessSidebuttonCommand(const CCommand& command_I, bool pressed_I, bool alternative_I)
{
    // A command that cannot be acted on sends nothing and returns false. Otherwise the result is
    // the pen-driver post's result, or the publisher's result, which is false when there is no
    // publisher.
    if (!command_I.IsActable()) {
        return false;
    }
    if (ShouldDispatchToPenDriver(command_I)) {
        return PostSidebuttonCommandToPenDriver(command_I, pressed_I);
    }
    return mCommandPublisher && mCommandPublisher->ProcessSidebuttonCommand(command_I, pressed_I, alternative_I);
}

uint16_t CPublisherFilter::TabletID()
{
    // The id is read as a signed 16-bit value and then cast, so a stored -1 comes out as 0xFFFF,
    // the same value as kNoTabletID.
    const auto id = PeekValue<int16_t>(RequestDataX(DevicePath("TabletSystemID")));
    // Tablet ids come from the pen-tablet driver, some time after the sensor
    // is opened: until then, or with no such driver, a message goes with none.
    return id ? static_cast<uint16_t>(*id) : kNoTabletID;
}

void CPublisherFilter::SendToPenDriver(CEventPacket& packet_IO, const char* failureText_I)
{
    CPenDriverLink::Send(packet_IO, false);
    // Asserts, with the caller's text, when the packet comes back marked as failed by the
    // pen-tablet driver. No result is returned to the caller.
    ORV_ASSERT_TEXT(!CTabletDriverInterface::FailedWithPenDriver(packet_IO), failureText_I);
}

void CPublisherFilter::PostGestureToPenDriver(const std::shared_ptr<CSettingsMap>& gesture_I)
{
    // The tablet is addressed by id using TabletID(), and the touch options by id using all ones
    // (kAllTouchOptions). The gesture settings map is then packed as the packet's data.
    CEventPacket packet = SetPacket({{EObjectIDDriver, EAddrModeByIndex, 0},
                                     {EObjectIDTablet, EAddrModeByID, TabletID()},
                                     {EObjectIDTouchOptions, EAddrModeByID, kAllTouchOptions},
                                     {EParameterIDGestureData, EAddrModeByIndex, 0}});
    packet.PackData_(gesture_I);
    SendToPenDriver(packet, "request.Status() != ORVSTATUS_FAILURE");
}

bool CPublisherFilter::PostSidebuttonCommandToPenDriver(const CCommand& command_I, bool pressed_I)
{
    const ECommandType type = command_I.GetType();
    // Switching apps is the only request sent on both press and release; the pressed flag is its
    // data.
    if (type == ESwitchApp) {
        CEventPacket packet = OsRequest(EObjectIDWinIF, EParameterIDSwitchApplication);
        packet.PackData_(pressed_I);
        SendToPenDriver(packet, "switchAppEvt.Status() != ORVSTATUS_FAILURE");
        return true;
    }
    // Every other type acts only on press. Its release reports success without sending anything.
    if (!pressed_I) {
        return true;
    }
    switch (type) {
    case ERunApplication: {
        CEventPacket packet = OsRequest(EObjectIDOsIF, EParameterIDRunApplication);
        packet.PackData_(command_I.GetData());
        SendToPenDriver(packet, "runAppEvt.Status() != ORVSTATUS_FAILURE");
        break;
    }
    case EToggleInking: {
        CEventPacket packet = OsRequest(EObjectIDOsIF, EParameterIDInkToggle);
        SendToPenDriver(packet, "inkToggleEvt.Status() != ORVSTATUS_FAILURE");
        break;
    }
    case ETPCInputPanel: {
        CEventPacket packet = OsRequest(EObjectIDOsIF, EParameterIDInputPanel);
        SendToPenDriver(packet, "inputPanelEvt.Status() != ORVSTATUS_FAILURE");
        break;
    }
    case EJournal: {
        CEventPacket packet = OsRequest(EObjectIDOsIF, EParameterIDJournal);
        SendToPenDriver(packet, "journalEvt.Status() != ORVSTATUS_FAILURE");
        break;
    }
    case EDisplayToggle: {
        CEventPacket packet = SetPacket({{EObjectIDDriver, EAddrModeByIndex, 0},
                                         {EObjectIDTablet, EAddrModeByIndex, TabletID()},
                                         {EObjectIDContextManager, EAddrModeByIndex, 0},
                                         {EParameterIDDisplayToggle, EAddrModeByIndex, 0}});
        packet.PackData_(true);
        SendToPenDriver(packet, "displayToggleEvent.Status() != ORVSTATUS_FAILURE");
        break;
    }
    case ETouchToggle:
        // Flipped from the main loop once this frame is done: switching the
        // device off lets go, which runs the chain under its lock, taken
        // after the switch's; here the chain holds its lock already.
        plat::RunLoop::Main().Perform([this, alive = std::weak_ptr<bool>(mAlive)] {
            if (const std::shared_ptr<bool> still = alive.lock(); still && *still) {
                ToggleTouch();
            }
        });
        break;
    default:
        break;
    }
    return true;
}

void CPublisherFilter::ToggleTouch()
{
    // If the "Enabled" node is missing or is not a bool variant of this type, nothing changes.
    // Otherwise its value is inverted.
    if (auto* enabled =
            dynamic_cast<COrvVariant<bool, ThreadPolicyUnsafeAccess>*>(RequestDataX(DevicePath("Enabled")))) {
        enabled->SetVal(!enabled->GetVal());
    }
}

uint16_t CPublisherFilter::HandleGestureHUDChange(COrvGeneric* node_I)
{
    // If the value is missing or not a bool, or there is no publisher, the overlay setting stays
    // as it was. Every call returns 0.
    if (const auto shows = ExpectedValue<bool>(node_I, "pGestureHUD"); shows && mCommandPublisher) {
        mCommandPublisher->SetShowsGestureVisualCues(*shows);
    }
    return 0;
}

uint16_t CPublisherFilter::HandlePenDown(COrvGeneric* node_I)
{
    // A value that cannot be read as a bool leaves the flag unchanged. This holds for each of the
    // three pen handlers.
    if (const auto value = ExpectedValue<bool>(node_I, "pPenDown")) {
        mPenDown = *value;
    }
    return 0;
}

uint16_t CPublisherFilter::HandlePenInRange(COrvGeneric* node_I)
{
    if (const auto value = ExpectedValue<bool>(node_I, "pPenInRange")) {
        mPenInRange = *value;
    }
    return 0;
}

uint16_t CPublisherFilter::HandlePenInCalibration(COrvGeneric* node_I)
{
    if (const auto value = ExpectedValue<bool>(node_I, "pPenInCalibration")) {
        mPenInCalibration = *value;
    }
    return 0;
}
