/*
 * Keeps one process-wide list of installed keyboard-viewer sources, each with an enabled and a
 * selected flag, together with a flag that makes the enabled-source query fail. Every public
 * function holds the state's mutex for its whole body. The per-source calls go through WithSource,
 * which looks the source up by identifier and runs a lambda on it, so an identifier that is not
 * installed answers false and changes nothing. The scripting calls replace the list or set the
 * failure flag, and ResetInputSources brings back the starting state.
 */
#include "Platform/InputSources.h"

#include <algorithm>
#include <mutex>

namespace plat {

namespace {

struct Source {
    std::string identifier;
    bool enabled = false;
    bool selected = false;
};

struct SourceState {
    std::mutex mutex;
    std::vector<Source> sources{Source{kKeyboardViewerSourceID}};
    bool queryFails = false;
};

SourceState& TheSourceState()
{
    // Allocated once and never deleted, so the state is never destroyed and calls made while the
    // process exits still find it.
    static SourceState* const s = new SourceState();
    return *s;
}

Source* FindSource(SourceState& s, const std::string& identifier)
{
    // The first match wins; if duplicate identifiers were installed, the later copies are never
    // reached by identifier.
    const auto it = std::find_if(s.sources.begin(), s.sources.end(),
                                 [&](const Source& source) { return source.identifier == identifier; });
    return it != s.sources.end() ? &*it : nullptr;
}

// What `use` answers for the installed source; false for one not installed.
template <typename Use>
bool WithSource(const std::string& identifier, Use use)
{
    SourceState& s = TheSourceState();
    std::lock_guard<std::mutex> lock(s.mutex);
    Source* source = FindSource(s, identifier);
    // The short-circuit means `use` runs only for an installed source, and always under the lock.
    return source != nullptr && use(*source);
}

} // namespace

std::optional<std::vector<std::string>> EnabledKeyboardViewerSources()
{
    SourceState& s = TheSourceState();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.queryFails) {
        return std::nullopt;
    }
    std::vector<std::string> enabled;
    for (const Source& source : s.sources) {
        if (source.enabled) {
            enabled.push_back(source.identifier);
        }
    }
    // An empty result is turned into no list at all, so callers get the same answer when nothing
    // is enabled as when the query is scripted to fail.
    if (enabled.empty()) {
        return std::nullopt;
    }
    return enabled;
}

std::vector<std::string> InstalledKeyboardViewerSources()
{
    SourceState& s = TheSourceState();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::vector<std::string> installed;
    for (const Source& source : s.sources) {
        installed.push_back(source.identifier);
    }
    return installed;
}

bool EnableInputSource(const std::string& identifier)
{
    return WithSource(identifier, [](Source& source) {
        source.enabled = true;
        return true;
    });
}

bool SelectInputSource(const std::string& identifier)
{
    return WithSource(identifier, [](Source& source) {
        // A source that is not enabled keeps its selected flag as it is and the call answers
        // false; an enabled one becomes selected and the call answers true.
        source.selected = source.selected || source.enabled;
        return source.enabled;
    });
}

bool DeselectInputSource(const std::string& identifier)
{
    return WithSource(identifier, [](Source& source) {
        // Answers true for any installed source, whether or not it was selected.
        source.selected = false;
        return true;
    });
}

bool InputSourceIsSelected(const std::string& identifier)
{
    return WithSource(identifier, [](Source& source) { return source.selected; });
}

bool InputSourceIsEnabled(const std::string& identifier)
{
    return WithSource(identifier, [](Source& source) { return source.enabled; });
}

void SetInstalledKeyboardViewerSources(const std::vector<std::string>& identifiers)
{
    SourceState& s = TheSourceState();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Every new source starts neither enabled nor selected, so earlier flags are lost even for
    // identifiers that stay installed; queryFails is left as it was.
    s.sources.clear();
    for (const std::string& identifier : identifiers) {
        s.sources.push_back(Source{identifier});
    }
}

void SetEnabledSourcesQueryFails(bool fails)
{
    SourceState& s = TheSourceState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.queryFails = fails;
}

void ResetInputSources()
{
    SourceState& s = TheSourceState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.sources = {Source{kKeyboardViewerSourceID}};
    s.queryFails = false;
}

} // namespace plat
