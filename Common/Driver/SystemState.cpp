/*
 * Answers questions about the running system from static state and platform calls. It covers the
 * OS type set at start and its name table, and a fixed 96 pixels per inch for unit conversions. It
 * reports whether the system has its own gestures. It builds identifier strings of the form
 * identifier, dot, process id for the foreground, this and the parent process.
 */
#include "Common/Driver/SystemState.h"

#include "Common/Foundation/OSUtils.h"
#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/ProcessUtils.h"
#include "Platform/Applications.h"
#include "Platform/Bundle.h"
#include "Platform/Shortcuts.h"

#include <unistd.h>

EOSType CSystemState::mOS = eOSUnset;

namespace {

constexpr double kPixelsPerInch = 96.0;
constexpr double kMillimetresPerInch = 25.4;
// The first version whose system offers gestures of its own.
constexpr EOSType kFirstNativeGesturesOS = eOSX105;

std::string InstanceIdentifier(const std::string& identifier, long pid)
{
    return identifier + "." + std::to_string(pid);
}

} // namespace

EOSType CSystemState::GetOSType()
{
    if (mOS == eOSUnset) {
        ORV_ASSERT_MSG("OSType requested before it was set");
        return eOSUnknown;
    }
    return mOS;
}

std::string CSystemState::GetOSTypeString()
{
    return OSTypeToString(GetOSType());
}

std::string CSystemState::OSTypeToString(EOSType type)
{
    // osNamePairs ends at its eOSUnknown entry; the loop stops there, so that entry itself is
    // never matched.
    for (const OSNamePair& pair : osNamePairs) {
        if (pair.code == eOSUnknown) {
            break;
        }
        if (pair.code == type) {
            return pair.name;
        }
    }
    return "Unknown";
}

EOSType CSystemState::StringToOSType(const std::string& name)
{
    for (const OSNamePair& pair : osNamePairs) {
        if (pair.code == eOSUnknown) {
            break;
        }
        if (name == pair.name) {
            return pair.code;
        }
    }
    return eOSUnknown;
}

double CSystemState::GetPixelsPerInch()
{
    return kPixelsPerInch;
}

double CSystemState::GetPixelsPerMM()
{
    // 96 / 25.4 gives about 3.78 pixels per millimetre.
    return kPixelsPerInch / kMillimetresPerInch;
}

bool CSystemState::GetSupportsNativeGestures()
{
    // Relies on EOSType values rising with the system version.
    return OSUtils::GetSystemVersion() >= kFirstNativeGesturesOS;
}

const std::string& CSystemState::GetForegroundAppIdentifier()
{
    return ForegroundAppSeam::Required()();
}

const std::string& CSystemState::GetForegroundProcessInstanceIdentifier()
{
    thread_local std::string identifier;
    thread_local long pid = 0;
    thread_local std::string instance;
    const std::string& current = GetForegroundAppIdentifier();
    const long currentPid = ProcessUtils::GetForegroundProcessPID();
    // The cached string is rebuilt on first use, on a change of app or pid, and on every call
    // while shortcuts are off; e.g. app "app" with pid 42 gives "app.42", which is kept until
    // either changes.
    if (instance.empty() || current != identifier || currentPid != pid || !plat::ShortcutsOn()) {
        identifier = current;
        pid = currentPid;
        instance = InstanceIdentifier(identifier, pid);
    }
    return instance;
}

std::string CSystemState::GetProcessInstanceIdentifier()
{
    const auto bundle = plat::Bundle::Main();
    // Without a main bundle or its identifier the result is just "." followed by the pid.
    const std::string identifier = bundle ? bundle->Identifier().value_or("") : std::string();
    return InstanceIdentifier(identifier, ::getpid());
}

std::string CSystemState::GetProcessParentInstanceIdentifier()
{
    const pid_t parent = ::getppid();
    const auto application = plat::RunningApplicationWithPID(parent);
    const std::string identifier =
        application && application->bundleIdentifier ? *application->bundleIdentifier : std::string();
    return InstanceIdentifier(identifier, parent);
}
