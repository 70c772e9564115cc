#include "Mac/Tidyhand/Source/PrefCommandManager.h"

#include "Common/Driver/PenDriverRequests.h"
#include "Common/Foundation/MacPaths.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Foundation/SingleInstance.h"
#include "Mac/Common/Communication/MacDriverMessageSendPort.h"
#include "Mac/Common/Communication/MessagePortNames.h"
#include "Mac/Tidyhand/Source/BundleScript.h"
#include "Mac/Tidyhand/Source/PrefsArchiveDocument.h"
#include "Platform/Clock.h"
#include "Platform/Diagnostics.h"
#include "Platform/Files.h"
#include "Platform/MessagePort.h"
#include "Platform/Notifications.h"
#include "Platform/RunLoop.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int64_t kResetPauseNanos = 1'500'000'000;
// A driver may take its time to save, but one that has not answered after
// this long may never do so: the user is told what the utility waits for.
constexpr int64_t kWaitNoticeNanos = 3'000'000'000;

} // namespace

OPrefCommandManager& OPrefCommandManager::sharedManager(const std::vector<std::string>& arguments)
{
    return *CSingleInstance<OPrefCommandManager>::Holder().Get(
        [&arguments] { return std::make_unique<OPrefCommandManager>(arguments); });
}

OPrefCommandManager::OPrefCommandManager(const std::vector<std::string>& arguments)
{
    // One command per run, and every argument must mean something: a typo,
    // a second command or a stray word must not pass for a command that did
    // something else, or nothing. A value that starts with "-" is an option,
    // never a path. The program's path is no argument.
    for (size_t i = 1; i < arguments.size() && mUsageError.empty(); ++i) {
        const std::string& argument = arguments[i];
        EAction action = eNoCommand;
        if (argument == "-b") {
            action = eBackup;
        } else if (argument == "-x") {
            action = eReset;
        } else if (argument == "-r") {
            action = eRestore;
        } else if (argument == "-p") {
            if (i + 1 >= arguments.size() || arguments[i + 1].empty() || arguments[i + 1][0] == '-') {
                mUsageError = "-p needs the package's path after it";
            } else if (mFilePath) {
                // Which one was meant cannot be told.
                mUsageError = "one package at a time: -p " + *mFilePath + " and -p " + arguments[i + 1];
            } else {
                mFilePath = arguments[++i];
            }
            continue;
        } else if (!argument.empty() && argument[0] == '-') {
            mUsageError = "unknown option " + argument;
            continue;
        } else {
            mUsageError = "unexpected argument \"" + argument + "\"";
            continue;
        }
        if (mTheAction != eNoCommand) {
            mUsageError = "one command at a time: " + getActionString() + " and " + argument;
            continue;
        }
        mTheAction = action;
    }
    if (!mUsageError.empty()) {
        return;
    }
    if (mFilePath && mTheAction == eNoCommand) {
        mUsageError = "-p names a package for -b or -r, and neither was given";
    } else if (mFilePath && mTheAction == eReset) {
        mUsageError = "-x takes no package";
    } else if (!mFilePath && (mTheAction == eBackup || mTheAction == eRestore)) {
        mUsageError = getActionString() + " needs -p and the package's path";
    }
}

std::string OPrefCommandManager::getActionString() const
{
    switch (mTheAction) {
    case eBackup:
        return "-b";
    case eReset:
        return "-x";
    case eRestore:
        return "-r";
    default:
        return "NoCommandSent";
    }
}

namespace {

// Why no backup can be found at a path, in the user's words.
std::string BackupPlaceProblem(int error, const std::string& path)
{
    if (error == ENOENT || error == ENOTDIR) {
        return "no backup at the path";
    }
    if (error == ENAMETOOLONG && path.size() >= PATH_MAX) {
        return PathTooLongText(path);
    }
    return "the backup cannot be reached: " + std::string(std::strerror(error));
}

// The file an error names, else the package.
const std::string& PathOf(const SDocumentError& error, const std::string& package)
{
    return error.filePath.empty() ? package : error.filePath;
}

} // namespace

int32_t OPrefCommandManager::Fail(int32_t status, std::string cause, std::string path)
{
    mCause = std::move(cause);
    mCausePath = std::move(path);
    return status;
}

void OPrefCommandManager::addNotice(const std::string& line)
{
    if (!line.empty()) {
        mNotice += (mNotice.empty() ? "" : "\n") + line;
    }
}

int32_t OPrefCommandManager::runCommand()
{
    mCause.clear();
    mCausePath.clear();
    mNotice.clear();
    if (!mUsageError.empty()) {
        return Fail(kStatusUsage, mUsageError, "");
    }
    switch (mTheAction) {
    case eBackup: {
        // The arguments are checked before a driver is asked for anything.
        if (!mFilePath) {
            return backupPreferences();
        }
        std::string why;
        const bool saved = NotifyDriversToSave(&why, [](const std::string& driver, std::optional<pid_t> pid) {
            // Nothing is written before the drivers have answered.
            std::fprintf(stderr,
                         "tidyhand: waiting for the %s (%s) to save its preferences; Ctrl-C stops here and "
                         "leaves nothing behind\n",
                         driver.c_str(),
                         pid ? ("process " + std::to_string(*pid)).c_str() : "process id unknown");
        });
        const int32_t status = backupPreferences();
        if (!saved && status == kStatusSuccess) {
            // Not a failure (the backup is what was saved last), but the user
            // must not take it for the driver's current settings.
            addNotice("the touch driver " + why + "; the backup holds its preferences as last saved");
        }
        return status;
    }
    case eReset:
        plat::DistributedNotificationCenter::Default().Post({kCloseModalDialog, std::nullopt, {}}, true);
        plat::SleepNanos(kResetPauseNanos);
        return resetPreferences();
    case eRestore:
        return restorePreferences();
    default:
        plat::Syslog(plat::LogLevel::Notice, "No Action Required");
        return kStatusSuccess;
    }
}

int32_t OPrefCommandManager::backupPreferences()
{
    if (!mFilePath) {
        return Fail(kStatusNoPath, "no backup path given (-p)", "");
    }
    const std::string& path = *mFilePath;
    if (plat::PathExists(path) && ::access(path.c_str(), W_OK) != 0) {
        return Fail(kStatusTargetNotWritable, "the backup target is not writable", path);
    }
    OPrefsArchiveDocument document;
    SDocumentError error;
    if (document.writeToPath(path, &error)) {
        addNotice(document.oemNotice());
        return kStatusSuccess;
    }
    if (error.Is(kCocoaErrorDomain, kErrorUnreadableFile)) {
        return Fail(kStatusUnreadablePrefs,
                    error.recoverySuggestion.empty() ? "a preferences file is unreadable" : error.recoverySuggestion,
                    error.filePath);
    }
    if (error.Is(kCocoaErrorDomain, kErrorTargetInTheWay)) {
        return Fail(kStatusFailed,
                    "something other than a backup is in the way" +
                        (error.recoverySuggestion.empty() ? std::string() : " (" + error.recoverySuggestion + ")"),
                    path);
    }
    // What is wrong with the place says most; else the system's reason.
    const std::string& why = error.recoverySuggestion.empty() ? error.reason : error.recoverySuggestion;
    return Fail(kStatusFailed, "the backup could not be written" + (why.empty() ? why : ": " + why),
                PathOf(error, path));
}

int32_t OPrefCommandManager::restorePreferences()
{
    if (!mFilePath) {
        return Fail(kStatusNoPath, "no backup at the path", "");
    }
    OPrefsArchiveDocument document;
    // A backup to this path killed while it had the earlier package set
    // aside left it under another name: it takes its name back first.
    document.settleKilledBackup(*mFilePath);
    std::string path = *mFilePath;
    if (path.size() >= PATH_MAX) {
        // The system takes no longer path, but the place it names may be
        // much shorter ("./" over and over).
        char real[PATH_MAX];
        if (::realpath(path.c_str(), real) == nullptr) {
            return Fail(kStatusNoPath, BackupPlaceProblem(errno, path), path);
        }
        path = real;
    }
    if (struct stat st {}; ::stat(path.c_str(), &st) != 0) {
        return Fail(kStatusNoPath, BackupPlaceProblem(errno, path), *mFilePath);
    }
    if (::access(path.c_str(), R_OK) != 0) {
        return Fail(kStatusFailed, "the backup is not readable", path);
    }
    SDocumentError error;
    if (document.restoreUserPrefs(path, &error, false)) {
        addNotice(document.oemNotice());
        if (document.restoresTouchDefaults()) {
            // Not a failure, but the user's current settings go.
            addNotice(OPrefsArchiveDocument::kTouchDefaultsNotice);
        }
        return restartDrivers();
    }
    if (error.Is(kUtilityErrorDomain, kErrorVersionRefused)) {
        return Fail(kStatusVersionRefused, "the backup's version is refused: " + error.recoverySuggestion,
                    PathOf(error, path));
    }
    if (error.Is(kUtilityErrorDomain, kErrorVersionUnreadable)) {
        return Fail(kStatusVersionRefused, "the backup's version cannot be read: " + error.reason, "");
    }
    if (error.domain == kCocoaErrorDomain) {
        switch (error.code) {
        case kErrorRestoreCopyFailed:
            return Fail(kStatusRestoreFailed,
                        "the preference files could not be put in place" +
                            (error.reason.empty() ? std::string() : ": " + error.reason),
                        PathOf(error, path));
        case kErrorPackageStructure:
            if (!error.recoverySuggestion.empty()) {
                return Fail(kStatusPackageStructure, "the backup cannot be restored: " + error.recoverySuggestion,
                            "");
            }
            return Fail(kStatusPackageStructure, "not a complete backup package", path);
        case kErrorNotWritable:
            return Fail(kStatusFailed,
                        error.reason.empty() ? "the preferences folder or files are not writable" : error.reason,
                        PathOf(error, path));
        default:
            break;
        }
    }
    plat::Syslog(plat::LogLevel::Error, "Error has occured  domain: " + error.domain +
                                            "  code: " + std::to_string(error.code) + "\n");
    return Fail(kStatusRestoreFailed, "the restore failed", path);
}

int32_t OPrefCommandManager::RunScript(const std::vector<std::string>& arguments, bool missingIsSuccess,
                                       const char* failed)
{
    const auto script = BundleScript::Find(false);
    if (!script && missingIsSuccess) {
        return kStatusSuccess;
    }
    std::unique_ptr<CScriptStream> output;
    if (script) {
        output = BundleScript::RunAsCurrentUser(*script, arguments);
    }
    int32_t code = kStatusSuccess;
    std::string reason;
    const bool clean = ScriptOutput::CheckForScriptErrors(output.get(), &code, &reason);
    if (!output) {
        return Fail(code, std::string(failed) + ": the bundle script is missing or cannot run", script.value_or(""));
    }
    output->Finish();
    if (clean) {
        return kStatusSuccess;
    }
    // An error line without a number must not read as success. The script
    // says why after the number; the line is the utility's.
    return Fail(code != 0 ? code : kStatusScriptFailed,
                std::string(failed) + ": " + (reason.empty() ? "the bundle script reported an error" : reason), "");
}

int32_t OPrefCommandManager::resetPreferences()
{
    std::vector<std::string> job = BundleScript::CurrentUserJob();
    job.push_back(BundleScript::kSilentMode);
    return RunScript(job, false, "the preferences were not removed");
}

int32_t OPrefCommandManager::restartDrivers()
{
    return RunScript({BundleScript::kRestartDrivers, BundleScript::kSilentMode}, true,
                     "the drivers could not be restarted");
}

bool OPrefCommandManager::notifyDriverToSave(const std::string& portName)
{
    return NotifyDriverToSave(portName);
}

bool OPrefCommandManager::notifyDriversToSave()
{
    return NotifyDriversToSave();
}

bool NotifyDriverToSave(const std::string& portName, std::string* why_O, const WaitingNotice& waiting)
{
    const bool touch = portName != kQuillmarkMessageServerName;
    const char* driver = touch ? "The touch driver" : "The pen-tablet driver";
    CMacDriverMessageSendPort port;
    if (port.Init(portName, true) != ORVSTATUS_SUCCESS) {
        // Expected whenever that driver is not running: said in plain words.
        plat::Syslog(plat::LogLevel::Warning, std::string(driver) +
                                                  " is not running; its preferences are taken as last saved.");
        if (why_O) {
            *why_O = "is not running or its port cannot be reached";
        }
        return false;
    }
    CEventPacket packet = PenDriverRequests::SaveAllPrefsRequest();
    // The reply is waited for in the send port's own mode, where this timer
    // fires once if it is slow to come.
    std::shared_ptr<plat::RunLoopTimer> notice;
    if (waiting) {
        const std::string name = touch ? "touch driver" : "pen-tablet driver";
        notice = plat::RunLoopTimer::Create(plat::NowNanos() + kWaitNoticeNanos, 0, 0,
                                            [&waiting, name, portName](plat::RunLoopTimer&) {
                                                waiting(name, plat::MessagePortServerProcess(portName));
                                            });
        plat::RunLoop::Current().AddTimer(notice, kMessagingClientRunLoopMode);
    }
    const uint16_t sent = port.SendOrvelEvent(&packet);
    if (notice) {
        plat::RunLoop::Current().RemoveTimer(notice, kMessagingClientRunLoopMode);
    }
    if (sent != ORVSTATUS_SUCCESS) {
        plat::Syslog(plat::LogLevel::Warning, std::string(driver) + " did not answer the request to save.");
        if (why_O) {
            *why_O = "did not answer the request to save";
        }
        return false;
    }
    // The touch driver answers a save that failed with its status; what the
    // pen-tablet driver answers is its own.
    if (touch && packet.Status() != ORVSTATUS_SUCCESS) {
        plat::Syslog(plat::LogLevel::Warning, std::string(driver) + " could not save its preferences.");
        if (why_O) {
            *why_O = "could not save its preferences";
        }
        return false;
    }
    return true;
}

bool NotifyDriversToSave(std::string* why_O, const WaitingNotice& waiting)
{
    // The touch driver saves whether or not the pen-tablet driver could.
    NotifyDriverToSave(kQuillmarkMessageServerName, nullptr, waiting);
    return NotifyDriverToSave(kGlidewellMessageServerName, why_O, waiting);
}

int ExitStatusForCode(int32_t code)
{
    const int low = static_cast<int>(static_cast<uint32_t>(code) & 0xFFu);
    return (low == 0 && code != 0) ? 1 : low;
}

bool IsWindowModeArgument(const std::string& argument)
{
    return argument.compare(0, 5, "-psn_") == 0 || argument == "-NSDocumentRevisionsDebugMode";
}
