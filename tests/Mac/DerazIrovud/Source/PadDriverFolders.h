#pragma once

// What a test of the driver in this process with a pad on the HID stand-in
// sets up: preference and runtime folders of its own and the built
// driver's bundle (for its gesture table); and what the posting side keeps
// between tests, dropped.

#include "Common/Commands/ApplicationGestures.h"
#include "Common/Commands/MouseState.h"
#include "Mac/Common/MacHIDEvents.h"
#include "Mac/Common/TouchEventDriver.h"
#include "Platform/EventSink.h"
#include "tests/Platform/ScopedEnv.h"
#include "tests/Support/TestEnvironment.h"

#include <filesystem>

struct SPadDriverFolders {
    SPadDriverFolders()
        : user("ORVEL_USER_LIBRARY", (folders.Path() / "user").string()),
          local("ORVEL_LOCAL_LIBRARY", (folders.Path() / "local").string()),
          runtime("ORVEL_RUNTIME_DIR", (folders.Path() / "runtime").string()),
          bundle("ORVEL_MAIN_BUNDLE",
                 std::filesystem::path(ORVEL_GLIDEWELL_PROGRAM).parent_path().parent_path().parent_path().string())
    {
    }

    // Click counts, the gesture table, the recorder.
    static void DisposePosting()
    {
        CApplicationGestures::DisposeInstance();
        CTouchEventDriver::DisposeInstance();
        CMacHIDEvents::DisposeInstance();
        CMouseState::DisposeInstance();
        plat::ResetEventSink();
    }

    orveltest::TempDir folders;
    orveltest::ScopedEnv user;
    orveltest::ScopedEnv local;
    orveltest::ScopedEnv runtime;
    orveltest::ScopedEnv bundle;
};
