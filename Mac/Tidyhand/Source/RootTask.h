#pragma once

#include "Mac/Tidyhand/Source/ScriptOutput.h"
#include "Platform/Tasks.h"

#include <memory>
#include <optional>
#include <string>

// Runs tools with administrator rights. Here that means the utility itself
// runs as root: nothing is asked for, and a tool that anybody but root could
// change is not run.
class RootTask {
public:
    static RootTask& sharedInstance();
    static void disposeInstance();

    RootTask() = default;
    ~RootTask() { deauthenticate(); }
    RootTask(const RootTask&) = delete;
    RootTask& operator=(const RootTask&) = delete;

    // Keeps the administrator right once granted, until deauthenticate.
    bool authenticate();
    void deauthenticate();
    // Writes the names of the rights held to the system log.
    void displayAuth() const;

    // Runs the tool with one argument or none; its output stream, or null
    // when the right is refused, the tool is unsafe or cannot be started
    // (which beeps and is logged).
    std::unique_ptr<CScriptStream> performTask(const std::string& toolPath, const std::optional<std::string>& argument);

    const plat::Authorization& getAuthorizationRef() const { return mAuthorization; }

private:
    plat::Authorization mAuthorization;
};
