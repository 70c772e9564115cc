/*
 * Implements the per-frame touch model: fingers with their raw data, side buttons, a cache of
 * fingers keyed by ID, the raw tablet record, and TouchData, the frame that holds them with its
 * events. TouchData keeps fingers in a vector; in confidence mode mConfidentFingers holds indices
 * into that vector, built by CreateAllConfidentFingersRange. Counts, bounding boxes and centres of
 * gravity walk either list through forEachFinger. Every change to the finger list calls
 * DropKeptCount so that kept answers about the fingers are dropped, and event lookups first ask
 * mayHoldEvent before scanning the list.
 */
#include "Common/Foundation/TouchData.h"

#include <algorithm>
#include <cstring>

// --- FingerData

void FingerData::Clear()
{
    mValues.position = SPoint();
    mValues.size = SPoint();
    mValues.angle = 0;
    mValues.pressure = 0;
    mValues.volume = 0;
}

// Landscape, and any value not listed, leaves the position as it is; size and angle never change.
// With extents (100, 60) and position (10, 20): LandscapeFlipped gives (90, 40), PortraitFlipped
// gives (20, 50) and Portrait gives (80, 10).
void FingerData::Rotate(ETabletOrientation orientation, const SPoint& extents)
{
    // Worked in 64 bits so that odd extents cannot overflow.
    const int64_t x = mValues.position.x;
    const int64_t y = mValues.position.y;
    const int64_t ex = extents.x;
    const int64_t ey = extents.y;
    SPoint& position = mValues.position;
    switch (orientation) {
    case eTabletOrientationLandscapeFlipped:
        position = SPoint(static_cast<int32_t>(ex - x), static_cast<int32_t>(ey - y));
        break;
    case eTabletOrientationPortraitFlipped:
        position = SPoint(static_cast<int32_t>(y), static_cast<int32_t>(ey - x));
        break;
    case eTabletOrientationPortrait:
        position = SPoint(static_cast<int32_t>(ex - y), static_cast<int32_t>(x));
        break;
    default:
        break;
    }
}

bool FingerData::operator==(const FingerData& o) const
{
    // Only position, size and pressure are compared, so fingers that differ only in angle or
    // volume are equal.
    return mValues.position == o.mValues.position && mValues.size == o.mValues.size &&
           mValues.pressure == o.mValues.pressure;
}

// --- Finger

void Finger::Clear()
{
    FingerData::Clear();
    mRawData.Clear();
    mOwn.firmwareIndex = 0;
    mOwn.id = 0;
    mState.Set(eNone);
    mOwn.confidence = false;
    mOwn.confidenceLite = false;
}

void Finger::Rotate(ETabletOrientation orientation, const SPoint& extents)
{
    // The raw data turns with the same extents, so the reported and raw positions stay in one
    // frame.
    FingerData::Rotate(orientation, extents);
    mRawData.Rotate(orientation, extents);
}

bool Finger::operator==(const Finger& o) const
{
    // FingerData's test still ignores angle and volume, and neither confidence flag is compared.
    return FingerData::operator==(o) && mRawData == o.mRawData && mOwn.firmwareIndex == o.mOwn.firmwareIndex &&
           mOwn.id == o.mOwn.id && ETouchState(mState) == ETouchState(o.mState);
}

// --- Sidebutton

void Sidebutton::Clear()
{
    mId = 0;
    mState = 0;
}

bool Sidebutton::operator==(const Sidebutton& o) const
{
    return mId == o.mId && mState == o.mState;
}

void Sidebutton::Rotate(ETabletOrientation orientation, unsigned int keyCount)
{
    // Only LandscapeFlipped reverses the key order: with keyCount 4, id 0 becomes 3 and id 3
    // becomes 0. mId must be below keyCount beforehand.
    if (orientation == eTabletOrientationLandscapeFlipped) {
        const uint32_t num_I = keyCount;
        mId = num_I - 1u - mId;
        ORV_ASSERT(mId < num_I);
    }
}

// --- FingerCache

void FingerCache::InsertFinger(const Finger& finger)
{
    // A finger whose ID is already cached is dropped, not merged; arrival order is kept, so
    // PopNextFinger returns the oldest first.
    if (!Contains(finger.ID())) {
        mFingers.push_back(finger);
    }
}

bool FingerCache::Contains(uint32_t id) const
{
    return std::any_of(mFingers.begin(), mFingers.end(), [id](const Finger& f) { return f.ID() == id; });
}

bool FingerCache::GetNextFinger(Finger& out) const
{
    if (mFingers.empty()) {
        return false;
    }
    // Peeks at the oldest finger without removing it; PopNextFinger is the one that takes it out.
    out = mFingers.front();
    return true;
}

bool FingerCache::PopNextFinger(Finger& out)
{
    if (mFingers.empty()) {
        return false;
    }
    out = mFingers.front();
    mFingers.erase(mFingers.begin());
    return true;
}

void FingerCache::Remove(uint32_t id)
{
    // InsertFinger keeps IDs unique, so at most one finger matches.
    auto itr = std::find_if(mFingers.begin(), mFingers.end(), [id](const Finger& f) { return f.ID() == id; });
    if (itr != mFingers.end()) {
        mFingers.erase(itr);
    }
}

// --- tagRawTabletData

tagRawTabletData::tagRawTabletData()
{
    // Zeroing the whole object also defines its padding bytes.
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
}

tagRawTabletData tagRawTabletData::FromBytes(const void* data, size_t size)
{
    tagRawTabletData record;
    // A null pointer or any size other than the record's exact size yields the all-zero record;
    // there is never a partial copy.
    if (data != nullptr && size == sizeof(record)) {
        std::memcpy(static_cast<void*>(&record), data, sizeof(record));
    }
    return record;
}

// --- TouchData

TouchData::TouchData()
{
    // This is the finger that finger() returns for an out-of-range index, marked by its kNoID.
    mNullFinger.SetID(Finger::kNoID);
}

void TouchData::clear()
{
    // clear() empties the frame's content but keeps the durations, bitmap, extents, counts per
    // millimetre and the confident centre; reset() clears those as well.
    mFingers.clear();
    mSidebuttons.clear();
    mEvents.clear();
    mEventTypes = 0;
    mTimestamp = 0.0;
    mFrameCount = 0;
    mLettingGo = false;
    mCenterOfGravity.Clear();
    mCenterOfGravityProvided = false;
    mConfidentCenterOfGravityProvided = false;
    mUseConfidence = false;
    mConfidentFingers.clear();
    DropKeptCount();
}

void TouchData::reset()
{
    clear();
    mDuration = 0.0;
    mRawDuration = 0.0;
    // Assigned from kept fingers: a decoder resets its frame every report.
    static const Finger kNewFinger;
    // Built once, with kNoID set just as the constructor sets it on mNullFinger.
    static const Finger kNewNullFinger = [] {
        Finger null;
        null.SetID(Finger::kNoID);
        return null;
    }();
    mCenterOfGravity = kNewFinger;
    mConfidentCenterOfGravity = kNewFinger;
    mBitmap = nullptr;
    mBitmapRows = 0;
    mBitmapColumns = 0;
    mPitch = 0;
    mLogicalExtents = SPoint();
    mPhysicalExtents = SPoint();
    mCountsPerMM = SDoublePoint();
    mNullFinger = kNewNullFinger;
}

void TouchData::reserve(size_t fingers, size_t sidebuttons, size_t events)
{
    mFingers.reserve(fingers);
    mConfidentFingers.reserve(fingers);
    mSidebuttons.reserve(sidebuttons);
    // Nodes taken and given back stay in the frame's pool for later events.
    const size_t held = mEvents.size();
    // The list has no reserve, so it grows to `events` entries and then erases the new ones. With
    // 2 held and 5 asked for, one is added at the end, two more follow, and erasing from the first
    // added leaves the original 2. When `events` is not above the current size, nothing happens.
    if (held < events) {
        auto firstAdded = mEvents.emplace(mEvents.end());
        for (size_t n = held + 1; n < events; ++n) {
            mEvents.emplace_back();
        }
        mEvents.erase(firstAdded, mEvents.end());
    }
}

void TouchData::TakeOver(TouchData& other) noexcept
{
    // Taking over from itself changes nothing.
    if (this == &other) {
        return;
    }
    mTimestamp = other.mTimestamp;
    mDuration = other.mDuration;
    mRawDuration = other.mRawDuration;
    // The containers are swapped, not emptied: other is left with this frame's former fingers,
    // buttons, events and confident indices.
    mFingers.swap(other.mFingers);
    mSidebuttons.swap(other.mSidebuttons);
    // Each list takes its pool along, so the nodes stay with one list.
    mEvents.swap(other.mEvents);
    // The type mask is swapped along with the list whose events it describes.
    std::swap(mEventTypes, other.mEventTypes);
    mCenterOfGravity = other.mCenterOfGravity;
    mConfidentCenterOfGravity = other.mConfidentCenterOfGravity;
    mCenterOfGravityProvided = other.mCenterOfGravityProvided;
    mConfidentCenterOfGravityProvided = other.mConfidentCenterOfGravityProvided;
    mBitmap = other.mBitmap;
    mBitmapRows = other.mBitmapRows;
    mBitmapColumns = other.mBitmapColumns;
    mPitch = other.mPitch;
    mUseConfidence = other.mUseConfidence;
    mLogicalExtents = other.mLogicalExtents;
    mPhysicalExtents = other.mPhysicalExtents;
    mFrameCount = other.mFrameCount;
    mLettingGo = other.mLettingGo;
    mCountsPerMM = other.mCountsPerMM;
    // The confident indices move together with the fingers they index, so they stay valid here.
    mConfidentFingers.swap(other.mConfidentFingers);
    mNullFinger = other.mNullFinger;
    // The kept answers describe the fingers, which moved here.
    mKeptAdjustedCount = other.mKeptAdjustedCount;
    other.DropKeptCount();
}

void TouchData::SetBitmapData(uint16_t rows, uint16_t columns, uint16_t pitch, uint16_t* cells)
{
    // The frame keeps only the pointer and never frees the cells; reset() sets it back to null.
    mBitmapRows = rows;
    mBitmapColumns = columns;
    mPitch = pitch;
    mBitmap = cells;
}

// --- fingers

const Finger& TouchData::finger(size_t index) const
{
    ORV_ASSERT(mFingers.size());
    // In release builds, a bad index returns the finger with kNoID instead of reading past the
    // vector.
    if (index < mFingers.size()) {
        return mFingers[index];
    }
    ORV_ASSERT_MSG("Oops - bad finger index");
    return mNullFinger;
}

template <typename Pred>
const Finger* TouchData::findFinger(Pred pred) const
{
    // Returns the first match or null. The pointer is into the vector, so adding fingers may leave
    // it dangling.
    auto itr = std::find_if(mFingers.begin(), mFingers.end(), pred);
    return itr != mFingers.end() ? &*itr : nullptr;
}

Finger* TouchData::GetFingerByFirmwareIndex(uint32_t firmwareIndex)
{
    // The non-const overload reuses the const search; casting away const is sound because *this is
    // not const.
    return const_cast<Finger*>(std::as_const(*this).GetFingerByFirmwareIndex(firmwareIndex));
}

const Finger* TouchData::GetFingerByFirmwareIndex(uint32_t firmwareIndex) const
{
    return findFinger([firmwareIndex](const Finger& f) { return f.FirmwareIndex() == firmwareIndex; });
}

Finger* TouchData::GetFingerByID(uint32_t id)
{
    return const_cast<Finger*>(std::as_const(*this).GetFingerByID(id));
}

const Finger* TouchData::GetFingerByID(uint32_t id) const
{
    return findFinger([id](const Finger& f) { return f.ID() == id; });
}

void TouchData::addFinger(const Finger& f)
{
    mFingers.push_back(f);
    DropKeptCount();
    // Unless a centre was provided, the computed centre is cleared; a provided one stays as given.
    if (!mCenterOfGravityProvided) {
        mCenterOfGravity.Clear();
    }
}

void TouchData::addFakeFinger(uint32_t firmwareIndex, uint32_t id)
{
    // Computes the centre first if it was not provided, then copies it under the new index and ID.
    Finger fake = centerOfGravity();
    fake.SetFirmwareIndex(firmwareIndex);
    fake.SetID(id);
    mFingers.push_back(fake);
    DropKeptCount();
}

void TouchData::removeFinger(size_t index)
{
    if (index >= mFingers.size()) {
        return;
    }
    // Compare against a copy: the element itself moves while erasing.
    const Finger victim = mFingers[index];
    // std::erase removes every finger equal to the one chosen, and equality ignores angle, volume
    // and confidence, so more than one may go. An out-of-range index does nothing.
    std::erase(mFingers, victim);
    DropKeptCount();
    if (!mCenterOfGravityProvided) {
        mCenterOfGravity.Clear();
    }
}

TouchData::FingerRefs TouchData::allFingers()
{
    FingerRefs refs;
    for (Finger& f : mFingers) {
        refs.push_back(f);
    }
    return refs;
}

TouchData::ConstFingerRefs TouchData::allFingers() const
{
    ConstFingerRefs refs;
    for (const Finger& f : mFingers) {
        refs.push_back(f);
    }
    return refs;
}

// Returns true only if some finger was not already up; an empty frame gives false.
bool TouchData::setAllFingersUp()
{
    bool changed = false;
    for (Finger& f : mFingers) {
        if (!f.HasState(eUp)) {
            f.SetState(eUp);
            changed = true;
        }
    }
    return changed;
}

// Walks the fingers in place: the counts and boxes run on every frame and
// make no list of them.
template <typename Fn>
void TouchData::forEachFinger(bool confident, Fn fn) const
{
    // Outside confidence mode a confident request walks all fingers, so the confident counts equal
    // the plain ones.
    if (!confident || !mUseConfidence) {
        for (const Finger& f : mFingers) {
            fn(f);
        }
        return;
    }
    // A view built before the fingers changed may point past them.
    const size_t count = mFingers.size();
    for (const size_t pos : mConfidentFingers) {
        if (pos < count) {
            fn(mFingers[pos]);
        }
    }
}

uint32_t TouchData::downCount(bool confident) const
{
    uint32_t n = 0;
    forEachFinger(confident, [&n](const Finger& f) { n += f.HasState(eDown) ? 1 : 0; });
    return n;
}

uint32_t TouchData::upCount(bool confident) const
{
    uint32_t n = 0;
    // A finger counts as up when it is up or has no state. A finger that is down must not also be
    // up. With states down, up, none and hovering alone, the count is 2.
    forEachFinger(confident, [&n](const Finger& f) {
        const Finger* finger = &f; // the assertion's text names it
        if (finger->HasState(eDown)) {
            ORV_ASSERT(!finger->HasState(eUp));
        } else if (finger->HasState(eUp) || finger->HasNoState()) {
            // Hovering alone is neither up nor down.
            ++n;
        }
    });
    return n;
}

uint32_t TouchData::fingerDownCount() const
{
    return downCount(false);
}

uint32_t TouchData::fingerUpCount() const
{
    return upCount(false);
}

// --- side buttons

void TouchData::removeSidebutton(size_t index)
{
    if (index >= mSidebuttons.size()) {
        return;
    }
    const Sidebutton victim = mSidebuttons[index];
    std::erase(mSidebuttons, victim);
}

// --- centre of gravity

SRect TouchData::boundingBoxOf(bool confident) const
{
    // The box starts all zero, and fingers whose state is exactly eNone or eUp are skipped. The
    // first remaining finger sets the origin and later ones grow the box, so with no such finger
    // the result stays all zero.
    SRect box(SPoint(0, 0), 0, 0, 0);
    forEachFinger(confident, [&box](const Finger& f) {
        const ETouchState state = f.State();
        if (state == eNone || state == eUp) {
            return;
        }
        const SPoint& p = f.Position();
        // A finger exactly at (0, 0) leaves the box all zero, so the next
        // finger starts it afresh.
        if (box.IsZero()) {
            box.origin = p;
        } else {
            box += p;
        }
    });
    return box;
}

SRect TouchData::boundingBox() const
{
    return boundingBoxOf(false);
}

// A provided centre of gravity is returned as it is.
void TouchData::makeCenterOfGravity(Finger& cog, bool provided, const SRect& box)
{
    // A provided centre whose ID is still kNoID is returned untouched. Otherwise the box's centre
    // is written to both the position and the raw position, and the ID is set to kNoID.
    if (provided && cog.ID() == Finger::kNoID) {
        return;
    }
    const SPoint centre = box.Center();
    cog.SetPosition(centre);
    cog.RawData().SetPosition(centre);
    cog.SetID(Finger::kNoID);
}

const Finger& TouchData::centerOfGravity()
{
    // Not const: the result is stored in mCenterOfGravity before it is returned.
    makeCenterOfGravity(mCenterOfGravity, mCenterOfGravityProvided, boundingBox());
    return mCenterOfGravity;
}

void TouchData::addCenterOfGravity(const Finger& cog)
{
    mCenterOfGravity = cog;
    // Forcing kNoID makes makeCenterOfGravity keep this centre as given, and addFinger and
    // removeFinger stop clearing it.
    mCenterOfGravity.SetID(Finger::kNoID);
    mCenterOfGravityProvided = true;
}

void TouchData::removeCenterOfGravity()
{
    mCenterOfGravityProvided = false;
    mCenterOfGravity.Clear();
}

// --- confidence mode

void TouchData::CreateAllConfidentFingersRange(bool lite)
{
    // Outside confidence mode it asserts but still builds the list.
    if (!mUseConfidence) {
        ORV_ASSERT_MSG("This function should not be used when not using confident fingers");
    }
    mConfidentFingers.clear();
    DropKeptCount();
    for (size_t i = 0; i < mFingers.size(); ++i) {
        const Finger& f = mFingers[i];
        // Indices go in ascending order, taken from the lite flag or the full flag. The list must
        // be rebuilt after the finger list changes.
        if (lite ? f.ConfidenceLite() : f.Confidence()) {
            mConfidentFingers.push_back(i);
        }
    }
}

TouchData::FingerRefs TouchData::AllConfidentFingers()
{
    FingerRefs refs;
    // forEachFinger is const only; this overload is not const, so handing out mutable references
    // is sound.
    forEachFinger(true, [&refs](const Finger& f) { refs.push_back(const_cast<Finger&>(f)); });
    return refs;
}

TouchData::ConstFingerRefs TouchData::AllConfidentFingers() const
{
    ConstFingerRefs refs;
    forEachFinger(true, [&refs](const Finger& f) { refs.push_back(f); });
    return refs;
}

Finger* TouchData::GetConfidentFingerByID(uint32_t id)
{
    // In confidence mode only fingers in the confident list are found, and the first match wins.
    if (!mUseConfidence) {
        return GetFingerByID(id);
    }
    const Finger* found = nullptr;
    forEachFinger(true, [&found, id](const Finger& f) {
        if (found == nullptr && f.ID() == id) {
            found = &f;
        }
    });
    return const_cast<Finger*>(found);
}

uint32_t TouchData::ConfidentFingerUpCount() const
{
    return upCount(true);
}

uint32_t TouchData::ConfidentAdjustedFingerCount() const
{
    // The confident fingers that are not up by upCount's test: with 4 confident fingers and 1 up,
    // the result is 3.
    return NumConfidentFingers() - upCount(true);
}

uint32_t TouchData::ConfidentFingerDownCount() const
{
    return downCount(true);
}

SRect TouchData::ConfidentBoundingBox() const
{
    return boundingBoxOf(true);
}

const Finger& TouchData::ConfidentCenterOfGravity()
{
    // Outside confidence mode the plain centre answers, and mConfidentCenterOfGravity is left as
    // it is.
    if (!mUseConfidence) {
        return centerOfGravity();
    }
    makeCenterOfGravity(mConfidentCenterOfGravity, mConfidentCenterOfGravityProvided, ConfidentBoundingBox());
    return mConfidentCenterOfGravity;
}

void TouchData::AddConfidentCenterOfGravity(const Finger& cog)
{
    // Outside confidence mode the plain centre takes the value, matching ConfidentCenterOfGravity.
    if (!mUseConfidence) {
        addCenterOfGravity(cog);
        return;
    }
    mConfidentCenterOfGravity = cog;
    mConfidentCenterOfGravity.SetID(Finger::kNoID);
    mConfidentCenterOfGravityProvided = true;
}

void TouchData::RemoveConfidentCenterOfGravity()
{
    // Outside confidence mode this removes the plain centre, matching AddConfidentCenterOfGravity.
    if (!mUseConfidence) {
        removeCenterOfGravity();
        return;
    }
    mConfidentCenterOfGravityProvided = false;
    mConfidentCenterOfGravity.Clear();
}

// --- events

// Positions of the events that match, in list order.
template <typename Positions, typename List, typename Pred>
static Positions positionsIn(List& events, Pred pred)
{
    // Collects iterators into the list, not copies of the entries.
    Positions positions;
    for (auto itr = events.begin(); itr != events.end(); ++itr) {
        if (pred(*itr)) {
            positions.push_back(itr);
        }
    }
    return positions;
}

namespace {
// Matches every entry, so allEvents lists each position in list order.
constexpr auto kEveryEvent = [](const TouchData::EventEntry&) { return true; };
}

TouchData::EventPositions TouchData::allEvents()
{
    return positionsIn<EventPositions>(mEvents, kEveryEvent);
}

TouchData::ConstEventPositions TouchData::allEvents() const
{
    return positionsIn<ConstEventPositions>(mEvents, kEveryEvent);
}

TouchData::EventPositions TouchData::allEventsOfType(TouchEvents::EventType type)
{
    // A type the frame cannot hold returns empty without scanning the list.
    if (!mayHoldEvent(type)) {
        return {};
    }
    return positionsIn<EventPositions>(mEvents, first_equal_to{type});
}

TouchData::ConstEventPositions TouchData::allEventsOfType(TouchEvents::EventType type) const
{
    if (!mayHoldEvent(type)) {
        return {};
    }
    return positionsIn<ConstEventPositions>(mEvents, first_equal_to{type});
}

void TouchData::reportNoEvent()
{
    // Called only after a lookup has found no event.
    ORV_ASSERT_MSG(itr != mEvents.end());
}

TouchData::EventPos TouchData::firstEvent()
{
    // On an empty list this reports the problem, then still returns begin(), which equals end();
    // callers must check before dereferencing.
    if (mEvents.empty()) {
        reportNoEvent();
    }
    return mEvents.begin();
}

TouchData::EventPos TouchData::firstEvent(TouchEvents::EventType type)
{
    // Behaves exactly like findFirst for the same type.
    return findFirst(type);
}

TouchData::EventPos TouchData::findFirst(TouchEvents::EventType type)
{
    // When the type is absent, this reports it and returns end().
    auto itr = mayHoldEvent(type) ? std::find_if(mEvents.begin(), mEvents.end(), first_equal_to{type}) : mEvents.end();
    if (itr == mEvents.end()) {
        reportNoEvent();
    }
    return itr;
}

TouchData::ConstEventPos TouchData::findFirst(TouchEvents::EventType type) const
{
    auto itr = mayHoldEvent(type) ? std::find_if(mEvents.begin(), mEvents.end(), first_equal_to{type}) : mEvents.end();
    if (itr == mEvents.end()) {
        reportNoEvent();
    }
    return itr;
}
