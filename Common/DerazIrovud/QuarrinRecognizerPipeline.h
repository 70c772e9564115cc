#pragma once

#include "Common/DerazIrovud/RecognizerPipeline.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

class CGestureCoordinator;
class CQuarrinBehaviorMachine;
class PanRecognizerSM;
class AddRecognizerSM;
class CPinchSpreadRecognizerSM;

// The gesture stage of the Quarrin and Kelbin chains: the fall-off, motion,
// tap, add-finger and track recognisers, then the behaviour machine, each
// run only while the user's preference and the sensor's support switch it
// on. All motion recognisers share one coordinator.
class CQuarrinRecognizerPipeline : public CRecognizerPipeline {
public:
    // What a device model marks supported and a preference switches.
    enum Feature : int32_t {
        Tap1f = 1,
        Tap2f = 2,
        Add = 3,
        Zoom = 4,
        Rotate = 5,
        EdgeSwipe1f = 6,
        Pan2f = 7,
        Swipe2f = 8,
        EdgeSwipe2f = 9,
        Pan3f = 10,
        Swipe3fLeftRight = 11,
        Swipe3fUp = 12,
        Swipe3fDown = 13,
        Tap3f = 14,
        Swipe4fLeftRight = 15,
        Swipe4fUp = 16,
        Swipe4fDown = 17,
        PinchSpread4f = 18,
        Tap5f = 19,
        Swipe5fDown = 20,
    };

    // The three-finger pan's start allowance while the three-finger swipe
    // competes with it.
    static constexpr double kPan3fMinDistance = 3.0; // mm
    static constexpr double kPan3fMinTime = 0.2;     // s

    explicit CQuarrinRecognizerPipeline(COrvObservable* parent_I);
    ~CQuarrinRecognizerPipeline() override;

    void SetFeatureSupported(Feature feature_I, bool supported_I) { SetSupported(feature_I, supported_I); }
    bool IsFeatureSupported(Feature feature_I) const { return Supported(feature_I); }

    void Init() override;

    uint16_t FeatureEnableChanged(COrvGeneric* node_I, Feature feature_I);
    uint16_t AddFeatureEnableChanged(COrvGeneric* node_I, int32_t side_I);
    uint16_t PanFeatureEnableChanged(COrvGeneric* node_I, int32_t panFeature_I);
    uint16_t PinchSpreadFeatureEnableChanged(COrvGeneric* node_I, int32_t psFeature_I);

    // The entry a feature switches; null when it has none.
    std::shared_ptr<RecognizerEntry> Entry(Feature feature_I) const { return EntryOf(feature_I); }
    CQuarrinBehaviorMachine* BehaviorMachine() const { return mBehaviorMachine; }
    const std::shared_ptr<CGestureCoordinator>& Coordinator() const { return mCoordinator; }

    // The value callbacks, each bound to its feature.
    template <Feature F>
    uint16_t OnFeature(COrvGeneric* node_I)
    {
        return FeatureEnableChanged(node_I, F);
    }
    template <int32_t Side>
    uint16_t OnAddFeature(COrvGeneric* node_I)
    {
        return AddFeatureEnableChanged(node_I, Side);
    }
    template <int32_t P>
    uint16_t OnPanFeature(COrvGeneric* node_I)
    {
        return PanFeatureEnableChanged(node_I, P);
    }
    template <int32_t P>
    uint16_t OnPinchSpreadFeature(COrvGeneric* node_I)
    {
        return PinchSpreadFeatureEnableChanged(node_I, P);
    }

private:
    void AddSwipeStages();

    std::shared_ptr<CGestureCoordinator> mCoordinator;
    PanRecognizerSM* mPan2f = nullptr;
    PanRecognizerSM* mPan3f = nullptr;
    AddRecognizerSM* mAdd = nullptr;
    CPinchSpreadRecognizerSM* mPinchSpread = nullptr;
    CQuarrinBehaviorMachine* mBehaviorMachine = nullptr;
};
