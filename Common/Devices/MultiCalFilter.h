#pragma once

#include "Common/Filters/DataFilter.h"
#include "Common/Foundation/Geometry.h"
#include "Common/Foundation/OrvVariant.h"

#include <cstdint>
#include <vector>

// Corrects contact positions by a grid of measured errors: the negated
// errors at a cell's four corners, interpolated bilinearly.
class CMultiCalFilter : public CDataFilter {
public:
    explicit CMultiCalFilter(COrvObservable* parent_I);
    ~CMultiCalFilter() override;
    void Init() override;
    bool ProcessData(TouchData& frame_IO) override;
    virtual uint16_t HandleConnected(COrvGeneric* node_I);
    virtual uint16_t HandleCalibration(COrvGeneric* node_I);

    void SetCalibration();

private:
    SPoint Offset(const SPoint& position_I) const;

    // Row after row, (rows - 1) x (cols - 1) cells.
    std::vector<SOffsetQuad> mCells;
    size_t mCellRows = 0;
    size_t mCellCols = 0;
    SDoublePoint mLogicalExtents;
    SRegion mArea;
    bool mConnected = false;
    COrvVariant<SMultiCal, ThreadPolicySemaphore>* mMultiCal = nullptr;
    COrvVariant<TouchData, ThreadPolicySemaphore>* mFilteredData = nullptr;
};
