// Grid calibration: bilinear correction by measured errors at grid points.

#include "tests/Common/Devices/TouchDeviceFixture.h"

#include "Common/Devices/MultiCalFilter.h"
#include "Common/Driver/TabletDriverInterface.h"

#include <gtest/gtest.h>

using namespace tdtest;

namespace {

// Builds a device whose logical extents are 1000 x 500, appends a single CMultiCalFilter, marks it
// connected, and looks up its "MultiCal" parameter, which each test sets to the grid under test.
class MultiCalFilterTest : public ::testing::Test {
protected:
    MultiCalFilterTest()
    {
        mDevice = mTree.CreateAndInit(Sid(0xD0));
        // The extents are set before the stage is appended and initialised; the worked cases
        // below, with 500 x 500 cells across 0..1000 x 0..500, assume exactly these extents.
        dynamic_cast<COrvVariant<SPoint, ThreadPolicySemaphore>*>(mDevice->FindChildX("LogicalExtents"))
            ->SetVal(SPoint(1000, 500));
        mStage = static_cast<CMultiCalFilter*>(
            mDevice->AppendFilter(std::make_unique<CMultiCalFilter>(mDevice->GetFilterList())));
        mStage->Init();
        COrvVariant<bool, ThreadPolicyUnsafeAccess> connected(true, nullptr, "Connected", EParameterIDNothing);
        mStage->HandleConnected(&connected);
        mGrid = dynamic_cast<COrvVariant<SMultiCal, ThreadPolicySemaphore>*>(mStage->FindChildX("MultiCal"));
    }
    ~MultiCalFilterTest() override
    {
        mTree.DeleteDevices();
        CTabletDriverInterface::DisposeInstance();
    }

    // Runs a one-contact frame through the stage, expects ProcessData to succeed and the stage's
    // "FilteredData" to carry the same first-finger position as the frame, then returns that
    // corrected position.
    SPoint Corrected(SPoint position_I)
    {
        TouchData frame = OneContact(position_I);
        EXPECT_TRUE(mStage->ProcessData(frame));
        auto* filtered = dynamic_cast<COrvVariant<TouchData, ThreadPolicySemaphore>*>(mStage->FindChildX("FilteredData"));
        EXPECT_EQ(filtered->GetVal().finger(0).Position(), frame.finger(0).Position());
        return frame.finger(0).Position();
    }

    // Margins keep their defaults; the point count is not checked against rows x cols, so the
    // mismatch cases can be built here.
    static SMultiCal Grid(uint64_t rows_I, uint64_t cols_I, std::vector<SPoint> data_I)
    {
        SMultiCal grid;
        grid.rows = rows_I;
        grid.cols = cols_I;
        grid.data = std::move(data_I);
        return grid;
    }

    ScopedOSType mOS{eOSX1012};
    CTreeStandIn mTree;
    CTestTD* mDevice = nullptr;
    CMultiCalFilter* mStage = nullptr;
    COrvVariant<SMultiCal, ThreadPolicySemaphore>* mGrid = nullptr;
};

TEST_F(MultiCalFilterTest, AUniformErrorMovesEveryContactBack)
{
    ASSERT_NE(mGrid, nullptr);
    // With the same error (5, -2) at all nine points, subtracting it gives (x - 5, y + 2) whatever
    // the interpolation, so the points outside the area expect the same shift.
    mGrid->SetVal(Grid(3, 3, std::vector<SPoint>(9, SPoint(5, -2))));
    for (SPoint p : {SPoint(0, 0), SPoint(250, 125), SPoint(999, 499), SPoint(-40, 600), SPoint(3000, 2000)}) {
        EXPECT_EQ(Corrected(p), SPoint(p.x - 5, p.y + 2)) << p.x << "," << p.y;
    }
}

TEST_F(MultiCalFilterTest, ErrorsInterpolateInsideACellAndExtrapolateOutsideTheArea)
{
    // Area 0..1000 x 0..500 in 2 x 1 cells of 500 x 500; x errors 0, 100, 200 along each row.
    mGrid->SetVal(Grid(2, 3, {SPoint(0, 0), SPoint(100, 0), SPoint(200, 0), SPoint(0, 0), SPoint(100, 0),
                              SPoint(200, 0)}));
    struct Case {
        SPoint in;
        SPoint out;
    };
    // The x error rises by 100 every 500 counts: at 250 it is 50, so 200; at 500 it is 100, so
    // 400; at -100 it is -20, so -80; at 1250 it is 250, so 1000.
    for (const Case& c : {Case{SPoint(250, 100), SPoint(200, 100)}, Case{SPoint(500, 100), SPoint(400, 100)},
                          Case{SPoint(-100, 100), SPoint(-80, 100)}, Case{SPoint(1250, 100), SPoint(1000, 100)}}) {
        EXPECT_EQ(Corrected(c.in), c.out) << c.in.x;
    }
}

TEST_F(MultiCalFilterTest, GridsThatDoNotFitLeavePositionsUnchanged)
{
    // In 64 bits, 0xFFFFFFFFFFFFFFFF x 2 wraps to 2^64 - 2 and 2 x 0x8000000000000001 wraps to 2,
    // so neither product equals the real point count.
    const SMultiCal cases[] = {
        Grid(1, 3, std::vector<SPoint>(3, SPoint(5, 5))),
        Grid(3, 3, std::vector<SPoint>(8, SPoint(5, 5))),                 // too few points
        Grid(0xFFFFFFFFFFFFFFFFull, 2, std::vector<SPoint>(4, SPoint(5, 5))), // huge counts
        Grid(2, 0x8000000000000001ull, std::vector<SPoint>(4, SPoint(5, 5))),
    };
    for (const SMultiCal& grid : cases) {
        mGrid->SetVal(grid);
        // (300, 200) lies inside the area, so an applied (5, 5) error would show as (295, 195).
        EXPECT_EQ(Corrected(SPoint(300, 200)), SPoint(300, 200)) << grid.rows << "x" << grid.cols;
    }
    // An area one count wide for two cell columns: cells of width 0.
    SMultiCal narrow = Grid(2, 3, std::vector<SPoint>(6, SPoint(5, 5)));
    narrow.marginLeft = 10;
    narrow.marginRight = 11;
    narrow.marginBottom = 400;
    mGrid->SetVal(narrow);
    // Two cell columns across one count leave a whole-count cell width of 0; the expectation is
    // that no scaling by it reaches the position.
    EXPECT_EQ(Corrected(SPoint(300, 200)), SPoint(300, 200));
}

} // namespace
