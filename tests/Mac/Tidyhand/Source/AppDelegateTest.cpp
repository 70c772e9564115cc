// The window mode, driven through its controls: the removal handshake with
// the control panel, who may remove what, the log view and the About window.

#include "Mac/Tidyhand/Source/AppDelegate.h"
#include "Mac/Tidyhand/Source/RootTask.h"
#include "Platform/Clock.h"
#include "Platform/Folders.h"
#include "Platform/Notifications.h"
#include "Platform/Panels.h"
#include "Platform/RunLoop.h"
#include "Platform/Tasks.h"
#include "Platform/Users.h"
#include "tests/Mac/Tidyhand/Source/TidyhandTestSupport.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using namespace tidyhandtest;

// The application's delegate for one scope.
struct HeldDelegate {
    // Each test gets a fresh delegate: constructing the holder fetches the shared instance, and
    // destroying it disposes that instance so the next test starts from none.
    HeldDelegate() = default;
    // Copies are deleted so the shared instance is disposed only once per holder.
    HeldDelegate(const HeldDelegate&) = delete;
    HeldDelegate& operator=(const HeldDelegate&) = delete;
    ~HeldDelegate() { AppDelegate::disposeInstance(); }
    // Bound when the holder is built, so it is valid only while the holder lives.
    AppDelegate& app = *AppDelegate::sharedInstance();
};

// Drives the delegate against a scripted uninstall tool, a manual clock and captured diagnostics,
// then reads back what the script was asked to do.
class WindowMode : public ::testing::Test {
protected:
    // The two echoed lines come back in the log view as "Removed x" and "Done.", as the removal
    // and restore tests expect.
    void SetUp() override
    {
        // Each run of the script adds its arguments as one line.
        world.SetScript("echo \"$*\" >> '" + runs.string() + "'\necho 'Removed: x'\necho 'Done.:'\n");
        // The removal of the current user's preferences names this user, as
        // "--currentprefsonly=alice" shows.
        plat::SetConsoleUser({"alice", 501, 20});
    }
    void TearDown() override
    {
        plat::ResetConsoleUser();
        // Drops any authentication a test gained so that the next test starts unauthenticated.
        RootTask::sharedInstance().deauthenticate();
    }

    // One entry per line of the runs file, and none when it is missing. For "a\n\n" this gives
    // {"a", ""}, which is how a run with no arguments shows up as a single empty entry.
    std::vector<std::string> Runs() const
    {
        std::vector<std::string> lines;
        const std::string text = ReadText(runs).value_or("");
        size_t start = 0;
        while (start < text.size()) {
            const size_t end = text.find('\n', start);
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }

    // A zero wait serves only what is already due at the manual clock's reading, so timers fire
    // only after the test advances the clock.
    void RunLoopOnce() { plat::RunLoop::Main().RunInMode(plat::kDefaultRunLoopMode, 0, false); }

    UtilityWorld world;
    // Declared after world because it is built from world's scratch folder.
    fs::path runs = world.Scratch() / "runs";
    plat::ScopedManualClock clock;
    orveltest::DiagCapture diag;
};

} // namespace

TEST_F(WindowMode, RemovalRunsOnceWhenTheControlPanelAnswersFirst)
{
    HeldDelegate held;
    AppDelegate& app = held.app;
    plat::DistributedNotificationCenter& center = plat::DistributedNotificationCenter::Default();
    bool asked = false;
    center.AddObserver(&asked, std::string(AppDelegate::kCloseModalDialog), std::nullopt,
                       [&asked](const plat::Notification&) { asked = true; });
    // Removal waits for the control panel's answer, with the progress indicator shown and spinning
    // meanwhile.
    app.removeAllPrefs();
    EXPECT_TRUE(app.removalPending());
    EXPECT_FALSE(app.progressIndicator().IsHidden());
    EXPECT_TRUE(app.progressIndicator().IsAnimating());
    // The panel's answer arrives before the one-second fallback, so it alone triggers the run.
    center.Post({AppDelegate::kModalDialogClosed, std::nullopt, {}});
    center.ProcessPending();
    EXPECT_TRUE(asked) << "the control panel was asked to close its dialogs";
    EXPECT_EQ(Runs(), (std::vector<std::string>{"--currentprefsonly=alice"}));
    EXPECT_FALSE(app.removalPending());
    EXPECT_TRUE(app.progressIndicator().IsHidden());

    // Two seconds is well past the one-second fallback, so a timer still armed would have fired
    // here.
    clock.AdvanceSeconds(2);
    RunLoopOnce();
    center.Post({AppDelegate::kModalDialogClosed, std::nullopt, {}});
    center.ProcessPending();
    EXPECT_EQ(Runs().size(), 1u) << "neither the timer nor a late answer runs it again";
    EXPECT_EQ(app.logView().String(), "Removed x\nDone.\n");
    center.RemoveObserver(&asked);
}

TEST_F(WindowMode, RemovalRunsOnceAfterOneSecondWithoutAnAnswer)
{
    HeldDelegate held;
    AppDelegate& app = held.app;
    // With no console user, the run's arguments come out as " ERROR".
    plat::SetNoConsoleUser();
    app.removeAllPrefs();
    app.removeAllPrefs();   // a second click while waiting adds no timer
    // At 0.9 s the fallback is not yet due; the next 0.1 s reaches exactly one second and it
    // fires.
    clock.AdvanceSeconds(0.9);
    RunLoopOnce();
    EXPECT_TRUE(Runs().empty());
    clock.AdvanceSeconds(0.1);
    RunLoopOnce();
    EXPECT_EQ(Runs(), (std::vector<std::string>{" ERROR"}));
    plat::DistributedNotificationCenter& center = plat::DistributedNotificationCenter::Default();
    // An answer arriving after the fallback has run must not start a second run.
    center.Post({AppDelegate::kModalDialogClosed, std::nullopt, {}});
    center.ProcessPending();
    clock.AdvanceSeconds(5);
    RunLoopOnce();
    EXPECT_EQ(Runs().size(), 1u);
}

TEST_F(WindowMode, AllUsersNeedRootAndNothingIsRemovedWithout)
{
    HeldDelegate held;
    AppDelegate& app = held.app;
    // Tag 0 is the all-users choice, mode 0, and it disables backup and restore.
    app.userPrefRadio().SelectCellWithTag(0);
    EXPECT_EQ(app.userPrefMode(), 0);
    EXPECT_FALSE(app.backupButton().IsEnabled());
    EXPECT_FALSE(app.restoreButton().IsEnabled());
    {
        // Without privilege, each removal path only logs an error and runs nothing.
        PrivilegeScope notRoot(false);
        app.removeAllPrefs();
        clock.AdvanceSeconds(1);
        RunLoopOnce();
        EXPECT_TRUE(Runs().empty());
        EXPECT_EQ(app.logView().String(), "General Error\n");
        app.removeTabletButton().PerformClick();
        EXPECT_TRUE(Runs().empty());
        EXPECT_EQ(app.logView().String(), "General Error\nAuth Failed\n");
    }
    // Returning to tag 1 enables backup again.
    app.userPrefRadio().SelectCellWithTag(1);
    EXPECT_TRUE(app.backupButton().IsEnabled());
    EXPECT_EQ(app.userPrefMode(), 1);

    // What follows runs the script as root and cannot pass without it.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the privileged runs need root";
    }
    app.userPrefRadio().SelectCellWithTag(0);
    app.removeAllPrefs();
    clock.AdvanceSeconds(1);
    RunLoopOnce();
    EXPECT_EQ(Runs(), (std::vector<std::string>{"--prefsonly"}));

    // A script others could change is never run as root.
    fs::permissions(world.Bundle() / "Contents" / "Resources" / "uninstall.pl", fs::perms(0777),
                    fs::perm_options::replace);
    app.removeAllPrefs();
    clock.AdvanceSeconds(1);
    RunLoopOnce();
    // The count stays at the one earlier run.
    EXPECT_EQ(Runs().size(), 1u);
}

TEST_F(WindowMode, RemovingTheSoftwareEndsTheApplication)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the privileged runs need root";
    }
    // Notices from earlier tests are cleared so that the single notice counted below is this
    // removal's.
    plat::ClearShownNotices();
    HeldDelegate held;
    AppDelegate& app = held.app;
    app.applicationDidFinishLaunching();
    app.removeTabletButton().PerformClick();
    // The software removal runs the script with no arguments, giving one empty line.
    EXPECT_EQ(Runs(), (std::vector<std::string>{""}));
    EXPECT_FALSE(app.removeTabletButton().IsEnabled());
    ASSERT_EQ(plat::ShownNotices().size(), 1u);
    EXPECT_EQ(plat::ShownNotices()[0].header, "Remove Tablet Software");
    EXPECT_EQ(plat::ShownNotices()[0].message, "Un-install Complete");
    EXPECT_FALSE(app.window()->IsVisible());
    EXPECT_TRUE(app.terminated());
}

TEST_F(WindowMode, LogViewKeepsTheLastAttributesAndEndsLines)
{
    // With no font families installed, the log falls back to an unnamed 11-point font; with Monaco
    // present it uses Monaco at 10 points.
    plat::SetInstalledFontFamiliesOverride(std::vector<std::string>{});
    {
        HeldDelegate held;
        AppDelegate& app = held.app;
        app.logString("first");
        app.logString("second\n");
        app.logString("");
        // A missing newline is added, and an empty string adds nothing.
        EXPECT_EQ(app.logView().String(), "first\nsecond\n");
        ASSERT_TRUE(app.logView().LastAttributes());
        EXPECT_EQ(app.logView().LastAttributes()->font, (plat::Font{"", 11, false}));
    }
    plat::SetInstalledFontFamiliesOverride(std::vector<std::string>{"Monaco"});
    {
        HeldDelegate held;
        AppDelegate& app = held.app;
        app.logString("x");
        EXPECT_EQ(app.logView().LastAttributes()->font, (plat::Font{"Monaco", 10, false}));
        plat::SetInstalledFontFamiliesOverride(std::vector<std::string>{});
        app.logString("y");
        EXPECT_EQ(app.logView().Storage().size(), 1u) << "later text takes the last character's attributes";
    }
    // Restores the real font list for later tests.
    plat::SetInstalledFontFamiliesOverride(std::nullopt);
}

TEST_F(WindowMode, BackupAndRestoreThroughThePanels)
{
    WriteText(world.Prefs() / "com.orvel.touch.prefs", kTouchPrefsText);
    const fs::path package = world.Scratch() / "pkg";
    std::vector<plat::SavePanelRequest> saves;
    // Answering every save panel with the package path makes backup write there without user
    // input.
    plat::SetSavePanelResponder([&](const plat::SavePanelRequest& request) -> std::optional<std::string> {
        saves.push_back(request);
        return package.string();
    });
    plat::SetOpenPanelResponder([&](const plat::OpenPanelRequest&) { return package.string(); });
    HeldDelegate held;
    AppDelegate& app = held.app;
    app.backupButton().PerformClick();
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0].proposedName, "Preferences");
    EXPECT_EQ(saves[0].sheetWindow, app.window());
    EXPECT_TRUE(fs::exists(package / "version.plist"));

    // Answering 0 picks the alert's first button, which lets the restore go ahead.
    plat::SetAlertResponder([](const plat::AlertRequest&) { return size_t{0}; });
    app.restoreButton().PerformClick();
    EXPECT_EQ(ReadText(world.Prefs() / "com.orvel.touch.restore.prefs"), kTouchPrefsText);
    // Restore copies the preferences aside and restarts the drivers through the script, whose
    // output is also logged.
    EXPECT_EQ(Runs(), (std::vector<std::string>{"--restartdrivers"}));
    EXPECT_EQ(app.logView().String(), "Backup succeeded.\nRemoved x\nDone.\nRestore successful.\n");

    plat::SetSavePanelResponder(nullptr);
    plat::SetOpenPanelResponder(nullptr);
    plat::SetAlertResponder(nullptr);
    app.backupButton().PerformClick();   // cancelled
    EXPECT_EQ(app.logView().String(), "Backup succeeded.\nRemoved x\nDone.\nRestore successful.\n");
}

TEST_F(WindowMode, AboutWindowSitsInsideTheMainWindowAndStaysWhileShown)
{
    HeldDelegate held;
    AppDelegate& app = held.app;
    // The launch calls come in the platform's order, will-finish before did-finish.
    app.applicationWillFinishLaunching();
    app.applicationDidFinishLaunching();
    EXPECT_TRUE(app.window()->IsKeyWindow());
    EXPECT_EQ(app.window()->FrameAutosaveName(), "TidyhandWindow");
    app.window()->SetFrame(plat::Rect(100, 200, 520, 380), false);
    app.handleOpenAbout();
    OAboutWindowController& about = app.aboutHudController();
    const plat::Rect frame = about.window().Frame();
    // The About window sits 20 points in from the main window's left edge and 40 below its top. Y
    // grows upward, so its top is 200+380-40 = 540.
    EXPECT_EQ(frame.x, 120);
    EXPECT_EQ(frame.y, 200 + 380 - frame.height - 40);
    EXPECT_EQ(about.appVersion().StringValue(), "1.0.0");
    // Moving the main window and reopening must leave a visible About window where it is.
    app.window()->SetFrame(plat::Rect(0, 0, 520, 380), false);
    app.handleOpenAbout();
    EXPECT_EQ(about.window().Frame(), frame) << "shown again while visible: stays";

    // From the cases shown: with true, "f" becomes "w"; with false, the first "f" becomes "-" and
    // a trailing "f" stays; a plain version passes through unchanged.
    EXPECT_EQ(OAboutWindowController::getVersion("6.3.4f2", true), "6.3.4w2");
    EXPECT_EQ(OAboutWindowController::getVersion("6.3.4f2f", false), "6.3.4-2f");
    EXPECT_EQ(OAboutWindowController::getVersion("6.3.4", true), "6.3.4");
}

TEST_F(WindowMode, TheMainWindowShowsItsChoiceAsRadiosAndItsLogUnderACaption)
{
    HeldDelegate held;
    AppDelegate& app = held.app;
    // The user choice: radio cells, the current user's selected at start,
    // and only ever one of them.
    const auto& cells = app.userPrefRadio().Cells();
    ASSERT_EQ(cells.size(), 2u);
    for (const auto& cell : cells) {
        EXPECT_EQ(cell->Type(), plat::ButtonType::Radio);
    }
    EXPECT_TRUE(cells[0]->State());
    EXPECT_FALSE(cells[1]->State());
    // Selecting tag 0 turns on the second cell, so the tags do not follow cell order.
    app.userPrefRadio().SelectCellWithTag(0);
    EXPECT_FALSE(cells[0]->State());
    EXPECT_TRUE(cells[1]->State());
    // The log sits inside its box, under the caption.
    const plat::Box& box = app.logBox();
    EXPECT_EQ(box.Title(), "Log");
    const plat::Rect log = app.logView().Frame();
    const plat::Rect inside = box.ContentRect();
    // The log fills the box's content area, taken from the box's origin.
    EXPECT_EQ(log, (plat::Rect{box.Frame().x + inside.x, box.Frame().y + inside.y, inside.width, inside.height}));
    // Y grows upward, so the caption sits at or above the border's top.
    EXPECT_GE(box.TitleBox().y, box.BorderRect().MaxY());
    // Nothing of the controls above overlaps the box.
    for (const plat::View* view : {static_cast<const plat::View*>(&app.userPrefRadio()),
                                   static_cast<const plat::View*>(&app.removeTabletButton())}) {
        // Both controls lie wholly above the box.
        EXPECT_GE(view->Frame().y, box.Frame().MaxY());
    }
}
