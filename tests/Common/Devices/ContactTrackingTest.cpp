/*
 * Checks the contact tracker end to end: img_label_frame turns a sensor image into regions, and
 * img_tracking matches them to fingers it keeps between calls. Across frames a finger moves from
 * new to confirmed to tracked, is bridged over one missed frame, and is then reported lifted and
 * ended. Because both modules keep their state between calls, every test starts from a reset.
 * Further tests cover splitting one region between two fingers, ID order and wrapping, input
 * limits and the MemPair probing table.
 */
#include "Common/Devices/ContactTracking.h"
#include "tests/Common/Devices/SensorImage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <vector>

namespace {

constexpr short kThreshold = 50;

class ContactTracking : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without both resets a test would inherit fingers and the ID counter from earlier tests,
        // and the "id 1" expectations would fail.
        img_labeling_reset();
        img_tracking_reset();
    }

    // Labels and tracks one frame; a copy of the fingers reported.
    std::vector<IMG_FINGER> Track(const SensorImage& image)
    {
        // img_label_frame points regions at its labelled regions and returns their count, which is
        // handed to img_tracking unchanged.
        IMG_LOCAL_REGION* regions = nullptr;
        const int n = img_label_frame(image.data(), kThreshold, &regions);
        return Fingers(img_tracking(regions, n));
    }

    // Copies each finger by value, so the returned vector keeps this frame's fingers whatever
    // later tracking calls do to the tracker's own records.
    static std::vector<IMG_FINGER> Fingers(const IMG_TRK_DATA* data)
    {
        std::vector<IMG_FINGER> out;
        for (int k = 0; k < data->count; ++k) {
            out.push_back(*data->fingers[k]);
        }
        return out;
    }
};

// A region as the labelling would give it for a contact at (cx, cy).
IMG_LOCAL_REGION LocalRegion(int cx, int cy)
{
    // Value-initialised, so fields not set below, such as splitX, start at 0.
    IMG_LOCAL_REGION r{};
    r.status = kImgLocalValid;
    r.sum = 800;
    r.count = 1;
    r.cx = static_cast<int16_t>(cx);
    r.cy = static_cast<int16_t>(cy);
    // The edges lie 150 either side of the centre, matching the width and height of 300.
    r.edgeLeft = static_cast<int16_t>(cx - 150);
    r.edgeRight = static_cast<int16_t>(cx + 150);
    r.edgeTop = static_cast<int16_t>(cy - 150);
    r.edgeBottom = static_cast<int16_t>(cy + 150);
    r.width = 300;
    r.height = 300;
    return r;
}

} // namespace

TEST_F(ContactTracking, FingerIsNewThenConfirmedThenTracked)
{
    // First sight: no velocity yet, so the prediction px equals the region centre.
    auto f = Track(SensorImage().Finger(20, 30));
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].state, kTrkNew);
    EXPECT_EQ(f[0].id, 1);
    EXPECT_EQ(f[0].region.cx, CentreX(20));
    EXPECT_EQ(f[0].position.outX, CentreX(20));
    EXPECT_EQ(f[0].px, CentreX(20));

    f = Track(SensorImage().Finger(21, 30));
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].state, kTrkConfirmed);
    EXPECT_EQ(f[0].id, 1);
    // A one-cell step gives vx 168, and px is the position plus vx.
    EXPECT_EQ(f[0].vx, 168);
    EXPECT_EQ(f[0].vy, 0);
    EXPECT_EQ(f[0].px, CentreX(21) + 168);

    f = Track(SensorImage().Finger(22, 30));
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].state, kTrkTracked);
    EXPECT_EQ(f[0].id, 1);
    EXPECT_EQ(f[0].vx, 168);
    EXPECT_EQ(f[0].still, 0);  // faster than 159 a frame

    f = Track(SensorImage().Finger(22, 30));
    // A frame without movement sets vx back to 0 and starts the still count at 1.
    EXPECT_EQ(f[0].vx, 0);
    EXPECT_EQ(f[0].still, 1);
}

TEST_F(ContactTracking, OneMissedFrameIsBridged)
{
    Track(SensorImage().Finger(20, 30));
    Track(SensorImage().Finger(21, 30));
    Track(SensorImage().Finger(22, 30));

    // An empty frame: the tracked finger is kept as missed, its region moved on by vx 168 from
    // cell 22 to cell 23, and its prediction one step further, to cell 24.
    auto f = Track(SensorImage());
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].state, kTrkMissed);
    EXPECT_EQ(f[0].region.cx, CentreX(23));  // extrapolated
    EXPECT_EQ(f[0].px, CentreX(24));

    f = Track(SensorImage().Finger(24, 30));
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].state, kTrkTracked);
    EXPECT_EQ(f[0].id, 1);
    // The bridged finger resumes as tracked under its old ID, with its velocity intact.
    EXPECT_EQ(f[0].vx, 168);
}

TEST_F(ContactTracking, LiftIsReportedTwiceThenTheSlotIsFreed)
{
    // Two frames, so the finger is past the new state; a new finger that loses its region is
    // dropped without any lift report.
    Track(SensorImage().Finger(20, 30));
    Track(SensorImage().Finger(20, 30));
    // Three empty frames give missed, lifted, then ended; vx is 0, so the region stays at cell 20
    // each time.
    const int expected[] = {kTrkMissed, kTrkLifted, kTrkEnded};
    for (int state : expected) {
        const auto f = Track(SensorImage());
        ASSERT_EQ(f.size(), 1u);
        EXPECT_EQ(f[0].state, state);
        EXPECT_EQ(f[0].region.cx, CentreX(20));
    }
    // Once ended, the finger is gone, and the next finger gets ID 2 rather than reusing 1.
    EXPECT_TRUE(Track(SensorImage()).empty());
    const auto again = Track(SensorImage().Finger(20, 30));
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].id, 2);
}

TEST_F(ContactTracking, NewFingerWithoutRegionVanishesUnreported)
{
    Track(SensorImage().Finger(20, 30));
    EXPECT_TRUE(Track(SensorImage()).empty());
}

TEST_F(ContactTracking, LandingNextToAFingerBearsASecondFinger)
{
    Track(SensorImage().Finger(20, 30));
    const auto before = Track(SensorImage().Finger(20, 30));
    ASSERT_EQ(before.size(), 1u);
    // The reference weight of a single finger's region, against which the ridge below is 1140
    // heavier.
    EXPECT_EQ(before[0].region.sum, 820);

    // One flat region, 1140 heavier, its centre 1.5 cells off the finger.
    const auto f = Track(SensorImage().Ridge(20, 23, 30));
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].id, 1);
    EXPECT_EQ(f[0].state, kTrkTracked);
    EXPECT_EQ(f[1].id, 2);
    // The second finger is born confirmed rather than new, because it was split off a tracked
    // finger's region.
    EXPECT_EQ(f[1].state, kTrkConfirmed);
    // Each takes the cells on its side of the region.
    EXPECT_LT(std::abs(f[0].region.cx - CentreX(20)), 84);
    EXPECT_LT(std::abs(f[1].region.cx - CentreX(23)), 84);
    EXPECT_EQ(f[0].region.cy, CentreY(30));
    EXPECT_EQ(f[1].region.cy, CentreY(30));
    EXPECT_GT(f[0].region.sum, 0);
    EXPECT_GT(f[1].region.sum, 0);
    // The first finger's splitX is its own centre x.
    EXPECT_EQ(f[0].region.splitX, static_cast<uint16_t>(f[0].region.cx));
    // Apart from each other by the distance of their predictions.
    EXPECT_EQ(f[0].region.width, 504);
    EXPECT_EQ(f[1].region.width, 504);

    // Both go on as two fingers once the contacts separate.
    const auto apart = Track(SensorImage().Finger(20, 30).Finger(24, 30));
    ASSERT_EQ(apart.size(), 2u);
    EXPECT_EQ(apart[0].id, 1);
    EXPECT_EQ(apart[1].id, 2);
    EXPECT_EQ(apart[0].region.cx, CentreX(20));
    EXPECT_EQ(apart[1].region.cx, CentreX(24));
}

TEST_F(ContactTracking, FingersMovingIntoOneRegionKeepTheirIds)
{
    // Two frames, so both fingers are established before their contacts merge.
    Track(SensorImage().Finger(20, 30).Finger(25, 30));
    const auto two = Track(SensorImage().Finger(20, 30).Finger(25, 30));
    ASSERT_EQ(two.size(), 2u);

    const auto shared = Track(SensorImage().Ridge(20, 25, 30));
    ASSERT_EQ(shared.size(), 2u);
    // Each ID follows its finger into the shared region.
    EXPECT_EQ(shared[0].id, two[0].id);
    EXPECT_EQ(shared[1].id, two[1].id);
    EXPECT_EQ(shared[0].state, kTrkTracked);
    EXPECT_EQ(shared[1].state, kTrkTracked);
    // Split positions share the origin of region centres: each finger
    // stays near its own side.
    EXPECT_LT(std::abs(shared[0].region.cx - CentreX(20)), 168);
    EXPECT_LT(std::abs(shared[1].region.cx - CentreX(25)), 168);
    // The split keeps the left-to-right order of the two fingers.
    EXPECT_LT(shared[0].region.cx, shared[1].region.cx);
}

TEST_F(ContactTracking, OutputIsInIdOrder)
{
    Track(SensorImage().Finger(60, 30));
    // Output follows ID, not position: the finger at 60 landed first and keeps ID 1, although 20
    // lies further left.
    const auto f = Track(SensorImage().Finger(60, 30).Finger(20, 30));
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].id, 1);
    EXPECT_EQ(f[0].region.cx, CentreX(60));
    EXPECT_EQ(f[1].id, 2);
    EXPECT_EQ(f[1].region.cx, CentreX(20));
}

TEST_F(ContactTracking, NewFingersArePlacedOnTheNearestRegions)
{
    // Three fingers land, then all move: each keeps its ID.
    Track(SensorImage().Finger(20, 30).Finger(40, 30).Finger(60, 30));
    // Each contact moves at most one cell and is matched to the nearest region; in this second
    // frame every finger is confirmed.
    const auto f = Track(SensorImage().Finger(21, 31).Finger(41, 29).Finger(59, 30));
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[0].region.cx, CentreX(21));
    EXPECT_EQ(f[1].region.cx, CentreX(41));
    EXPECT_EQ(f[2].region.cx, CentreX(59));
    EXPECT_EQ(f[0].id, 1);
    EXPECT_EQ(f[1].id, 2);
    EXPECT_EQ(f[2].id, 3);
    for (const IMG_FINGER& finger : f) {
        EXPECT_EQ(finger.state, kTrkConfirmed);
    }
}

TEST_F(ContactTracking, IdsStayUniqueAndNonZeroAfterWrapping)
{
    // One finger stays down while others land and lift, 19 per frame.
    IMG_LOCAL_REGION regions[kTrkMaxFingers];
    // 70000 contacts exceed the 65535 values a uint16_t ID can take, so IDs must wrap at least
    // once.
    int contacts = 0;
    uint16_t stayingId = 0;
    while (contacts < 70000) {
        // Region 0 sits at the same spot every frame, so it stays one finger throughout.
        regions[0] = LocalRegion(1000, 1000);
        for (int k = 1; k < kTrkMaxFingers; ++k) {
            // The other regions form a grid of 10 columns 800 apart and rows 2000 apart, far from
            // region 0.
            regions[k] = LocalRegion(3000 + 800 * (k % 10), 3000 + 2000 * (k / 10));
        }
        const IMG_TRK_DATA* out = img_tracking(regions, kTrkMaxFingers);
        std::set<uint16_t> ids;
        for (int k = 0; k < out->count; ++k) {
            ASSERT_NE(out->fingers[k]->id, 0);
            ASSERT_TRUE(ids.insert(out->fingers[k]->id).second) << out->fingers[k]->id;
            // Records the staying finger's ID the first time it is seen.
            if (out->fingers[k]->region.cx == 1000 && stayingId == 0) {
                stayingId = out->fingers[k]->id;
            }
        }
        ASSERT_EQ(out->count, kTrkMaxFingers);
        contacts += kTrkMaxFingers - 1;
        regions[0] = LocalRegion(1000, 1000);
        // Only region 0 is passed, so the other fingers, seen for a single frame as new, vanish
        // unreported. This frees their IDs for the next round.
        out = img_tracking(regions, 1);
        ASSERT_EQ(out->count, 1);
        // The staying finger keeps its ID across the wrap, so a wrapped ID may never collide with
        // one still in use or be 0.
        ASSERT_EQ(out->fingers[0]->id, stayingId);
    }
}

TEST_F(ContactTracking, SilentLimits)
{
    IMG_LOCAL_REGION regions[kTrkMaxFingers];
    for (int k = 0; k < kTrkMaxFingers; ++k) {
        regions[k] = LocalRegion(1000 + 1000 * (k % 10), 1000 + 4000 * (k / 10));
    }
    // Given 25 regions, the tracker keeps only kTrkMaxFingers fingers.
    EXPECT_EQ(img_tracking(regions, 25)->count, kTrkMaxFingers);
    EXPECT_EQ(img_tracking(nullptr, 3)->count, 0);  // new fingers without regions go
    // A negative count is treated as no regions at all.
    EXPECT_EQ(img_tracking(regions, -1)->count, 0);
}

TEST(ContactTrackingPairs, ProbeFromTheRegionsSlotAndWrap)
{
    // Pairs are kept in slots, starting at the region's own slot and probing forward with
    // wrap-around after slot 19. MemPair_Get(region, k) returns the k-th value stored for that
    // region.
    MemPair_Init();
    MemPair_Add(19, 5);
    MemPair_Add(19, 6);  // slot 19 taken: wraps to slot 0
    MemPair_Add(0, 7);   // slot 0 taken: slot 1
    EXPECT_EQ(MemPair_Get(19, 0), 5);
    EXPECT_EQ(MemPair_Get(19, 1), 6);
    EXPECT_EQ(MemPair_Get(19, 2), kTrkNone);
    EXPECT_EQ(MemPair_Get(0, 0), 7);
    MemPair_ClearPair(19, 5);
    EXPECT_EQ(MemPair_Get(19, 0), 6);
    // Clears by region rather than by slot: slot 0 holds region 19's pair, which survives, while
    // region 0's pair in slot 1 is removed.
    MemPair_ClearAtRegion(0);
    EXPECT_EQ(MemPair_Get(0, 0), kTrkNone);
    EXPECT_EQ(MemPair_Get(19, 0), 6);

    MemPair_Init();
    // 21 additions into 20 slots: the 21st finds no free slot and is not stored.
    for (int k = 0; k < 21; ++k) {
        MemPair_Add(3, static_cast<uint8_t>(k));
    }
    EXPECT_EQ(MemPair_Get(3, 19), 19);
    EXPECT_EQ(MemPair_Get(3, 20), kTrkNone);
}
