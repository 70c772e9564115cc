#pragma once

#include "Common/Filters/DataFilter.h"

// Converts pointer and scroll movements from millimetres into whole screen
// pixels, carrying the fractions from event to event.
class CDeviceToScreenPixelsFilter : public CDataFilter {
public:
    explicit CDeviceToScreenPixelsFilter(COrvObservable* parent_I);
    ~CDeviceToScreenPixelsFilter() override;

    bool ProcessData(TouchData& frame_IO) override;

    // The screen's resolution.
    virtual double PixelsPerMM() const;

    const SDoublePoint& CursorRemainder() const { return mCursorRemainder; }
    const SDoublePoint& ScrollRemainder() const { return mScrollRemainder; }

private:
    SDoublePoint mCursorRemainder;
    SDoublePoint mScrollRemainder;
};
