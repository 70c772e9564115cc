#pragma once

// The environment a test or benchmark gives a program it starts: this
// process's own, less the entries that begin with one of `dropped`, plus
// what is added. The variables that say where the preferences are (the
// kOwnFolders) are never dropped: without them a program falls back to the
// account's own folders, or as root to the machine's, which every
// account's driver reads. A program is started only with folders of the
// test's: an environment that would leave it the machine's (no
// ORVEL_LOCAL_LIBRARY, or an empty one) or the account's (no
// ORVEL_USER_LIBRARY, and a configuration folder in the account's home) ends
// the test program, naming it.
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace orveltest {

inline constexpr const char* kOwnFolders[] = {"HOME=", "XDG_CONFIG_HOME=", "ORVEL_USER_LIBRARY=",
                                              "ORVEL_LOCAL_LIBRARY="};

class ChildEnvironment {
public:
    explicit ChildEnvironment(std::initializer_list<const char*> dropped = {"ORVEL_"})
    {
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry(*e);
            bool keep = true;
            for (const char* prefix : dropped) {
                keep = keep && entry.rfind(prefix, 0) != 0;
            }
            for (const char* own : kOwnFolders) {
                keep = keep || entry.rfind(own, 0) == 0;
            }
            if (keep) {
                mEntries.push_back(entry);
            }
        }
    }

    // "NAME=value"; a later entry of a name takes the place of an earlier one.
    void Add(std::string entry)
    {
        const size_t equals = entry.find('=');
        const std::string name = equals == std::string::npos ? entry + "=" : entry.substr(0, equals + 1);
        std::erase_if(mEntries, [&name](const std::string& e) { return e.rfind(name, 0) == 0; });
        mEntries.push_back(std::move(entry));
    }
    void Add(const std::vector<std::string>& entries)
    {
        for (const std::string& entry : entries) {
            Add(entry);
        }
    }

    // For posix_spawn: valid while this object lives and nothing is added.
    char** Pointers()
    {
        CheckOwnFolders();
        mPointers.clear();
        for (std::string& entry : mEntries) {
            mPointers.push_back(entry.data());
        }
        mPointers.push_back(nullptr);
        return mPointers.data();
    }

private:
    // The value of `name`; "" when it is not set.
    std::string Value(const std::string& name) const
    {
        for (const std::string& entry : mEntries) {
            if (entry.rfind(name + "=", 0) == 0) {
                return entry.substr(name.size() + 1);
            }
        }
        return {};
    }

    void CheckOwnFolders() const
    {
        std::string wrong;
        if (Value("ORVEL_LOCAL_LIBRARY").empty()) {
            wrong = "no ORVEL_LOCAL_LIBRARY: the machine's preferences";
        } else if (Value("ORVEL_USER_LIBRARY").empty()) {
            const struct passwd* account = ::getpwuid(::getuid());
            const std::string home = account != nullptr && account->pw_dir != nullptr ? account->pw_dir : "";
            const std::string config = !Value("XDG_CONFIG_HOME").empty() ? Value("XDG_CONFIG_HOME")
                                       : !Value("HOME").empty()          ? Value("HOME") + "/.config"
                                                                         : std::string();
            if (!home.empty() && home != "/" && (config + "/").rfind(home + "/", 0) == 0) {
                wrong = "no ORVEL_USER_LIBRARY and the configuration folder " + config + ": the account's preferences";
            }
        }
        if (!wrong.empty()) {
            std::fprintf(stderr, "a program was to start with %s; a test gives it folders of its own\n", wrong.c_str());
            std::abort();
        }
    }

    std::vector<std::string> mEntries;
    std::vector<char*> mPointers;
};

} // namespace orveltest
