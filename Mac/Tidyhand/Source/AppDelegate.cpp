/*
 * Runs the utility's main window, building its controls in code and logging each action's outcome
 * into an appended text view. Backup and restore go through save and open panels and the two
 * document classes, and a restored package then restarts the drivers through the bundle script.
 * Removing preferences posts a close request, then waits for the closed notification or a reply
 * timer, whichever comes first. It then runs the script for the current user, or as root for all
 * users. Removing the tablet software authenticates, runs the root script and closes the window,
 * stopping the main run loop.
 */
#include "Mac/Tidyhand/Source/AppDelegate.h"

#include "Common/Foundation/OSUtils.h"
#include "Common/Foundation/SingleInstance.h"
#include "Mac/Tidyhand/Source/BundleScript.h"
#include "Mac/Tidyhand/Source/ExpertSettingsDocument.h"
#include "Mac/Tidyhand/Source/PrefCommandManager.h"
#include "Mac/Tidyhand/Source/PrefsArchiveDocument.h"
#include "Mac/Tidyhand/Source/RootTask.h"
#include "Mac/Tidyhand/Source/TidyhandStrings.h"
#include "Platform/Bundle.h"
#include "Platform/Clock.h"
#include "Platform/Diagnostics.h"
#include "Platform/Files.h"
#include "Platform/Notifications.h"
#include "Platform/Panels.h"
#include "Platform/RunLoop.h"
#include "Platform/SystemInfo.h"

namespace {

// Radio tags read by userPrefToggle: only tag 1 selects current-user mode.
constexpr int kCurrentUserTag = 1;
constexpr int kAllUsersTag = 0;
// 180'000 ns is 0.18 ms, slept in removeTabletAction before the completion notice.
constexpr int64_t kNoticePauseNanos = 180'000;   // 180 µs before the notice

std::shared_ptr<plat::Button> MakeButton(const plat::Rect& frame, const std::string& identifier,
                                         const std::string& title)
{
    auto button = std::make_shared<plat::Button>(frame, identifier);
    button->SetTitle(title);
    return button;
}

} // namespace

AppDelegate* AppDelegate::sharedInstance()
{
    // The factory uses new because the constructor is private, which std::make_unique could not
    // reach.
    return CSingleInstance<AppDelegate>::Holder().Get([] { return std::unique_ptr<AppDelegate>(new AppDelegate); });
}

void AppDelegate::disposeInstance()
{
    CSingleInstance<AppDelegate>::Holder().Dispose();
}

AppDelegate::AppDelegate()
{
    buildMainWindow();
    // Must follow buildMainWindow: it sets the window title, hides the progress indicator and
    // edits mDebugMenu, all made there.
    awakeFromNib();
}

AppDelegate::~AppDelegate()
{
    // A pending reply timer is invalidated so its callback, which captures this, cannot run on a
    // destroyed delegate.
    if (mControlPanelReplyTimer) {
        mControlPanelReplyTimer->Invalidate();
    }
    plat::DistributedNotificationCenter::Default().RemoveObserver(this);
}

void AppDelegate::buildMainWindow()
{
    // What the main window's nib holds.
    mWindow = std::make_unique<plat::PanelWindow>(plat::Rect(0, 0, 520, 380),
                                                  plat::kWindowTitled | plat::kWindowClosable |
                                                      plat::kWindowMiniaturizable);
    auto content = std::make_shared<plat::View>(plat::Rect(0, 0, 520, 380));
    mUserPrefRadio = std::make_shared<plat::RadioGroup>(plat::Rect(20, 300, 240, 60), "userPrefRadio");
    mUserPrefRadio->AddCell(TidyhandLocalized("Current User"), kCurrentUserTag);
    mUserPrefRadio->AddCell(TidyhandLocalized("All Users"), kAllUsersTag);
    mUserPrefRadio->SetAction([this](plat::RadioGroup& group) {
        // With no cell selected the group counts as All Users.
        userPrefToggle(group.SelectedCell() ? group.SelectedCell()->Tag() : kAllUsersTag);
    });
    mBackupButton = MakeButton(plat::Rect(280, 330, 110, 32), "backupButton", TidyhandLocalized("Backup..."));
    mBackupButton->SetAction([this](plat::Button&) { backupPrefs(); });
    mRestoreButton = MakeButton(plat::Rect(396, 330, 110, 32), "restoreButton", TidyhandLocalized("Restore..."));
    mRestoreButton->SetAction([this](plat::Button&) { restorePrefs(); });
    mRemovePrefsButton =
        MakeButton(plat::Rect(280, 292, 226, 32), "removePrefsButton", TidyhandLocalized("Remove Preferences"));
    mRemovePrefsButton->SetAction([this](plat::Button&) { removeAllPrefs(); });
    mRemoveTabletButton =
        MakeButton(plat::Rect(280, 254, 226, 32), "removeTabletButton", TidyhandLocalized("Remove Tablet Software"));
    mRemoveTabletButton->SetAction([this](plat::Button& sender) { removeTabletAction(&sender); });
    mProgressIndicator = std::make_shared<plat::ProgressIndicator>(plat::Rect(20, 262, 16, 16), "progressIndicator");
    // The log under its caption, in a box across the lower part.
    mLogBox = std::make_shared<plat::Box>(plat::Rect(14, 12, 492, 236), "logBox");
    mLogBox->SetTitle(TidyhandLocalized("Log"));
    // The log view fills the box's content area, moved into content-view coordinates by adding the
    // box origin: with the box at (14, 12), an inset of (x, y) puts the view at (14 + x, 12 + y).
    const plat::Rect inside = mLogBox->ContentRect();
    mLogView = std::make_shared<plat::TextView>(
        plat::Rect(mLogBox->Frame().x + inside.x, mLogBox->Frame().y + inside.y, inside.width, inside.height),
        "logView");
    for (const auto& view : std::initializer_list<std::shared_ptr<plat::View>>{
             mUserPrefRadio, mBackupButton, mRestoreButton, mRemovePrefsButton, mRemoveTabletButton,
             mProgressIndicator, mLogBox, mLogView}) {
        content->AddSubview(view);
    }
    mWindow->SetContentView(content);
    // The debug item starts in the menu; awakeFromNib takes it out unless the ShowDebugMenu
    // default is set.
    mDebugMenu = {TidyhandLocalized("Debug"), true, nullptr};
}

void AppDelegate::awakeFromNib()
{
    const auto show = plat::GlobalUserDefault("ShowDebugMenu");
    // A missing default, or one that does not read as a bool, counts as false.
    if (!show || !plat::DefaultAsBool(*show).value_or(false)) {
        mDebugMenu.inMenu = false;
    }
    mProgressIndicator->SetHidden(true);
    const auto bundle = plat::Bundle::Main();
    const plat::PlistValue* name = bundle ? bundle->InfoValue("CFBundleDisplayName") : nullptr;
    mWindow->SetTitle(name && name->AsString() ? *name->AsString() : std::string());
}

void AppDelegate::applicationWillFinishLaunching()
{
    mWindow->Center();
    mWindow->SetFrameAutosaveName("TidyhandWindow");
}

void AppDelegate::applicationDidFinishLaunching()
{
    // The About controller is made here, and handleOpenAbout also makes it on demand if About is
    // asked for earlier.
    mAboutHudController = std::make_unique<OAboutWindowController>();
    mWindow->MakeKeyAndOrderFront();
}

void AppDelegate::applicationWillTerminate()
{
    plat::LocalNotificationCenter::Default().RemoveObserver(this);
    RootTask::sharedInstance().deauthenticate();
}

void AppDelegate::closeMainWindow()
{
    mWindow->Close();
    // The header makes this always true, so closing the main window always marks the delegate
    // terminated and stops the main run loop.
    if (applicationShouldTerminateAfterLastWindowClosed()) {
        mTerminated = true;
        plat::RunLoop::Main().Stop();
    }
}

void AppDelegate::userPrefToggle(int tag)
{
    // Backup and restore act on the current user only, so any other tag disables them and sets
    // mode 0, which HandleRemoveUserPrefs reads to run the all-users removal.
    const bool currentUser = tag == kCurrentUserTag;
    mBackupButton->SetEnabled(currentUser);
    mRestoreButton->SetEnabled(currentUser);
    mUserPrefMode = currentUser ? 1 : 0;
}

bool AppDelegate::notifyDriversToSave()
{
    return NotifyDriversToSave();
}

void AppDelegate::backupPrefs()
{
    backupPrefsModalForWindow(mWindow.get(), nullptr);
}

void AppDelegate::backupPrefsModalForWindow(const plat::Window* window, std::function<void(bool saved)> didSave)
{
    // A failed notification is only written to the system log; the backup still goes ahead.
    if (!notifyDriversToSave()) {
        plat::Syslog(plat::LogLevel::Error, "drivers could not be notified to save.");
    }
    OPrefsArchiveDocument document;
    document.setWindowForSheet(window);
    bool saved = false;
    // A cancelled panel leaves saved false, and didSave still hears false.
    if (const auto path = plat::RunSavePanel({document.displayName(), {OPrefsArchiveDocument::kDocumentType}, window})) {
        SDocumentError error;
        saved = document.writeToPath(*path, &error);
        if (!saved) {
            // Logs the document's recovery suggestion, or the failing path when it has none.
            logError(error.recoverySuggestion.empty() ? error.filePath : error.recoverySuggestion);
        }
    }
    if (saved) {
        logString(TidyhandLocalized("Backup succeeded."));
    }
    if (didSave) {
        didSave(saved);
    }
}

void AppDelegate::restorePrefs()
{
    if (const auto path = plat::RunOpenPanel(
            {{OPrefsArchiveDocument::kDocumentType, OExpertSettingsDocument::kDocumentType}})) {
        openDocumentAtPath(*path);
    }
}

bool AppDelegate::openDocumentAtPath(const std::string& path)
{
    SDocumentError error;
    // A directory is taken as a preferences package; anything else is read as an expert-settings
    // file.
    if (plat::IsDirectory(path)) {
        // A package restores while it is read and is closed right away.
        OPrefsArchiveDocument document;
        if (!document.restoreUserPrefs(path, &error, true)) {
            if (!error.recoverySuggestion.empty()) {
                logError(error.recoverySuggestion);
            }
            return false;
        }
        // restartDrivers logs its own failure, so nothing more is logged here.
        if (!restartDrivers()) {
            return false;
        }
        logString(TidyhandLocalized("Restore successful."));
        return true;
    }
    auto document = std::make_shared<OExpertSettingsDocument>();
    if (!document->readFromPath(path, &error)) {
        if (!error.recoverySuggestion.empty()) {
            logError(error.recoverySuggestion);
        }
        return false;
    }
    // The document is kept in mDocuments so it outlives this call. Its backup hook runs the save
    // panel with no sheet window and passes the result to the document's callback.
    document->windowControllerDidLoadNib();
    document->setBackupFirst([this](std::function<void(bool)> done) { backupPrefsModalForWindow(nullptr, done); });
    mDocuments.push_back(document);
    return true;
}

void AppDelegate::exportExpertSettings()
{
    OExpertSettingsDocument document;
    if (const auto path = plat::RunSavePanel({TidyhandLocalized("Untitled"), {OExpertSettingsDocument::kDocumentType},
                                              nullptr})) {
        SDocumentError error;
        if (!document.writeToPath(*path, &error)) {
            logError(error.recoverySuggestion);
        }
    }
}

void AppDelegate::handleOpenAbout()
{
    // With no main window a default rectangle is the placement frame.
    const plat::Rect frame = mWindow ? mWindow->Frame() : plat::Rect();
    const auto bundle = plat::Bundle::Main();
    // An absent bundle or identifier never matches, and the Studio picture is used.
    const bool consumer = bundle && bundle->Identifier() == std::optional<std::string>("com.orvel.PurgeQuill");
    if (!mAboutHudController) {
        mAboutHudController = std::make_unique<OAboutWindowController>();
    }
    mAboutHudController->displayWithRect(frame, consumer ? "TidyhandHome" : "TidyhandStudio");
}

bool AppDelegate::restartDrivers()
{
    // Without a main bundle nothing is run or logged.
    if (!plat::Bundle::Main()) {
        return false;
    }
    const auto script = BundleScript::Find(true);
    std::unique_ptr<CScriptStream> output;
    if (script) {
        // Without the script the stream stays null and is still handed to LogDataFromStream, whose
        // result decides success.
        output = BundleScript::RunAsCurrentUser(*script, {BundleScript::kRestartDrivers});
    }
    const bool succeeded =
        ScriptOutput::LogDataFromStream(output.get(), TidyhandLocalized, [this](const std::string& text) { logString(text); });
    if (!succeeded) {
        logString(TidyhandLocalized("General Error"));
    }
    return succeeded;
}

// --- Removal -------------------------------------------------------------------

void AppDelegate::showProgress(bool on)
{
    mProgressIndicator->SetHidden(!on);
    if (on) {
        mProgressIndicator->StartAnimation();
    } else {
        mProgressIndicator->StopAnimation();
    }
}

void AppDelegate::removeAllPrefs()
{
    showProgress(true);
    plat::DistributedNotificationCenter& center = plat::DistributedNotificationCenter::Default();
    // The closed notification ends the wait; the timer below ends it when no answer comes.
    center.AddObserver(this, std::string(kModalDialogClosed), std::nullopt,
                       [this](const plat::Notification& notification) { HandleRemoveUserPrefs(&notification); });
    center.Post({kCloseModalDialog, std::nullopt, {}}, true);
    if (!mControlPanelReplyTimer) {
        // The timer is due kControlPanelReplySeconds from now: with 1.0 that is 1'000'000'000 ns
        // ahead. An existing timer is not re-armed by a second request.
        const int64_t fire = plat::NowNanos() + static_cast<int64_t>(kControlPanelReplySeconds * 1e9);
        mControlPanelReplyTimer =
            plat::RunLoopTimer::Create(fire, 0, 0, [this](plat::RunLoopTimer&) { ControlPaneResponseTimerCallback(); });
        plat::RunLoop::Main().AddTimer(mControlPanelReplyTimer, plat::kCommonRunLoopModes);
    }
}

void AppDelegate::ControlPaneResponseTimerCallback()
{
    if (mControlPanelReplyTimer) {
        mControlPanelReplyTimer->Invalidate();
        mControlPanelReplyTimer.reset();
    }
    // Runs the removal as if the answer had come, with no notification.
    HandleRemoveUserPrefs(nullptr);
}

void AppDelegate::HandleRemoveUserPrefs(const plat::Notification*)
{
    // Cancels the timer when the notification arrives first; when the timer came first it is
    // already cleared.
    if (mControlPanelReplyTimer) {
        mControlPanelReplyTimer->Invalidate();
        mControlPanelReplyTimer.reset();
    }
    // One removal per request, whichever of the answer and the timer came
    // first: a later answer finds no observer.
    plat::DistributedNotificationCenter::Default().RemoveObserver(this, std::string(kModalDialogClosed));

    bool succeeded = false;
    // Mode 1 is set by the Current User choice and is the default; it runs the script for the
    // logged-in user only.
    if (mUserPrefMode == 1) {
        const auto script = BundleScript::Find(true);
        std::unique_ptr<CScriptStream> output;
        if (script) {
            output = BundleScript::RunAsCurrentUser(*script, BundleScript::CurrentUserJob());
        }
        succeeded = ScriptOutput::LogDataFromStream(output.get(), TidyhandLocalized,
                                                    [this](const std::string& text) { logString(text); });
    } else {
        succeeded = removePrefsForAllUsers();
    }
    // The progress indicator is stopped whether or not the removal succeeded.
    showProgress(false);
    if (!succeeded) {
        logString(TidyhandLocalized("General Error"));
    }
}

bool AppDelegate::removePrefsForAllUsers()
{
    // Every user's preferences: the script as root, or nothing at all.
    const auto script = BundleScript::Find(true);
    if (!script) {
        return false;
    }
    // The prefs-only argument limits the root script to preferences, unlike removeTabletAction,
    // which passes none.
    auto output = RootTask::sharedInstance().performTask(*script, std::string(BundleScript::kPrefsOnly));
    return ScriptOutput::LogDataFromStream(output.get(), TidyhandLocalized,
                                           [this](const std::string& text) { logString(text); });
}

void AppDelegate::removeTabletAction(plat::Button* sender)
{
    // Authentication comes first: on failure nothing is shown in progress or run.
    if (!RootTask::sharedInstance().authenticate()) {
        logString(TidyhandLocalized("Auth Failed"));
        return;
    }
    showProgress(true);
    const auto script = BundleScript::Find(true);
    std::unique_ptr<CScriptStream> output;
    if (script) {
        output = RootTask::sharedInstance().performTask(*script, std::nullopt);
    }
    const bool succeeded =
        ScriptOutput::LogDataFromStream(output.get(), TidyhandLocalized, [this](const std::string& text) { logString(text); });
    if (!succeeded) {
        showProgress(false);
        logString(TidyhandLocalized("General Error"));
        return;
    }
    // The button is disabled so the removal cannot be started again from this window.
    if (sender) {
        sender->SetEnabled(false);
    }
    plat::SleepNanos(kNoticePauseNanos);
    plat::ShowNotice({TidyhandLocalized("Remove Tablet Software"), TidyhandLocalized("Un-install Complete")});
    showProgress(false);
    // This closes the window and stops the main run loop, ending the application.
    closeMainWindow();
}

// --- Log and alerts ---------------------------------------------------------------

void AppDelegate::logString(const std::string& text)
{
    plat::TextAttributes attributes;
    // Reusing the last appended attributes keeps the log in one style; only the first entry picks
    // a font, preferring Monaco at 10 points over the default family at 11.
    if (const auto last = mLogView->LastAttributes()) {
        attributes = *last;
    } else if (plat::FontFamilyInstalled("Monaco")) {
        attributes.font = plat::Font{"Monaco", 10, false};
    } else {
        attributes.font = plat::Font{"", 11, false};
    }
    mLogView->Append(text, attributes);
    // A line break is added only after non-empty text lacking one, so each entry starts a new
    // line.
    if (!text.empty() && text.back() != '\n') {
        mLogView->Append("\n", attributes);
    }
}

void AppDelegate::logError(const std::string& suggestion)
{
    logString(TidyhandLocalized("Error!") + " " + suggestion);
}

FileVersion AppDelegate::version() const
{
    return OSUtils::GetMainBundleVersion();
}

bool AppDelegate::showAlertWithMessage(const std::optional<std::string>& message, const std::string& defaultButton,
                                       const std::optional<std::string>& altButton,
                                       const std::optional<std::string>& informativeText, plat::AlertStyle style)
{
    plat::AlertRequest alert;
    alert.style = style;
    alert.message = message.value_or(std::string());
    alert.informativeText = informativeText.value_or(std::string());
    alert.buttons = {defaultButton};
    if (altButton) {
        alert.buttons.push_back(*altButton);
    }
    // True only when the alert reports 0, the index of defaultButton, the first entry in buttons.
    return plat::RunModalAlert(alert) == 0;
}
