/*
 * Builds the gesture stage's recognisers in four groups (first, motion, gestures, behaviour) and
 * files each switchable one under its feature slot in mFeatureRecos. Recognisers that compete for
 * the same fingers are linked through coordinators shared at construction. Every feature starts
 * out supported; a device model may clear support before Init, and Init then subscribes each
 * switchable feature's preference to a handler. Two pairs of features, two-finger pan and swipe
 * and the four-finger up and down swipes, each share one recogniser, so their handlers flip a flag
 * inside it.
 */
#include "Common/DerazIrovud/TesselRecognizerPipeline.h"

#include "Common/DerazIrovud/TesselBehaviorMachine.h"
#include "Common/Filters/FingerIDSwappingFilter.h"
#include "Common/Filters/NodeValue.h"
#include "Common/Gestures/AddRecognizerSM.h"
#include "Common/Gestures/FingerFallOffRecognizer.h"
#include "Common/Gestures/GestureCoordinator.h"
#include "Common/Gestures/PanRecognizerSM.h"
#include "Common/Gestures/SwipeRecognizers.h"
#include "Common/Gestures/TapRecognizers.h"
#include "Common/Gestures/TrackRecognizerSM.h"
#include "Common/Gestures/ZoomRotateRecognizers.h"

#include <string>

using namespace TouchEvents;
using P = CTesselRecognizerPipeline;

// Each Make call gets the group it runs in and the address of its feature's slot, or null for
// stages no preference switches; the pointers kept in members are what the handlers and accessors
// use later.
CTesselRecognizerPipeline::CTesselRecognizerPipeline(COrvObservable* parent_I)
    : CRecognizerPipeline(parent_I, "TesselRecognizerPipeline")
{
    // The stages hold the coordinators; the pipeline keeps none.
    auto pinchAndPan = std::make_shared<CGestureCoordinator>();
    // Only the three-finger swipe uses this coordinator, while both four-finger recognisers share
    // the next one.
    auto threeFingers = std::make_shared<CGestureCoordinator>();
    auto fourFingers = std::make_shared<CGestureCoordinator>();
    auto& f = mFeatureRecos;
    // The swapping stage is given the behaviour machine's value path, so it follows a node that a
    // later stage in this same pipeline owns.
    mSwapping = Make<CFingerIDSwappingFilter>(kFirst, nullptr, std::string(kArmPath));
    Make<CFingerFallOffRecognizer>(kFirst, nullptr);
    Make<ZoomRecognizerSM>(kMotion, &f[Zoom], pinchAndPan);
    Make<RotateRecognizerSM>(kMotion, &f[Rotate], pinchAndPan);
    mPan2f = Make<PanRecognizerSM>(kMotion, &f[Pan2f], 2u, pinchAndPan);
    // Swipe2f gets the same entry as Pan2f: one two-finger pan recogniser serves both features,
    // and PanFeatureEnableChanged tells them apart.
    f[Swipe2f] = f[Pan2f];
    Make<TapRecognizerSM>(kGestures, &f[Tap1f], 1u);
    Make<Tap2RecognizerSM>(kGestures, &f[Tap2f]);
    auto* add = Make<AddRecognizerSM>(kGestures, &f[Add]);
    add->EnableFeature(AddRecognizerSM::eRightClick, true);
    add->EnableFeature(AddRecognizerSM::eLeftClick, true);
    Make<TrackRecognizerSM>(kGestures, &f[Track]);
    Make<CSwipeRecognizerSM>(kGestures, &f[Swipe3f], 3u, eSwipeLeft | eSwipeRight, threeFingers);
    Make<CSwipeRecognizerSM>(kGestures, &f[Swipe4fLeftRight], 4u, eSwipeLeft | eSwipeRight, fourFingers);
    mSwipePan4f = Make<C4FVerticalPanSwipeRecognizerSM>(kGestures, &f[Swipe4fUp], fourFingers);
    // Up and down share the vertical four-finger recogniser in the same way, told apart by
    // Swipe4fFeatureEnableChanged.
    f[Swipe4fDown] = f[Swipe4fUp];
    mBehaviorMachine = Make<CTesselBehaviorMachine>(kBehavior, nullptr);
    // This covers the values 1 to 12, every enumerator, and relies on the enum staying contiguous
    // and ending at Swipe4fDown; a feature added after it needs this bound moved.
    for (int32_t feature = Tap1f; feature <= Swipe4fDown; ++feature) {
        SetFeatureSupported(static_cast<Feature>(feature), true);
    }
}

CTesselRecognizerPipeline::~CTesselRecognizerPipeline() = default;

void CTesselRecognizerPipeline::Init()
{
    CRecognizerPipeline::Init();
    // Tap1f, Tap2f, Add and Track get no preference subscription here.
    SubscribeTo(PreferencePath("GestureZoomEnabled"), &P::OnFeature<Zoom>);
    SubscribeTo(PreferencePath("GestureRotateEnabled"), &P::OnFeature<Rotate>);
    SubscribeTo(PreferencePath("Gesture3FSwipeEnabled"), &P::OnFeature<Swipe3f>);
    SubscribeTo(PreferencePath("Gesture4FSwipeLeftRightEnabled"), &P::OnFeature<Swipe4fLeftRight>);
    // These go to the shared recogniser's own switches rather than SwitchFeature, because each
    // pair of features holds one entry between them.
    SubscribeTo(PreferencePath("GestureScrollEnabled"), &P::OnPanFeature<Pan2f>);
    SubscribeTo(PreferencePath("GestureSwipeEnabled"), &P::OnPanFeature<Swipe2f>);
    SubscribeTo(PreferencePath("Gesture4FSwipeUpEnabled"), &P::OnSwipe4fFeature<Swipe4fUp>);
    SubscribeTo(PreferencePath("Gesture4FSwipeDownEnabled"), &P::OnSwipe4fFeature<Swipe4fDown>);
}

uint16_t CTesselRecognizerPipeline::FeatureEnableChanged(COrvGeneric* node_I, Feature feature_I)
{
    SwitchFeature(node_I, feature_I);
    // The status is always 0.
    return 0;
}

uint16_t CTesselRecognizerPipeline::PanFeatureEnableChanged(COrvGeneric* node_I, Feature feature_I)
{
    // A node without a readable pbEnabled leaves the recogniser as it is. The value is also gated
    // by support: on a sensor whose model marked Swipe2f unsupported, a true preference still
    // turns the swipe off.
    if (const auto enabled = ExpectedValue<bool>(node_I, "pbEnabled")) {
        mPan2f->EnableFeature(feature_I == Swipe2f ? PanRecognizerSM::swipe : PanRecognizerSM::pan,
                              *enabled && IsFeatureSupported(feature_I));
    }
    return 0;
}

uint16_t CTesselRecognizerPipeline::Swipe4fFeatureEnableChanged(COrvGeneric* node_I, Feature feature_I)
{
    if (const auto enabled = ExpectedValue<bool>(node_I, "pbEnabled")) {
        // Any feature other than Swipe4fDown selects swipeUp; as above, an unsupported feature is
        // switched off whatever the preference says.
        mSwipePan4f->EnableFeature(feature_I == Swipe4fDown ? C4FVerticalPanSwipeRecognizerSM::swipeDown
                                                            : C4FVerticalPanSwipeRecognizerSM::swipeUp,
                                   *enabled && IsFeatureSupported(feature_I));
    }
    return 0;
}
