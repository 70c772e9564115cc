#pragma once

// What a test that posts events leaves behind, dropped: the process-wide
// instances of the posting side (modifiers, click counts, the poster, the
// mouse state, the pen-tablet link, the application gestures read from the
// bundle the test had or lacked), the console user and the recorder of
// posted events, so that the next test starts as a fresh process would.

#include "Common/Commands/ApplicationGestures.h"
#include "Common/Commands/MouseState.h"
#include "Common/Driver/TabletDriverInterface.h"
#include "Mac/Common/MacHIDEvents.h"
#include "Mac/Common/ModifierManager.h"
#include "Mac/Common/TouchEventDriver.h"
#include "Platform/EventSink.h"
#include "Platform/Users.h"

namespace orveltest {

inline void DisposePostingState()
{
    CModifierManager::DisposeInstance();
    CTouchEventDriver::DisposeInstance();
    CMacHIDEvents::DisposeInstance();
    CMouseState::DisposeInstance();
    CApplicationGestures::DisposeInstance();
    CTabletDriverInterface::DisposeInstance();
    plat::ResetConsoleUser();
    plat::ResetEventSink();
}

} // namespace orveltest
