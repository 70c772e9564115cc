#include "Mac/Common/MacPublisherFilter.h"

#include "Mac/Common/MacHIDEvents.h"
#include "Mac/Common/TouchEventDriver.h"
#include "Platform/Clock.h"

#include <cmath>
#include <limits>
#include <utility>

namespace {

// Truncates towards zero and saturates; NaN moves nothing.
int32_t ToPixels(double value_I)
{
    if (std::isnan(value_I)) {
        return 0;
    }
    if (value_I >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
        return std::numeric_limits<int32_t>::max();
    }
    if (value_I <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(value_I);
}

} // namespace

bool CMacPublisherFilter::sAssistedDoubleClick = false;

CMacPublisherFilter::CMacPublisherFilter(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I)
    : CPublisherFilter(parent_I, std::move(name_I), id_I)
{
}

std::unique_ptr<CDataFilter> CMacPublisherFilter::New(COrvObservable* parent_I, CClassFactory::EPublisherType type_I)
{
    switch (type_I) {
    case CClassFactory::ePublisherRelative:
        return std::make_unique<CMacPublisherFilterRelative>(parent_I);
    default:
        return nullptr;
    }
}

void CMacPublisherFilter::ProcessCursorMove(const SSpaceTime& movement_I)
{
    const int32_t dx = ToPixels(movement_I.movement.x);
    const int32_t dy = ToPixels(movement_I.movement.y);
    // Negating the lowest value would overflow.
    const int32_t up = dy == std::numeric_limits<int32_t>::min() ? std::numeric_limits<int32_t>::max() : -dy;
    CTouchEventDriver::SharedInstance()->PostMouseMove(SPoint(dx, up));
}

void CMacPublisherFilter::PostButton(EButtonNumber button_I, EOrvelMouseState state_I,
                                     EOrvelMouseClickValue click_I)
{
    CTouchEventDriver::SharedInstance()->PostMouseClick(button_I, state_I, click_I);
}

void CMacPublisherFilter::ProcessMouseButton(TouchEvents::MouseButtonData button_I)
{
    const auto number = static_cast<int32_t>(button_I.button);
    const EButtonNumber button = number < 0 || number > 2 ? eButtonNumberLeft : static_cast<EButtonNumber>(number);
    switch (button_I.action) {
    case TouchEvents::eMouseActionDown:
        mReleasedForPen &= ~Bit(button);
        mHeldButtons |= Bit(button);
        mMouseButtonHeld = true;
        PostButton(button, eOrvelMouseStateDown, eOrvelMouseClickSingle);
        break;
    case TouchEvents::eMouseActionUp: {
        const bool doubleClick = sAssistedDoubleClick;
        sAssistedDoubleClick = false;
        mHeldButtons &= ~Bit(button);
        mMouseButtonHeld = mHeldButtons != 0;
        if ((mReleasedForPen & Bit(button)) != 0) {
            // Already let go when the pen came into range.
            mReleasedForPen &= ~Bit(button);
            break;
        }
        PostButton(button, eOrvelMouseStateUp, doubleClick ? eOrvelMouseClickDouble : eOrvelMouseClickSingle);
        break;
    }
    case TouchEvents::eMouseActionDoubleClick:
        sAssistedDoubleClick = true;
        mReleasedForPen &= ~Bit(button);
        PostButton(button, eOrvelMouseStateDown, eOrvelMouseClickSingle);
        PostButton(button, eOrvelMouseStateUp, eOrvelMouseClickSingle);
        PostButton(button, eOrvelMouseStateDown, eOrvelMouseClickDouble);
        mHeldButtons |= Bit(button);
        mMouseButtonHeld = true;
        break;
    default:
        break;
    }
}

void CMacPublisherFilter::WaitForMinimumClickLength()
{
    plat::SleepNanos(kMinimumClickNanos);
}

void CMacPublisherFilter::ReleaseHeldButtons()
{
    for (int32_t number = eButtonNumberLeft; number <= eButtonNumberMiddle; ++number) {
        const auto button = static_cast<EButtonNumber>(number);
        if (!Holds(button)) {
            continue;
        }
        mHeldButtons &= ~Bit(button);
        mReleasedForPen |= Bit(button);
        PostButton(button, eOrvelMouseStateUp, eOrvelMouseClickSingle);
    }
    mMouseButtonHeld = false;
}

CMacPublisherFilterRelative::CMacPublisherFilterRelative(COrvObservable* parent_I)
    : CMacPublisherFilter(parent_I, Stages::kPublisher.name, Stages::kPublisher.id)
{
}

void CMacPublisherFilterRelative::ProcessMouseEvents(TouchData& frame_IO)
{
    if (mPenInRange) {
        ReleaseHeldButtons();
        return;
    }
    const TouchData::EventPositions events = frame_IO.allEvents();
    for (size_t i = 0; i < events.size(); ++i) {
        const TouchData::EventPos pos = events[i];
        if (pos->first == TouchEvents::mousebutton_publish) {
            const TouchEvents::MouseButtonData button = TouchData::Extract<TouchEvents::mousebutton_publish>(pos);
            ProcessMouseButton(button);
            if (button.action == TouchEvents::eMouseActionDown &&
                frame_IO.hasEvent<TouchEvents::mousebutton_publish>(
                    TouchEvents::MouseButtonData(button.button, TouchEvents::eMouseActionUp))) {
                WaitForMinimumClickLength();
            }
        } else if (pos->first == TouchEvents::cursormove_publish) {
            ProcessCursorMove(TouchData::Extract<TouchEvents::cursormove_publish>(pos));
        }
    }
}

void CMacPublisherFilterRelative::ProcessPanScrollEvent(TouchData& frame_IO)
{
    while (frame_IO.eventCount(TouchEvents::pan_publish) != 0) {
        const SSpaceTime pan = frame_IO.popEvent<TouchEvents::pan_publish>();
        if (mCommandPublisher) {
            mCommandPublisher->ProcessPanScroll(pan.movement * CMacHIDEvents::kScollSpeedModifier);
        }
    }
}
