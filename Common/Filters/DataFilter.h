#pragma once

#include "Common/Filters/PathSubscriptions.h"
#include "Common/Foundation/OrvContainer.h"
#include "Common/Foundation/TouchData.h"

#include <cstdint>
#include <string>

// Identifiers of stages that the identifier table leaves unnamed.
inline constexpr EEventIdentifier kFilterIDMultiTouchAPI = static_cast<EEventIdentifier>(273);
inline constexpr EEventIdentifier kFilterIDTwoFingerPlusGesture = static_cast<EEventIdentifier>(482);
inline constexpr EEventIdentifier kFilterIDWebSocketServerDataMessage = static_cast<EEventIdentifier>(621);

// A stage's node name and identifier, which always go together: models
// build, find and place stages by them, and paths and saved settings use
// the names.
struct SStageIdentity {
    const char* name;
    EEventIdentifier id;
};

namespace Stages {

inline constexpr SStageIdentity kArbitration{"ArbitrationFilter", EFilterIDArbitration};
inline constexpr SStageIdentity kCalibration{"CalibrationFilter", EFilterIDCalibration};
inline constexpr SStageIdentity kDoubleClick{"DoubleClickFilter", EFilterIDDblClick};
inline constexpr SStageIdentity kMapping{"MappingFilter", EFilterIDMapping};
inline constexpr SStageIdentity kMultiCal{"MultiCalFilter", EFilterIDMultiCal};
inline constexpr SStageIdentity kTwoFingerClick{"TwoFingerClickFilter", EFilterIDMFTClick};
// Both gesture stages carry 327; a lookup by identifier finds the first.
inline constexpr SStageIdentity kTwoFingerGesture{"TwoFingerGestureFilter", EFilterIDMFTGesture};
inline constexpr SStageIdentity kVarrowGesture{"VarrowGestureFilter", EFilterIDMFTGesture};
inline constexpr SStageIdentity kPHRC{"PHRCFilter", EFilterIDPHRC};
// A plain stage that holds the press-and-hold place where a model has none.
inline constexpr SStageIdentity kPHRCPlaceholder{"PHRCFilter", EObjectIDNothing};
inline constexpr SStageIdentity kRelativeMode{"RelativeModeFilter", EFilterIDRelativeMode};
inline constexpr SStageIdentity kRingFinger{"RingFingerFilter", EFilterIDRingFinger};
inline constexpr SStageIdentity kSensitivity{"SensitivityFilter", EFilterIDSensitivity};
inline constexpr SStageIdentity kTapMode{"TapModeFilter", EFilterIDTapMode};
inline constexpr SStageIdentity kTouchRegion{"TouchRegionFilter", EFilterIDTouchRegion};
inline constexpr SStageIdentity kTouchSound{"TouchSoundFilter", EFilterIDTouchSound};
inline constexpr SStageIdentity kPublisher{"PublisherFilter", EFilterIDHIDPub};
inline constexpr SStageIdentity kJitter{"JitterFilter", EFilterIDJitter};
inline constexpr SStageIdentity kOrientation{"OrientationFilter", EFilterIDOrientation};
inline constexpr SStageIdentity kFingerEventConverter{"FingerEventConverterFilter", EFilterIDFingerEventConverter};
inline constexpr SStageIdentity kSidebutton{"SidebuttonFilter", EFilterIDSidebutton};
// These two keep the class prefix in their names.
inline constexpr SStageIdentity kCursorBallistics{"CCursorBallisticsFilter", EFilterIDCursorBallistics};
inline constexpr SStageIdentity kDeviceToScreenPixels{"CDeviceToScreenPixelsFilter", EFilterIDDeviceToScreenPixels};
inline constexpr SStageIdentity kRelativeDoubleClick{"RelativeDoubleClickFilter", EFilterIDRelativeDoubleClick};
inline constexpr SStageIdentity kEventQueue{"EventQueueFilter", EFilterIDEventQueue};
inline constexpr SStageIdentity kAbortWhenDeviceDisabled{"AbortWhenDeviceDisabledFilter", EFilterIDAbortWhenDeviceDisabled};
inline constexpr SStageIdentity kTouchRejection{"TouchRejectionFilter", EFilterIDTouchRejection};
inline constexpr SStageIdentity kTouchRejectionPostAPI{"TouchRejectionPostAPIFilter", EFilterIDTouchRejectionPostAPI};
inline constexpr SStageIdentity kTwoFingerPlusGesture{"TwoFingerPlusGestureFilter", kFilterIDTwoFingerPlusGesture};
inline constexpr SStageIdentity kMultiTouchAPI{"MultiTouchAPIFilter", kFilterIDMultiTouchAPI};
inline constexpr SStageIdentity kWebSocketServerDataMessage{"WebSocketServerDataMessageFilter",
                                                            kFilterIDWebSocketServerDataMessage};
inline constexpr SStageIdentity kDataVisualizer{"PeakEdgeGrapherFilter", EObjectIDNothing};
inline constexpr SStageIdentity kFingerIDSwapping{"FingerIDSwappingFilter", EParameterIDNothing};

} // namespace Stages

// One stage of a touch device's chain: a node in the device's "FilterList"
// that sees every frame in list order. A plain CDataFilter passes frames on
// unchanged.
//
// A stage reaches the values it depends on by path, never by pointer:
//   DevicePath("Enabled")                 a value of its touch device
//   ManagerPath("DoubleTapTime")          a value of the device manager
//   SiblingPath("TapModeFilter", "TapMode")  a value of another stage
// Subscriptions made with SubscribeTo are withdrawn when the stage goes, so
// a device deleting its chain leaves no callback behind.
class CDataFilter : public COrvContainer {
public:
    CDataFilter(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I);
    CDataFilter(COrvObservable* parent_I, const SStageIdentity& identity_I);
    // Withdraws the stage's path subscriptions while the tree above it stands.
    ~CDataFilter() override;

    // One frame, on the main thread under the device's data lock. True hands
    // the (possibly changed) frame to the next stage; false ends it here.
    virtual bool ProcessData(TouchData& frame_IO);
    CDataFilter* AsStage() final { return this; }

    static std::string DevicePath(const std::string& valueName_I);
    static std::string ManagerPath(const std::string& valueName_I);
    static std::string SiblingPath(const std::string& stageName_I, const std::string& valueName_I);

    // Withdraws the subscriptions made with SubscribeTo now, this stage's and
    // those of the stages it holds, while the nodes they name still stand: a
    // chain going at once calls it on every stage first, whichever way its
    // stages' subscriptions point (a pipeline's first stage follows a value
    // of its last, which goes first).
    void WithdrawSubscriptions();

    // The first ancestor of class T (the touch device, typically); null when
    // the stage sits in no such tree.
    template <class T>
    T* FindAncestor() const
    {
        for (COrvObservable* node = GetParent(); node != nullptr; node = node->GetParent()) {
            if (T* found = dynamic_cast<T*>(node)) {
                return found;
            }
        }
        return nullptr;
    }

protected:
    // Binds a member callback of the stage to the node at the path; it is
    // called at once with the node's value and then on every set. False,
    // after "Bad subscription", when the path names nothing.
    template <class Stage>
    bool SubscribeTo(const std::string& path_I, uint16_t (Stage::*handler_I)(COrvGeneric*))
    {
        static_assert(std::is_base_of_v<CDataFilter, Stage>);
        Stage* self = static_cast<Stage*>(this);
        return mSubscriptions.Add(path_I, [self, handler_I](COrvGeneric* node) { return (self->*handler_I)(node); });
    }
    // The same for a value that only some chains have (the publisher's
    // "InkOutput"): without it the stage keeps its default and nothing is
    // reported, as nothing is wrong.
    template <class Stage>
    bool SubscribeToOptional(const std::string& path_I, uint16_t (Stage::*handler_I)(COrvGeneric*))
    {
        return RequestDataX(path_I) != nullptr && SubscribeTo(path_I, handler_I);
    }
    bool UnsubscribeFrom(const std::string& path_I) { return mSubscriptions.Remove(path_I); }
    const CPathSubscriptions& Subscriptions() const { return mSubscriptions; }

private:
    CPathSubscriptions mSubscriptions;
};
