#pragma once

#include "Common/Commands/Command.h"
#include "Common/DerazIrovud/CommandPublisher.h"
#include "Common/DerazIrovud/EventPoster.h"
#include "Common/Devices/SettingTable.h"
#include "Common/Filters/DataFilter.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

class CSettingsMap;

// The last stage of every touch chain: takes out of each frame what the
// recognisers and behaviour machines published and turns it into output:
// gesture amounts, swipes, throws and most side-button commands through its
// command publisher, a fixed set of gestures and side-button commands as
// messages to the pen-tablet driver, and (in the platform half) pointer
// moves and clicks. Everything it and its command publisher post goes
// through the one poster it is handed, as this device's: what the device
// pressed or began is its own, and its let-go lets go of that alone. While
// the pen is down or calibrating the gesture events stay in the frame
// unhandled.
//
// Main thread, inside the device's data lock. A message to the pen-tablet
// driver waits for its reply, during which the driver serves port requests:
// nothing here keeps a pointer to a node across a send.
class CPublisherFilter : public CDataFilter {
public:
    static constexpr uint16_t kNoTabletID = 0xFFFF;
    static constexpr uint32_t kAllTouchOptions = 0xFFFFFFFF;

    // The stage's saved setting: whether the gesture overlay shows.
    static std::span<const SSetting> Settings();

    // `poster_I` outlives the filter.
    CPublisherFilter(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I, CEventPoster& poster_I);
    ~CPublisherFilter() override;

    void Init() override;
    void DefaultFromSettings(std::shared_ptr<CSettingsMap> map_I) override;
    // False (touching nothing) when publishing is off.
    bool ProcessData(TouchData& frame_IO) override;

    virtual void ProcessMouseEvents(TouchData& frame_IO) = 0;
    virtual void ProcessPanScrollEvent(TouchData& frame_IO);
    virtual void ProcessZoomEvent(TouchData& frame_IO);
    virtual void ProcessRotateEvent(TouchData& frame_IO);
    virtual void ProcessNavigationEvents(TouchData& frame_IO);
    virtual void ProcessThrowEvent(TouchData& frame_IO);
    virtual void ProcessGestureStartEndEvent(TouchData& frame_IO);
    virtual void ProcessSidebuttonEvents(TouchData& frame_IO);
    virtual void ProcessSwipeCustomEvents(TouchData& frame_IO);
    virtual void ProcessSwipePanEvents(TouchData& frame_IO);
    virtual void ProcessSwipePanEndEvents(TouchData& frame_IO);
    virtual void ProcessEdgeSwipeEvents(TouchData& frame_IO);
    virtual void ProcessTapEvents(TouchData& frame_IO);
    virtual void ProcessDoubleTapEvents(TouchData& frame_IO);
    virtual void ProcessPinchEvents(TouchData& frame_IO);
    virtual bool PostSidebuttonCommandToPenDriver(const CCommand& command_I, bool pressed_I);
    // After a frame that lets go: what is still begun ends (the gesture, the
    // throw) and what is still pressed goes up.
    virtual void LetGo();

    bool ProcessSidebuttonCommand(const CCommand& command_I, bool pressed_I, bool alternative_I);
    static bool ShouldDispatchToPenDriver(const CCommand& command_I);
    void PostGestureToPenDriver(const std::shared_ptr<CSettingsMap>& gesture_I);

    uint16_t HandleGestureHUDChange(COrvGeneric* node_I);
    uint16_t HandlePenDown(COrvGeneric* node_I);
    uint16_t HandlePenInRange(COrvGeneric* node_I);
    uint16_t HandlePenInCalibration(COrvGeneric* node_I);

    CCommandPublisher* GetCommandPublisher() const { return mCommandPublisher.get(); }
    bool PenDown() const { return mPenDown; }
    bool PenInRange() const { return mPenInRange; }
    bool PenInCalibration() const { return mPenInCalibration; }
    bool PublishesToSystem() const { return mPublishToSystem; }

protected:
    // The touch device's tablet id, 0xFFFF (reported) when missing or none.
    uint16_t TabletID();
    // Sends one event packet and reports a refused one with the text given.
    static void SendToPenDriver(CEventPacket& packet_IO, const char* failureText_I);

    // What this device's chain posts, as this device's; made before and
    // gone after the command publisher that posts through it.
    CDeviceEventPoster mDevicePoster;
    CEventPoster& mPoster;
    std::shared_ptr<CCommandPublisher> mCommandPublisher;
    // What a pan is multiplied by before it is scrolled.
    double mPanScrollScale = 1.0;
    bool mPenDown = false;
    bool mPenInRange = false;
    bool mMouseButtonHeld = false;
    bool mPenInCalibration = false;
    bool mPublishToSystem = true;
    // Side-button commands pressed and not yet released, for a let-go; and
    // those a let-go released, whose own release from the sensor is not
    // carried out again.
    std::vector<CCommand> mPressedSidebuttonCommands;
    std::vector<CCommand> mLetGoSidebuttonCommands;

private:
    // Flips the device's "Enabled" switch.
    void ToggleTouch();
    // False once the filter is gone, for work it left on the main loop.
    std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);
};
