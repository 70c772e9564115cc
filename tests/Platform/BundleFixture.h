#pragma once

// Builds application bundles on disk for tests, and cleans up the processes
// a test starts from them.

#include "Platform/Applications.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace orveltest {

// A bundle identifier no other test process uses (tests of one binary run
// in parallel and see each other's processes).
inline std::string UniqueBundleID(const std::string& stem)
{
    return "com.orvel.test." + stem + "." + std::to_string(::getpid());
}

inline std::string PlistEscape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

// <folder>/<name>.app with an Info.plist of the given string entries and,
// when `executableSource` is given, a copy of that program as its
// executable (a copy, so the running process's image lies in the bundle).
inline std::string MakeBundle(const std::filesystem::path& folder, const std::string& name,
                              const std::map<std::string, std::string>& info,
                              const std::string& executableSource = "")
{
    const auto bundle = folder / (name + ".app");
    std::filesystem::create_directories(bundle / "Contents" / "MacOS");
    std::filesystem::create_directories(bundle / "Contents" / "Resources");
    std::ofstream plist(bundle / "Contents" / "Info.plist");
    plist << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
             "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
             "<plist version=\"1.0\">\n<dict>\n";
    plist << "\t<key>CFBundleExecutable</key>\n\t<string>" << PlistEscape(name) << "</string>\n";
    for (const auto& [key, value] : info) {
        plist << "\t<key>" << PlistEscape(key) << "</key>\n\t<string>" << PlistEscape(value) << "</string>\n";
    }
    plist << "</dict>\n</plist>\n";
    plist.close();
    if (!executableSource.empty()) {
        const auto exe = bundle / "Contents" / "MacOS" / name;
        std::filesystem::copy_file(executableSource, exe, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
    }
    return bundle.string();
}

// Ends and reaps the processes a test started.
class ChildGuard {
public:
    ChildGuard() : mFirst(plat::LaunchHistory().size()) {}
    ~ChildGuard()
    {
        for (const auto& launch : NewLaunches()) {
            if (plat::ProcessIsRunning(launch.pid)) {
                ::kill(launch.pid, SIGKILL);
            }
            ::waitpid(launch.pid, nullptr, 0);
        }
    }
    std::vector<plat::LaunchRecord> NewLaunches() const
    {
        auto all = plat::LaunchHistory();
        return std::vector<plat::LaunchRecord>(all.begin() + static_cast<std::ptrdiff_t>(mFirst), all.end());
    }

private:
    size_t mFirst;
};

// Ends a child and waits until it is gone.
inline void EndChild(pid_t pid)
{
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

} // namespace orveltest
