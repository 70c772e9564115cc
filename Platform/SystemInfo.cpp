/*
 * Keeps process-wide system settings and global user defaults in one mutex-guarded state, and
 * bumps a generation counter on every change so callers can tell when what they read may be stale;
 * DefaultAsBool reads a stored default of any kind as a yes or no.
 */
#include "Platform/SystemInfo.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>

namespace plat {

namespace {

struct SystemState {
    std::mutex mutex;
    double appKitVersion = 1504.0;
    double doubleClick = 0.5;
    std::map<std::string, DefaultValue> defaults;
};

SystemState& TheSystemState()
{
    // Allocated once and never destroyed, so it outlives static destruction.
    static SystemState* const s = new SystemState;
    return *s;
}

std::atomic<uint64_t> gInfoGeneration{1};

// Callers hold the mutex and have just changed the state.
void ChangedLocked()
{
    // Bumped on every setter call, also when the new value equals the old one.
    gInfoGeneration.fetch_add(1, std::memory_order_release);
}

bool EqualsIgnoringCase(const std::string& a, const char* b)
{
    size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    // Both strings must end together: "yesx" and "ye" do not match "yes".
    return i == a.size() && b[i] == '\0';
}

} // namespace

double AppKitVersionNumber()
{
    std::lock_guard<std::mutex> lock(TheSystemState().mutex);
    return TheSystemState().appKitVersion;
}

void SetAppKitVersionNumber(double number)
{
    std::lock_guard<std::mutex> lock(TheSystemState().mutex);
    TheSystemState().appKitVersion = number;
    ChangedLocked();
}

double DoubleClickInterval()
{
    std::lock_guard<std::mutex> lock(TheSystemState().mutex);
    return TheSystemState().doubleClick;
}

void SetDoubleClickInterval(double seconds)
{
    std::lock_guard<std::mutex> lock(TheSystemState().mutex);
    TheSystemState().doubleClick = seconds;
    ChangedLocked();
}

std::optional<DefaultValue> GlobalUserDefault(const std::string& key)
{
    std::lock_guard<std::mutex> lock(TheSystemState().mutex);
    const auto it = TheSystemState().defaults.find(key);
    if (it == TheSystemState().defaults.end()) {
        return std::nullopt;
    }
    return it->second;
}

void SetGlobalUserDefault(const std::string& key, std::optional<DefaultValue> value)
{
    std::lock_guard<std::mutex> lock(TheSystemState().mutex);
    if (value) {
        TheSystemState().defaults[key] = std::move(*value);
    } else {
        TheSystemState().defaults.erase(key);
    }
    ChangedLocked();
}

uint64_t SystemInfoGeneration()
{
    return gInfoGeneration.load(std::memory_order_acquire);
}

std::optional<bool> DefaultAsBool(const DefaultValue& value)
{
    if (const bool* b = std::get_if<bool>(&value)) {
        return *b;
    }
    if (const int64_t* i = std::get_if<int64_t>(&value)) {
        return *i != 0;
    }
    if (const double* d = std::get_if<double>(&value)) {
        return *d != 0.0;
    }
    // Only a string is left here; yes, true, no and false match in any case.
    const std::string& text = std::get<std::string>(value);
    if (EqualsIgnoringCase(text, "yes") || EqualsIgnoringCase(text, "true")) {
        return true;
    }
    if (EqualsIgnoringCase(text, "no") || EqualsIgnoringCase(text, "false")) {
        return false;
    }
    // An empty string has no answer rather than false.
    if (text.empty()) {
        return std::nullopt;
    }
    char* end = nullptr;
    // The whole text must parse as a base-10 integer: "12" is true, "0" false, "1x" has no answer;
    // strtoll also takes leading spaces and a sign, so " -3" is true.
    const long long n = std::strtoll(text.c_str(), &end, 10);
    if (end != text.c_str() + text.size()) {
        return std::nullopt;
    }
    return n != 0;
}

} // namespace plat
