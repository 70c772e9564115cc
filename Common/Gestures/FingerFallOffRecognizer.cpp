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
    mSeen.reserve(kReservedFingers);
}

void CFingerFallOffRecognizer::Init()
{
    CTouchDevice* device = FindAncestor<CTouchDevice>();
    if (device == nullptr) {
        ORV_ASSERT_MSG("Fingerfall recognizer couldn't find a TD in the tree");
        return;
    }
    std::string path = "this/";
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
    return p_I.x < 0 || p_I.x >= extents_I.x || p_I.y < 0 || p_I.y >= extents_I.y;
}

CFingerFallOffRecognizer::Positioners::iterator CFingerFallOffRecognizer::Find(uint32_t id_I)
{
    return std::find_if(mPositioners.begin(), mPositioners.end(),
                        [id_I](const auto& entry) { return entry.first == id_I; });
}

bool CFingerFallOffRecognizer::ProcessData(TouchData& frame_IO)
{
    mSeen.assign(mPositioners.size(), false);
    for (const Finger& finger : frame_IO.allFingers()) {
        auto found = Find(finger.ID());
        if (finger.IsState(eUp)) {
            if (found != mPositioners.end()) {
                if (PointIsOutsideExtents(found->second.projectedPosition(), mExtents)) {
                    frame_IO.addEvent<fingerFellOff>(finger.FirmwareIndex());
                }
                const size_t at = static_cast<size_t>(found - mPositioners.begin());
                mPositioners.erase(found);
                mSeen.erase(mSeen.begin() + static_cast<std::ptrdiff_t>(at));
            }
            continue;
        }
        const SPoint raw = finger.RawData().Position();
        if (found != mPositioners.end()) {
            found->second.MoveTo(raw);
            mSeen[static_cast<size_t>(found - mPositioners.begin())] = true;
        } else {
            mPositioners.emplace_back(finger.ID(), SPositioner(raw));
            mSeen.push_back(true);
        }
    }
    // A finger that vanished without a lift is not followed for ever.
    size_t keep = 0;
    for (size_t i = 0; i < mPositioners.size(); ++i) {
        if (mSeen[i]) {
            mPositioners[keep++] = mPositioners[i];
        }
    }
    mPositioners.resize(keep);
    return true;
}
