#pragma once

#include "Common/Commands/MouseState.h"
#include "Common/Devices/ClassFactory.h"
#include "Common/DerazIrovud/PublisherFilter.h"
#include "Common/Foundation/Geometry.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

// The platform half of the publisher: pointer moves and clicks, said to
// the poster it is handed. Remembers which buttons it pressed, so that a
// pen coming into range releases exactly those, each with its own up.
class CMacPublisherFilter : public CPublisherFilter {
public:
    static constexpr int64_t kMinimumClickNanos = 6'100'000;

    CMacPublisherFilter(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I, CEventPoster& poster_I);

    // The maker behind CClassFactory::GetPublisher: the filter posts
    // through this platform's poster.
    static std::unique_ptr<CDataFilter> New(COrvObservable* parent_I, CClassFactory::EPublisherType type_I);

    virtual void ProcessCursorMove(const SSpaceTime& movement_I);
    virtual void ProcessMouseButton(TouchEvents::MouseButtonData button_I);
    virtual void WaitForMinimumClickLength();

    // Releases every button this filter holds, each with its own up.
    void ReleaseHeldButtons();
    void LetGo() override;
    bool Holds(EButtonNumber button_I) const { return (mHeldButtons & Bit(button_I)) != 0; }
    static bool AssistedDoubleClickInProgress() { return sAssistedDoubleClick; }

protected:
    static uint32_t Bit(EButtonNumber button_I) { return 1u << static_cast<uint32_t>(button_I); }
    void PostButton(EButtonNumber button_I, EOrvelMouseState state_I, EOrvelMouseClickValue click_I);

    uint32_t mHeldButtons = 0;
    // Buttons let go for the pen whose own up is still to come from the
    // machine: that up is not posted again.
    uint32_t mReleasedForPen = 0;

private:
    // Shared by every publisher filter, as the double click spans frames.
    static bool sAssistedDoubleClick;
};

// The publisher every touch-pad model ends its chain with.
class CMacPublisherFilterRelative : public CMacPublisherFilter {
public:
    CMacPublisherFilterRelative(COrvObservable* parent_I, CEventPoster& poster_I);

    void ProcessMouseEvents(TouchData& frame_IO) override;
};

// The publisher of display-mapped devices: the pointer follows the centre of
// gravity on the mapped display, and clicks come from its touch states.
class CMacPublisherFilterAbsolute : public CMacPublisherFilter {
public:
    CMacPublisherFilterAbsolute(COrvObservable* parent_I, CEventPoster& poster_I);

    void Init() override;
    bool ProcessData(TouchData& frame_IO) override;
    void ProcessMouseEvents(TouchData& frame_IO) override;
    void ProcessThrowEvent(TouchData& frame_IO) override;
    void ProcessGestureStartEndEvent(TouchData& frame_IO) override;

    uint16_t HandleConnected(COrvGeneric* node_I);
    uint16_t HandleDisplayChange(COrvGeneric* node_I);
    uint16_t HandleFullDesktop(COrvGeneric* node_I);
    uint16_t HandleDisplayID(COrvGeneric* node_I);

    void PostAbsoluteMouseEvent(TouchData& frame_I);
    // The relative move that puts the pointer on the display point of the
    // centre of gravity; an axis without extent moves nothing, and the
    // result saturates.
    static SPoint AbsoluteDelta(const SPoint& centre_I, const SPoint& extents_I, const SRect& display_I,
                                const SPoint& pointer_I);

    const SRect& DisplayRect() const { return mDisplayRect; }
    const SPoint& LogicalExtents() const { return mLogicalExtents; }

private:
    static std::string DisplayPath(const std::string& id_I);
    static bool HasGestureAmount(const TouchData& frame_I);
    void ReleaseLeft();
    void ReadLogicalExtents();

    SRect mDisplayRect;
    SRect mFullDesktop{SPoint(0, 0), 1, 1, 0};
    uint32_t mFingersSupported = 1;
    std::string mDisplayPath;
    SPoint mLogicalExtents{0, 0};
    uint32_t mSensorID = 0;
    std::mutex mFreeLock; // "Publisher Filter Free"
};
