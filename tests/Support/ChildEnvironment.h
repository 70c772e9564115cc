#pragma once

// The environment a test or benchmark gives a program it starts: this
// process's own, less the entries that begin with one of `dropped`, plus
// what is added.
#include <initializer_list>
#include <string>
#include <vector>

extern char** environ;

namespace orveltest {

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
        mPointers.clear();
        for (std::string& entry : mEntries) {
            mPointers.push_back(entry.data());
        }
        mPointers.push_back(nullptr);
        return mPointers.data();
    }

private:
    std::vector<std::string> mEntries;
    std::vector<char*> mPointers;
};

} // namespace orveltest
