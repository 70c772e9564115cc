#pragma once

#include "Common/Commands/MouseState.h"
#include "Common/Devices/ClassFactory.h"
#include "Common/DerazIrovud/PublisherFilter.h"
#include "Common/Foundation/Geometry.h"

#include <cstdint>
#include <memory>

// The platform half of the publisher: pointer moves and clicks through the
// touch event driver. Remembers which buttons it pressed, so that a pen
// coming into range releases exactly those, each with its own up.
class CMacPublisherFilter : public CPublisherFilter {
public:
    static constexpr int64_t kMinimumClickNanos = 6'100'000;

    CMacPublisherFilter(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I);

    // The maker behind CClassFactory::GetPublisher.
    static std::unique_ptr<CDataFilter> New(COrvObservable* parent_I, CClassFactory::EPublisherType type_I);

    virtual void ProcessCursorMove(const SSpaceTime& movement_I);
    virtual void ProcessMouseButton(TouchEvents::MouseButtonData button_I);
    virtual void WaitForMinimumClickLength();

    // Releases every button this filter holds, each with its own up.
    void ReleaseHeldButtons();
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
    explicit CMacPublisherFilterRelative(COrvObservable* parent_I);

    void ProcessMouseEvents(TouchData& frame_IO) override;
    void ProcessPanScrollEvent(TouchData& frame_IO) override;
};
