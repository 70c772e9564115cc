#pragma once

// Folders, bundles and scripts for the utility's tests: each test gets its
// own user Library and main bundle, so nothing leaks between tests.

#include "Platform/Alerts.h"
#include "Platform/Tasks.h"
#include "Platform/Users.h"
#include "tests/Platform/ScopedEnv.h"
#include "tests/Support/TestEnvironment.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tidyhandtest {

namespace fs = std::filesystem;

// Touch preferences as the driver saves them: what a restore accepts.
inline const std::string kTouchPrefsText = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                           "<root type=\"map\">\n"
                                           "  <TDManager type=\"map\"><PHRCLevel type=\"integer\">2</PHRCLevel>"
                                           "</TDManager>\n"
                                           "  <TouchPrefsVersion type=\"integer\">4</TouchPrefsVersion>\n"
                                           "</root>\n";

inline void WriteText(const fs::path& path, const std::string& text, fs::perms perms = fs::perms::none)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    if (perms != fs::perms::none) {
        fs::permissions(path, perms, fs::perm_options::replace);
    }
}

inline std::optional<std::string> ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string InfoPlist(const std::string& version, const std::string& identifier = "com.orvel.Tidyhand")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "<key>CFBundleIdentifier</key><string>" + identifier + "</string>\n"
           "<key>CFBundleDisplayName</key><string>Tidyhand</string>\n"
           "<key>CFBundleVersion</key><string>" + version + "</string>\n</dict>\n</plist>\n";
}

// Answers every alert with one button and keeps what was asked.
class AlertAnswer {
public:
    explicit AlertAnswer(size_t answer)
        : mPrevious(plat::SetAlertResponder([this, answer](const plat::AlertRequest& request) {
              asked.push_back(request);
              return answer;
          }))
    {
    }
    ~AlertAnswer() { plat::SetAlertResponder(mPrevious); }
    AlertAnswer(const AlertAnswer&) = delete;
    AlertAnswer& operator=(const AlertAnswer&) = delete;

    std::vector<plat::AlertRequest> asked;

private:
    plat::AlertResponder mPrevious;
};

// Pretends the process is (or is not) root for the life of the object.
struct PrivilegeScope {
    explicit PrivilegeScope(std::optional<bool> privileged) { plat::SetPrivilegeOverride(privileged); }
    ~PrivilegeScope() { plat::SetPrivilegeOverride(std::nullopt); }
};

// A user Library, a local Library and a main bundle of the test's own.
class UtilityWorld {
public:
    explicit UtilityWorld(const std::string& version = "1.0.0")
        : mUser(mRoot.Path() / "user" / "Library"), mLocal(mRoot.Path() / "local" / "Library"),
          mBundle(mRoot.Path() / "Tidyhand.app"), mUserEnv("ORVEL_USER_LIBRARY", mUser.string()),
          mLocalEnv("ORVEL_LOCAL_LIBRARY", mLocal.string()), mBundleEnv("ORVEL_MAIN_BUNDLE", mBundle.string())
    {
        fs::create_directories(Prefs());
        fs::create_directories(mLocal / "Preferences");
        SetVersion(version);
        fs::create_directories(mBundle / "Contents" / "Resources");
        // A user at the console, as when a user runs the utility (the tests
        // may run as root, who counts as nobody).
        plat::SetConsoleUser({"tester", 501, 20});
    }
    ~UtilityWorld() { plat::ResetConsoleUser(); }
    UtilityWorld(const UtilityWorld&) = delete;
    UtilityWorld& operator=(const UtilityWorld&) = delete;

    void SetVersion(const std::string& version) { WriteText(mBundle / "Contents" / "Info.plist", InfoPlist(version)); }
    // The bundle script "uninstall.pl" (a shell script here).
    void SetScript(const std::string& body, const char* type = "pl")
    {
        WriteText(mBundle / "Contents" / "Resources" / (std::string("uninstall.") + type), "#!/bin/sh\n" + body,
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                      fs::perms::others_exec);
    }

    fs::path Prefs() const { return mUser / "Preferences"; }
    fs::path Scratch() const { return mRoot.Path(); }
    const fs::path& Bundle() const { return mBundle; }
    const fs::path& User() const { return mUser; }
    const fs::path& Local() const { return mLocal; }

private:
    orveltest::TempDir mRoot;
    fs::path mUser;
    fs::path mLocal;
    fs::path mBundle;
    orveltest::ScopedEnv mUserEnv;
    orveltest::ScopedEnv mLocalEnv;
    orveltest::ScopedEnv mBundleEnv;
};

} // namespace tidyhandtest
