// The demonstration's platform file played through the driver in this
// process, on the manual clock: the recorded gestures come out as the posted
// events a person would expect, in their order.

#include "Mac/Common/MacHIDGestureEvent.h"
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

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace {

const std::string kDemoFile = ORVEL_TEST_FIXTURES "/../../../../resources/demo/quarrin-demo.xml";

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
    // The driver's resources (its gesture table) as its bundle holds them.
    orveltest::ScopedEnv mBundle{"ORVEL_MAIN_BUNDLE", ORVEL_TEST_FIXTURES "/../../../../resources/Glidewell.app"};
    plat::ScopedManualClock mClock;
    plat::ScopedDeviceRegistry mRegistry;
    orveltest::DiagCapture mDiag;
    double mAppKit;
    double mDoubleClick;
    std::unique_ptr<CDriverMain> mDriver;
};

// What a person sees of a run of posted events: a press and its release
// are a click, or a double click when it comes within the double-click
// interval of the last release, or a drag when the pointer moved between
// them; scroll-wheel events are a scroll, and a throw once the scroll
// gesture has ended; gesture events are named by their sub-type. Repeats
// other than presses fold together.
std::vector<std::string> Kinds(const std::vector<plat::PostedEvent>& posted_I, double doubleClickSeconds_I)
{
    const auto interval = static_cast<uint64_t>(doubleClickSeconds_I * 1e6);
    std::vector<std::string> kinds;
    auto add = [&kinds](const std::string& kind, bool fold = true) {
        if (!fold || kinds.empty() || kinds.back() != kind) {
            kinds.push_back(kind);
        }
    };
    std::string press;
    uint64_t lastRelease = 0;
    bool gestureEnded = false;
    for (const plat::PostedEvent& p : posted_I) {
        uint32_t type = 0;
        if (p.kind == plat::PostKind::Tap) {
            type = p.event.Type();
        } else if (p.kind == plat::PostKind::Legacy) {
            type = p.legacyType;
        } else {
            add("key");
            continue;
        }
        switch (type) {
        case plat::kEventLeftMouseDown:
            press = lastRelease != 0 && p.postedAt - lastRelease <= interval ? "double click" : "click";
            gestureEnded = false;
            break;
        case plat::kEventLeftMouseDragged: press = "drag"; break;
        case plat::kEventLeftMouseUp:
            add(press, false);
            lastRelease = p.postedAt;
            break;
        case plat::kEventMouseMoved: add("move"); break;
        case plat::kEventScrollWheel: add(gestureEnded ? "throw" : "scroll"); break;
        case plat::kEventGesture: {
            const std::span<const uint8_t> raw = p.event.Raw();
            const size_t at = CMacHIDGestureEvent::kSubTypeOffset;
            const uint8_t subType = raw.size() > at ? raw[at] : 0;
            if (subType == eIOHIDEventTypeBeginGesture) {
                gestureEnded = false;
            } else if (subType == eIOHIDEventTypeEndGesture) {
                gestureEnded = true;
            } else if (subType == eIOHIDEventTypeZoom) {
                add("zoom");
            } else if (subType == eIOHIDEventTypeRotation) {
                add("rotate");
            } else if (subType == eIOHIDEventTypeSwipe) {
                add("swipe");
            }
            break;
        }
        default: add("other " + std::to_string(type)); break;
        }
    }
    return kinds;
}

} // namespace

TEST_F(DemoReplayTest, TheGesturesComeOutInTheirOrder)
{
    Play();
    const std::vector<plat::PostedEvent> posted = plat::PostedEvents();
    const std::vector<std::string> kinds = Kinds(posted, plat::DoubleClickInterval());
    // A tap, a double tap, a tap-and-drag, a two-finger scroll with its
    // throw, a two-finger zoom, and the three-finger swipe, which this pad
    // makes a drag by default.
    const std::vector<std::string> gestures{"click", "click", "double click", "drag", "scroll",
                                            "throw", "zoom",  "drag"};
    ASSERT_GE(kinds.size(), gestures.size());
    EXPECT_EQ(std::vector<std::string>(kinds.begin(), kinds.begin() + static_cast<std::ptrdiff_t>(gestures.size())),
              gestures);
}
