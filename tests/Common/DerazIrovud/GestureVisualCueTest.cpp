/*
 * Checks that the recording cue picks its zoom and rotate pictures from the sign of the consumed
 * amount. A positive consumed amount shows ZoomIn and RotationCCW, and a negative one shows
 * ZoomOut and RotationCW, whatever the total amount is, even zero. A consumed amount of zero or
 * NaN shows nothing.
 */
#include "Common/DerazIrovud/GestureVisualCue.h"

#include "tests/Common/DerazIrovud/RecordingCue.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

using orveltest::CRecordingCue;

TEST(GestureVisualCue, SignOfTheConsumedAmountPicksThePicture)
{
    struct Row {
        double consumed, amount;
        const char* zoom;
        const char* rotate;
    };
    const Row rows[] = {
        {15, 15, "ZoomIn", "RotationCCW"},
        {-30, 15, "ZoomOut", "RotationCW"},
        {5, -15, "ZoomIn", "RotationCCW"},
        {-5, -15, "ZoomOut", "RotationCW"},
        {5, 0, "ZoomIn", "RotationCCW"},
        {0, 0, nullptr, nullptr},
        {0, 15, nullptr, nullptr},
        {std::numeric_limits<double>::quiet_NaN(), 1, nullptr, nullptr},
    };
    for (const Row& row : rows) {
        CRecordingCue cue;
        cue.SetZoomFraction(row.consumed, row.amount);
        cue.SetRotateFraction(row.consumed, row.amount);
        std::vector<std::string> expected;
        // A null zoom name marks a row where neither call may show anything, so expected stays
        // empty.
        if (row.zoom != nullptr) {
            expected = {row.zoom, row.rotate};
        }
        EXPECT_EQ(cue.shown, expected) << row.consumed << " of " << row.amount;
    }
}

} // namespace
