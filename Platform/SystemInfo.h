#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace plat {

// What the system reports about itself and the user's interface settings.
// Linux has no source for these, so they are stand-ins with the values of a
// current system, settable by tests and the platform file. Thread-safe.

// The application framework's version number; the OS version code is
// derived from it. Default 1504 (the newest system the suite knows).
double AppKitVersionNumber();
void SetAppKitVersionNumber(double number);

// The double-click interval in seconds (default 0.5).
double DoubleClickInterval();
void SetDoubleClickInterval(double seconds);

// Global user defaults ("com.apple.swipescrolldirection" and the like).
using DefaultValue = std::variant<bool, int64_t, double, std::string>;
std::optional<DefaultValue> GlobalUserDefault(const std::string& key);
// None removes the key.
void SetGlobalUserDefault(const std::string& key, std::optional<DefaultValue> value);

// Changes whenever any of the above is set: a caller that asks at every
// event keeps what it derived from them until this moves on.
uint64_t SystemInfoGeneration();

// The value as the defaults system reads a bool: bools as they are, numbers
// by being non-zero, the texts "YES"/"true"/"NO"/"false" (any case) and
// decimal numbers; none for anything else.
std::optional<bool> DefaultAsBool(const DefaultValue& value);

} // namespace plat
