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

SourceState& State()
{
    static SourceState* const s = new SourceState();
    return *s;
}

Source* Find(SourceState& s, const std::string& identifier)
{
    const auto it = std::find_if(s.sources.begin(), s.sources.end(),
                                 [&](const Source& source) { return source.identifier == identifier; });
    return it != s.sources.end() ? &*it : nullptr;
}

} // namespace

std::optional<std::vector<std::string>> EnabledKeyboardViewerSources()
{
    SourceState& s = State();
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
    if (enabled.empty()) {
        return std::nullopt;
    }
    return enabled;
}

std::vector<std::string> InstalledKeyboardViewerSources()
{
    SourceState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::vector<std::string> installed;
    for (const Source& source : s.sources) {
        installed.push_back(source.identifier);
    }
    return installed;
}

bool EnableInputSource(const std::string& identifier)
{
    SourceState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    Source* source = Find(s, identifier);
    if (source == nullptr) {
        return false;
    }
    source->enabled = true;
    return true;
}

bool SelectInputSource(const std::string& identifier)
{
    SourceState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    Source* source = Find(s, identifier);
    if (source == nullptr || !source->enabled) {
        return false;
    }
    source->selected = true;
    return true;
}

bool DeselectInputSource(const std::string& identifier)
{
    SourceState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    Source* source = Find(s, identifier);
    if (source == nullptr) {
        return false;
    }
    source->selected = false;
    return true;
}

bool InputSourceIsSelected(const std::string& identifier)
{
    SourceState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    const Source* source = Find(s, identifier);
    return source != nullptr && source->selected;
}

bool InputSourceIsEnabled(const std::string& identifier)
{
    SourceState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    const Source* source = Find(s, identifier);
    return source != nullptr && source->enabled;
}

void SetInstalledKeyboardViewerSources(const std::vector<std::string>& identifiers)
{
    SourceState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.sources.clear();
    for (const std::string& identifier : identifiers) {
        s.sources.push_back(Source{identifier});
    }
}

void SetEnabledSourcesQueryFails(bool fails)
{
    SourceState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.queryFails = fails;
}

void ResetInputSources()
{
    SourceState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.sources = {Source{kKeyboardViewerSourceID}};
    s.queryFails = false;
}

} // namespace plat
