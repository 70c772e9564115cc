#include "Common/Devices/MappingFilters.h"

#include "Common/Driver/SystemInfo.h"
#include "Common/Filters/NodeValue.h"

#include <algorithm>

namespace {

const char* const kSystemInfoPath = "this/../../../../../SystemInfo/";
constexpr SRegion kNoRegion{-1, -1, -1, -1};

// Product first in 64 bits, then a division truncating toward zero.
int32_t Scale(int32_t size_I, int64_t value_I, int32_t extent_I)
{
    return static_cast<int32_t>(static_cast<int64_t>(size_I) * value_I / extent_I);
}

} // namespace

// ---- mapping ---------------------------------------------------------------------------

CMappingFilter::CMappingFilter(COrvObservable* parent_I) : CDisplayFollowingFilter(parent_I, Stages::kMapping) {}

CMappingFilter::~CMappingFilter() = default;

void CMappingFilter::Init()
{
    CDataFilter::Init();
    SubscribeTo(DevicePath("Connected"), &CMappingFilter::HandleConnected);
}

uint16_t CMappingFilter::HandleConnected(COrvGeneric* node_I)
{
    const auto connected = ExpectedValue<bool>(node_I, "connected");
    if (!connected || !*connected || mSubscribed) {
        return 0;
    }
    if (auto extents = PeekValue<SPoint>(RequestDataX(DevicePath("LogicalExtents")))) {
        mLogicalExtents = *extents;
    }
    SubscribeTo(std::string(kSystemInfoPath) + "FullDesktop", &CMappingFilter::HandleFullDesktop);
    SubscribeTo(DevicePath("DisplayID"), &CMappingFilter::HandleDisplayID);
    SubscribeToOptional(SiblingPath(Stages::kPublisher.name, "InkOutput"), &CMappingFilter::HandleInkOutput);
    mSubscribed = true;
    return 0;
}

uint16_t CMappingFilter::HandleFullDesktop(COrvGeneric* node_I)
{
    if (auto desktop = ExpectedValue<SDisplayInfo>(node_I, "pFullDesktop")) {
        mFullDesktop = *desktop;
    }
    return 0;
}

uint16_t CMappingFilter::HandleDisplayID(COrvGeneric* node_I)
{
    FollowDisplay(node_I, mMappedDisplay, &CMappingFilter::HandleDisplayChange);
    return 0;
}

uint16_t CMappingFilter::HandleDisplayChange(COrvGeneric* node_I)
{
    // No node: the display went away, and its subscription with it.
    if (node_I == nullptr) {
        ForgetDisplayPath();
        return 0;
    }
    if (auto display = ExpectedValue<SDisplayInfo>(node_I, "pDisplayInfo")) {
        mMappedDisplay = *display;
    } else {
        ForgetDisplayPath();
    }
    return 0;
}

uint16_t CMappingFilter::HandleInkOutput(COrvGeneric* node_I)
{
    if (auto ink = ExpectedValue<bool>(node_I, "pInkOutput")) {
        mInkOutput = *ink;
    }
    return 0;
}

SPoint CMappingFilter::Map(const SPoint& p_I) const
{
    const int32_t ex = mLogicalExtents.x;
    const int32_t ey = mLogicalExtents.y;
    if (ex == 0 || ey == 0) {
        return p_I;
    }
    const int32_t w = mMappedDisplay.displayRect.width;
    const int32_t h = mMappedDisplay.displayRect.height;
    SPoint mapped;
    switch (static_cast<uint32_t>(mMappedDisplay.displayOrient)) {
    case 1:
        mapped = SPoint(Scale(w, int64_t{ey} - p_I.y, ey), Scale(h, p_I.x, ex));
        break;
    case 2:
        mapped = SPoint(Scale(w, int64_t{ex} - p_I.x, ex), Scale(h, int64_t{ey} - p_I.y, ey));
        break;
    case 3:
        mapped = SPoint(Scale(w, p_I.y, ey), Scale(h, int64_t{ex} - p_I.x, ex));
        break;
    default:
        mapped = SPoint(Scale(w, p_I.x, ex), Scale(h, p_I.y, ey));
        break;
    }
    const SPoint& origin = mMappedDisplay.displayRect.origin;
    const SPoint& desktop = mFullDesktop.displayRect.origin;
    return SPoint(mapped.x + origin.x - desktop.x, mapped.y + origin.y - desktop.y);
}

// Bit 256 marks a contact whose meaning a click stage has not decided yet
// (a tap in the making, a press that may become a right click).
constexpr uint32_t kUndecided = 256;

uint32_t CMappingFilter::PointerState(uint32_t contact_I)
{
    if ((contact_I & eFullClick) != 0) {
        // A finished click: the press it carries is the click's own.
        mUndecided = false;
        return contact_I & (eFullClick | eRight);
    }
    if ((contact_I & eDown) == 0) {
        mUndecided = false;
        return contact_I & ~kUndecided;
    }
    if ((contact_I & kUndecided) != 0) {
        // The pointer follows; the press waits until the contact is decided.
        mUndecided = true;
        return eHover;
    }
    if (mUndecided) {
        // Decided as a press that stays: the button goes down now.
        mUndecided = false;
        return eDown;
    }
    return contact_I;
}

void CMappingFilter::ProvidePointer(TouchData& frame_IO)
{
    if (frame_IO.centerOfGravityProvided() || frame_IO.numFingers() == 0) {
        return;
    }
    const Finger* active = nullptr;
    uint32_t activeCount = 0;
    const Finger* lifted = nullptr;
    for (uint32_t i = 0; i < frame_IO.numFingers(); ++i) {
        const Finger& f = frame_IO.finger(i);
        if (f.HasState(eUp)) {
            lifted = lifted != nullptr ? lifted : &f;
        } else if (f.HasAnyState()) {
            active = active != nullptr ? active : &f;
            ++activeCount;
        }
    }
    Finger cog;
    if (activeCount == 1) {
        // The click stages shaped this one contact's state: it is the pointer.
        cog = *active;
        cog.SetState(PointerState(active->State()));
    } else if (activeCount > 1) {
        // Several contacts press nothing; they move nothing either.
        cog = *active;
        cog.SetPosition(frame_IO.centerOfGravity().Position());
        cog.SetState(eNone);
    } else if (lifted != nullptr) {
        // Every contact gone, the lift-all frame included: whatever bits a
        // stage left beside the lift, the button must come up.
        cog = *lifted;
        cog.SetState(eUp);
        mUndecided = false;
    } else {
        return;
    }
    frame_IO.addCenterOfGravity(cog);
}

bool CMappingFilter::ProcessData(TouchData& frame_IO)
{
    // Taken before the contacts move to the desktop: the publisher places
    // the pointer from sensor counts over the logical extents.
    ProvidePointer(frame_IO);
    if (mInkOutput) {
        return true;
    }
    for (uint32_t i = 0; i < frame_IO.numFingers(); ++i) {
        Finger& finger = frame_IO.finger(i);
        finger.SetPosition(Map(finger.Position()));
    }
    return true;
}

// ---- touch region ------------------------------------------------------------------------

CTouchRegionFilter::CTouchRegionFilter(COrvObservable* parent_I) : CDataFilter(parent_I, Stages::kTouchRegion)
{
    mRegion = new COrvVariant<SRegion, ThreadPolicySemaphore>(kNoRegion, this, "TouchRegion", EParameterIDTouchRegion);
    AddChild(mRegion);
    mPassed.reserve(16);
}

CTouchRegionFilter::~CTouchRegionFilter() = default;

void CTouchRegionFilter::Init()
{
    CDataFilter::Init();
    SubscribeTo(DevicePath("Connected"), &CTouchRegionFilter::HandleConnected);
}

uint16_t CTouchRegionFilter::HandleConnected(COrvGeneric* node_I)
{
    const auto connected = ExpectedValue<bool>(node_I, "connected");
    if (!connected || !*connected) {
        return 0;
    }
    if (auto extents = PeekValue<SPoint>(RequestDataX(DevicePath("LogicalExtents")))) {
        mLogicalExtents = *extents;
    }
    mRegion->SetVal(SRegion(0, 0, mLogicalExtents.x, mLogicalExtents.y));
    return 0;
}

bool CTouchRegionFilter::ProcessData(TouchData& frame_IO)
{
    const SRegion region = mRegion->GetVal();
    if (region.right == -1) {
        mPassed.clear();
        return true;
    }
    bool pass = false;
    for (uint32_t i = 0; i < frame_IO.numFingers(); ++i) {
        const Finger& finger = frame_IO.finger(i);
        const SPoint& p = finger.Position();
        const bool inside = region.left <= p.x && p.x <= region.right && region.top <= p.y && p.y <= region.bottom;
        auto known = std::find(mPassed.begin(), mPassed.end(), finger.ID());
        if (known != mPassed.end()) {
            pass = true;
            if (finger.HasState(eUp)) {
                mPassed.erase(known);
            }
        } else if (inside) {
            pass = true;
            if (!finger.HasState(eUp)) {
                mPassed.push_back(finger.ID());
            }
        }
    }
    return pass;
}
