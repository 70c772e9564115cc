/*
 * Test helper that sets or removes one environment variable for a scope and, on destruction,
 * restores the earlier value or removes it again; copying is deleted so only one restore happens.
 */
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace orveltest {

// Sets (or, for null, removes) one environment variable for the life of the
// object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : mName(name)
    {
        // The earlier value is copied before setenv, because setenv may invalidate the pointer
        // getenv returned.
        if (const char* old = std::getenv(name)) {
            mOld = old;
        }
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
    ~ScopedEnv()
    {
        if (mOld) {
            ::setenv(mName, mOld->c_str(), 1);
        } else {
            ::unsetenv(mName);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Only the pointer is stored, so the name passed in must outlive this object.
    const char* mName;
    std::optional<std::string> mOld;
};

} // namespace orveltest
