/*
 * Tests the touch frame TouchData and its parts. These are Finger with its state bits, forced
 * state, rotation and equality, Sidebutton rotation, the oldest-first FingerCache, and the 56-byte
 * raw pen record. The frame tests cover finger lookup, where a bad index yields a null finger with
 * ID 0xFFFFFFFF, and removal of every equal record. They also cover the bounding box and the
 * centre of gravity it gives, up and down counts, and the confident view over accepted fingers
 * with its kept count. Copying, clear, reset, TakeOver and reserve are checked too, along with the
 * typed event list, whose positions stay valid while events are added and removed. MakeFinger and
 * Ids build fingers and read ids, and DiagCapture records the assertion texts the code raises.
 */
#include "Common/Foundation/TouchData.h"


#include <gtest/gtest.h>

#include <any>
#include <bit>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/Support/DiagCapture.h"

namespace {

using namespace TouchEvents;

// The firmware index is the id plus 100, so a lookup by index and a lookup by id cannot be
// confused. The position goes into both the processed data and the raw data. The state defaults to
// eDown.
Finger MakeFinger(uint32_t id, int x, int y, uint32_t state = eDown)
{
    Finger f;
    f.SetID(id);
    f.SetFirmwareIndex(id + 100);
    f.SetPosition(x, y);
    f.RawData().SetPosition(x, y);
    f.SetState(state);
    return f;
}

// Reads the frame's finger ids in stored order through allFingers, so tests can check what removal
// and copying leave.
std::vector<uint32_t> Ids(const TouchData& frame)
{
    std::vector<uint32_t> ids;
    for (const Finger& f : frame.allFingers()) {
        ids.push_back(f.ID());
    }
    return ids;
}

// --- contacts

TEST(FingerTest, ClearKeepsWhatItShould) {
    Finger f = MakeFinger(3, 10, 20, eDown | eHover);
    f.SetSize(4, 5);
    f.SetPressure(70);
    f.SetRegion(SRect(SPoint(1, 2), 3, 4, 1));
    f.SetRegionType(eRegionTypePalmRegion);
    f.SetConfidence();
    f.SetConfidenceLite();
    f.SetForcedState(eUp);
    // Clear zeroes identity, state, both data parts and both confidence flags. It leaves region,
    // region type and forced state as they were.
    f.Clear();

    EXPECT_EQ(f, Finger()) << "identity, state and both data parts are zeroed";
    EXPECT_FALSE(f.Confidence());
    EXPECT_FALSE(f.ConfidenceLite());
    EXPECT_EQ(f.Region(), SRect(SPoint(1, 2), 3, 4, 1));
    EXPECT_EQ(f.RegionType(), eRegionTypePalmRegion);
    EXPECT_TRUE(f.UseForcedState());
    EXPECT_TRUE(f.HasForcedState(eUp));
}

TEST(FingerTest, EqualityLooksAtPositionSizePressureAndIdentity) {
    // Angle, region type and the confidence flag do not take part in equality. The raw data, the
    // state bits and the firmware index each do.
    const Finger a = MakeFinger(1, 10, 20);
    Finger b = a;
    b.SetAngle(45);
    b.SetRegionType(eRegionTypeTouchContact);
    b.SetConfidence();
    EXPECT_EQ(a, b);

    Finger raw = a;
    raw.RawData().SetPressure(9);
    Finger state = a;
    state.AddState(eHover);
    Finger index = a;
    index.SetFirmwareIndex(7);
    for (const Finger& other : {raw, state, index}) {
        EXPECT_FALSE(a == other);
    }
}

TEST(FingerTest, StateWordAndForcedState) {
    Finger f;
    EXPECT_TRUE(f.HasNoState());
    // HasState is true if any given bit is set, and IsState only if the state word equals the bits
    // exactly. So HasState(eRight | eUp) holds, and IsState(eDown) fails while eRight is also set.
    f.AddState(eDown | eRight);
    EXPECT_TRUE(f.HasState(eRight | eUp));
    EXPECT_FALSE(f.IsState(eDown));
    f.RemoveState(eRight);
    EXPECT_TRUE(f.IsState(eDown));
    EXPECT_TRUE(f.HasAnyState());

    // Before a forced state is set, HasForcedState(0) holds and any real bit does not.
    EXPECT_FALSE(f.UseForcedState());
    EXPECT_TRUE(f.HasForcedState(0));
    EXPECT_FALSE(f.HasForcedState(eUp));
    f.SetForcedState(eUp | eFullClick);
    EXPECT_TRUE(f.UseForcedState());
    EXPECT_TRUE(f.HasForcedState(eFullClick));
    EXPECT_FALSE(f.HasForcedState(eDown));
}

TEST(FingerTest, RotationMovesOnlyThePosition) {
    struct Case {
        int orientation;
        SPoint expected;
    };
    // With extents (100, 50) and position (10, 20): flipped landscape gives (100-10, 50-20) = (90,
    // 30), flipped portrait gives (20, 50-10) = (20, 40), and portrait gives (100-20, 10) = (80,
    // 10). Landscape and the unknown value 7 leave the position alone.
    const SPoint extents(100, 50);
    const Case cases[] = {
        {eTabletOrientationLandscapeFlipped, SPoint(90, 30)},
        {eTabletOrientationPortraitFlipped, SPoint(20, 40)},
        {eTabletOrientationPortrait, SPoint(80, 10)},
        {eTabletOrientationLandscape, SPoint(10, 20)},
        {7, SPoint(10, 20)},
    };
    for (const Case& c : cases) {
        Finger f = MakeFinger(1, 10, 20);
        f.SetSize(3, 4);
        f.RawData().SetPosition(10, 20);
        f.Rotate(static_cast<ETabletOrientation>(c.orientation), extents);
        EXPECT_EQ(f.Position(), c.expected) << c.orientation;
        EXPECT_EQ(f.RawData().Position(), c.expected) << c.orientation;
        EXPECT_EQ(f.Size(), SPoint(3, 4));
    }
}

TEST(SidebuttonTest, FlippedLandscapeNumbersKeysFromTheOtherEnd) {
    // With 4 keys, flipped landscape numbers key k as 3 - k, and the state is untouched. Portrait
    // keeps the number.
    for (uint32_t key = 0; key < 4; ++key) {
        Sidebutton b(key, 1);
        b.Rotate(eTabletOrientationLandscapeFlipped, 4);
        EXPECT_EQ(b.ID(), 3 - key);
        EXPECT_EQ(b.State(), 1u);
        Sidebutton same(key, 1);
        same.Rotate(eTabletOrientationPortrait, 4);
        EXPECT_EQ(same.ID(), key);
    }

    orveltest::DiagCapture diag;
    Sidebutton outOfRange(5, 0);
    // Key 5 of 4 gives 4 - 1 - 5 in unsigned arithmetic, which wraps to 0xFFFFFFFE. The assertion
    // fires, but the value is kept.
    outOfRange.Rotate(eTabletOrientationLandscapeFlipped, 4);
    EXPECT_TRUE(diag.HasAssertion("mId < num_I"));
    EXPECT_EQ(outOfRange.ID(), 0xFFFFFFFEu); // kept as computed

    outOfRange.Clear();
    EXPECT_EQ(outOfRange, Sidebutton(0, 0));
}

TEST(FingerCacheTest, UniqueByIdOldestFirst) {
    FingerCache cache;
    Finger out;
    EXPECT_TRUE(cache.Empty());
    EXPECT_FALSE(cache.GetNextFinger(out));
    EXPECT_FALSE(cache.PopNextFinger(out));

    // Insertion order is kept, and a second finger with an id already held is dropped, so the
    // first finger with id 1 stays at (10, 10).
    cache.InsertFinger(MakeFinger(1, 10, 10));
    cache.InsertFinger(MakeFinger(2, 20, 20));
    cache.InsertFinger(MakeFinger(1, 99, 99)); // same ID: ignored
    cache.InsertFinger(MakeFinger(3, 30, 30));
    EXPECT_TRUE(cache.Contains(3));

    // GetNextFinger copies the oldest finger without taking it out, and PopNextFinger takes it
    // out. Remove(2) drops the middle one, so popping gives ids 1 and 3.
    ASSERT_TRUE(cache.GetNextFinger(out));
    EXPECT_EQ(out.Position(), SPoint(10, 10));
    cache.Remove(2);
    std::vector<uint32_t> order;
    while (cache.PopNextFinger(out)) {
        order.push_back(out.ID());
    }
    EXPECT_EQ(order, (std::vector<uint32_t>{1, 3}));
    EXPECT_TRUE(cache.Empty());
}

// --- raw pen record

TEST(RawTabletDataTest, ReadsTheFiftySixBytesOfThePenDriver) {
    uint8_t bytes[56] = {};
    // memcpy writes the values in host byte order at the offsets that FromBytes reads.
    auto put32 = [&bytes](size_t at, uint32_t v) { std::memcpy(bytes + at, &v, 4); };
    auto put16 = [&bytes](size_t at, uint16_t v) { std::memcpy(bytes + at, &v, 2); };
    put32(0x00, 0x8020);      // presence: 0x1C and 0x24
    put16(0x06, 1);           // in proximity
    put32(0x0C, 0x08);        // eraser
    put32(0x14, 123);         // pen x, mm
    // The 32-bit pattern reads back as the signed value -10 in penY.
    put32(0x18, 0xFFFFFFF6u); // pen y, mm: -10
    put32(0x1C, 0xDEADBEEF);
    put16(0x24, 512);
    bytes[0x34] = 0x7F;

    const tagRawTabletData r = tagRawTabletData::FromBytes(bytes, sizeof(bytes));
    EXPECT_EQ(r.bInProx, 1);
    EXPECT_EQ(r.penX, 123);
    EXPECT_EQ(r.penY, -10);
    EXPECT_NE(r.status & 0x08u, 0u);
    EXPECT_TRUE(r.IsPresent(0x8000));
    // IsPresent is true when any of the given bits is set: 0x20 is in the presence word even
    // though 0x40 is not.
    EXPECT_TRUE(r.IsPresent(0x20 | 0x40));
    EXPECT_FALSE(r.IsPresent(0x400));
    EXPECT_EQ(r.value1C, 0xDEADBEEFu);
    EXPECT_EQ(r.value24, 512);
    EXPECT_EQ(r.value34, 0x7F);

    // Missing data or another size gives the zeroed record.
    const uint8_t zeros[56] = {};
    // Fewer or more than 56 bytes, or null data, give the same all-zero record as default
    // construction.
    for (const tagRawTabletData& z : {tagRawTabletData::FromBytes(bytes, 55), tagRawTabletData::FromBytes(bytes, 57),
                                      tagRawTabletData::FromBytes(nullptr, 56), tagRawTabletData()}) {
        EXPECT_EQ(std::memcmp(&z, zeros, 56), 0);
    }
}

// --- frame: fingers, counts, centre of gravity

TEST(TouchDataTest, OutOfRangeFingerIsTheNullFinger) {
    TouchData frame;
    frame.addFinger(MakeFinger(1, 1, 1));
    frame.addFinger(MakeFinger(2, 2, 2));
    orveltest::DiagCapture diag;
    // The non-const finger() returns the null finger for a bad index without asserting. The const
    // overload below asserts on the same index.
    EXPECT_EQ(frame.finger(5).ID(), 0xFFFFFFFFu);
    EXPECT_TRUE(diag.Assertions().empty());

    const TouchData& view = frame;
    EXPECT_EQ(view.finger(5).ID(), 0xFFFFFFFFu);
    EXPECT_TRUE(diag.HasAssertion("\"Oops - bad finger index\""));
    EXPECT_EQ(view.finger(1).ID(), 2u);

    diag.Clear();
    const TouchData empty;
    EXPECT_EQ(empty.finger(0).ID(), 0xFFFFFFFFu);
    // On an empty frame the const accessor raises both the size assertion and the bad-index one.
    EXPECT_TRUE(diag.HasAssertion("mFingers.size()"));
    EXPECT_TRUE(diag.HasAssertion("\"Oops - bad finger index\""));
}

TEST(TouchDataTest, LookupByFirmwareIndexAndId) {
    TouchData frame;
    frame.addFinger(MakeFinger(1, 1, 1));
    frame.addFinger(MakeFinger(2, 2, 2));
    frame.addFinger(MakeFinger(2, 9, 9));
    // With two fingers of id 2, the first one added is found. Firmware index 101 belongs to id 1
    // through MakeFinger's plus 100, and index 1 matches nothing.
    ASSERT_NE(frame.GetFingerByID(2), nullptr);
    EXPECT_EQ(frame.GetFingerByID(2)->Position(), SPoint(2, 2));
    EXPECT_EQ(frame.GetFingerByID(7), nullptr);
    ASSERT_NE(frame.GetFingerByFirmwareIndex(101), nullptr);
    EXPECT_EQ(frame.GetFingerByFirmwareIndex(101)->ID(), 1u);
    EXPECT_EQ(frame.GetFingerByFirmwareIndex(1), nullptr);
}

TEST(TouchDataTest, RemoveFingerTakesEveryEqualFinger) {
    const Finger a = MakeFinger(1, 10, 10);
    const Finger b = MakeFinger(2, 20, 20);
    const Finger c = MakeFinger(3, 30, 30);

    // Comparing against the element in place would, after the first shift,
    // compare against b and keep the second a.
    TouchData frame;
    for (const Finger& f : {a, b, a, c, a}) {
        frame.addFinger(f);
    }
    // Index 2 holds a copy of a, and all three a's go, leaving b and c.
    frame.removeFinger(2);
    EXPECT_EQ(Ids(frame), (std::vector<uint32_t>{2, 3}));

    // Only two fingers remain, so index 2 is past the end and nothing changes.
    frame.removeFinger(2); // out of range
    EXPECT_EQ(Ids(frame), (std::vector<uint32_t>{2, 3}));

    TouchData front;
    for (const Finger& f : {a, b, a}) {
        front.addFinger(f);
    }
    // Removing index 0 also removes the later equal a.
    front.removeFinger(0);
    EXPECT_EQ(Ids(front), (std::vector<uint32_t>{2}));
}

TEST(TouchDataTest, RemoveSidebuttonTakesEveryEqualRecord) {
    TouchData frame;
    for (const Sidebutton& b : {Sidebutton(1, 1), Sidebutton(2, 1), Sidebutton(1, 1), Sidebutton(1, 0)}) {
        frame.addSidebutton(b);
    }
    // Both Sidebutton(1, 1) records go. Sidebutton(1, 0) differs in state and stays.
    frame.removeSidebutton(0);
    ASSERT_EQ(frame.numSidebuttons(), 2u);
    EXPECT_EQ(frame.sidebutton(0), Sidebutton(2, 1));
    EXPECT_EQ(frame.sidebutton(1), Sidebutton(1, 0));
    frame.removeSidebutton(9);
    EXPECT_EQ(frame.numSidebuttons(), 2u);
    // Unlike finger(), sidebutton() checks the index and throws.
    EXPECT_THROW(frame.sidebutton(2), std::out_of_range);
    frame.removeAllSidebuttons();
    EXPECT_EQ(frame.numSidebuttons(), 0u);
}

TEST(TouchDataTest, CenterOfGravityIsTheBoundingBoxCentre) {
    TouchData frame;
    frame.addFinger(MakeFinger(1, 10, 10));
    frame.addFinger(MakeFinger(2, 20, 30));
    const Finger& cog = frame.centerOfGravity();
    // The box of (10, 10) and (20, 30) has its corner at (10, 10), width 10 and height 20, so its
    // centre is (15, 20). The computed centre carries the null id.
    EXPECT_EQ(cog.Position(), SPoint(15, 20));
    EXPECT_EQ(cog.RawData().Position(), SPoint(15, 20));
    EXPECT_EQ(cog.ID(), 0xFFFFFFFFu);
    EXPECT_EQ(frame.boundingBox(), SRect(SPoint(10, 10), 10, 20, 0));

    // A fake finger copies the centre of gravity with its own identity.
    frame.addFakeFinger(7, 70);
    // addFakeFinger(7, 70) takes the centre's position and uses 7 as the firmware index and 70 as
    // the id.
    EXPECT_EQ(frame.finger(2).Position(), SPoint(15, 20));
    EXPECT_EQ(frame.finger(2).ID(), 70u);
    EXPECT_EQ(frame.finger(2).FirmwareIndex(), 7u);

    Finger provided = MakeFinger(5, 1, 2);
    provided.SetPressure(33);
    frame.addCenterOfGravity(provided);
    EXPECT_TRUE(frame.centerOfGravityProvided());
    frame.addFinger(MakeFinger(3, 90, 90)); // does not disturb a provided one
    EXPECT_EQ(frame.centerOfGravity().Position(), SPoint(1, 2));
    EXPECT_EQ(frame.centerOfGravity().Pressure(), 33);
    // A provided centre keeps its position and pressure, but its id becomes the null id instead of
    // 5.
    EXPECT_EQ(frame.centerOfGravity().ID(), 0xFFFFFFFFu);

    frame.removeCenterOfGravity();
    EXPECT_FALSE(frame.centerOfGravityProvided());
    // Recomputed from (10, 10), (20, 30), the fake finger at (15, 20) and (90, 90), the box runs
    // from (10, 10) to (90, 90), so the centre is (50, 50) and the pressure is 0.
    EXPECT_EQ(frame.centerOfGravity().Position(), SPoint(50, 50));
    EXPECT_EQ(frame.centerOfGravity().Pressure(), 0);

    // Taking every finger away leaves a provided centre of gravity as it was.
    frame.addCenterOfGravity(provided);
    frame.removeAllFingers();
    EXPECT_EQ(frame.numFingers(), 0u);
    EXPECT_TRUE(frame.centerOfGravityProvided());
    EXPECT_EQ(frame.centerOfGravity().Position(), SPoint(1, 2));
    EXPECT_EQ(frame.centerOfGravity().Pressure(), 33);
}

TEST(TouchDataTest, BoundingBoxSkipsUpAndStatelessFingersAndTheOrigin) {
    struct Case {
        const char* what;
        std::vector<Finger> fingers;
        SRect box;
    };
    // Only a state of exactly eUp, or no state, keeps a finger out of the box. eUp with other
    // bits, and hover, both count. A box of one finger has width and height 0.
    const Case cases[] = {
        {"only up", {MakeFinger(1, 10, 10, eUp)}, SRect(0)},
        {"stateless", {MakeFinger(1, 10, 10, eNone), MakeFinger(2, 30, 40)}, SRect(SPoint(30, 40), 0, 0, 0)},
        {"up with more bits still counts", {MakeFinger(1, 10, 10, eUp | eRight), MakeFinger(2, 30, 40)},
         SRect(SPoint(10, 10), 20, 30, 0)},
        {"hover", {MakeFinger(1, 5, 6, eHover)}, SRect(SPoint(5, 6), 0, 0, 0)},
        // A first finger exactly at the origin leaves the box all zero.
        {"first at origin", {MakeFinger(1, 0, 0), MakeFinger(2, 10, 10), MakeFinger(3, 20, 30)},
         SRect(SPoint(10, 10), 10, 20, 0)},
        // SRect's union of far-apart points wraps its width; the box follows
        // that rule finger by finger.
        {"far apart wraps",
         {MakeFinger(1, -2000000000, 5), MakeFinger(2, 2000000000, -7), MakeFinger(3, 0, 1)},
         SRect(SPoint(0, -7), 0, 12, 0)},
    };
    for (const Case& c : cases) {
        TouchData frame;
        for (const Finger& f : c.fingers) {
            frame.addFinger(f);
        }
        EXPECT_EQ(frame.boundingBox(), c.box) << c.what;
    }
}

TEST(TouchDataTest, UpDownAndAdjustedCounts) {
    struct Case {
        const char* what;
        std::vector<uint32_t> states;
        uint32_t up;
        uint32_t down;
        bool asserts;
    };
    // Stateless counts as up, hover alone counts as neither, and eDown | eUp counts as down while
    // raising the "!finger->HasState(eUp)" assertion. The adjusted count is the finger count minus
    // the up count.
    const Case cases[] = {
        {"one up", {eUp}, 1, 0, false},
        {"stateless counts as up", {eNone, eDown}, 1, 1, false},
        {"hover is neither", {eHover, eDown | eHover}, 0, 1, false},
        {"down and up together", {eDown | eUp, eUp}, 1, 1, true},
    };
    for (const Case& c : cases) {
        orveltest::DiagCapture diag;
        TouchData frame;
        uint32_t id = 0;
        for (uint32_t s : c.states) {
            frame.addFinger(MakeFinger(++id, 10, 10, s));
        }
        EXPECT_EQ(frame.fingerUpCount(), c.up) << c.what;
        EXPECT_EQ(frame.fingerDownCount(), c.down) << c.what;
        EXPECT_EQ(frame.adjustedFingerCount(), frame.numFingers() - c.up) << c.what;
        EXPECT_EQ(diag.HasAssertion("!finger->HasState(eUp)"), c.asserts) << c.what;
    }
}

TEST(TouchDataTest, SetAllFingersUp) {
    TouchData frame;
    // The result is true only when some finger was changed. A down finger becomes exactly eUp,
    // losing eRight. A finger already up keeps its extra bits. A second call changes nothing.
    EXPECT_FALSE(frame.setAllFingersUp());
    frame.addFinger(MakeFinger(1, 1, 1, eDown | eRight));
    frame.addFinger(MakeFinger(2, 2, 2, eUp | eRight));
    EXPECT_TRUE(frame.setAllFingersUp());
    EXPECT_TRUE(frame.finger(0).IsState(eUp));
    EXPECT_TRUE(frame.finger(1).IsState(eUp | eRight));
    EXPECT_FALSE(frame.setAllFingersUp());
}

// --- confidence mode

// Three fingers, the first and the last accepted.
TouchData ConfidentFrame()
{
    // a is accepted, b only lite-accepted and c accepted but up. With confidence on, the full view
    // covers a and c, and the lite view covers b alone.
    TouchData frame;
    Finger a = MakeFinger(1, 10, 10);
    a.SetConfidence();
    Finger b = MakeFinger(2, 50, 50);
    b.SetConfidenceLite();
    Finger c = MakeFinger(3, 20, 30, eUp);
    c.SetConfidence();
    frame.addFinger(a);
    frame.addFinger(b);
    frame.addFinger(c);
    frame.UseConfidence(true);
    frame.CreateAllConfidentFingersRange(false);
    return frame;
}

TEST(TouchDataTest, ConfidentAccessorsFollowThePlainOnesWhenOff) {
    TouchData frame;
    frame.addFinger(MakeFinger(1, 10, 10));
    frame.addFinger(MakeFinger(2, 20, 30, eUp));
    // With confidence off, the confident accessors read the plain fingers, down to the same
    // objects.
    EXPECT_EQ(frame.NumConfidentFingers(), 2u);
    EXPECT_EQ(&frame.ConfidentFingerAt(1), &frame.finger(1));
    {
        // Past the fingers: the null finger, as with confidence on; the
        // recognisers read fingers 0 and 1 of frames that hold fewer.
        orveltest::DiagCapture diag;
        EXPECT_EQ(frame.ConfidentFingerAt(4).ID(), 0xFFFFFFFFu);
        EXPECT_EQ(diag.Assertions(), std::vector<std::string>{});
    }
    EXPECT_EQ(frame.GetConfidentFingerByID(2), frame.GetFingerByID(2));
    EXPECT_EQ(frame.AllConfidentFingers().size(), 2u);
    EXPECT_EQ(frame.ConfidentFingerUpCount(), 1u);
    EXPECT_EQ(frame.ConfidentAdjustedFingerCount(), 1u);
    EXPECT_EQ(frame.ConfidentBoundingBox(), frame.boundingBox());
    // The up finger at (20, 30) is outside the box, so the box and the centre are both the single
    // point (10, 10).
    EXPECT_EQ(frame.ConfidentCenterOfGravity().Position(), SPoint(10, 10));

    orveltest::DiagCapture diag;
    frame.CreateAllConfidentFingersRange(false);
    // Building a view with confidence off only asserts, and the counts still come from the plain
    // fingers.
    EXPECT_TRUE(diag.HasAssertion("\"This function should not be used when not using confident fingers\""));
    EXPECT_EQ(frame.NumConfidentFingers(), 2u); // still the plain twin
}

TEST(TouchDataTest, ConfidentViewPresentsAcceptedFingersOnly) {
    TouchData frame = ConfidentFrame();
    ASSERT_EQ(frame.NumConfidentFingers(), 2u);
    EXPECT_EQ(frame.ConfidentFingerAt(0).ID(), 1u);
    EXPECT_EQ(frame.ConfidentFingerAt(1).ID(), 3u);
    EXPECT_EQ(frame.ConfidentFingerAt(2).ID(), 0xFFFFFFFFu);
    EXPECT_EQ(frame.GetConfidentFingerByID(2), nullptr);
    EXPECT_EQ(frame.ConfidentFingerUpCount(), 1u);
    EXPECT_EQ(frame.ConfidentFingerDownCount(), 1u);
    EXPECT_EQ(frame.ConfidentAdjustedFingerCount(), 1u);
    // Only finger 1 is down among the accepted ones, so the confident box is the point (10, 10).
    // The plain centre uses (10, 10) and (50, 50), which gives (30, 30).
    EXPECT_EQ(frame.ConfidentBoundingBox(), SRect(SPoint(10, 10), 0, 0, 0));
    EXPECT_EQ(frame.ConfidentCenterOfGravity().Position(), SPoint(10, 10));
    EXPECT_EQ(frame.centerOfGravity().Position(), SPoint(30, 30));

    frame.CreateAllConfidentFingersRange(true);
    ASSERT_EQ(frame.NumConfidentFingers(), 1u);
    EXPECT_EQ(frame.ConfidentFingerAt(0).ID(), 2u);

    // A view left stale by a removal never reaches past the fingers.
    frame.CreateAllConfidentFingersRange(false);
    // Removing index 2 leaves the view naming a finger the frame no longer holds, and both
    // accessors stop at the remaining fingers.
    frame.removeFinger(2);
    EXPECT_EQ(frame.ConfidentFingerAt(1).ID(), 0xFFFFFFFFu);
    EXPECT_EQ(frame.AllConfidentFingers().size(), 1u);
}

// The frame keeps its confident count for the guards that ask it again and
// again; whatever changes a finger's state or the view drops what it kept.
TEST(TouchDataTest, KeptConfidentCountFollowsEveryChange) {
    TouchData frame = ConfidentFrame();
    // The first call uses the count the frame keeps, and the const call walks the fingers again,
    // so each step checks that both agree.
    const auto kept = [&frame] {
        const uint32_t count = frame.ConfidentAdjustedFingerCount();
        EXPECT_EQ(count, std::as_const(frame).ConfidentAdjustedFingerCount()) << "a fresh walk agrees";
        return count;
    };
    EXPECT_EQ(kept(), 1u);
    Finger& held = frame.finger(2);
    EXPECT_EQ(kept(), 1u);
    // Finger 3 turns from up to down, so two accepted fingers are down and the count becomes 2.
    held.SetState(eDown);
    EXPECT_EQ(kept(), 2u) << "written through a reference taken before the count";
    frame.ConfidentFingerAt(0).RemoveState(eDown);
    EXPECT_EQ(kept(), 1u) << "no state counts as up";
    frame.finger(0) = MakeFinger(1, 10, 10);
    EXPECT_EQ(kept(), 2u) << "a finger assigned whole";

    TouchData copy = frame;
    // The copy keeps its own count, so changing a copy's finger does not alter the source's.
    copy.finger(2).SetState(eUp);
    EXPECT_EQ(copy.ConfidentAdjustedFingerCount(), 1u);
    EXPECT_EQ(kept(), 2u) << "the source keeps its own";

    frame.CreateAllConfidentFingersRange(true);
    EXPECT_EQ(kept(), 1u) << "the lite view";
    frame.UseConfidence(false);
    // With confidence off, all three fingers are down, so the count is 3. Adding a fourth makes it
    // 4, and removing one makes it 3 again.
    EXPECT_EQ(kept(), 3u);
    frame.addFinger(MakeFinger(4, 5, 5));
    EXPECT_EQ(kept(), 4u);
    frame.removeFinger(3);
    EXPECT_EQ(kept(), 3u);
    frame.clear();
    EXPECT_EQ(kept(), 0u);
}

TEST(TouchDataTest, ConfidentCenterOfGravityHasItsOwnProvidedFlag) {
    TouchData frame = ConfidentFrame();
    frame.AddConfidentCenterOfGravity(MakeFinger(9, 4, 4));
    EXPECT_EQ(frame.ConfidentCenterOfGravity().Position(), SPoint(4, 4));
    EXPECT_FALSE(frame.centerOfGravityProvided());
    frame.RemoveConfidentCenterOfGravity();
    EXPECT_EQ(frame.ConfidentCenterOfGravity().Position(), SPoint(10, 10));
}

TEST(TouchDataTest, CopyOutlivesItsSource) {
    auto source = std::make_unique<TouchData>(ConfidentFrame());
    source->addEvent<stdMove>(MoveData(1, 0.5, -0.5));
    source->addEvent<gestureStart>();
    uint16_t cells[4] = {1, 2, 3, 4};
    source->SetBitmapData(2, 2, 4, cells);

    // The source is destroyed before the checks, so any view or event position still pointing into
    // it would be left dangling. The checks show each copy's view points at its own fingers.
    TouchData copy(*source);
    TouchData assigned;
    assigned = *source;
    source.reset();

    for (TouchData* frame : {&copy, &assigned}) {
        ASSERT_EQ(frame->NumConfidentFingers(), 2u);
        EXPECT_EQ(frame->ConfidentFingerAt(1).ID(), 3u);
        // The view is over the copy's own fingers.
        frame->finger(2).SetPressure(77);
        EXPECT_EQ(frame->ConfidentFingerAt(1).Pressure(), 77);
        EXPECT_EQ(&frame->ConfidentFingerAt(1), &frame->finger(2));
        EXPECT_EQ(frame->AllConfidentFingers()[0].get().ID(), 1u);
        EXPECT_EQ(frame->popEvent<stdMove>().id, 1u);
        EXPECT_TRUE(frame->hasEvent(gestureStart));
        // Copies share the bitmap pointer; the cells themselves are not duplicated.
        EXPECT_EQ(frame->GetBitmap(), cells); // shared, not copied
        EXPECT_EQ(frame->GetPitch(), 4);
    }

    TouchData& self = copy;
    // Self-assignment changes nothing. The copy keeps 3 fingers and 2 confident ones, and 1 event,
    // because its stdMove was popped in the loop and gestureStart remains.
    copy = self;
    EXPECT_EQ(copy.numFingers(), 3u);
    EXPECT_EQ(copy.NumConfidentFingers(), 2u);
    EXPECT_EQ(copy.eventCount(), 1u);
}

// A frame with every part set: report, sensor setup, image, both centres.
TouchData LoadedFrame(uint16_t* cells)
{
    // Sets every part of a frame for the clear, reset and TakeOver tests: report data, sensor
    // setup, bitmap, a side button, an event and both provided centres.
    TouchData frame = ConfidentFrame();
    frame.setTimestamp(12.5);
    frame.setRawDuration(0.008);
    frame.setDuration(0.01);
    frame.setFrameCount(42);
    frame.SetLogicalExtents(SPoint(4000, 3000));
    frame.SetPhysicalExtents(SPoint(200, 150));
    frame.SetCountsPerMM(SDoublePoint(20, 20));
    frame.SetBitmapData(2, 3, 6, cells);
    frame.addSidebutton(Sidebutton(0, 1));
    frame.addEvent<tap>(2);
    Finger cog = MakeFinger(0, 1, 1);
    cog.SetPressure(44);
    frame.addCenterOfGravity(cog);
    Finger confidentCog = MakeFinger(0, 7, 8);
    confidentCog.SetPressure(55);
    frame.AddConfidentCenterOfGravity(confidentCog);
    return frame;
}

TEST(TouchDataTest, ClearKeepsSensorSetupAndDropsTheReport) {
    uint16_t cells[6] = {};
    TouchData frame = LoadedFrame(cells);

    frame.clear();

    EXPECT_EQ(frame.numFingers(), 0u);
    EXPECT_EQ(frame.numSidebuttons(), 0u);
    EXPECT_EQ(frame.eventCount(), 0u);
    EXPECT_EQ(frame.timestamp(), 0.0);
    EXPECT_EQ(frame.frameCount(), 0u);
    EXPECT_FALSE(frame.centerOfGravityProvided());
    EXPECT_FALSE(frame.UsesConfidence());

    // Durations, extents, counts per millimetre and the bitmap belong to the sensor setup and
    // survive clear.
    EXPECT_EQ(frame.duration(), 0.01);
    EXPECT_EQ(frame.rawDuration(), 0.008);
    EXPECT_EQ(frame.LogicalExtents(), SPoint(4000, 3000));
    EXPECT_EQ(frame.PhysicalExtents(), SPoint(200, 150));
    EXPECT_EQ(frame.CountsPerMM(), SDoublePoint(20, 20));
    EXPECT_EQ(frame.GetBitmap(), cells);
    EXPECT_EQ(frame.GetBitmapRows(), 2);
    EXPECT_EQ(frame.GetBitmapColumns(), 3);

    // The plain centre of gravity is cleared; the confident one keeps its
    // finger but is no longer provided, so its position is recomputed.
    EXPECT_EQ(frame.centerOfGravity().Pressure(), 0);
    frame.UseConfidence(true);
    Finger accepted = MakeFinger(1, 30, 40);
    accepted.SetConfidence();
    frame.addFinger(accepted);
    frame.CreateAllConfidentFingersRange(false);
    // The confident centre keeps its pressure of 55 but is recomputed from the one new accepted
    // finger at (30, 40).
    EXPECT_EQ(frame.ConfidentCenterOfGravity().Position(), SPoint(30, 40));
    EXPECT_EQ(frame.ConfidentCenterOfGravity().Pressure(), 55);
    // The frame now holds one finger, so index 3 yields the null finger.
    EXPECT_EQ(frame.finger(3).ID(), 0xFFFFFFFFu); // null finger kept
}

// A reused frame must look new to whoever fills it next.
TEST(TouchDataTest, ResetIsANewFrame) {
    uint16_t cells[6] = {};
    TouchData frame = LoadedFrame(cells);
    // The out-of-range index returns the frame's null finger, so this write changes that shared
    // finger.
    frame.finger(99).SetPosition(5, 5); // written through the null finger

    frame.reset();

    EXPECT_EQ(frame.numFingers(), 0u);
    EXPECT_EQ(frame.numSidebuttons(), 0u);
    EXPECT_EQ(frame.eventCount(), 0u);
    EXPECT_EQ(frame.timestamp(), 0.0);
    EXPECT_EQ(frame.duration(), 0.0);
    EXPECT_EQ(frame.rawDuration(), 0.0);
    EXPECT_EQ(frame.frameCount(), 0u);
    EXPECT_EQ(frame.LogicalExtents(), SPoint());
    EXPECT_EQ(frame.PhysicalExtents(), SPoint());
    EXPECT_EQ(frame.CountsPerMM(), SDoublePoint());
    EXPECT_EQ(frame.GetBitmap(), nullptr);
    EXPECT_EQ(frame.GetBitmapRows(), 0);
    EXPECT_EQ(frame.GetBitmapColumns(), 0);
    EXPECT_EQ(frame.GetPitch(), 0);
    EXPECT_FALSE(frame.centerOfGravityProvided());
    EXPECT_FALSE(frame.UsesConfidence());
    // After reset the null finger again has kNoID and the origin, so the earlier write is gone.
    EXPECT_EQ(frame.finger(0).ID(), Finger::kNoID);
    EXPECT_EQ(frame.finger(0).Position(), SPoint());
    frame.UseConfidence(true);
    EXPECT_EQ(frame.ConfidentCenterOfGravity().Pressure(), 0) << "the confident centre goes too";
    EXPECT_EQ(frame.centerOfGravity().Pressure(), 0);
}

// Taken over, a frame is what an assignment makes of it; the frame given
// up keeps the other's containers and serves again once reset.
TEST(TouchDataTest, TakeOverMatchesAssignment) {
    uint16_t cells[6] = {};
    const TouchData source = LoadedFrame(cells);
    TouchData assigned;
    assigned = source;
    TouchData given = source;
    given.finger(99).SetPosition(5, 5); // written through the null finger
    assigned.finger(99).SetPosition(5, 5);
    // Set up as the source is, so that taking over writes no finger state.
    TouchData taker = LoadedFrame(cells);
    taker.removeAllFingers();
    taker.removeAllEvents();
    taker.addFinger(MakeFinger(9, 1, 1));
    taker.addEvent<zoom>(0.5);
    // Read before TakeOver, because the taker must show the same confident count afterwards.
    const uint32_t keptCount = given.ConfidentAdjustedFingerCount();
    EXPECT_EQ(given.adjustedFingerCount(), 2u);

    taker.TakeOver(given);

    // The frame that took over must match a plainly assigned one in every part, including the null
    // finger that was written through.
    for (TouchData* frame : {&assigned, &taker}) {
        EXPECT_EQ(Ids(*frame), (std::vector<uint32_t>{1, 2, 3}));
        EXPECT_EQ(frame->finger(1).FirmwareIndex(), 102u);
        EXPECT_EQ(frame->finger(99).Position(), SPoint(5, 5));
        ASSERT_EQ(frame->numSidebuttons(), 1u);
        EXPECT_EQ(frame->sidebutton(0).State(), 1u);
        EXPECT_EQ(frame->eventCount(), 1u);
        EXPECT_EQ(frame->eventTypes(), source.eventTypes());
        EXPECT_EQ(frame->peekEvent<tap>(), 2u);
        EXPECT_EQ(frame->timestamp(), 12.5);
        EXPECT_EQ(frame->duration(), 0.01);
        EXPECT_EQ(frame->rawDuration(), 0.008);
        EXPECT_EQ(frame->frameCount(), 42u);
        EXPECT_EQ(frame->LogicalExtents(), SPoint(4000, 3000));
        EXPECT_EQ(frame->PhysicalExtents(), SPoint(200, 150));
        EXPECT_EQ(frame->CountsPerMM(), SDoublePoint(20, 20));
        EXPECT_EQ(frame->GetBitmap(), cells);
        EXPECT_EQ(frame->GetBitmapRows(), 2);
        EXPECT_EQ(frame->GetBitmapColumns(), 3);
        EXPECT_EQ(frame->GetPitch(), 6);
        EXPECT_TRUE(frame->UsesConfidence());
        EXPECT_EQ(frame->NumConfidentFingers(), 2u);
        EXPECT_EQ(&frame->ConfidentFingerAt(1), &frame->finger(2));
        EXPECT_EQ(frame->ConfidentAdjustedFingerCount(), keptCount);
        EXPECT_TRUE(frame->centerOfGravityProvided());
        EXPECT_EQ(frame->centerOfGravity().Pressure(), 44);
        EXPECT_EQ(frame->ConfidentCenterOfGravity().Pressure(), 55);
        EXPECT_FALSE(frame->LettingGo());
    }

    // The one given up drops what it kept about its former fingers and
    // fills like a new frame once reset.
    EXPECT_EQ(given.numFingers(), 1u);
    EXPECT_EQ(given.adjustedFingerCount(), 1u);
    given.reset();
    given.addFinger(MakeFinger(4, 2, 2));
    given.addEvent<stdMove>(MoveData(4, 1, 1));
    taker.addEvent<gestureStart>();
    EXPECT_EQ(Ids(given), (std::vector<uint32_t>{4}));
    EXPECT_EQ(given.eventCount(), 1u);
    EXPECT_FALSE(given.hasEvent(zoom));
    // The taker's events are its own after TakeOver, so adding to either frame leaves the other as
    // it was.
    EXPECT_EQ(taker.eventCount(), 2u);

    // Taking over from itself leaves the frame unchanged.
    taker.TakeOver(taker);
    EXPECT_EQ(Ids(taker), (std::vector<uint32_t>{1, 2, 3}));
}

TEST(TouchDataTest, ReserveKeepsContentsAndPositions) {
    TouchData frame = ConfidentFrame();
    frame.addEvent<tap>(1u);
    frame.addEvent<stdMove>(MoveData(2, 1, 1));
    const TouchData::EventPos tapPos = frame.firstEvent(tap);

    // Growing capacity must keep the fingers, the confident view and the event position taken
    // before it.
    frame.reserve(10, 4, 32);
    frame.addEvent<tap>(3u);

    EXPECT_EQ(Ids(frame), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(frame.NumConfidentFingers(), 2u);
    ASSERT_EQ(frame.eventCount(), 3u);
    EXPECT_EQ(frame.firstEvent(tap), tapPos);
    EXPECT_EQ(frame.popEvent<tap>(), 1u);
    EXPECT_EQ(frame.popEvent<stdMove>().id, 2u);
    // Pops of each type follow insertion order, so the tap added after reserve comes out last.
    EXPECT_EQ(frame.popEvent<tap>(), 3u);
}

// The lists keep a hand in place and spill past it, in order either way.
TEST(TouchDataTest, FingerListsHoldMoreThanAHand) {
    TouchData frame;
    // Four fingers more than the inline capacity, so both storages are used. Even ids are marked
    // as accepted.
    const uint32_t count = TouchData::kInlineFingers + 4;
    for (uint32_t id = 1; id <= count; ++id) {
        Finger f = MakeFinger(id, static_cast<int>(id), 0);
        if (id % 2 == 0) {
            f.SetConfidence();
        }
        frame.addFinger(f);
    }
    TouchData::FingerRefs refs = frame.allFingers();
    ASSERT_EQ(refs.size(), count);
    refs[count - 1].get().SetPosition(99, 99);
    // allFingers hands out references, so a write through the list reaches the frame, and copying
    // the list copies the references.
    EXPECT_EQ(frame.finger(count - 1).Position(), SPoint(99, 99)) << "the list refers to the frame's fingers";
    const TouchData::FingerRefs copy = refs;
    EXPECT_EQ(&copy.back().get(), &frame.finger(count - 1));
    std::vector<uint32_t> ids = Ids(frame);
    EXPECT_EQ(ids.front(), 1u);
    EXPECT_EQ(ids.back(), count);

    frame.UseConfidence(true);
    frame.CreateAllConfidentFingersRange(false);
    const TouchData::ConstFingerRefs confident = std::as_const(frame).AllConfidentFingers();
    ASSERT_EQ(confident.size(), count / 2);
    EXPECT_EQ(confident[0].get().ID(), 2u);
    EXPECT_EQ(confident.back().get().ID(), count);
}

TEST(TouchDataTest, RawDurationSetsBoth) {
    TouchData frame;
    // setRawDuration also sets the duration, and setDuration leaves the raw duration alone.
    frame.setRawDuration(0.02);
    EXPECT_EQ(frame.duration(), 0.02);
    frame.setDuration(0.03);
    EXPECT_EQ(frame.rawDuration(), 0.02);
}

// --- events

TEST(TouchDataTest, EventsPopByTypeInOrder) {
    TouchData frame;
    frame.addEvent<stdMove>(MoveData(1, 1, 0));
    frame.addEvent<tap>(1);
    frame.addEvent<stdMove>(MoveData(2, 2, 0));
    frame.addEvent<gestureStart>();
    frame.addEvent<stdMove>(MoveData(3, 3, 0));
    frame.addEvent<tap>(2);

    EXPECT_EQ(frame.eventCount(), 6u);
    EXPECT_EQ(frame.eventCount(stdMove), 3u);
    {
        orveltest::DiagCapture diag;
        // peekEvent with no event of that type returns a default-constructed payload and raises
        // the end-of-list assertion.
        EXPECT_EQ(frame.peekEvent<up>(), FingerIdxMask()) << "nothing to peek";
        EXPECT_TRUE(diag.HasAssertion("itr != mEvents.end()"));
    }

    std::vector<uint32_t> ids;
    while (frame.hasEvent(stdMove)) {
        ids.push_back(frame.popEvent<stdMove>().id);
    }
    EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2, 3}));

    // allEvents lists the remaining events in insertion order, as positions that Extract reads in
    // place.
    const auto rest = frame.allEvents();
    ASSERT_EQ(rest.size(), 3u);
    EXPECT_EQ(rest[0]->first, tap);
    EXPECT_EQ(rest[1]->first, gestureStart);
    EXPECT_EQ(rest[2]->first, tap);
    EXPECT_EQ(TouchData::Extract<tap>(rest[2]), 2u);

    frame.popEvent<gestureStart>();
    EXPECT_FALSE(frame.hasEvent(gestureStart));
    EXPECT_EQ(frame.allEventsOfType(tap).size(), 2u);
}

TEST(TouchDataTest, PopWithoutEventReportsAndKeepsTheList) {
    orveltest::DiagCapture diag;
    TouchData frame;
    frame.addEvent<tap>(3);
    // A pop with no match returns a default payload, raises the assertion and leaves the list as
    // it was.
    const MoveData none = frame.popEvent<stdMove>();
    EXPECT_EQ(none.id, 0u);
    EXPECT_TRUE(diag.HasAssertion("itr != mEvents.end()"));
    EXPECT_EQ(frame.eventCount(), 1u);

    diag.Clear();
    frame.popEvent<gestureEnd>();
    EXPECT_TRUE(diag.HasAssertion("itr != mEvents.end()"));
    EXPECT_EQ(frame.eventCount(), 1u);

    diag.Clear();
    // firstEvent returns eventsEnd with an assertion when nothing matches, and the same holds for
    // firstEvent() on an empty frame.
    EXPECT_EQ(frame.firstEvent(zoom), frame.eventsEnd());
    EXPECT_TRUE(diag.HasAssertion("itr != mEvents.end()"));
    EXPECT_EQ(frame.firstEvent(tap)->first, tap);

    diag.Clear();
    TouchData empty;
    EXPECT_EQ(empty.firstEvent(), empty.eventsEnd());
    EXPECT_TRUE(diag.HasAssertion("itr != mEvents.end()"));
}

TEST(TouchDataTest, ExtractOfTheWrongTypeThrows) {
    TouchData frame;
    frame.addEvent<zoom>(1.25);
    frame.addEvent<cogStdMove>(SDoublePoint(1, 2));
    auto first = frame.firstEvent();
    // Extract reads the payload's own type, so asking for another type throws std::bad_any_cast.
    EXPECT_EQ(TouchData::Extract<zoom>(first), 1.25);
    // zoom_publish carries an int32: the same slot read as one must fail.
    EXPECT_THROW(TouchData::Extract<zoom_publish>(first), std::bad_any_cast);
    EXPECT_THROW(TouchData::Extract<stdMove>(frame.firstEvent(cogStdMove)), std::bad_any_cast);

    // In-place rewrite keeps the event's place.
    TouchData::Extract<cogStdMove>(frame.firstEvent(cogStdMove)) = SDoublePoint(3, 4);
    // Writing through Extract keeps the event at index 1 and changes only its payload.
    EXPECT_EQ(frame.allEvents()[1]->first, cogStdMove);
    EXPECT_EQ(frame.peekEvent<cogStdMove>(), SDoublePoint(3, 4));
}

TEST(TouchDataTest, EventsMatchedByPayload) {
    int machine = 0;
    TouchData frame;
    frame.addEvent<tap>(2);
    frame.addEvent<timer>(TimerData(&machine, 78));
    frame.addEvent<tap>(3);
    frame.addEvent<tap>(2);
    frame.addEvent<mousebutton_publish>(MouseButtonData(eMouseButtonLeft, eMouseActionDown));
    frame.addEvent<addFinger>(eAddedFingerRightClick);
    frame.addEvent<up>(FingerIdxMask().AddMask(1));
    frame.addEvent<zoom_publish>(2); // int32 2, not a tap

    // eventCount and hasEvent compare payloads of the named type only, so the int32 2 of
    // zoom_publish is not counted as a tap.
    EXPECT_EQ(frame.eventCount<tap>(2u), 2u);
    EXPECT_EQ(frame.eventCount<tap>(4u), 0u);
    EXPECT_TRUE(frame.hasEvent<timer>(TimerData(&machine, 78)));
    EXPECT_FALSE(frame.hasEvent<timer>(TimerData(&machine, 79)));
    EXPECT_TRUE(frame.hasEvent<mousebutton_publish>(MouseButtonData(eMouseButtonLeft, eMouseActionDown)));
    EXPECT_FALSE(frame.hasEvent<mousebutton_publish>(MouseButtonData(eMouseButtonRight, eMouseActionDown)));
    EXPECT_TRUE(frame.hasEvent<addFinger>(eAddedFingerRightClick));
    EXPECT_TRUE(frame.hasEvent<up>(FingerIdxMask(2)));

    // exactEvent returns the position of the first event whose payload matches, here the third
    // event in the list.
    auto third = frame.exactEvent<tap>(3u);
    ASSERT_NE(third, frame.eventsEnd());
    EXPECT_EQ(frame.allEvents()[2], third);

    orveltest::DiagCapture diag;
    EXPECT_EQ(frame.exactEvent<down>(FingerIdxMask(1)), frame.eventsEnd());
    // No down event exists, so the result is eventsEnd and the assertion fires.
    EXPECT_TRUE(diag.HasAssertion("itr != mEvents.end()"));
}

TEST(TouchDataTest, SnapshotsKeepTheirPositionsWhileStagesAppendAndRemove) {
    // More events than a snapshot keeps in place, so both storages are used.
    TouchData frame;
    for (uint32_t i = 0; i < 40; ++i) {
        frame.addEvent<tap>(i);
    }
    const auto snapshot = frame.allEvents();
    const auto firstTap = frame.allEventsOfType(tap)[0];
    ASSERT_EQ(snapshot.size(), 40u);
    std::vector<uint32_t> walked;
    for (const TouchData::EventPos& pos : snapshot) {
        walked.push_back(TouchData::Extract<tap>(pos));
        // Events appended during the walk are not in the snapshot, so it yields exactly the 40
        // taps, and the frame holds 80 events afterwards.
        frame.addEvent<fingerFellOff>(walked.back()); // not in this snapshot
    }
    EXPECT_EQ(walked.front(), 0u);
    EXPECT_EQ(walked.back(), 39u);
    EXPECT_EQ(walked.size(), 40u);
    EXPECT_EQ(frame.eventCount(), 80u);

    // Taking other events out leaves the remaining positions valid.
    frame.popEvent<fingerFellOff>();
    // After a pop, both the position read earlier and the snapshot still reach their taps.
    EXPECT_EQ(frame.exactEvent<tap>(0u), firstTap);
    EXPECT_EQ(TouchData::Extract<tap>(snapshot[39]), 39u);

    // A cleared and refilled frame behaves as a new one.
    frame.clear();
    frame.addEvent<tap>(5u);
    ASSERT_EQ(frame.allEvents().size(), 1u);
    EXPECT_EQ(frame.peekEvent<tap>(), 5u);
}

TEST(TouchDataTest, EventsOfATypeAreWalkedInPlace) {
    TouchData frame;
    // For a type the frame does not hold, begin and end are equal.
    EXPECT_FALSE(frame.eventsOfType(tap).begin() != frame.eventsOfType(tap).end());
    frame.addEvent<down>(FingerIdxMask(1));
    frame.addEvent<tap>(1u);
    frame.addEvent<down>(FingerIdxMask(2));
    frame.addEvent<tap>(2u);
    std::vector<uint32_t> taps;
    for (TouchData::EventPos pos : frame.eventsOfType(tap)) {
        taps.push_back(TouchData::Extract<tap>(pos));
        // eventsOfType yields positions into the frame, so adding 10 changes the stored tap, and
        // peekEvent then sees 11.
        TouchData::Extract<tap>(pos) += 10; // in place, not a copy
    }
    EXPECT_EQ(taps, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(frame.peekEvent<tap>(), 11u);
}

// Assigned over, a frame holds the other's events whichever held more, and
// knows their types; taking an event out keeps its type in the set, and
// only an emptied list forgets them.
TEST(TouchDataTest, AssignedEventsAndTheTypesAFrameHolds) {
    TouchData three;
    three.addEvent<tap>(1u);
    three.addEvent<down>(FingerIdxMask(3));
    three.addEvent<stdMove>(MoveData(2, 1, 1));
    TouchData one;
    one.addEvent<zoom>(0.5);
    // mayHoldEvent reads the frame's set of event types, which holds only zoom here.
    EXPECT_FALSE(one.mayHoldEvent(tap));

    TouchData longer = one;
    // Assigning a frame with more events over one with fewer replaces the zoom event and the type
    // set entirely.
    longer = three;
    ASSERT_EQ(longer.eventCount(), 3u);
    EXPECT_EQ(longer.peekEvent<tap>(), 1u);
    EXPECT_EQ(longer.peekEvent<down>(), FingerIdxMask(3));
    EXPECT_EQ(longer.peekEvent<stdMove>().id, 2u);
    EXPECT_EQ(longer.eventTypes(), three.eventTypes());
    EXPECT_FALSE(longer.hasEvent(zoom));

    TouchData shorter = three;
    // Assigning the other way leaves only the zoom event, with no trace of the three it replaced.
    shorter = one;
    ASSERT_EQ(shorter.eventCount(), 1u);
    EXPECT_DOUBLE_EQ(shorter.peekEvent<zoom>(), 0.5);
    EXPECT_FALSE(shorter.hasEvent(tap));
    EXPECT_EQ(shorter.eventCount(stdMove), 0u);

    three.popEvent<tap>();
    // A pop keeps tap in the type set although no tap remains. removeAllEvents and clear empty the
    // set.
    EXPECT_TRUE(three.mayHoldEvent(tap));
    EXPECT_FALSE(three.hasEvent(tap));
    EXPECT_EQ(three.allEventsOfType(tap).size(), 0u);
    three.removeAllEvents();
    EXPECT_EQ(three.eventTypes(), 0u);
    shorter.clear();
    EXPECT_FALSE(shorter.mayHoldEvent(zoom));
}

TEST(TouchDataTest, CopiesTakeTheirEventsAlong) {
    TouchData source;
    source.addEvent<stdMove>(MoveData(4, 1, 2));
    TouchData moved(std::move(source));
    TouchData assigned;
    assigned.addEvent<tap>(9u);
    // The move-constructed frame holds the source's event, and assignment copies it. Clearing and
    // refilling the moved frame afterwards leaves the assigned frame with its stdMove.
    assigned = moved;
    moved.clear();
    moved.addEvent<tap>(1u);
    EXPECT_EQ(assigned.eventCount(), 1u);
    EXPECT_EQ(assigned.popEvent<stdMove>().id, 4u);
    EXPECT_EQ(moved.popEvent<tap>(), 1u);
}
} // namespace
