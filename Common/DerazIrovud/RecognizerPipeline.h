#pragma once

#include "Common/Filters/DataFilter.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// What the recogniser pipelines share: their stages in order of priority,
// each run only while its entry is enabled, the features a device model
// marks supported and the entry each feature switches.
class CRecognizerPipeline : public CDataFilter {
public:
    class RecognizerEntry {
    public:
        explicit RecognizerEntry(CDataFilter* stage_I) : mStage(stage_I) {}
        CDataFilter* Recognizer() const { return mStage; }
        void Enable(bool on_I) { mEnabled = on_I; }
        bool Enabled() const { return mEnabled; }

    private:
        bool mEnabled = true;
        CDataFilter* mStage; // a child node of the pipeline, which owns it
    };

    CRecognizerPipeline(COrvObservable* parent_I, std::string name_I);
    ~CRecognizerPipeline() override;

    // An enabled entry after those of equal priority; the stage becomes a
    // child of the pipeline.
    std::shared_ptr<RecognizerEntry> AddRecognizer(int priority_I, CDataFilter* stage_I);
    // Every enabled stage in order; their answers are not read.
    bool ProcessData(TouchData& frame_IO) override;

protected:
    // Priorities: the stages that always come first, the motion
    // recognisers, the other recognisers, the behaviour machine last.
    static constexpr int kFirst = 0;
    static constexpr int kMotion = 10;
    static constexpr int kGestures = 20;
    static constexpr int kBehavior = 100;

    template <class Stage, class... Args>
    Stage* Make(int priority_I, std::shared_ptr<RecognizerEntry>* entry_O, Args&&... args_I)
    {
        auto* stage = new Stage(this, std::forward<Args>(args_I)...);
        std::shared_ptr<RecognizerEntry> entry = AddRecognizer(priority_I, stage);
        if (entry_O != nullptr) {
            *entry_O = std::move(entry);
        }
        return stage;
    }

    // A preference of the touch device, by path from the pipeline.
    std::string PreferencePath(const char* key_I) const;
    // A stage switched off lets go of what it owns and goes idle.
    void Switch(RecognizerEntry& entry_I, bool on_I);
    // The entry of the feature follows the preference's value where the
    // sensor supports it. The value it was given, or none when the node
    // holds no bool or the feature switches no entry.
    std::optional<bool> SwitchFeature(COrvGeneric* node_I, int32_t feature_I);

    void SetSupported(int32_t feature_I, bool supported_I) { mSupported[feature_I] = supported_I; }
    // A feature never marked counts as unsupported.
    bool Supported(int32_t feature_I) const;
    std::shared_ptr<RecognizerEntry> EntryOf(int32_t feature_I) const;

    std::map<int32_t, std::shared_ptr<RecognizerEntry>> mFeatureRecos;

private:
    std::map<int32_t, bool> mSupported;
    // By priority, equal priorities in the order added; walked every frame.
    std::vector<std::pair<int, std::shared_ptr<RecognizerEntry>>> mRecognizers;
};
