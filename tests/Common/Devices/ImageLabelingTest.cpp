/*
 * Tests the two-stage labeling of a sensor image. img_labeling_global groups cells above the
 * threshold into block-level regions, each with cell bounds, a count, a sum and a status.
 * img_label_frame and img_labeling_local then split regions into hills, each with a weighted
 * centre, threshold-crossing edges and per-cell saved labels. img_re_create_labeling returns a
 * small cut of labels and values around one hill. The fixture resets the labeling state before
 * every test, and its Global and Local helpers copy the returned region arrays into vectors for
 * the tests to inspect.
 */
#include "Common/Devices/ImageLabeling.h"
#include "tests/Common/Devices/SensorImage.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Shared by every call. The first test shows that a cell exactly at 50 is not above it, so an
// image filled with 50 yields no region.
constexpr short kLabelThreshold = 50;

class ImageLabeling : public ::testing::Test {
protected:
    // Each test starts from reset labeling state, and the exact counters read through
    // img_labeling_counts depend on that.
    void SetUp() override { img_labeling_reset(); }

    // Runs the global pass and copies its first n regions into a vector. Every image in this suite
    // expects the two extra outputs to come back as 5.
    std::vector<IMG_GLOBAL_REGION> Global(const SensorImage& image)
    {
        IMG_GLOBAL_REGION* regions = nullptr;
        unsigned long out2 = 0;
        unsigned long out3 = 0;
        const int n = img_labeling_global(image.data(), kLabelThreshold, &regions, &out2, &out3);
        EXPECT_EQ(out2, 5u);
        EXPECT_EQ(out3, 5u);
        return std::vector<IMG_GLOBAL_REGION>(regions, regions + n);
    }

    std::vector<IMG_LOCAL_REGION> Local(const SensorImage& image)
    {
        IMG_LOCAL_REGION* regions = nullptr;
        const int n = img_label_frame(image.data(), kLabelThreshold, &regions);
        return std::vector<IMG_LOCAL_REGION>(regions, regions + n);
    }

    // Merged-away and too-large regions stay in the returned list, so tests count the active ones
    // instead of relying on the list size.
    static int Active(const std::vector<IMG_GLOBAL_REGION>& regions)
    {
        int n = 0;
        for (const IMG_GLOBAL_REGION& r : regions) {
            n += r.status == kImgGlobalActive ? 1 : 0;
        }
        return n;
    }
};

// Fills every cell of the blocks from block column l0 to l1 on block row i.
void Blocks(SensorImage& image, int l0, int l1, int i, short value = 100)
{
    // Each block is 2 x 2 cells, and block column l covers cell columns 2l and 2l+1. For example,
    // l0 = l1 = i = 5 fills cells 10..11 by 10..11 with the inclusive Fill.
    image.Fill(2 * l0, 2 * i, 2 * l1 + 1, 2 * i + 1, value);
}

} // namespace

TEST_F(ImageLabeling, NothingAboveTheThresholdGivesNoRegion)
{
    SensorImage image;
    image.Fill(0, 0, kImgColumns - 1, kImgRows - 1, kLabelThreshold);
    EXPECT_TRUE(Global(image).empty());
    EXPECT_TRUE(Local(image).empty());
}

// Blocks at columns 5 and 7 leave one empty block between them and still form one region. Columns
// 5 and 8 leave two empty blocks and form two regions.
TEST_F(ImageLabeling, OneEmptyBlockDoesNotSplitABlobTwoDo)
{
    SensorImage oneApart;
    Blocks(oneApart, 5, 5, 5);
    Blocks(oneApart, 7, 7, 5);
    const auto joined = Global(oneApart);
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_EQ(joined[0].status, kImgGlobalActive);
    // Two 2 x 2 blocks give 8 cells of 100, so the count is 8 and the sum 800.
    EXPECT_EQ(joined[0].count, 8);
    EXPECT_EQ(joined[0].sum, 800);
    // Block bounds become cells with one cell of margin.
    EXPECT_EQ(joined[0].left, 9);
    // Cells 10..15 across and 10..11 down widen by one cell to 9..16 and 9..12.
    EXPECT_EQ(joined[0].right, 16);
    EXPECT_EQ(joined[0].top, 9);
    EXPECT_EQ(joined[0].bottom, 12);

    SensorImage twoApart;
    Blocks(twoApart, 5, 5, 5);
    Blocks(twoApart, 8, 8, 5);
    EXPECT_EQ(Active(Global(twoApart)), 2);
}

TEST_F(ImageLabeling, MarginIsClippedAtTheImageBorder)
{
    SensorImage image;
    // Set chains. The margins of the two corner cells would reach -1 and kImgColumns or kImgRows,
    // and are clipped to the image.
    image.Set(0, 0, 100).Set(kImgColumns - 1, kImgRows - 1, 100);
    const auto regions = Global(image);
    ASSERT_EQ(regions.size(), 2u);
    EXPECT_EQ(regions[0].left, 0);
    EXPECT_EQ(regions[0].top, 0);
    EXPECT_EQ(regions[1].right, kImgColumns - 1);
    EXPECT_EQ(regions[1].bottom, kImgRows - 1);
}

TEST_F(ImageLabeling, UShapeMergesIntoOneRegion)
{
    // The arms sit at block columns 5 and 9 on block rows 5..7, and a bar spans columns 5..9 on
    // row 8. The arms start as separate regions, which the bar then joins.
    SensorImage image;
    for (int i = 5; i <= 7; ++i) {
        Blocks(image, 5, 5, i);
        Blocks(image, 9, 9, i);
    }
    Blocks(image, 5, 9, 8);
    const auto regions = Global(image);
    ASSERT_EQ(regions.size(), 2u);
    // One join leaves two entries in the list, one of which is no longer active.
    EXPECT_EQ(img_labeling_counts().joined, 1);
    EXPECT_EQ(Active(regions), 1);
    const IMG_GLOBAL_REGION& u = regions[0].status == kImgGlobalActive ? regions[0] : regions[1];
    // The arms give 2 x 3 blocks of 4 cells (24) and the bar 5 blocks (20), 44 in all. Left 9 and
    // right 20 are cells 10 and 19 with one cell of margin.
    EXPECT_EQ(u.count, 44);
    EXPECT_EQ(u.left, 9);
    EXPECT_EQ(u.right, 20);
}

TEST_F(ImageLabeling, ArchJoiningABlobIsCountedOnce)
{
    // An arch (two arms of one region) and a blob, all joined by one run:
    // both arms name the arch, which must be merged in only once.
    SensorImage image;
    for (int l = 10; l <= 14; ++l) {
        image.Set(2 * l, 6, 100);
    }
    for (int i = 3; i <= 5; ++i) {
        image.Set(12, 2 * i, 100);
    }
    for (int i = 4; i <= 5; ++i) {
        image.Set(20, 2 * i, 100).Set(28, 2 * i, 100);
    }
    for (int l = 6; l <= 14; ++l) {
        image.Set(2 * l, 12, 100);
    }
    const auto regions = Global(image);
    EXPECT_EQ(img_labeling_counts().joined, 1);
    ASSERT_EQ(Active(regions), 1);
    for (const IMG_GLOBAL_REGION& r : regions) {
        if (r.status == kImgGlobalActive) {
            // The terms are the row-6 bar of 5 cells, column 12's 3 cells, the two arch arms at
            // columns 20 and 28 with 2 cells each, and the row-12 run of 9 cells. These 21 cells
            // of 100 give the sum 2100.
            EXPECT_EQ(r.count, 5 + 3 + 4 + 9);
            EXPECT_EQ(r.sum, 2100);
        }
    }
}

TEST_F(ImageLabeling, SizeLimits)
{
    SensorImage large;
    large.Fill(10, 10, 18, 17, 100);  // 72 cells
    const auto tooLarge = Global(large);
    ASSERT_EQ(tooLarge.size(), 1u);
    EXPECT_EQ(tooLarge[0].status, kImgGlobalTooLarge);
    // The too-large region is the only entry and is counted once in sizeLarge. The 70-cell case
    // below still passes.
    EXPECT_EQ(img_labeling_counts().sizeLarge, 1);

    SensorImage limit;
    limit.Fill(10, 10, 19, 16, 100);  // 70 cells
    EXPECT_EQ(Global(limit)[0].status, kImgGlobalActive);
}

TEST_F(ImageLabeling, TwentyOneBlobsStopAtTwentyRegions)
{
    SensorImage image;
    // One cell is set every third block column along cell row 10, at columns 0, 6, ..., 120. Two
    // empty blocks between neighbours keep all 21 apart.
    for (int l = 0; l <= 60; l += 3) {
        image.Set(2 * l, 10, 100);
    }
    const auto regions = Global(image);
    // Only 20 regions come back. The last is the blob at block 57 (cell 114), with its left bound
    // 113 one cell of margin out, so the blob at block 60 is dropped.
    EXPECT_EQ(regions.size(), 20u);
    EXPECT_EQ(Active(regions), 20);
    EXPECT_EQ(regions[19].left, 2 * 57 - 1);
}

TEST_F(ImageLabeling, SinglePeakHasItsCentreAndEdges)
{
    SensorImage image;
    image.Set(20, 30, 120);
    const auto regions = Local(image);
    ASSERT_EQ(regions.size(), 1u);
    const IMG_LOCAL_REGION& r = regions[0];
    EXPECT_EQ(r.status, kImgLocalValid);
    EXPECT_EQ(r.cx, CentreX(20));
    EXPECT_EQ(r.cy, CentreY(30));
    // Sum and count come from the value less 20, so 120 gives 100 for the one cell.
    EXPECT_EQ(r.sum, 100);
    EXPECT_EQ(r.count, 1);
    // The threshold is crossed 50/120 of a cell inside each neighbour.
    EXPECT_EQ(r.edgeLeft, 20 * 168 - 168 + 70);
    EXPECT_EQ(r.edgeRight, 20 * 168 + 168 - 70);
    EXPECT_EQ(r.edgeTop, 30 * 168 - 168 + 70);
    EXPECT_EQ(r.edgeBottom, 30 * 168 + 168 - 70);
    // Width and height run edge to edge: 2 x 168 less 2 x 70 gives 196, where 70 is 168 x 50 /
    // 120.
    EXPECT_EQ(r.width, 196);
    EXPECT_EQ(r.height, 196);
    // The peak's cell is saved with its region number plus one.
    EXPECT_EQ(img_saved_label(20, 30), 1);
}

TEST_F(ImageLabeling, TwoHillsInOneBlobGiveTwoRegions)
{
    SensorImage image;
    // The values 200, 150, 100, 150, 200 on row 30 all stay above 50, so they form one global
    // region.
    image.Set(20, 30, 200).Set(21, 30, 150).Set(22, 30, 100).Set(23, 30, 150).Set(24, 30, 200);
    ASSERT_EQ(Active(Global(image)), 1);

    const auto regions = Local(image);
    ASSERT_EQ(regions.size(), 2u);
    // Weights 180 and 130 (values less 20); the valley between the hills
    // stays above the threshold, so the inner edges sit half a cell out.
    EXPECT_EQ(regions[0].cx, (180 * 20 + 130 * 21) * 168 / 310 - 200);
    EXPECT_EQ(regions[0].cy, CentreY(30));
    // The valley cell (22,30) adds to neither sum: 310 is 180 + 130 only.
    EXPECT_EQ(regions[0].sum, 310);
    // 42 is 168 x 50 / 200, the crossing inside the left neighbour of the 200 cell.
    EXPECT_EQ(regions[0].edgeLeft, 20 * 168 - 168 + 42);
    EXPECT_EQ(regions[0].edgeRight, 21 * 168 + 84);
    EXPECT_EQ(regions[1].cx, (130 * 23 + 180 * 24) * 168 / 310 - 200);
    EXPECT_EQ(regions[1].edgeLeft, 23 * 168 - 84);
    EXPECT_EQ(regions[1].edgeRight, 24 * 168 + 168 - 42);
    // Top and bottom cross at the first high cell of the row, (23,30).
    EXPECT_EQ(regions[1].edgeTop, 30 * 168 - 168 + 56);
    EXPECT_EQ(regions[1].edgeBottom, 30 * 168 + 168 - 56);
}

TEST_F(ImageLabeling, NeighbourOfAnotherHillCountsAsShared)
{
    // (21,30) touches both peaks: half its value goes to each.
    SensorImage image;
    image.Set(20, 30, 200).Set(21, 30, 100).Set(22, 30, 200);
    const auto regions = Local(image);
    ASSERT_EQ(regions.size(), 2u);
    // 0x80 marks a cell saved as shared between hills rather than with a region label.
    EXPECT_EQ(img_saved_label(21, 30), 0x80);
    // Each sum is the peak's 180 plus the shared cell's halved value, 50 less 20, which is 30.
    EXPECT_EQ(regions[0].sum, 180 + 30);
    EXPECT_EQ(regions[1].sum, 180 + 30);

    IMG_LOCAL_REGION* buffer = nullptr;
    // The frame is labelled again to get the buffer that img_re_create_labeling reads. The 2
    // passed with it equals the number of regions this frame produced.
    img_label_frame(image.data(), kLabelThreshold, &buffer);
    // The cut for region 0 is 3 x 3 from (19,29), one cell around the peak at (20,30).
    const IMG_LABELMAP_P* cut = img_re_create_labeling(0, buffer, 2);
    ASSERT_EQ(cut->width, 3);
    ASSERT_EQ(cut->height, 3);
    EXPECT_EQ(cut->x0, 19);
    EXPECT_EQ(cut->y0, 29);
    // This is row 1 of the cut. Column 1 is the peak, and column 2 is the shared cell (21,30).
    const int middle = 1 * 3;
    EXPECT_EQ(cut->labels[middle + 1], 1);
    EXPECT_EQ(cut->values[middle + 1], 200);
    EXPECT_EQ(cut->values[middle + 2], 50);  // shared: halved
    EXPECT_EQ(cut->labels[middle + 2], 0);
}

TEST_F(ImageLabeling, RegionsKeepTheirRecordedLabelsWhenEarlierOnesDrop)
{
    // A plateau of 42 cells is one hill too wide to be a contact; the
    // peak beside it becomes region 0 and its cells must read as label 1.
    SensorImage image;
    // The plateau covers 10..16 by 10..15 (42 cells), the shared cell (17,12) holds 60, and the
    // peak (18,12) holds 120.
    image.Fill(10, 10, 16, 15, 100).Set(17, 12, 60).Set(18, 12, 120);
    const auto regions = Local(image);
    ASSERT_EQ(regions.size(), 1u);
    // (17,12) also touches the plateau: half of its 60 counts.
    EXPECT_EQ(regions[0].cx, (100 * 18 + 10 * 17) * 168 / 110 - 200);
    EXPECT_EQ(img_saved_label(18, 12), 1);
    EXPECT_EQ(img_saved_label(17, 12), 0x80);

    IMG_LOCAL_REGION* buffer = nullptr;
    img_label_frame(image.data(), kLabelThreshold, &buffer);
    const IMG_LABELMAP_P* cut = img_re_create_labeling(0, buffer, 1);
    // x0 of 17 is one cell left of the peak, so index width + 1 is the peak's cell.
    ASSERT_EQ(cut->x0, 17);
    EXPECT_EQ(cut->labels[1 * cut->width + 1], 1);
}

TEST_F(ImageLabeling, WindowLimit)
{
    IMG_LOCAL_REGION* out = nullptr;
    SensorImage image;
    image.Set(20, 20, 120);
    // 20 x 20 window cells: labelled.
    const IMG_GLOBAL_REGION fits{kImgGlobalActive, 12, 12, 27, 27, 1, 120, 120};
    EXPECT_EQ(img_labeling_local(image.data(), kImgColumns, kLabelThreshold, &fits, &out, 1), 1);
    EXPECT_EQ(out[0].cx, CentreX(20));
    // 21 x 20: skipped, earlier regions of the frame untouched.
    const IMG_GLOBAL_REGION tooWide{kImgGlobalActive, 12, 12, 28, 27, 1, 120, 120};
    // The call still returns 1, and out[0] keeps the centre from the earlier call.
    EXPECT_EQ(img_labeling_local(image.data(), kImgColumns, kLabelThreshold, &tooWide, &out, 0), 1);
    EXPECT_EQ(out[0].cx, CentreX(20));
}

TEST_F(ImageLabeling, BoundsOutsideTheImageAreRefused)
{
    SensorImage image;
    image.Set(127, 81, 120);
    IMG_LOCAL_REGION* out = nullptr;
    // Right and bottom lie far beyond the image, yet the peak at (127,81) is still found.
    const IMG_GLOBAL_REGION beyond{kImgGlobalActive, 126, 80, 400, 300, 1, 120, 120};
    EXPECT_EQ(img_labeling_local(image.data(), kImgColumns, kLabelThreshold, &beyond, &out, 1), 1);
    EXPECT_EQ(out[0].cx, CentreX(127));
    const IMG_GLOBAL_REGION reversed{kImgGlobalActive, 30, 30, 10, 10, 1, 120, 120};
    // Left above right and top above bottom give no region. A cut asked for region 5 then has
    // width 0.
    EXPECT_EQ(img_labeling_local(image.data(), kImgColumns, kLabelThreshold, &reversed, &out, 1), 0);
    EXPECT_EQ(img_re_create_labeling(5, out, 1)->width, 0);
}
