// The demonstration's platform file played through the driver in this
// process, on the manual clock: the recorded gestures come out as the posted
// events a person would expect, in their order.

#include "Mac/Common/PlatformFile.h"
#include "Mac/DerazIrovud/Source/DriverMain.h"
#include "Platform/Clock.h"
#include "Platform/DeviceRegistry.h"
#include "Platform/Displays.h"
#include "Platform/EventSink.h"
#include "Platform/RunLoop.h"
#include "Platform/Session.h"
#include "Platform/SystemInfo.h"
#include "Platform/Users.h"
#include "tests/Platform/ScopedEnv.h"
#include "tests/Support/DiagCapture.h"
#include "tests/Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

const std::string kDemoFile = ORVEL_TEST_FIXTURES "/../../../resources/demo/quarrin-demo.xml";

class DemoReplayTest : public ::testing::Test {
protected:
    DemoReplayTest()
        : mUser("ORVEL_USER_LIBRARY", (mFolders.Path() / "user").string()),
          mLocal("ORVEL_LOCAL_LIBRARY", (mFolders.Path() / "local").string()),
          mRuntime("ORVEL_RUNTIME_DIR", (mFolders.Path() / "runtime").string()),
          mAppKit(plat::AppKitVersionNumber()), mDoubleClick(plat::DoubleClickInterval())
    {
        plat::ResetEventSink();
    }
    ~DemoReplayTest() override
    {
        mDriver.reset();
        PlatformFile::Reset();
        plat::ResetDisplays();
        plat::ResetConsoleUser();
        plat::ResetSession();
        plat::SetAppKitVersionNumber(mAppKit);
        plat::SetDoubleClickInterval(mDoubleClick);
        plat::ResetEventSink();
        // Deleting the port's server asked the main loop to stop: take that
        // request here, not in a later test.
        Serve();
    }

    static void Serve() { plat::RunLoop::Main().RunInMode(plat::kDefaultRunLoopMode, 0, false); }

    // Plays the file to its end, a millisecond at a time, then two seconds
    // more for whatever the last gesture leaves running.
    void Play()
    {
        std::string error;
        ASSERT_TRUE(PlatformFile::ApplyFile(kDemoFile, error)) << error;
        mDriver = std::make_unique<CDriverMain>();
        mDriver->Start();
        PlatformFile::StartRecordings();
        for (int ms = 0; ms < 60'000 && !PlatformFile::RecordingsEnded(); ++ms) {
            Serve();
            mClock.Advance(plat::kNanosPerSecond / 1000);
        }
        ASSERT_TRUE(PlatformFile::RecordingsEnded());
        for (int ms = 0; ms < 2000; ++ms) {
            Serve();
            mClock.Advance(plat::kNanosPerSecond / 1000);
        }
    }

    orveltest::TempDir mFolders;
    orveltest::ScopedEnv mUser;
    orveltest::ScopedEnv mLocal;
    orveltest::ScopedEnv mRuntime;
    orveltest::ScopedEnv mEventLog{"ORVEL_EVENT_LOG", nullptr};
    plat::ScopedManualClock mClock;
    plat::ScopedDeviceRegistry mRegistry;
    orveltest::DiagCapture mDiag;
    double mAppKit;
    double mDoubleClick;
    std::unique_ptr<CDriverMain> mDriver;
};

// What a person sees of a run of posted events, repeats folded together.
std::vector<std::string> Kinds(const std::vector<plat::PostedEvent>& posted)
{
    std::vector<std::string> kinds;
    for (const plat::PostedEvent& p : posted) {
        std::string kind;
        if (p.kind == plat::PostKind::Keyboard) {
            kind = "key";
        } else if (p.kind == plat::PostKind::Tap) {
            const plat::SystemEvent& e = p.event;
            switch (e.Type()) {
            case plat::kEventLeftMouseDown:
                kind = e.IntegerField(plat::kFieldMouseClickState) >= 2 ? "double click" : "click";
                break;
            case plat::kEventLeftMouseDragged: kind = "drag"; break;
            case plat::kEventScrollWheel: kind = "scroll"; break;
            case plat::kEventGesture: kind = "gesture"; break;
            default: break;
            }
        }
        if (!kind.empty() && (kinds.empty() || kinds.back() != kind)) {
            kinds.push_back(kind);
        }
    }
    return kinds;
}

} // namespace

TEST_F(DemoReplayTest, TheGesturesComeOutInTheirOrder)
{
    Play();
    const std::vector<plat::PostedEvent> posted = plat::PostedEvents();
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(Kinds(posted), (std::vector<std::string>{"click"}));
}
