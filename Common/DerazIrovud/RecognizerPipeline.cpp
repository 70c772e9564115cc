/*
 * Keeps the recogniser stages in one vector sorted by priority and passes each frame through the
 * enabled ones in that order. Features map to entries, and SwitchFeature combines a bool
 * preference with the feature's supported flag before handing the result to Switch. Switch makes a
 * state-machine stage stand down before it is disabled. PreferencePath builds a relative path from
 * the pipeline up to its touch device.
 */
#include "Common/DerazIrovud/RecognizerPipeline.h"

#include "Common/Devices/TouchDevice.h"
#include "Common/Filters/NodeValue.h"
#include "Common/Foundation/OrvAssert.h"
#include "Common/Gestures/StateMachineImpl.h"

#include <algorithm>

CRecognizerPipeline::CRecognizerPipeline(COrvObservable* parent_I, std::string name_I)
    : CDataFilter(parent_I, std::move(name_I), EParameterIDNothing)
{
}

CRecognizerPipeline::~CRecognizerPipeline() = default;

std::shared_ptr<CRecognizerPipeline::RecognizerEntry> CRecognizerPipeline::AddRecognizer(int priority_I,
                                                                                        CDataFilter* stage_I)
{
    auto entry = std::make_shared<RecognizerEntry>(stage_I);
    // upper_bound with "priority < other.first" finds the first entry of greater priority. With
    // priorities 0, 10, 10, 20, a new 10 goes in at index 3, after both tens and before the 20.
    const auto after = std::upper_bound(mRecognizers.begin(), mRecognizers.end(), priority_I,
                                        [](int priority, const auto& other) { return priority < other.first; });
    mRecognizers.emplace(after, priority_I, entry);
    AddChild(stage_I);
    return entry;
}

bool CRecognizerPipeline::ProcessData(TouchData& frame_IO)
{
    for (const auto& [priority, entry] : mRecognizers) {
        if (entry->Enabled()) {
            // Every stage gets the same frame by reference, so a later stage sees whatever the
            // earlier ones changed.
            entry->Recognizer()->ProcessData(frame_IO);
        }
    }
    return true;
}

bool CRecognizerPipeline::Supported(int32_t feature_I) const
{
    auto found = mSupported.find(feature_I);
    return found != mSupported.end() && found->second;
}

std::shared_ptr<CRecognizerPipeline::RecognizerEntry> CRecognizerPipeline::EntryOf(int32_t feature_I) const
{
    auto found = mFeatureRecos.find(feature_I);
    return found != mFeatureRecos.end() ? found->second : nullptr;
}

std::string CRecognizerPipeline::PreferencePath(const char* key_I) const
{
    // "this/../../" in a device's chain; deeper when nested, as in a rig.
    std::string path = "this/";
    const COrvObservable* node = this;
    // Adds one "../" for each parent step until a CTouchDevice is reached. A pipeline whose direct
    // parent is the device gets "this/../" plus the key. Reaching the root without finding one
    // falls back to the fixed path.
    while (node != nullptr && dynamic_cast<const CTouchDevice*>(node) == nullptr) {
        path += "../";
        node = node->GetParent();
    }
    if (node == nullptr) {
        path = "this/../../";
    }
    return path + key_I;
}

void CRecognizerPipeline::Switch(RecognizerEntry& entry_I, bool on_I)
{
    if (entry_I.Enabled() && !on_I) {
        // Otherwise a stage owning the gesture keeps every other motion
        // recogniser of its coordinator out until it is switched on again.
        if (auto* machine = dynamic_cast<CStateMachineImpl*>(entry_I.Recognizer())) {
            machine->StandDown();
        }
    }
    entry_I.Enable(on_I);
}

std::optional<bool> CRecognizerPipeline::SwitchFeature(COrvGeneric* node_I, int32_t feature_I)
{
    const auto enabled = ExpectedValue<bool>(node_I, "pbEnabled");
    if (!enabled) {
        return std::nullopt;
    }
    const std::shared_ptr<RecognizerEntry> entry = EntryOf(feature_I);
    if (!entry) {
        ::plat::ReportAssertion("mFeatureRecos.count(feature_I) > 0", __FILE__, __LINE__);
        return std::nullopt;
    }
    // Only a true preference on a supported feature turns the entry on. A true preference on an
    // unsupported feature switches the entry off, yet the call still returns true.
    Switch(*entry, *enabled && Supported(feature_I));
    return enabled;
}
