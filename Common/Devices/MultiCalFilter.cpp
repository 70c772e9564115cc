/*
 * Corrects each contact's position by an offset read from a calibration grid in the MultiCal
 * parameter. SetCalibration runs on every change of that parameter and on each connect, and turns
 * the grid into cells of four corner offsets laid over the sensor area. Offset finds the cell
 * under a position and interpolates its corners. ProcessData adds that offset to every contact
 * when cells exist, and always publishes the resulting frame as FilteredData.
 */
#include "Common/Devices/MultiCalFilter.h"

#include "Common/Filters/NodeValue.h"
#include "Common/Foundation/MathUtilities.h"
#include "Common/Foundation/OrvVariantRecordTypes.h"

#include <cmath>

namespace {

// Cell index and the position inside the cell; the last cell takes what
// lies beyond it, the first what lies before it.
void CellOf(int64_t d_I, int64_t size_I, size_t count_I, size_t& cell_O, int64_t& within_O)
{
    // At or before the area's start the result is cell 0, and the negative distance is kept as the
    // position inside it.
    if (d_I <= 0) {
        cell_O = 0;
        within_O = d_I;
        return;
    }
    const int64_t cell = d_I / size_I;
    within_O = d_I % size_I;
    // Past the last cell, the last cell is taken and one cell size is added back. Example: size
    // 100, count 4 and d 430 give cell 4, so the result is cell 3 with within 130, beyond the
    // cell's own width.
    if (cell > static_cast<int64_t>(count_I) - 1) {
        cell_O = count_I - 1;
        within_O += size_I;
    } else {
        cell_O = static_cast<size_t>(cell);
    }
}

// v is the position inside a cell from CellOf, and size is that cell's width or height.
int32_t Lerp(int64_t v_I, int64_t size_I, int32_t a_I, int32_t b_I)
{
    return MathUtilities::ScaleToNewRange(static_cast<int32_t>(v_I), SRange(0, static_cast<int32_t>(size_I)), SRange(a_I, b_I));
}

} // namespace

CMultiCalFilter::CMultiCalFilter(COrvObservable* parent_I) : CDataFilter(parent_I, Stages::kMultiCal) {}

CMultiCalFilter::~CMultiCalFilter() = default;

// Each Init starts with no cells and creates the MultiCal parameter, the row and column parameters
// (both starting at 5), and the FilteredData output that ProcessData fills.
void CMultiCalFilter::Init()
{
    CDataFilter::Init();
    mCells.clear();
    mCellRows = 0;
    mCellCols = 0;
    mLogicalExtents = SDoublePoint();
    mArea = SRegion();
    mConnected = false;
    mMultiCal = new COrvVariant<SMultiCal, ThreadPolicySemaphore>(SMultiCal(), this, "MultiCal", EParameterIDMultiCal);
    AddChild(mMultiCal);
    AddChild(new COrvVariant<unsigned int, ThreadPolicyUnsafeAccess>(5u, this, "MultiCalRows", EParameterIDMultiCalRows));
    AddChild(new COrvVariant<unsigned int, ThreadPolicyUnsafeAccess>(5u, this, "MultiCalCols", EParameterIDMultiCalCols));
    mFilteredData = new COrvVariant<TouchData, ThreadPolicySemaphore>(TouchData(), this, "FilteredData",
                                                                     EParameterIDFilteredData);
    AddChild(mFilteredData);
    SubscribeTo("this/MultiCal", &CMultiCalFilter::HandleCalibration);
    SubscribeTo(DevicePath("Connected"), &CMultiCalFilter::HandleConnected);
}

uint16_t CMultiCalFilter::HandleConnected(COrvGeneric* node_I)
{
    const auto connected = ExpectedValue<bool>(node_I, "connected");
    // A node without a readable value leaves the connection state as it was, and a disconnect
    // keeps the current cells.
    if (!connected) {
        return 0;
    }
    mConnected = *connected;
    if (mConnected) {
        // Extents are read before SetCalibration, which needs them when no right or bottom margin
        // is set.
        if (auto extents = PeekValue<SPoint>(RequestDataX(DevicePath("LogicalExtents")))) {
            mLogicalExtents = SDoublePoint(extents->x, extents->y);
        }
        SetCalibration();
    }
    return 0;
}

uint16_t CMultiCalFilter::HandleCalibration(COrvGeneric*)
{
    SetCalibration();
    return 0;
}

void CMultiCalFilter::SetCalibration()
{
    if (mMultiCal == nullptr) {
        return;
    }
    const SMultiCal grid = mMultiCal->GetVal();
    // Cells are cleared first, so a grid that fails the checks below leaves no cells, and
    // ProcessData then leaves positions unchanged.
    mCells.clear();
    mCellRows = 0;
    mCellCols = 0;
    // Checked before any cell is made: a short or oversized grid is no grid.
    if (grid.rows < 2 || grid.cols < 2 || !OrvVariantDetail::GridFits(grid.rows, grid.cols, grid.data.size())) {
        return;
    }
    mArea.left = static_cast<int32_t>(grid.marginLeft);
    mArea.top = static_cast<int32_t>(grid.marginTop);
    // A nonzero right or bottom margin is used directly as the area's right and bottom coordinate.
    // When both are zero, the area's far edges are the logical extents minus the left and top
    // margins.
    if (grid.marginBottom != 0 || grid.marginRight != 0) {
        mArea.right = static_cast<int32_t>(grid.marginRight);
        mArea.bottom = static_cast<int32_t>(grid.marginBottom);
    } else {
        mArea.right = static_cast<int32_t>(std::trunc(mLogicalExtents.x - mArea.left));
        mArea.bottom = static_cast<int32_t>(std::trunc(mLogicalExtents.y - mArea.top));
    }
    const size_t cols = static_cast<size_t>(grid.cols);
    // A grid has one cell fewer than it has points on each axis, so a 5 by 5 grid gives 16 cells.
    mCellRows = static_cast<size_t>(grid.rows) - 1;
    mCellCols = cols - 1;
    mCells.resize(mCellRows * mCellCols);
    auto e = [&](size_t i, size_t j) {
        const SPoint p = grid.data[i * cols + j];
        return SPoint(-p.x, -p.y);
    };
    for (size_t r = 0; r < mCellRows; ++r) {
        for (size_t c = 0; c < mCellCols; ++c) {
            SOffsetQuad& cell = mCells[r * mCellCols + c];
            cell.upperLeft = e(r, c);
            cell.upperRight = e(r, c + 1);
            cell.lowerLeft = e(r + 1, c);
            cell.lowerRight = e(r + 1, c + 1);
        }
    }
}

SPoint CMultiCalFilter::Offset(const SPoint& position_I) const
{
    // Cell sizes divide the area evenly and are truncated. Positions in the leftover strip beyond
    // the last whole cell go to the last cell through CellOf.
    const int64_t w = (int64_t{mArea.right} - mArea.left) / static_cast<int64_t>(mCellCols);
    const int64_t h = (int64_t{mArea.bottom} - mArea.top) / static_cast<int64_t>(mCellRows);
    // An area too small (or turned inside out) for its cells has no cell to read.
    if (w <= 0 || h <= 0) {
        return SPoint();
    }
    size_t col = 0;
    size_t row = 0;
    int64_t lx = 0;
    int64_t ly = 0;
    CellOf(int64_t{position_I.x} - mArea.left, w, mCellCols, col, lx);
    CellOf(int64_t{position_I.y} - mArea.top, h, mCellRows, row, ly);
    const SOffsetQuad& q = mCells[row * mCellCols + col];
    // Corner offsets are blended along x on the cell's top and bottom edges, and then the two
    // results are blended along y.
    const int32_t topX = Lerp(lx, w, q.upperLeft.x, q.upperRight.x);
    const int32_t bottomX = Lerp(lx, w, q.lowerLeft.x, q.lowerRight.x);
    const int32_t topY = Lerp(lx, w, q.upperLeft.y, q.upperRight.y);
    const int32_t bottomY = Lerp(lx, w, q.lowerLeft.y, q.lowerRight.y);
    return SPoint(Lerp(ly, h, topX, bottomX), Lerp(ly, h, topY, bottomY));
}

bool CMultiCalFilter::ProcessData(TouchData& frame_IO)
{
    // With no cells, positions stay as they are, but the frame is still published.
    if (mCellRows != 0 && mCellCols != 0) {
        for (uint32_t i = 0; i < frame_IO.numFingers(); ++i) {
            Finger& finger = frame_IO.finger(i);
            const SPoint offset = Offset(finger.Position());
            finger.SetPosition(finger.Position().x + offset.x, finger.Position().y + offset.y);
        }
    }
    mFilteredData->SetVal(frame_IO);
    return true;
}
