/*
 * Runs a tool as root through one shared instance, which is created on first use and dropped by
 * disposeInstance. performTask does its steps in order: it takes the administrator right, logs the
 * rights held and checks that the tool is safe to run. Only then does it start the tool with its
 * standard output on a pipe. The caller gets that pipe and the tool's process id wrapped in a
 * CScriptStream, which reads the output and later waits for the tool.
 */
#include "Mac/Tidyhand/Source/RootTask.h"

#include "Common/Foundation/SingleInstance.h"
#include "Platform/Alerts.h"
#include "Platform/Diagnostics.h"

#include <cstdio>

namespace {

// What the privileged execution reports when the tool could not be started.
constexpr int kToolExecuteFailure = -60031;

} // namespace

RootTask& RootTask::sharedInstance()
{
    // The instance is made lazily, on the first call only; later calls return that same object
    // until disposeInstance drops it.
    return *CSingleInstance<RootTask>::Holder().Get([] { return std::make_unique<RootTask>(); });
}

void RootTask::disposeInstance()
{
    CSingleInstance<RootTask>::Holder().Dispose();
}

bool RootTask::authenticate()
{
    // Once acquired, the right stays held until deauthenticate or the destructor releases it, so
    // later calls succeed without asking again.
    if (mAuthorization.Acquire(plat::Authorization::kAdminRight)) {
        return true;
    }
    std::fprintf(stderr, "tidyhand: needs root for this task\n");
    return false;
}

void RootTask::deauthenticate()
{
    mAuthorization.Release();
}

void RootTask::displayAuth() const
{
    if (!mAuthorization.Held()) {
        plat::Syslog(plat::LogLevel::Notice, "there is no mAuthorizationRef");
        return;
    }
    int index = 0;
    for (const std::string& right : mAuthorization.Rights()) {
        plat::Syslog(plat::LogLevel::Notice, "AuthorizationCopyInfo #" + std::to_string(index++) + ": " + right);
    }
}

std::unique_ptr<CScriptStream> RootTask::performTask(const std::string& toolPath,
                                                     const std::optional<std::string>& argument)
{
    if (!authenticate()) {
        return nullptr;
    }
    displayAuth();
    std::string why;
    // The tool's path is checked before anything is spawned, so a refused tool never runs; `why`
    // carries the checker's reason into both messages.
    if (!plat::PrivilegedToolIsSafe(toolPath, &why)) {
        std::fprintf(stderr, "tidyhand: refusing to run %s as root: %s\n", toolPath.c_str(), why.c_str());
        plat::Syslog(plat::LogLevel::Error, "Refused unsafe privileged tool " + toolPath + ": " + why);
        return nullptr;
    }
    std::fprintf(stderr, "Task: %s\n", toolPath.c_str());
    if (argument) {
        std::fprintf(stderr, "Setting Args to: %s\n\n", argument->c_str());
    } else {
        std::fprintf(stderr, "Setting Args to NULL\n");
    }
    // The tool gets no arguments or exactly one, matching the optional parameter.
    std::vector<std::string> arguments;
    if (argument) {
        arguments.push_back(*argument);
    }
    auto child = plat::SpawnWithOutputPipe(toolPath, arguments);
    if (!child) {
        plat::Beep();
        // A failed start always logs the fixed execution-failure code, whatever made the spawn
        // fail.
        plat::Syslog(plat::LogLevel::Error, "Error " + std::to_string(kToolExecuteFailure) + " in AuthorizationExecuteWithPrivileges");
        return nullptr;
    }
    // The stream takes the read end of the pipe and the pid, so its Finish or destructor waits for
    // this child.
    return std::make_unique<CScriptStream>(std::move(child->output), child->pid);
}
