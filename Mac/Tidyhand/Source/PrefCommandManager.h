#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>
#include <sys/types.h>

// The utility's command-line mode: exactly one of backup ("-b"), reset
// ("-x") and restore ("-r"), with the package path after "-p" for the first
// and the last; any other arguments are a usage error (64). The result is a
// status code; the caller posts it and exits with it.
class OPrefCommandManager {
public:
    enum EAction : int32_t { eBackup = 0, eReset = 1, eRestore = 2, eNoCommand = 3 };

    // Statuses of the command line.
    enum : int32_t {
        kStatusSuccess = 0,
        kStatusVersionRefused = 2,
        kStatusUnreadablePrefs = 15,
        kStatusTargetNotWritable = 16,
        kStatusFailed = 17,
        kStatusPackageStructure = 19,
        kStatusRestoreFailed = 24,
        kStatusNoPath = 25,
        // A script that failed without saying how.
        kStatusScriptFailed = 1,
        // Arguments that ask for nothing this utility does.
        kStatusUsage = 64,
    };

    static constexpr const char* kUsage =
        "usage: tidyhand -b -p <package>   back up the drivers' preferences\n"
        "       tidyhand -r -p <package>   restore them at the drivers' next start\n"
        "       tidyhand -x                remove your own preferences\n";

    static constexpr const char* kCloseModalDialog = "com.orvel.tidyhand.closeModalDialog";
    static constexpr const char* kCommandFinished = "com.orvel.tidyhand.cmdFinished";
    static constexpr const char* kErrorKey = "OrvelUtilityErrorKey";
    static constexpr const char* kCommandKey = "Command";

    // The shared manager, parsing the process's arguments once.
    static OPrefCommandManager& sharedManager(const std::vector<std::string>& arguments);

    // Parses every argument, the program's path included.
    explicit OPrefCommandManager(const std::vector<std::string>& arguments);

    int32_t runCommand();
    std::string getActionString() const;

    EAction action() const { return mTheAction; }
    const std::optional<std::string>& filePath() const { return mFilePath; }
    // Why the last command failed and which path it concerns; "" on success.
    const std::string& failureCause() const { return mCause; }
    const std::string& failurePath() const { return mCausePath; }
    // What is wrong with the arguments; "" when they make sense.
    const std::string& usageError() const { return mUsageError; }
    // What the user must know of a command that succeeded, a line for each
    // thing; "" for nothing.
    const std::string& notice() const { return mNotice; }

    int32_t backupPreferences();
    int32_t restorePreferences();
    int32_t resetPreferences();
    int32_t restartDrivers();

    bool notifyDriverToSave(const std::string& portName);
    bool notifyDriversToSave();


private:
    int32_t Fail(int32_t status, std::string cause, std::string path);
    void addNotice(const std::string& line);
    // `failed` says what did not happen when the script fails.
    int32_t RunScript(const std::vector<std::string>& arguments, bool missingIsSuccess, const char* failed);

    std::optional<std::string> mFilePath;
    EAction mTheAction = eNoCommand;
    std::string mCause;
    std::string mCausePath;
    std::string mUsageError;
    std::string mNotice;
};

// Told once, a few seconds into a wait for a driver's answer, which driver
// ("touch driver", "pen-tablet driver") and the process serving its port.
using WaitingNotice = std::function<void(const std::string& driver, std::optional<pid_t> process)>;

// Asks a driver, by its port's name, to save all its preferences; false
// when it could not be asked, did not answer or (the touch driver) answered
// that it could not save, with why in *why_O. The pen-tablet driver's
// answer is not looked at.
bool NotifyDriverToSave(const std::string& portName, std::string* why_O = nullptr,
                        const WaitingNotice& waiting = {});
// The pen-tablet driver, then the touch driver (also when the first could
// not be asked); the result of the touch driver's request.
bool NotifyDriversToSave(std::string* why_O = nullptr, const WaitingNotice& waiting = {});

// The process's exit status for a command's status: its low byte, but 1 for
// a failure whose low byte would read as success.
int ExitStatusForCode(int32_t code);

// The first argument that asks for the window mode rather than a command.
bool IsWindowModeArgument(const std::string& argument);
