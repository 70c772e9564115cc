#pragma once

#include <optional>
#include <string>
#include <vector>

namespace plat {

// The text-input sources of the keyboard-viewer kind (the on-screen
// keyboard). Linux offers no such service to a background program, so this
// is a stand-in: a list of installed sources, each enabled or not and
// selected or not. By default one source is installed, neither enabled nor
// selected. Thread-safe.

inline constexpr const char* kKeyboardViewerSourceID = "com.apple.KeyboardViewer";

// The identifiers of the enabled keyboard-viewer sources; none (no list at
// all) when no source is enabled, as the service answers a query that
// matches nothing, or when scripted to fail.
std::optional<std::vector<std::string>> EnabledKeyboardViewerSources();
// Every installed keyboard-viewer source, enabled or not.
std::vector<std::string> InstalledKeyboardViewerSources();

// False for a source that is not installed; selecting needs it enabled.
bool EnableInputSource(const std::string& identifier);
bool SelectInputSource(const std::string& identifier);
bool DeselectInputSource(const std::string& identifier);
bool InputSourceIsSelected(const std::string& identifier);
bool InputSourceIsEnabled(const std::string& identifier);

// Scripting the stand-in.
void SetInstalledKeyboardViewerSources(const std::vector<std::string>& identifiers);
// The enabled-source query answers no list even with sources enabled.
void SetEnabledSourcesQueryFails(bool fails);
// One source, neither enabled nor selected; queries answer.
void ResetInputSources();

} // namespace plat
