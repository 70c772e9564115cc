/*
 * Follows each finger by ID across frames, keeping its last raw position and last movement. At a
 * lift it carries that movement one frame further to tell a slide off the edge from a real lift.
 * Init subscribes to the touch device's LogicalExtents, whose handler sets the bounds ProcessData
 * tests against. An entry is added when a finger first appears, and dropped at its lift or at the
 * first frame that no longer holds it.
 */
#include "Common/Gestures/FingerFallOffRecognizer.h"

#include "Common/Devices/TouchDevice.h"
#include "Common/Filters/NodeValue.h"
#include "Common/Foundation/OrvAssert.h"

#include <algorithm>

using namespace TouchEvents;

CFingerFallOffRecognizer::CFingerFallOffRecognizer(COrvObservable* parent_I)
    : CDataFilter(parent_I, "FingerFallOffRecognizer", EParameterIDNothing)
{
    mPositioners.reserve(kReservedFingers);
}

void CFingerFallOffRecognizer::Init()
{
    CTouchDevice* device = FindAncestor<CTouchDevice>();
    if (device == nullptr) {
        ORV_ASSERT_MSG("Fingerfall recognizer couldn't find a TD in the tree");
        return;
    }
    std::string path = "this/";
    // One "../" is added per level between the parent and the device; when the parent is the
    // device itself, the path is "this/../LogicalExtents".
    for (COrvObservable* node = GetParent(); node != nullptr && node != device; node = node->GetParent()) {
        path += "../";
    }
    SubscribeTo(path + "../LogicalExtents", &CFingerFallOffRecognizer::ExtentsChanged);
}

uint16_t CFingerFallOffRecognizer::ExtentsChanged(COrvGeneric* node_I)
{
    if (auto extents = PeekValue<SPoint>(dynamic_cast<COrvObservable*>(node_I))) {
        mExtents = *extents;
    }
    return 0;
}

bool CFingerFallOffRecognizer::PointIsOutsideExtents(const SPoint& p_I, const SPoint& extents_I)
{
    // Extents are exclusive: with extents (100, 50), x 100 or y -1 is outside, while (99, 49) is
    // inside.
    return p_I.x < 0 || p_I.x >= extents_I.x || p_I.y < 0 || p_I.y >= extents_I.y;
}

CFingerFallOffRecognizer::Positioners::iterator CFingerFallOffRecognizer::Find(uint32_t id_I)
{
    return std::find_if(mPositioners.begin(), mPositioners.end(),
                        [id_I](const SFollowed& entry) { return entry.id == id_I; });
}

bool CFingerFallOffRecognizer::ProcessData(TouchData& frame_IO)
{
    for (SFollowed& followed : mPositioners) {
        followed.seen = false;
    }
    const uint32_t fingers = frame_IO.numFingers();
    for (uint32_t i = 0; i < fingers; ++i) {
        const Finger& finger = frame_IO.finger(i);
        auto found = Find(finger.ID());
        if (finger.IsState(eUp)) {
            // A lifting finger that was never followed appends nothing.
            if (found != mPositioners.end()) {
                // A last position of (98, 10) after a move of (3, 0) projects to (101, 10), which
                // is outside a width of 100.
                if (PointIsOutsideExtents(found->positioner.projectedPosition(), mExtents)) {
                    frame_IO.addEvent<fingerFellOff>(finger.FirmwareIndex());
                }
                mPositioners.erase(found);
            }
            continue;
        }
        const SPoint raw = finger.RawData().Position();
        if (found != mPositioners.end()) {
            found->positioner.MoveTo(raw);
            found->seen = true;
        } else {
            mPositioners.push_back(SFollowed{finger.ID(), SPositioner(raw), true});
        }
    }
    // A finger that vanished without a lift is not followed for ever.
    std::erase_if(mPositioners, [](const SFollowed& followed) { return !followed.seen; });
    return true;
}
