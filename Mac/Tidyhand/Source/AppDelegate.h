#pragma once

#include "Common/Foundation/FileVersion.h"
#include "Mac/Tidyhand/Source/AboutWindowController.h"
#include "Platform/Alerts.h"
#include "Platform/Controls.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plat {
struct Notification;
class RunLoopTimer;
} // namespace plat

class OExpertSettingsDocument;

// The utility's window mode: the main window with its backup, restore and
// removal actions, the log of what they did, and the About window.
class AppDelegate {
public:
    static constexpr const char* kModalDialogClosed = "com.orvel.settingsPrefPane.modalDialogClosed";
    static constexpr const char* kCloseModalDialog = "com.orvel.tidyhand.closeModalDialog";
    static constexpr double kControlPanelReplySeconds = 1.0;

    // The application's delegate, made (its main window built) on first use.
    static AppDelegate* sharedInstance();
    // Closes the delegate down; the next sharedInstance makes a new one.
    static void disposeInstance();

    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // --- Launch and termination ----------------------------------------------
    void awakeFromNib();
    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    bool applicationShouldOpenUntitledFile() const { return false; }
    bool applicationShouldTerminateAfterLastWindowClosed() const { return true; }
    void applicationWillTerminate();
    // The last window closed and the application is to quit.
    bool terminated() const { return mTerminated; }

    // --- Actions --------------------------------------------------------------
    void userPrefToggle(int tag);
    void backupPrefs();
    // Saves a package through the save panel (a sheet on `window` when
    // given); `didSave` hears whether it was saved.
    void backupPrefsModalForWindow(const plat::Window* window, std::function<void(bool saved)> didSave);
    void restorePrefs();
    void exportExpertSettings();
    void handleOpenAbout();
    bool restartDrivers();

    // --- Removal ---------------------------------------------------------------
    void removeAllPrefs();
    void ControlPaneResponseTimerCallback();
    void HandleRemoveUserPrefs(const plat::Notification* notification);
    void removeTabletAction(plat::Button* sender);
    bool removePrefsForAllUsers();

    // --- Log and alerts ----------------------------------------------------------
    void logString(const std::string& text);
    FileVersion version() const;
    bool showAlertWithMessage(const std::optional<std::string>& message, const std::string& defaultButton,
                              const std::optional<std::string>& altButton,
                              const std::optional<std::string>& informativeText, plat::AlertStyle style);

    bool notifyDriversToSave();

    // Opens a package (restores it) or an expert-settings file (shows its
    // import window); false when it could not be opened.
    bool openDocumentAtPath(const std::string& path);

    // --- Outlets ------------------------------------------------------------------
    plat::PanelWindow* window() const { return mWindow.get(); }
    plat::TextView& logView() const { return *mLogView; }
    plat::Box& logBox() const { return *mLogBox; }
    plat::RadioGroup& userPrefRadio() const { return *mUserPrefRadio; }
    plat::Button& backupButton() const { return *mBackupButton; }
    plat::Button& restoreButton() const { return *mRestoreButton; }
    plat::Button& removePrefsButton() const { return *mRemovePrefsButton; }
    plat::Button& removeTabletButton() const { return *mRemoveTabletButton; }
    plat::ProgressIndicator& progressIndicator() const { return *mProgressIndicator; }
    const plat::MenuItem& debugMenu() const { return mDebugMenu; }
    OAboutWindowController& aboutHudController() { return *mAboutHudController; }
    int32_t userPrefMode() const { return mUserPrefMode; }
    bool removalPending() const { return mControlPanelReplyTimer != nullptr; }
    // Expert-settings import windows that are open.
    const std::vector<std::shared_ptr<OExpertSettingsDocument>>& openDocuments() const { return mDocuments; }

private:
    AppDelegate();

    void buildMainWindow();
    void showProgress(bool on);
    void closeMainWindow();
    void logError(const std::string& suggestion);

    std::unique_ptr<plat::PanelWindow> mWindow;
    std::shared_ptr<plat::TextView> mLogView;
    std::shared_ptr<plat::Box> mLogBox;
    std::shared_ptr<plat::RadioGroup> mUserPrefRadio;
    std::shared_ptr<plat::Button> mBackupButton;
    std::shared_ptr<plat::Button> mRestoreButton;
    std::shared_ptr<plat::Button> mRemovePrefsButton;
    std::shared_ptr<plat::Button> mRemoveTabletButton;
    std::shared_ptr<plat::ProgressIndicator> mProgressIndicator;
    plat::MenuItem mDebugMenu;
    std::unique_ptr<OAboutWindowController> mAboutHudController;
    int32_t mUserPrefMode = 1;
    std::shared_ptr<plat::RunLoopTimer> mControlPanelReplyTimer;
    std::vector<std::shared_ptr<OExpertSettingsDocument>> mDocuments;
    bool mTerminated = false;
};
