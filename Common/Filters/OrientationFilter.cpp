/*
 * Rotates each frame from the sensor's landscape into the tablet orientation reported by the
 * device node. For portrait it first swaps the axes of the extents and resolution. It then turns
 * every finger, both centres of gravity and, when the device has any, the side buttons. The
 * orientation is read once in Init and then followed through a subscription.
 */
#include "Common/Filters/OrientationFilter.h"

#include "Common/Filters/NodeValue.h"

#include <utility>

namespace {

template <class P>
P Swapped(const P& point_I)
{
    return P(point_I.y, point_I.x);
}

} // namespace

COrientationFilter::COrientationFilter(COrvObservable* parent_I) : CDataFilter(parent_I, Stages::kOrientation) {}

COrientationFilter::~COrientationFilter() = default;

void COrientationFilter::Init()
{
    const std::string orientationPath = DevicePath("TabletOrientation");
    // If the node is missing or of another type, the orientation stays unknown, so frames pass
    // unchanged until a change arrives.
    if (auto orientation = PeekValue<uint16_t>(RequestDataX(orientationPath))) {
        mOrientation = *orientation;
    }
    SubscribeTo(orientationPath, &COrientationFilter::HandleTabletOrientationChange);
    if (auto count = PeekValue<uint32_t>(RequestDataX(DevicePath("NumSidebuttons")))) {
        mSidebuttonCount = *count;
    }
}

uint16_t COrientationFilter::HandleTabletOrientationChange(COrvGeneric* node_I)
{
    // A node of another type reports an assertion and keeps the previous orientation.
    if (auto orientation = ExpectedValue<uint16_t>(node_I, "pOrientation")) {
        mOrientation = *orientation;
    }
    return 0;
}

bool COrientationFilter::ProcessData(TouchData& frame_IO)
{
    const auto orientation = static_cast<ETabletOrientation>(mOrientation);
    // Portrait swaps extents, physical size and counts per mm before turning. Landscape flipped
    // turns without swapping. Every other value, kOrientationUnknown included, returns the frame
    // untouched.
    switch (mOrientation) {
    case eTabletOrientationPortrait:
    case eTabletOrientationPortraitFlipped:
        frame_IO.SetLogicalExtents(Swapped(frame_IO.LogicalExtents()));
        frame_IO.SetPhysicalExtents(Swapped(frame_IO.PhysicalExtents()));
        frame_IO.SetCountsPerMM(Swapped(frame_IO.CountsPerMM()));
        break;
    case eTabletOrientationLandscapeFlipped:
        break;
    default:
        return true;
    }
    // The centres as the sensor gave them, taken before their fingers turn.
    Finger centre = frame_IO.centerOfGravity();
    // The confident centre is turned separately only when the frame keeps one apart.
    const bool confidentCentreApart = frame_IO.UsesConfidence();
    Finger confidentCentre = confidentCentreApart ? frame_IO.ConfidentCenterOfGravity() : Finger();

    // Read after the swap, so fingers are turned within the new extents.
    const SPoint extents = frame_IO.LogicalExtents();
    for (uint32_t i = 0; i < frame_IO.numFingers(); ++i) {
        frame_IO.finger(i).Rotate(orientation, extents);
    }
    centre.Rotate(orientation, extents);
    frame_IO.addCenterOfGravity(centre);
    if (confidentCentreApart) {
        confidentCentre.Rotate(orientation, extents);
        frame_IO.AddConfidentCenterOfGravity(confidentCentre);
    }
    // With no side-button count the buttons are not turned.
    if (mSidebuttonCount != 0) {
        for (uint32_t i = 0; i < frame_IO.numSidebuttons(); ++i) {
            frame_IO.sidebutton(i).Rotate(orientation, mSidebuttonCount);
        }
    }
    return true;
}
