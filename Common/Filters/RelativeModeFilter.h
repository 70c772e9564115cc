#pragma once

#include "Common/Filters/DataFilter.h"

// Turns the position of a single confident finger into its step since the
// previous frame (sensor counts), holding it at (0, 0) until the finger has
// moved more than kTouchDownRadius counts from where it touched down.
class CRelativeModeFilter : public CDataFilter {
public:
    static constexpr int kTouchDownRadius = 2;

    explicit CRelativeModeFilter(COrvObservable* parent_I);
    ~CRelativeModeFilter() override;

    bool ProcessData(TouchData& frame_IO) override;

private:
    // The finger as last recorded; no state means no touch in progress.
    Finger mLastFinger;
    bool mFirstMove = true;
};
