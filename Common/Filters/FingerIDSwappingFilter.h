#pragma once

#include "Common/Filters/DataFilter.h"

#include <string>

// After the first finger lifts while a second stays, swaps the identities of
// fingers 0 and 1 so that the remaining finger keeps acting as the first
// until all fingers are up. Armed by a value of the behaviour machine beside
// it; the arm is used up by the next lift.
class CFingerIDSwappingFilter : public CDataFilter {
public:
    // armName_I: "<sibling stage>/<value>", followed from the stage's parent.
    CFingerIDSwappingFilter(COrvObservable* parent_I, const std::string& armName_I);
    ~CFingerIDSwappingFilter() override;

    void Init() override;
    bool ProcessData(TouchData& frame_IO) override;
    uint16_t ArmChanged(COrvGeneric* node_I);

    bool Armed() const { return mArmed; }
    bool Swapping() const { return mSwapping; }

private:
    std::string mArmPath;
    bool mArmed = false;
    bool mSwapping = false;
};
