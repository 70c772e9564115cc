/*
 * Judges each contact of a touch frame as finger or palm. Reject finds or makes a record for each
 * contact, kept sorted by id, and caches each contact's record for the frame. It then runs the
 * enabled judges in the order they were added and turns each record's combined verdict into the
 * contact's confidence flags and forced state. Finally it drops the records whose contacts have
 * gone or lifted. The judges share the palm group: the size, pen-region and palm-region judges add
 * contacts to it, and the reject-group judge rejects contacts inside its circle. Each judge's
 * verdict is stored per record and combined by SetTIDConfidence.
 */
#include "Common/Filters/TouchRejectionContainer.h"

#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/OrvNotice.h"
#include "Common/Foundation/TimeStamp.h"
#include "Common/Foundation/VendorID.h"

#include <algorithm>
#include <cmath>

namespace {

// Milliseconds. A contact younger than this is held to the unscaled size limits, and the
// pen-region judge keeps judging it even after accepting it.
constexpr double kYoungContactMsecs = 100.0;
// In a two-contact frame, an oversize contact farther than this from the other one is accepted; a
// closer one must exceed 1.5 times the limits to be rejected.
constexpr double kPairSeparationMM = 30.0;
// A lone contact this far or farther from the pen in x decides no hand. With several contacts,
// those beyond this on the far side of the current hand are left out of the grouping.
constexpr double kHandDetectionRangeMM = 70.0;
constexpr double kClearTimerSeconds = 0.5;

// The first group sets when the pen-region hold-off applies and, together with kLiteHidingExtra,
// which sensors hide lite confidence.
constexpr uint16_t kFirstGroup[] = {0x059, 0x05B, 0x05D, 0x05E, 0x0F6, 0x0F8, 0x307, 0x309, 0x30A,
                                    0x30C, 0x325, 0x326, 0x32B, 0x32C, 0x333, 0x335, 0x34A, 0x34B,
                                    0x34D, 0x34E, 0x34F, 0x350, 0x351, 0x352, 0x353, 0x354};
constexpr uint16_t kSecondGroup[] = {0x026, 0x027, 0x028, 0x0D0, 0x0D1, 0x0D2, 0x0D3, 0x0D6, 0x0D7,
                                     0x0D8, 0x0D9, 0x0DA, 0x0DB, 0x0DC, 0x0DE, 0x0DF, 0x302, 0x303,
                                     0x314, 0x315, 0x317, 0x318, 0x319, 0x33C, 0x33E};
// Besides the first group, the sensors whose rejected contacts lose lite confidence.
constexpr uint16_t kLiteHidingExtra[] = {0x026, 0x027, 0x028, 0x029, 0x02A, 0x314, 0x315, 0x317};

template <size_t N>
bool OwnSensorIn(SENSOR_ID_ sid_I, const uint16_t (&products_I)[N])
{
    // The vendor sits in the upper 16 bits of the sensor id and the product in the lower 16; a
    // sensor from another vendor matches no table.
    if ((static_cast<uint32_t>(sid_I) >> 16) != ORVEL_VENDOR_ID) {
        return false;
    }
    const uint16_t product = static_cast<uint16_t>(sid_I & 0xFFFFu);
    return std::find(std::begin(products_I), std::end(products_I), product) != std::end(products_I);
}

double FrameTimeMsecs(const TouchData& frame_I)
{
    // Milliseconds, so that it compares with lifetimes and the millisecond constants.
    return frame_I.timestamp() * 1000.0;
}

bool IsUpOrNone(const Finger& finger_I)
{
    // A contact in state none counts as lifted for the palm group.
    return finger_I.IsState(eUp) || finger_I.IsState(eNone);
}

} // namespace

bool IsFirstRejectionSensorGroup(SENSOR_ID_ sid_I)
{
    return OwnSensorIn(sid_I, kFirstGroup);
}

bool IsSecondRejectionSensorGroup(SENSOR_ID_ sid_I)
{
    return OwnSensorIn(sid_I, kSecondGroup);
}

CTouchRejectionContainer::CTouchRejectionContainer(ISensorIDSource* owner_I) : mOwner(owner_I)
{
    ORV_ASSERT_TEXT(owner_I != nullptr, "parentFilter_I");
    // ApplyFilters runs the judges in this order, so the reject-group judge sees the contacts that
    // the size, pen-region and palm-region judges added to the palm group in the same frame.
    AddFilter(EFUNC_SIZEONLY, true);
    AddFilter(EFUNC_PENREGION, true);
    AddFilter(EFUNC_PALMREGION, true);
    AddFilter(EFUNC_REJECTGROUP, true);
}

CTouchRejectionContainer::~CTouchRejectionContainer()
{
    // Cancels a pending clear, whose callback holds this pointer.
    CancelClearTimer();
}

void CTouchRejectionContainer::Init()
{
    // Without a platform timer the group is still emptied by an all-up frame.
    const auto make = CTimer::PlatformSeam::Get();
    // A second Init keeps the timer it already has.
    if (make == nullptr || mClearTimer) {
        return;
    }
    mClearTimer = make(false);
    if (mClearTimer) {
        mClearTimer->Init([this] { PipContactsClearTimerCallBack(); });
    }
}

void CTouchRejectionContainer::PipContactsClearTimerCallBack()
{
    // Clearing the flag first means CancelClearTimer will not cancel a timer that has already
    // fired.
    mClearTimerRunning = false;
    mPalmGroup.Clear();
}

void CTouchRejectionContainer::StartClearTimer()
{
    if (mClearTimer) {
        mClearTimer->StartTimer(kClearTimerSeconds);
        mClearTimerRunning = true;
    }
}

void CTouchRejectionContainer::CancelClearTimer()
{
    if (mClearTimer && mClearTimerRunning) {
        mClearTimer->CancelTimer();
    }
    mClearTimerRunning = false;
}

bool CTouchRejectionContainer::AddFilter(EFunctorID id_I, bool inUse_I)
{
    auto end = mFunctors.begin() + static_cast<std::ptrdiff_t>(mFunctorCount);
    // Any existing entry is removed first, so adding a judge again moves it to the end of the run
    // order. For example, adding EFUNC_SIZEONLY after the constructor gives pen region, palm
    // region, reject group, then size.
    auto at = std::find(mFunctors.begin(), end, id_I);
    if (at != end) {
        std::move(at + 1, end, at);
        --mFunctorCount;
    }
    switch (id_I) {
    case EFUNC_SIZEONLY:
    case EFUNC_PENREGION:
    case EFUNC_PENGROUPREGION:
    case EFUNC_NOFILTER:
    case EFUNC_REJECTGROUP:
    case EFUNC_PALMREGION:
        break;
    default:
        ORV_ASSERT_MSG("Oops - unused or unknown filter");
        return false;
    }
    // Each id appears at most once, so the list holds at most the six ids the switch accepts.
    mFunctors[mFunctorCount++] = id_I;
    mInUse[static_cast<size_t>(id_I)] = inUse_I;
    return true;
}

void CTouchRejectionContainer::SetFilterInUse(EFunctorID id_I, bool inUse_I)
{
    ORV_ASSERT_TEXT(id_I >= 0 && id_I < EFUNC_MAXID, "filterID_I < EFUNC_MAXID");
    // Out of range the flag has no place here; nothing reads it.
    if (id_I >= 0 && id_I < EFUNC_MAXID) {
        mInUse[static_cast<size_t>(id_I)] = inUse_I;
    }
}

bool CTouchRejectionContainer::IsFilterInUse(EFunctorID id_I) const
{
    ORV_ASSERT_TEXT(id_I >= 0 && id_I < EFUNC_MAXID, "filterID_I < EFUNC_MAXID");
    // An id out of range reads as not in use.
    return id_I >= 0 && id_I < EFUNC_MAXID && mInUse[static_cast<size_t>(id_I)];
}

void CTouchRejectionContainer::ClearFiltersInUse()
{
    // The run order stays as it is. Every judge is now skipped by ApplyFilters, and their verdicts
    // stop counting in SetTIDConfidence.
    mInUse.fill(false);
}

void CTouchRejectionContainer::SetDefaultFingerExtentsMM(double width_I, double height_I)
{
    mDefaultFingerWidth = width_I;
    mDefaultFingerHeight = height_I;
}

void CTouchRejectionContainer::SetPenRegionRejectSlope(double slope_I)
{
    // The negated test also turns away a slope that is not a number; a slope of magnitude below 1
    // leaves both slopes unchanged.
    if (!(std::fabs(slope_I) >= 1.0)) {
        ORV_ASSERT_MSG("Bad value for penRegionRejectSlope_I");
        return;
    }
    mLeftHandSlope = slope_I;
    mRightHandSlope = slope_I;
}

void CTouchRejectionContainer::SetForceDominantHand(EDominantHand hand_I)
{
    mForcedDominantHand = hand_I;
    // While a hand is forced, FilterByPenRegion no longer calls FindDominantHand.
    mDominantHand = hand_I;
}

void CTouchRejectionContainer::SetPenInProx(bool inProx_I)
{
    mPenInProx = inProx_I;
    // Stored in milliseconds and compared with a record's firstSeen to set the lift flag on a
    // pen-region rejection; going out of proximity resets it to 0.
    mPenProxStart = inProx_I ? CTimeStamp::CurrentTimeInSeconds() * 1000.0 : 0.0;
}

void CTouchRejectionContainer::SetTabletOrientation(ETabletOrientation orientation_I)
{
    ORV_ASSERT_TEXT(orientation_I >= 0 && orientation_I <= 3,
                    "orientation_I == eTabletOrientationLandscape || orientation_I == "
                    "eTabletOrientationLandscapeFlipped || orientation_I == eTabletOrientationPortrait || "
                    "orientation_I == eTabletOrientationPortraitFlipped");
    mTabletOrientation = orientation_I;
}

void CTouchRejectionContainer::SetFingerCountsPerMM(double x_I, double y_I)
{
    ORV_ASSERT_TEXT(x_I >= 1 && y_I >= 1, "xCountsPerMM_I >= 1 && yCountsPerMM_I>=1");
    mFingerExtents.SetCountsToMM(x_I, y_I);
}

void CTouchRejectionContainer::SetFingerCountsPerMM(double counts_I)
{
    ORV_ASSERT_TEXT(counts_I >= 1, "countsPerMM_I >= 1");
    mFingerExtents.SetCountsToMM(counts_I);
}

void CTouchRejectionContainer::SetFingerExtentsMM(double width_I, double height_I, bool useDefaults_I)
{
    ORV_ASSERT_TEXT(width_I > 0 && height_I > 0, "maxWidthMM_I > 0 && maxHeightMM_I > 0");
    // The defaults are used only when asked for and when both are non-zero.
    const bool defaults = useDefaults_I && mDefaultFingerWidth != 0.0 && mDefaultFingerHeight != 0.0;
    mFingerExtents.maxFingerWidthMM = defaults ? mDefaultFingerWidth : width_I;
    mFingerExtents.maxFingerHeightMM = defaults ? mDefaultFingerHeight : height_I;
    // Whole millimetres: a maximum width of 9 mm gives floor(10.8) = 10.
    mFlatFingerWidth = std::floor(1.2 * mFingerExtents.maxFingerWidthMM);
    mFlatFingerHeight = std::floor(1.2 * mFingerExtents.maxFingerHeightMM);
}

void CTouchRejectionContainer::SetFingerExtentsMMFromCounts(double widthCounts_I, double heightCounts_I,
                                                            bool useDefaults_I)
{
    ORV_ASSERT_TEXT(widthCounts_I > 0 && heightCounts_I > 0 && mFingerExtents._xCountsToMM >= 1 &&
                        mFingerExtents._yCountsToMM >= 1,
                    "(maxWidthCounts_I > 0) && (maxHeightCounts_I > 0) && (mFingerExtents._xCountsToMM >= 1) && "
                    "(mFingerExtents._yCountsToMM >= 1)");
    // For example, 120 counts at 20 counts per mm gives 6 mm.
    SetFingerExtentsMM(widthCounts_I / mFingerExtents._xCountsToMM, heightCounts_I / mFingerExtents._yCountsToMM,
                       useDefaults_I);
}

// --- records

_TouchRejectStats* CTouchRejectionContainer::FindStats(uint32_t id_I)
{
    return const_cast<_TouchRejectStats*>(static_cast<const CTouchRejectionContainer*>(this)->FindStats(id_I));
}

const _TouchRejectStats* CTouchRejectionContainer::FindStats(uint32_t id_I) const
{
    const size_t at = FindRecord(id_I);
    return at != kNoRecord ? &mRecords[at].stats : nullptr;
}

size_t CTouchRejectionContainer::FindRecord(uint32_t id_I) const
{
    // A hand's worth at most: walked.
    for (size_t i = 0; i < mRecordCount && mRecords[i].id <= id_I; ++i) {
        if (mRecords[i].id == id_I) {
            return i;
        }
    }
    return kNoRecord;
}

_TouchRejectStats* CTouchRejectionContainer::CreateStats(uint32_t id_I)
{
    if (_TouchRejectStats* found = FindStats(id_I)) {
        return found;
    }
    // When the table is full the contact gets no record; Reject then clears both of its confidence
    // flags.
    if (mRecordCount == kMaxContacts) {
        // A frame beyond what the engine holds: the first contacts are
        // judged. The sensor's count, not a fault of ours.
        ORV_SAY_ONCE("A touch sensor reported more than 16 contacts at once; touch rejection judges the first 16 "
                     "and takes the others for a palm.");
        return nullptr;
    }
    Record* end = mRecords.data() + mRecordCount;
    Record* at = std::lower_bound(mRecords.data(), end, id_I, [](const Record& r, uint32_t id) { return r.id < id; });
    // Every record after the insertion point moves up one slot, which makes cached indices and
    // pointers to them stale.
    std::move_backward(at, end, end + 1);
    at->id = id_I;
    at->stats = _TouchRejectStats();
    ++mRecordCount;
    return &at->stats;
}

void CTouchRejectionContainer::EraseStats(uint32_t id_I)
{
    Record* end = mRecords.data() + mRecordCount;
    Record* at = std::lower_bound(mRecords.data(), end, id_I, [](const Record& r, uint32_t id) { return r.id < id; });
    if (at != end && at->id == id_I) {
        std::move(at + 1, end, at);
        --mRecordCount;
    }
}

ETIDStatus CTouchRejectionContainer::GetStatusByFunctor(uint32_t id_I, EFunctorID functor_I) const
{
    const _TouchRejectStats* stats = FindStats(id_I);
    if (stats == nullptr) {
        return ETIDStatusUnknown;
    }
    // EFUNC_MAXID asks for the combined status rather than one judge's verdict.
    if (functor_I == EFUNC_MAXID) {
        return stats->status;
    }
    if (functor_I < 0 || functor_I > EFUNC_MAXID) {
        return ETIDStatusUnknown;
    }
    return stats->statusByFunctor[static_cast<size_t>(functor_I)];
}

double CTouchRejectionContainer::GetLifetimeMsecs(uint32_t id_I) const
{
    const _TouchRejectStats* stats = FindStats(id_I);
    return stats != nullptr ? stats->lifetime : 0.0;
}

int32_t CTouchRejectionContainer::GetLiftPhase(uint32_t id_I) const
{
    const _TouchRejectStats* stats = FindStats(id_I);
    return stats != nullptr ? stats->liftPhase : eLiftNone;
}

double CTouchRejectionContainer::ContactToPenDistance(const Finger& finger_I) const
{
    if (!mPenInProx) {
        // -1 while the pen is out of proximity; otherwise the contact's distance from the pen
        // location in millimetres.
        return -1.0;
    }
    const SDoublePoint p = mFingerExtents.PositionMM(finger_I);
    return std::hypot(p.x - mPenLocation.x, p.y - mPenLocation.y);
}

// --- verdicts

bool CTouchRejectionContainer::SensorHidesLite() const
{
    // The answer is kept for the rest of the frame; Reject clears mLiteAsked at the start of each
    // frame.
    if (mLiteAsked) {
        return mLiteHidden;
    }
    mLiteAsked = true;
    const SENSOR_ID_ sid = mOwner != nullptr ? mOwner->GetSensorID() : SID_INVALID;
    // Asked for every contact and judge: the tables are read once per sensor.
    if (sid != mLiteSensor) {
        mLiteSensor = sid;
        mLiteHidden = IsFirstRejectionSensorGroup(sid) || OwnSensorIn(sid, kLiteHidingExtra);
    }
    return mLiteHidden;
}

void CTouchRejectionContainer::SetTIDStatus(uint32_t id_I, EFunctorID functor_I, ETIDStatus status_I,
                                            bool liftFlag_I)
{
    SetTIDStatus(FindStats(id_I), functor_I, status_I, liftFlag_I);
}

void CTouchRejectionContainer::ApplyTIDStatus(_TouchRejectStats* stats, EFunctorID functor_I, ETIDStatus status_I,
                                              bool liftFlag_I)
{
    if (stats == nullptr) {
        return; // a contact beyond the table: no record, no verdict
    }
    ETIDStatus& byFunctor = stats->statusByFunctor[static_cast<size_t>(functor_I)];
    switch (status_I) {
    case ETIDStatusUnknown:
    case ETIDStatusIgnored:
        // Unknown or Ignored never overrides a settled Reject or Accept. Otherwise it is written
        // to both the judge's slot and the overall status.
        if (stats->status == ETIDStatusReject || stats->status == ETIDStatusAccept) {
            return;
        }
        // Unknown may only be written where nothing has been said yet.
        ORV_ASSERT_TEXT(status_I != ETIDStatusUnknown || byFunctor == ETIDStatusUnknown,
                        "statsByFunctor[functorID_I] == ETIDStatusUnknown");
        ORV_ASSERT_TEXT(status_I != ETIDStatusUnknown || stats->status == ETIDStatusUnknown,
                        "status == ETIDStatusUnknown");
        byFunctor = status_I;
        stats->status = status_I;
        return;
    case ETIDStatusReject:
    case ETIDStatusAccept:
        // A flagged first rejection moves the lift phase from none to pending, and the next
        // flagged Reject or Accept moves it from pending to hidden. A settled phase is never
        // changed here.
        if (liftFlag_I) {
            if (status_I == ETIDStatusReject && stats->liftPhase == eLiftNone) {
                stats->liftPhase = eLiftPending;
            } else if (stats->liftPhase == eLiftPending) {
                stats->liftPhase = eLiftHidden;
            }
        }
        // A rejection is never taken back while the contact stays.
        if (status_I == ETIDStatusAccept && stats->status == ETIDStatusReject) {
            return;
        }
        if (status_I == ETIDStatusAccept && stats->status == ETIDStatusAccept && ::plat::ShortcutsOn()) {
            AcceptAgain(*stats, functor_I);
            return;
        }
        SetTIDConfidence(*stats, functor_I, status_I);
        return;
    default:
        ORV_ASSERT_MSG("FALSE");
        return;
    }
}

void CTouchRejectionContainer::SetTIDConfidence(_TouchRejectStats& stats_IO, EFunctorID functor_I,
                                                ETIDStatus status_I)
{
    stats_IO.statusByFunctor[static_cast<size_t>(functor_I)] = status_I;
    const auto rejects = [&](EFunctorID judge) {
        // Only judges in use count; the pen-group-region and no-filter verdicts never count.
        return mInUse[static_cast<size_t>(judge)] &&
               stats_IO.statusByFunctor[static_cast<size_t>(judge)] == ETIDStatusReject;
    };
    const bool ok = !(rejects(EFUNC_SIZEONLY) || rejects(EFUNC_PENREGION) || rejects(EFUNC_REJECTGROUP) ||
                      rejects(EFUNC_PALMREGION));
    // A Reject is always stored as Reject. An Accept becomes Accept only when no judge in use
    // holds Reject; for example, an accept from the palm-region judge after a pen-region rejection
    // gives Unknown, with confident false.
    stats_IO.status = status_I == ETIDStatusReject ? ETIDStatusReject : (ok ? ETIDStatusAccept : ETIDStatusUnknown);
    stats_IO.confident = ok;
    // On sensors that do not hide lite, lite confidence is always on.
    stats_IO.confidentLite = SensorHidesLite() ? ok : true;
}

// --- per frame

void CTouchRejectionContainer::Reject(TouchData& frame_IO)
{
    // A new frame cancels a pending clear, so the timer fires only if no frame arrives within half
    // a second.
    CancelClearTimer();
    mLiteAsked = false;
    const double now = FrameTimeMsecs(frame_IO);
    const uint32_t count = frame_IO.numFingers();
    if (mRecordCount == 0 && count > 0) {
        // The pen-region hold-off counts from the first frame with contacts after all records have
        // gone.
        mTouchStart = now;
    }
    // Records move only as they are made and dropped: from here until the
    // ended ones go, each contact's record is looked up once (twice in a
    // frame that makes records, as those move the ones after them).
    mFrameRecordCount = std::min<size_t>(count, kMaxContacts);
    bool made = false;
    for (uint32_t i = 0; i < count; ++i) {
        const Finger& contact = frame_IO.finger(i);
        size_t at = FindRecord(contact.ID());
        const bool known = at != kNoRecord;
        // CreateStats returns null when the table is full; such a contact stays without a record.
        if (!known && CreateStats(contact.ID()) != nullptr) {
            made = true;
            // The insertion may have moved records, so the index is looked up again.
            at = FindRecord(contact.ID());
        }
        _TouchRejectStats* stats = at != kNoRecord ? &mRecords[at].stats : nullptr;
        if (i < mFrameRecordCount) {
            // Every judge asks for each contact's record: kept here.
            mFrameRecords[i] = at;
            mFrameStats[i] = stats;
        }
        if (stats == nullptr) {
            continue;
        }
        // Only a new record starts the clock: restarting it whenever the
        // lifetime is still 0 would keep every contact forever young.
        if (!known) {
            stats->firstFinger = contact;
            stats->firstSeen = now;
        }
        // For example, a contact first seen at 1000 ms is 150 ms old at 1150 ms, which is past the
        // 100 ms young limit.
        stats->lifetime = now - stats->firstSeen;
    }
    if (made) {
        // A later insertion shifts indices cached earlier in this frame. With records {5, 9} and
        // contacts 9 then 7, 9 is cached at index 1, then inserting 7 moves it to index 2.
        for (uint32_t i = 0; i < mFrameRecordCount; ++i) {
            const size_t at = FindRecord(frame_IO.finger(i).ID());
            mFrameRecords[i] = at;
            mFrameStats[i] = at != kNoRecord ? &mRecords[at].stats : nullptr;
        }
    }
    // Judging changes no contact's state.
    mFrameUpCount = frame_IO.fingerUpCount();

    ApplyFilters(frame_IO);

    // One pass per contact: the verdicts become its flags, a lift in
    // progress has its say, and the first contact of each record (in frame
    // order) tells whether the record lasts.
    enum : uint8_t { kGone, kOn, kUp };
    // Indexed by record. A record stays kGone until a contact of this frame maps to it, and only
    // the first such contact sets its entry.
    std::array<uint8_t, kMaxContacts> first{};
    for (uint32_t i = 0; i < count; ++i) {
        Finger& contact = frame_IO.finger(i);
        const _TouchRejectStats* stats = StatsOf(frame_IO, i);
        if (stats != nullptr && stats->confident) {
            contact.SetConfidence();
        } else {
            contact.SetNoConfidence();
        }
        if (stats != nullptr && stats->confidentLite) {
            contact.SetConfidenceLite();
        } else {
            contact.SetNoConfidenceLite();
        }
        if (stats != nullptr) {
            // A pending lift is shown once as an up contact with lite confidence. A hidden one is
            // marked none, without lite confidence.
            if (stats->liftPhase == eLiftPending && !stats->confidentLite) {
                // Shown before: lifted once so that clients see it go.
                contact.SetConfidenceLite();
                contact.SetForcedState(eUp);
            } else if (stats->liftPhase == eLiftHidden) {
                contact.SetNoConfidenceLite();
                contact.SetForcedState(eNone);
            }
        }
        // A lifted contact counts down its hold in the palm group, or leaves it once the hold is
        // spent.
        if (!mPalmGroup.IsEmpty() && IsUpOrNone(contact)) {
            mPalmGroup.RemoveAndUpdate(contact.ID(), frame_IO);
        }
        const size_t at = RecordOf(frame_IO, i);
        if (at != kNoRecord && first[at] == kGone) {
            first[at] = contact.IsState(eUp) ? kUp : kOn;
        }
    }

    if (!mPalmGroup.IsEmpty()) {
        // The ids are collected first because each removal shifts the indices that GetContactID
        // walks.
        std::array<uint32_t, CTouchContactGroup::kMaxMembers> gone{};
        size_t goneCount = 0;
        for (size_t i = 0; i < mPalmGroup.NumberOfContacts(); ++i) {
            const uint32_t id = mPalmGroup.GetContactID(i);
            // A member whose hold is spent and which is missing from the frame is erased by
            // RemoveAndUpdate.
            if (mPalmGroup.HoldCount(id) == 0 && frame_IO.GetFingerByID(id) == nullptr) {
                gone[goneCount++] = id;
            }
        }
        for (size_t i = 0; i < goneCount; ++i) {
            mPalmGroup.RemoveAndUpdate(gone[i], frame_IO);
        }
    }

    // A record ends with its contact: gone, or (its first contact) up.
    std::array<uint32_t, kMaxContacts> ended{};
    size_t endedCount = 0;
    for (size_t i = 0; i < mRecordCount; ++i) {
        // A record ends when no contact in the frame mapped to it, or when its first contact is
        // up.
        if (first[i] != kOn) {
            ended[endedCount++] = mRecords[i].id;
        }
    }
    // The frame cache is dropped before erasing, because erasing moves records.
    mFrameRecordCount = 0;
    for (size_t i = 0; i < endedCount; ++i) {
        EraseStats(ended[i]);
    }
    ORV_ASSERT_TEXT(mRecordCount <= count, "mStatsByID.size() <= data_IO.numFingers()");

    // An all-up frame empties the palm group and every record; a frame with no contacts counts as
    // all up, since 0 equals 0.
    if (mFrameUpCount == count) {
        if (!mPalmGroup.IsEmpty()) {
            mPalmGroup.Clear();
        }
        mRecordCount = 0;
    }
}

void CTouchRejectionContainer::ApplyFilters(TouchData& frame_IO)
{
    for (size_t i = 0; i < mFunctorCount; ++i) {
        const EFunctorID id = mFunctors[i];
        // Judges run in the order of mFunctors, and those not in use are skipped.
        if (!mInUse[static_cast<size_t>(id)]) {
            continue;
        }
        switch (id) {
        case EFUNC_SIZEONLY: FilterBySizeOnly(frame_IO); break;
        case EFUNC_PENREGION: FilterByPenRegion(frame_IO); break;
        case EFUNC_PENGROUPREGION: FilterByPenGroupRegion(frame_IO); break;
        case EFUNC_NOFILTER: FilterByNoFilter(frame_IO); break;
        case EFUNC_REJECTGROUP: FilterByRejectGroup(frame_IO); break;
        case EFUNC_PALMREGION: FilterByPalmRegion(frame_IO); break;
        default: break; // AddFilter takes no other
        }
    }
}

int CTouchRejectionContainer::RelevantTiltAngle() const
{
    // Orientations 0 and 2 read tiltY; 1 and 3 read tiltX.
    const bool portrait = mTabletOrientation == 0 || mTabletOrientation == 2;
    return portrait ? mTiltAngles.tiltY : mTiltAngles.tiltX;
}

void CTouchRejectionContainer::FilterBySizeOnly(TouchData& frame_IO)
{
    const uint32_t count = frame_IO.numFingers();
    // A hand flat on the tablet (small tilt) has fixed, wider limits.
    const int tilt = RelevantTiltAngle();
    // Flat means tilt angles are in use and the tilt is 0 to 44.
    const bool flat = mUseTiltAngles && tilt >= 0 && tilt <= 44;
    const double flatWidth = mFlatFingerWidth;
    const double flatHeight = mFlatFingerHeight;
    for (uint32_t i = 0; i < count; ++i) {
        const Finger& contact = frame_IO.finger(i);
        _TouchRejectStats* stats = StatsOf(frame_IO, i);
        // A contact with no size on either axis is accepted outright.
        if (contact.Size().x == 0 && contact.Size().y == 0) {
            SetTIDStatus(stats, EFUNC_SIZEONLY, ETIDStatusAccept, false);
            continue;
        }
        const SDoublePoint size = mFingerExtents.SizeMM(contact);
        const double w = size.x;
        const double h = size.y;
        // The limits follow the contact's shape. With a maximum width of 10 and height of 15, a 14
        // by 8 mm contact is held to 15 wide and 10 high, so it passes.
        double widthLimit = w > h ? mFingerExtents.maxFingerHeightMM : mFingerExtents.maxFingerWidthMM;
        double heightLimit = w > h ? mFingerExtents.maxFingerWidthMM : mFingerExtents.maxFingerHeightMM;
        // Whole millimetres are compared, in double so nothing overflows.
        double widthWhole = 0.0;
        double heightWhole = 0.0;
        if (flat) {
            // Whole already.
            widthLimit = widthWhole = w > h ? flatHeight : flatWidth;
            heightLimit = heightWhole = w > h ? flatWidth : flatHeight;
        } else {
            ORV_ASSERT(mOldAgeSizeFactor >= 1.0);
            const double lifetime = stats != nullptr ? stats->lifetime : 0.0;
            // Contacts of 100 ms or older get limits scaled by mOldAgeSizeFactor.
            const double factor = lifetime < kYoungContactMsecs ? 1.0 : mOldAgeSizeFactor;
            widthLimit *= factor;
            heightLimit *= factor;
            widthWhole = std::trunc(widthLimit);
            heightWhole = std::trunc(heightLimit);
        }
        // Only whole millimetres are compared: 10.9 mm against a limit of 10.5 gives 10 > 10,
        // which is false, so the contact passes.
        bool oversize = std::trunc(w) > widthWhole || std::trunc(h) > heightWhole;
        if (oversize && count == 2) {
            SDoublePoint other;
            for (uint32_t j = 0; j < count; ++j) {
                if (frame_IO.finger(j).ID() != contact.ID()) {
                    other = mFingerExtents.PositionMM(frame_IO.finger(j));
                    break;
                }
            }
            const SDoublePoint here = mFingerExtents.PositionMM(contact);
            if (std::hypot(here.x - other.x, here.y - other.y) > kPairSeparationMM) {
                oversize = false;
            } else {
                // For a close pair, a limit of 10 rejects only sizes above 15 whole millimetres.
                oversize = std::trunc(w) > std::trunc(1.5 * widthLimit) || std::trunc(h) > std::trunc(1.5 * heightLimit);
            }
        }
        // Oversize contacts seed the palm group only while the reject-group judge is in use.
        if (oversize && mInUse[EFUNC_REJECTGROUP]) {
            mPalmGroup.AddAndUpdate(contact.ID(), frame_IO);
        }
        SetTIDStatus(stats, EFUNC_SIZEONLY, oversize ? ETIDStatusReject : ETIDStatusAccept, false);
    }
}

void CTouchRejectionContainer::FilterByPenRegion(TouchData& frame_IO)
{
    const double now = FrameTimeMsecs(frame_IO);
    double holdoff = mTouchToPenHoldoff;
    const int tilt = RelevantTiltAngle();
    if (mUseTiltAngles) {
        // With tilt angles in use the hold-off is 0 ms for tilt 0 to 44, 10 ms for 45 to 74, and
        // 20 ms otherwise, including negative tilts.
        holdoff = (tilt >= 0 && tilt <= 44) ? 0.0 : (tilt >= 45 && tilt <= 74) ? 10.0 : 20.0;
    }
    const SENSOR_ID_ sid = mOwner != nullptr ? mOwner->GetSensorID() : SID_INVALID;
    // The sensor table is read only when a hold-off is running.
    const bool inHoldoff = holdoff > now - mTouchStart && IsFirstRejectionSensorGroup(sid);

    const uint32_t count = frame_IO.numFingers();
    for (uint32_t i = 0; i < count; ++i) {
        Finger& contact = frame_IO.finger(i);
        _TouchRejectStats* stats = StatsOf(frame_IO, i);
        // Outside the hold-off, each record is forced down once and marked settled; after that
        // ApplyTIDStatus no longer moves its lift phase.
        if (!inHoldoff && stats != nullptr && stats->liftPhase != eLiftSettled) {
            contact.SetForcedState(eDown);
            stats->liftPhase = eLiftSettled;
        }
        SetTIDStatus(stats, EFUNC_PENREGION, ETIDStatusUnknown, false);
    }
    if (inHoldoff) {
        return;
    }
    // With the pen out of proximity, judging goes on only within mPenLiftHoldoff ms of the last
    // frame that had the pen.
    if (mPenInProx) {
        mLastPenFrameTime = now;
    } else if (!(now - mLastPenFrameTime < mPenLiftHoldoff)) {
        return;
    }
    if (mForcedDominantHand == kDominantHandNotForced) {
        mDominantHand = FindDominantHand(frame_IO);
    }
    // A tilt outside 0 to 74 drops the hand offset.
    const bool tiltSkipsOffset = mUseTiltAngles && (tilt < 0 || tilt > 74);
    const double offset = mDominantHand == EDHRight ? -mPenRegionOffset
                        : mDominantHand == EDHLeft  ? mPenRegionOffset
                                                    : 0.0;
    for (uint32_t i = 0; i < count; ++i) {
        const Finger& contact = frame_IO.finger(i);
        _TouchRejectStats* stats = StatsOf(frame_IO, i);
        if (stats == nullptr) {
            continue;
        }
        // An accept from this judge sticks once the contact is 100 ms old.
        if (stats->statusByFunctor[EFUNC_PENREGION] == ETIDStatusAccept && stats->lifetime >= kYoungContactMsecs) {
            continue;
        }
        const SDoublePoint at = mFingerExtents.PositionMM(contact);
        double px = mPenLocation.x;
        const double py = mPenLocation.y;
        if (!tiltSkipsOffset) {
            px += std::trunc(offset);
        }
        const double dx = at.x - px;
        const double dy = at.y - py;
        bool reject = false;
        if (mDominantHand == EDHRight) {
            // With slope 1 and the pen at (100, 100): (120, 50) is rejected, since dx = 20 ≥ 0 and
            // dy = -50 ≥ -100. (80, 110) is rejected, since dy = 10 < 20. (80, 130) is accepted.
            reject = (dx >= 0 || dy < -(dx * mRightHandSlope)) && dy >= -100;
        } else if (mDominantHand == EDHLeft) {
            reject = (dx < 0 || dy < -(dx * mLeftHandSlope)) && dy >= -100;
        }
        // This replaces the region test: every contact is rejected while the pen is in proximity.
        if (mRejectAllIfPenInRange) {
            reject = mPenInProx;
        }
        if (reject) {
            // The lift flag is set when the pen came into proximity no earlier than the contact
            // was first seen.
            SetTIDStatus(stats, EFUNC_PENREGION, ETIDStatusReject, mPenProxStart >= stats->firstSeen);
            if (mInUse[EFUNC_REJECTGROUP]) {
                mPalmGroup.AddAndUpdate(contact.ID(), frame_IO);
            }
        } else {
            SetTIDStatus(stats, EFUNC_PENREGION, ETIDStatusAccept, false);
        }
    }
}

void CTouchRejectionContainer::FilterByPalmRegion(TouchData& frame_IO)
{
    for (uint32_t i = 0; i < frame_IO.numFingers(); ++i) {
        const Finger& contact = frame_IO.finger(i);
        // A contact the sensor marks as palm region is rejected and joins the palm group whether
        // or not the reject-group judge is in use.
        if (contact.RegionType() == eRegionTypePalmRegion) {
            SetTIDStatus(StatsOf(frame_IO, i), EFUNC_PALMREGION, ETIDStatusReject, false);
            mPalmGroup.AddAndUpdate(contact.ID(), frame_IO);
        } else {
            SetTIDStatus(StatsOf(frame_IO, i), EFUNC_PALMREGION, ETIDStatusAccept, false);
        }
    }
}

void CTouchRejectionContainer::FilterByRejectGroup(TouchData& frame_IO)
{
    const uint32_t count = frame_IO.numFingers();
    // This judge only ever rejects, with the lift flag, and only in frames of two or more contacts
    // while the group holds members.
    if (count >= 2 && !mPalmGroup.IsEmpty()) {
        for (uint32_t i = 0; i < count; ++i) {
            const Finger& contact = frame_IO.finger(i);
            if (mPalmGroup.CanBoundByRadius(contact)) {
                SetTIDStatus(StatsOf(frame_IO, i), EFUNC_REJECTGROUP, ETIDStatusReject, true);
            }
        }
    }
    // An all-up frame starts the half-second clear.
    if (mFrameUpCount == count) {
        StartClearTimer();
    }
}

void CTouchRejectionContainer::FilterByPenGroupRegion(TouchData& frame_IO)
{
    const uint32_t count = frame_IO.numFingers();
    for (uint32_t i = 0; i < count; ++i) {
        SetTIDStatus(frame_IO.finger(i).ID(), EFUNC_PENGROUPREGION, ETIDStatusAccept, false);
    }
    // The group refinement needs the pen-region judge in use and a non-empty palm group.
    if (!mInUse[EFUNC_PENREGION] || mPalmGroup.IsEmpty()) {
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const Finger& contact = frame_IO.finger(i);
        // A contact whose slot for this judge already holds Reject is skipped.
        if (GetStatusByFunctor(contact.ID(), EFUNC_PENGROUPREGION) == ETIDStatusReject) {
            continue;
        }
        if (IsUpOrNone(contact)) {
            mPalmGroup.RemoveAndUpdate(contact.ID(), frame_IO);
            SetTIDStatus(contact.ID(), EFUNC_PENGROUPREGION, ETIDStatusAccept, false);
        } else if (mPalmGroup.CanBoundByRadius(contact)) {
            mPalmGroup.AddAndUpdate(contact.ID(), frame_IO);
            SetTIDStatus(contact.ID(), EFUNC_PENGROUPREGION, ETIDStatusReject, false);
        } else {
            SetTIDStatus(contact.ID(), EFUNC_PENGROUPREGION, ETIDStatusAccept, false);
        }
    }
}

void CTouchRejectionContainer::FilterByNoFilter(TouchData&)
{
    // Only the trace hook ran here, and it writes nothing.
}

EDominantHand CTouchRejectionContainer::FindDominantHand(const TouchData& frame_I) const
{
    const EDominantHand current = mDominantHand;
    const double px = mPenLocation.x;
    const double py = mPenLocation.y;
    const uint32_t count = frame_I.numFingers();
    // A pen coordinate of exactly 0 is taken as unknown, and the current hand is kept.
    if (!mPenInProx || px == 0 || count == 0 || py == 0) {
        return current;
    }
    if (count == 1) {
        const double d = px - mFingerExtents.PositionMM(frame_I.finger(0)).x;
        // d is pen x minus contact x. With the pen at 100: a contact at 60 gives 40, so left hand;
        // at 120 gives -20, so right hand; at 30 gives 70, so the hand is unchanged.
        if (d == 0 || std::fabs(d) >= kHandDetectionRangeMM) {
            return current;
        }
        return d > 0 ? EDHLeft : EDHRight;
    }
    CTouchContactGroup group;
    group.SetFingerExtents(mFingerExtents);
    for (uint32_t i = 0; i < count; ++i) {
        const double x = mFingerExtents.PositionMM(frame_I.finger(i)).x;
        // Contacts more than 70 mm from the pen on the far side of the current hand are left out;
        // with the right hand, that means more than 70 mm left of the pen.
        if ((current == EDHRight && px - x > kHandDetectionRangeMM) ||
            (current == EDHLeft && x - px > kHandDetectionRangeMM)) {
            continue;
        }
        group.AddAndUpdate(frame_I.finger(i).ID(), frame_I);
    }
    const double m = group.MinDistanceToCenter();
    const double offset = current == EDHRight ? -mPenRegionOffset : current == EDHLeft ? mPenRegionOffset : 0.0;
    const SDoublePoint centre = group.Rect().Center();
    const double vx = centre.x - (px + std::trunc(offset));
    const double vy = centre.y - py;
    // A group whose nearest contact lies 25 mm or more from its centre is too loose to decide.
    if (m >= 25) {
        return current;
    }
    // A centre 50 mm or more from the pen on both axes decides nothing.
    if (std::fabs(vx) >= 50 && std::fabs(vy) >= 50) {
        return current;
    }
    // For example, a centre at x 80 against a pen at 100 with no offset gives vx = -20, so left
    // hand.
    return vx < 0 ? EDHLeft : EDHRight;
}
