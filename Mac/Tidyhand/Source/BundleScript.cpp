/*
 * Finds the bundled uninstall script, builds its arguments and starts it with its output piped
 * back. CurrentUserJob builds on CurrentUserArgument, and RunAsCurrentUser takes a path from Find
 * and any such argument list, leaving the caller to read the returned stream.
 */
#include "Mac/Tidyhand/Source/BundleScript.h"

#include "Common/Foundation/UserUtils.h"
#include "Common/Settings/PrefsLocations.h"
#include "Mac/Tidyhand/Source/PrefsArchiveDocument.h"
#include "Platform/Bundle.h"
#include "Platform/Tasks.h"

namespace BundleScript {

std::optional<std::string> Find(bool fallback)
{
    const auto bundle = plat::Bundle::Main();
    if (!bundle) {
        return std::nullopt;
    }
    // The "pl" resource wins; the fallback type is looked up only when it is missing and the
    // caller allows it.
    if (auto path = bundle->PathForResource(kName, kType)) {
        return path;
    }
    return fallback ? bundle->PathForResource(kName, kFallbackType) : std::nullopt;
}

std::string CurrentUserArgument()
{
    std::string name;
    // Only the name is wanted, so the other two outputs are not asked for.
    if (UserUtils::UserIsLoggedIn(&name, nullptr, nullptr)) {
        return kCurrentPrefsOnly + name;
    }
    return kNoConsoleUser;
}

std::vector<std::string> CurrentUserJob()
{
    std::vector<std::string> job{CurrentUserArgument()};
    // Only an OEM location with a full path puts it elsewhere: one without
    // is passed over, and the restore goes beside the user's own file.
    const std::string oem = PrefsLocations::OEMPrefsLocation();
    const std::string restore =
        oem.empty() || oem.front() != '/' ? std::string() : OPrefsArchiveDocument().touchRestoreFilePath();
    // The restore path must itself be absolute before it is passed on.
    if (!restore.empty() && restore.front() == '/') {
        job.push_back(kTouchRestore + restore);
    }
    return job;
}

std::unique_ptr<CScriptStream> RunAsCurrentUser(const std::string& path, const std::vector<std::string>& arguments)
{
    // A spawn that fails yields null; otherwise the child's output pipe and pid move into the
    // stream.
    auto child = plat::SpawnWithOutputPipe(path, arguments);
    if (!child) {
        return nullptr;
    }
    return std::make_unique<CScriptStream>(std::move(child->output), child->pid);
}

} // namespace BundleScript
