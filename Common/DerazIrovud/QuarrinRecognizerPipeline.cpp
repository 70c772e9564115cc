/*
 * Builds the recognizer stages of the Quarrin gesture pipeline in a fixed order and ties each user
 * preference to the stage or sub-feature it switches. The constructor makes each recognizer with
 * its stage tag and usually a slot in mFeatureRecos. It keeps typed pointers to the two- and
 * three-finger pans, the add recognizer and the pinch-spread recognizer so their sub-features can
 * be switched one by one. Init subscribes each preference path to a template callback that
 * forwards to one of four handlers. Each handler combines the preference's boolean with whether
 * the feature was declared supported, and always returns 0.
 */
#include "Common/DerazIrovud/QuarrinRecognizerPipeline.h"

#include "Common/DerazIrovud/QuarrinBehaviorMachine.h"
#include "Common/Devices/TouchDevice.h"
#include "Common/Filters/NodeValue.h"
#include "Common/Gestures/AddRecognizerSM.h"
#include "Common/Gestures/FingerFallOffRecognizer.h"
#include "Common/Gestures/GestureCoordinator.h"
#include "Common/Gestures/PanRecognizerSM.h"
#include "Common/Gestures/PinchSpreadRecognizerSM.h"
#include "Common/Gestures/StateMachineImpl.h"
#include "Common/Gestures/TapRecognizers.h"
#include "Common/Gestures/TrackRecognizerSM.h"
#include "Common/Gestures/ZoomRotateRecognizers.h"
#include "Common/Gestures/SwipeRecognizers.h"

#include "Common/Foundation/OrvAssert.h"

using namespace TouchEvents;
using P = CQuarrinRecognizerPipeline;

// Zoom, rotate, both pans, the swipes and the pinch-spread all get the shared mCoordinator. The
// taps, add, track and fall-off recognizers are made without it.
CQuarrinRecognizerPipeline::CQuarrinRecognizerPipeline(COrvObservable* parent_I)
    : CRecognizerPipeline(parent_I, "QuarrinRecognizerPipeline"),
      mCoordinator(std::make_shared<CGestureCoordinator>())
{
    auto& f = mFeatureRecos;
    // The fall-off and track recognizers get nullptr instead of a feature slot, so no Feature
    // value names them and no preference switches them.
    Make<CFingerFallOffRecognizer>(kFirst, nullptr);
    Make<ZoomRecognizerSM>(kMotion, &f[Zoom], mCoordinator);
    mPan2f = Make<PanRecognizerSM>(kMotion, &f[Pan2f], 2u, mCoordinator);
    // Swipe2f is given the same entry as Pan2f, so Entry(Swipe2f) yields the two-finger pan. Its
    // pan and swipe halves are switched separately through PanFeatureEnableChanged.
    f[Swipe2f] = f[Pan2f];
    Make<RotateRecognizerSM>(kMotion, &f[Rotate], mCoordinator);
    Make<TapRecognizerSM>(kGestures, &f[Tap1f], 1u);
    Make<TapRecognizerSM>(kGestures, &f[Tap2f], 2u);
    mAdd = Make<AddRecognizerSM>(kGestures, &f[Add]);
    Make<TrackRecognizerSM>(kGestures, nullptr);
    mPan3f = Make<PanRecognizerSM>(kGestures, &f[Pan3f], 3u, mCoordinator);
    // Runs here so the edge swipes, multi-finger swipes, three- and five-finger taps and
    // pinch-spread follow the three-finger pan and precede the behaviour machine.
    AddSwipeStages();
    mBehaviorMachine = Make<CQuarrinBehaviorMachine>(kBehavior, nullptr);

    // The three-finger pan starts with its pan feature on and the swipe-competition allowance
    // applied. A later Swipe3fLeftRight preference value keeps or resets that allowance in
    // FeatureEnableChanged.
    mPan3f->EnableFeature(PanRecognizerSM::pan, true);
    mPan3f->SetMinDistance(kPan3fMinDistance);
    mPan3f->SetMinTime(kPan3fMinTime);
}

// The swipe stages sit between the three-finger pan and the five-finger
// swipe in the table's order; the taps and the pinch-spread among them.
void CQuarrinRecognizerPipeline::AddSwipeStages()
{
    auto& f = mFeatureRecos;
    Make<CEdgeSwipeRecognizerSM>(kGestures, &f[EdgeSwipe1f], 1u, static_cast<SwipeDirection>(15), eSwipeDown,
                                 mCoordinator);
    Make<CEdgeSwipeRecognizerSM>(kGestures, &f[EdgeSwipe2f], 2u, eSwipeLeft, eSwipeNone, mCoordinator);
    Make<CSwipeRecognizerSM>(kGestures, &f[Swipe3fLeftRight], 3u, eSwipeLeft | eSwipeRight, mCoordinator);
    Make<CSwipeRecognizerSM>(kGestures, &f[Swipe3fUp], 3u, eSwipeUp, mCoordinator);
    Make<CSwipeRecognizerSM>(kGestures, &f[Swipe3fDown], 3u, eSwipeDown, mCoordinator);
    Make<TapRecognizerSM>(kGestures, &f[Tap3f], 3u);
    Make<CSwipeRecognizerSM>(kGestures, &f[Swipe4fLeftRight], 4u, eSwipeLeft | eSwipeRight, mCoordinator);
    Make<CSwipeRecognizerSM>(kGestures, &f[Swipe4fUp], 4u, eSwipeUp, mCoordinator);
    Make<CSwipeRecognizerSM>(kGestures, &f[Swipe4fDown], 4u, eSwipeDown, mCoordinator);
    mPinchSpread = Make<CPinchSpreadRecognizerSM>(kGestures, &f[PinchSpread4f], 4u, mCoordinator);
    Make<TapRecognizerSM>(kGestures, &f[Tap5f], 5u);
    Make<CSwipeRecognizerSM>(kGestures, &f[Swipe5fDown], 5u, eSwipeDown, mCoordinator);
}

CQuarrinRecognizerPipeline::~CQuarrinRecognizerPipeline() = default;

void CQuarrinRecognizerPipeline::Init()
{
    // The base Init runs before any subscription is made.
    CRecognizerPipeline::Init();
    SubscribeTo(PreferencePath("TapToClickEnabled"), &P::OnFeature<Tap1f>);
    SubscribeTo(PreferencePath("AddAFingerToRightClickEnabled"), &P::OnAddFeature<AddRecognizerSM::eRightClick>);
    SubscribeTo(PreferencePath("AddAFingerToLeftClickEnabled"), &P::OnAddFeature<AddRecognizerSM::eLeftClick>);
    SubscribeTo(PreferencePath("GestureZoomEnabled"), &P::OnFeature<Zoom>);
    SubscribeTo(PreferencePath("GestureRotateEnabled"), &P::OnFeature<Rotate>);
    SubscribeTo(PreferencePath("GestureScrollEnabled"), &P::OnPanFeature<PanRecognizerSM::pan>);
    SubscribeTo(PreferencePath("GestureSwipeEnabled"), &P::OnPanFeature<PanRecognizerSM::swipe>);
    SubscribeTo(PreferencePath("GestureEdgeSwipeEnabled"), &P::OnFeature<EdgeSwipe1f>);
    SubscribeTo(PreferencePath("GestureSwipeFromRightEnabled"), &P::OnFeature<EdgeSwipe2f>);
    SubscribeTo(PreferencePath("Gesture3FDragEnabled"), &P::OnFeature<Pan3f>);
    SubscribeTo(PreferencePath("Gesture3FSwipeEnabled"), &P::OnFeature<Swipe3fLeftRight>);
    SubscribeTo(PreferencePath("Gesture3FSwipeUpEnabled"), &P::OnFeature<Swipe3fUp>);
    SubscribeTo(PreferencePath("Gesture3FSwipeDownEnabled"), &P::OnFeature<Swipe3fDown>);
    SubscribeTo(PreferencePath("Gesture4FSwipeLeftRightEnabled"), &P::OnFeature<Swipe4fLeftRight>);
    SubscribeTo(PreferencePath("Gesture4FSwipeUpEnabled"), &P::OnFeature<Swipe4fUp>);
    SubscribeTo(PreferencePath("Gesture4FSwipeDownEnabled"), &P::OnFeature<Swipe4fDown>);
    SubscribeTo(PreferencePath("Gesture4FPinchEnabled"), &P::OnPinchSpreadFeature<CPinchSpreadRecognizerSM::pinch>);
    SubscribeTo(PreferencePath("Gesture4FSpreadEnabled"), &P::OnPinchSpreadFeature<CPinchSpreadRecognizerSM::spread>);
    SubscribeTo(PreferencePath("Gesture5FTapHoldEnabled"), &P::OnFeature<Tap5f>);
    SubscribeTo(PreferencePath("Gesture5FSwipeDownEnabled"), &P::OnFeature<Swipe5fDown>);
}

uint16_t CQuarrinRecognizerPipeline::FeatureEnableChanged(COrvGeneric* node_I, Feature feature_I)
{
    // SwitchFeature yields an optional flag. When it is empty, the Swipe3fLeftRight adjustment
    // below is skipped.
    const auto enabled = SwitchFeature(node_I, feature_I);
    // Only the three-finger sideways swipe has an extra effect. While it can compete, the
    // three-finger pan keeps its 3.0 mm / 0.2 s start allowance. If the preference is off, or the
    // sensor lacks the feature, the pan's defaults are restored.
    if (enabled && feature_I == Swipe3fLeftRight) {
        if (*enabled && IsFeatureSupported(Swipe3fLeftRight)) {
            mPan3f->SetMinDistance(kPan3fMinDistance);
            mPan3f->SetMinTime(kPan3fMinTime);
        } else {
            mPan3f->ResetMinDistance();
            mPan3f->ResetMinTime();
        }
    }
    return 0;
}

uint16_t CQuarrinRecognizerPipeline::AddFeatureEnableChanged(COrvGeneric* node_I, int32_t side_I)
{
    // An empty result means the node held no usable pbEnabled boolean, and nothing is changed.
    const auto enabled = ExpectedValue<bool>(node_I, "pbEnabled");
    if (!enabled) {
        return 0;
    }
    ORV_ASSERT_TEXT(mFeatureRecos[Add]->Enabled(), "mFeatureRecos[Add]->Enabled()");
    // side_I is the AddRecognizerSM::Feature value bound in Init (eRightClick or eLeftClick). That
    // side is on only when the preference is true and Add was declared supported.
    mAdd->EnableFeature(static_cast<AddRecognizerSM::Feature>(side_I), *enabled && IsFeatureSupported(Add));
    return 0;
}

uint16_t CQuarrinRecognizerPipeline::PanFeatureEnableChanged(COrvGeneric* node_I, int32_t panFeature_I)
{
    const auto enabled = ExpectedValue<bool>(node_I, "pbEnabled");
    if (!enabled) {
        return 0;
    }
    // The swipe sub-feature is checked against Swipe2f's support and everything else against
    // Pan2f's. For example, GestureSwipeEnabled true on a sensor without Swipe2f leaves the pan's
    // swipe half off.
    const Feature feature = panFeature_I == PanRecognizerSM::swipe ? Swipe2f : Pan2f;
    mPan2f->EnableFeature(static_cast<PanRecognizerSM::Feature>(panFeature_I),
                          *enabled && IsFeatureSupported(feature));
    return 0;
}

uint16_t CQuarrinRecognizerPipeline::PinchSpreadFeatureEnableChanged(COrvGeneric* node_I, int32_t psFeature_I)
{
    const auto enabled = ExpectedValue<bool>(node_I, "pbEnabled");
    if (!enabled) {
        return 0;
    }
    ORV_ASSERT_TEXT(mFeatureRecos[PinchSpread4f]->Enabled(), "mFeatureRecos[PinchSpread4f]->Enabled()");
    // As with add, the pinch or spread half is on only while both the preference and PinchSpread4f
    // support hold.
    mPinchSpread->EnableFeature(static_cast<CPinchSpreadRecognizerSM::Feature>(psFeature_I),
                                *enabled && IsFeatureSupported(PinchSpread4f));
    return 0;
}
