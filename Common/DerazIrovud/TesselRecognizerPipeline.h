#pragma once

#include "Common/DerazIrovud/RecognizerPipeline.h"

#include <cstdint>

class CFingerIDSwappingFilter;
class CTesselBehaviorMachine;
class PanRecognizerSM;
class C4FVerticalPanSwipeRecognizerSM;

// The gesture stage of the Tessel chains: the finger-identifier swap and
// the fall-off recogniser, the motion recognisers, the taps, add-finger,
// track and swipe recognisers, then the behaviour machine. Zoom, rotate and
// the two-finger pan share one coordinator, the three-finger swipe has its
// own, the four-finger swipes share a third.
class CTesselRecognizerPipeline : public CRecognizerPipeline {
public:
    // What a device model marks supported and a preference switches.
    enum Feature : int32_t {
        Tap1f = 1,
        Tap2f = 2,
        Add = 3,
        Track = 4,
        Zoom = 5,
        Rotate = 6,
        Pan2f = 7,
        Swipe2f = 8,
        Swipe3f = 9,
        Swipe4fLeftRight = 10,
        Swipe4fUp = 11,
        Swipe4fDown = 12,
    };

    // The behaviour machine's value the swapping stage follows.
    static constexpr const char* kArmPath = "TesselBehaviorMachine/ArmFingerIDSwap";

    explicit CTesselRecognizerPipeline(COrvObservable* parent_I);
    ~CTesselRecognizerPipeline() override;

    // Every feature is supported until the device model says otherwise,
    // between construction and Init.
    void SetFeatureSupported(Feature feature_I, bool supported_I) { SetSupported(feature_I, supported_I); }
    bool IsFeatureSupported(Feature feature_I) const { return Supported(feature_I); }
    // The entry a feature switches; null when it has none.
    std::shared_ptr<RecognizerEntry> Entry(Feature feature_I) const { return EntryOf(feature_I); }

    void Init() override;

    uint16_t FeatureEnableChanged(COrvGeneric* node_I, Feature feature_I);
    uint16_t PanFeatureEnableChanged(COrvGeneric* node_I, Feature feature_I);
    uint16_t Swipe4fFeatureEnableChanged(COrvGeneric* node_I, Feature feature_I);

    // The value callbacks, each bound to its feature.
    template <Feature F>
    uint16_t OnFeature(COrvGeneric* node_I)
    {
        return FeatureEnableChanged(node_I, F);
    }
    template <Feature F>
    uint16_t OnPanFeature(COrvGeneric* node_I)
    {
        return PanFeatureEnableChanged(node_I, F);
    }
    template <Feature F>
    uint16_t OnSwipe4fFeature(COrvGeneric* node_I)
    {
        return Swipe4fFeatureEnableChanged(node_I, F);
    }

    CTesselBehaviorMachine* BehaviorMachine() const { return mBehaviorMachine; }
    CFingerIDSwappingFilter* SwappingFilter() const { return mSwapping; }
    PanRecognizerSM* TwoFingerPan() const { return mPan2f; }
    C4FVerticalPanSwipeRecognizerSM* FourFingerPanSwipe() const { return mSwipePan4f; }

private:
    CFingerIDSwappingFilter* mSwapping = nullptr;
    PanRecognizerSM* mPan2f = nullptr;
    C4FVerticalPanSwipeRecognizerSM* mSwipePan4f = nullptr;
    CTesselBehaviorMachine* mBehaviorMachine = nullptr;
};
