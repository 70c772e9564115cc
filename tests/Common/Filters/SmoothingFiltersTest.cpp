#include "Common/Filters/SmoothingFilters.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace {

std::vector<int> Feed(IFilter& filter, const std::vector<int>& inputs, unsigned char step = 1)
{
    std::vector<int> outputs;
    for (int v : inputs) {
        outputs.push_back(filter.FilterValue(v, step));
    }
    return outputs;
}

TEST(SmoothingFilters, EachFilterOnAShortSequence)
{
    struct Case {
        const char* what;
        std::shared_ptr<IFilter> filter;
        unsigned short depth;
        std::vector<int> in;
        std::vector<int> out;
        int interpolated2; // InterpolateValue(2) afterwards
    };
    CProbabilisticFilter::Sigmas gentle;
    gentle.sigma[0] = 1.0;
    CProbabilisticFilter::Sigmas jumpy = gentle;
    jumpy.sigma[2] = 1.0;
    const std::vector<Case> cases = {
        {"fixed depth 4", CFixedDepthFilter::Create("f"), 4, {10, 20, 30, 40, 50}, {10, 15, 20, 25, 35}, 35},
        {"fixed depth 1 never averages", CFixedDepthFilter::Create("f"), 1, {10, 20, 30}, {10, 20, 30}, 30},
        {"fixed depth 0 passes through", CFixedDepthFilter::Create("f"), 0, {7, -3}, {7, -3}, -3},
        {"averages truncate toward zero", CFixedDepthFilter::Create("f"), 2, {-1, -2, 3}, {-1, -1, 0}, 0},
        {"delay depth 4", CDelayFilter::Create("d"), 4, {10, 20, 30, 40}, {10, 10, 20, 20}, 25},
        {"no-op", CNoOpFilter::Create("n"), 4, {3, -8}, {3, -8}, -8},
        {"alpha-beta", CAlphaBetaFilter::Create({0.5, 0.25}, "ab"), 0, {0, 10, 10}, {0, 5, 9}, 15},
        {"probabilistic, fixed noise", CProbabilisticFilter::Create(gentle, 1.0, "p"), 0, {0, 10, 10}, {0, 5, 7}, 7},
        {"probabilistic follows a jump", CProbabilisticFilter::Create(jumpy, 1.0, "p"), 0, {0, 10}, {0, 10}, 10},
    };
    for (const Case& c : cases) {
        c.filter->SetDepth(c.depth);
        EXPECT_EQ(Feed(*c.filter, c.in), c.out) << c.what;
        EXPECT_EQ(c.filter->InterpolateValue(2), c.interpolated2) << c.what;
    }
}

TEST(SmoothingFilters, FlushRestartsTheAverageButKeepsTheDepth)
{
    CFixedDepthFilter filter("f");
    filter.SetDepth(3);
    Feed(filter, {100, 200, 300});
    filter.Flush();
    EXPECT_EQ(filter.Depth(), 3u);
    EXPECT_EQ(filter.CurrentDepth(), 0u);
    EXPECT_EQ(filter.InterpolateValue(0), 0);
    // The first two samples after the flush are not mixed with old ones.
    EXPECT_EQ(Feed(filter, {10, 20}), (std::vector<int>{10, 15}));
}

// The average is kept as a running sum: it must match the mean of the
// samples since the last flush or depth change, however often the buffer
// wrapped, including after a flush that left old samples in the buffer.
TEST(SmoothingFilters, FixedDepthAverageMatchesTheHeldSamplesAcrossWrapsFlushesAndDepths)
{
    CFixedDepthFilter filter("f");
    std::vector<int> held; // since the last restart, newest last
    unsigned short depth = 0;
    const auto restart = [&](unsigned short newDepth) {
        if (newDepth != depth) {
            filter.SetDepth(newDepth);
        } else {
            filter.Flush();
        }
        depth = newDepth;
        held.clear();
    };
    restart(3);
    int value = -40;
    for (int round = 0; round < 60; ++round) {
        if (round == 7 || round == 25) {
            restart(depth); // a flush: the buffer keeps its old samples
        } else if (round == 15) {
            restart(5);
        } else if (round == 40) {
            restart(2);
        }
        value = (value * 7 + 13) % 101 - 50;
        held.push_back(value);
        const size_t n = std::min<size_t>(held.size(), depth);
        int64_t sum = 0;
        for (size_t k = held.size() - n; k < held.size(); ++k) {
            sum += held[k];
        }
        const int expected = n < 2 ? value : static_cast<int>(sum / static_cast<int64_t>(n));
        EXPECT_EQ(filter.FilterValue(value, 1), expected) << "round " << round;
        EXPECT_EQ(filter.InterpolateValue(0), expected) << "round " << round;
    }
}

TEST(SmoothingFilters, RelativeValuesWalkBackFromTheNewest)
{
    CFixedDepthFilter filter("f");
    filter.SetDepth(3);
    Feed(filter, {1, 2, 3, 4}); // the buffer wrapped once
    EXPECT_EQ(filter.GetRelativeValue(0), 4);
    EXPECT_EQ(filter.GetRelativeValue(-1), 3);
    EXPECT_EQ(filter.GetRelativeValue(-2), 2);
}

TEST(SmoothingFilters, HugeInputsAreReportedAndStillAveragedIn64Bits)
{
    orveltest::DiagCapture diag;
    CFixedDepthFilter filter("f");
    filter.SetDepth(2);
    const int big = std::numeric_limits<int>::max();
    EXPECT_EQ(Feed(filter, {big, big}), (std::vector<int>{big, big}));
    EXPECT_TRUE(diag.HasAssertion("mZeroDepthValue < (((SINT32)0x7FFFFFFF) / ((SINT32)mDataBuffer.size() * 2))"));
}

TEST(SmoothingFilters, HeightVariableDepthGrowsWithHeightAndFallsBackOnFastMoves)
{
    CHeightVariableFilter::CParameters parameters;
    parameters.mJitter.minimum = 1.0;
    parameters.mJitter.maximum = 4.0;
    parameters.mHeight.minimum = 0;
    parameters.mHeight.maximum = 100;
    CHeightVariableFilter filter(parameters, "h");
    filter.SetDepth(2);
    EXPECT_EQ(filter.Depth(), 8u); // base 2 times the jitter ratio at the top
    filter.SetHeight(0);
    EXPECT_EQ(filter.FilterValue(10, 1), 10); // a jump from nothing: base depth, one step at a time
    EXPECT_EQ(filter.VariableDepth(), 1);
    EXPECT_EQ(filter.FilterValue(12, 1), 11);
    EXPECT_EQ(filter.VariableDepth(), 2);
    filter.SetHeight(100); // deeper averaging, approached two at a time
    filter.FilterValue(12, 1);
    EXPECT_EQ(filter.VariableDepth(), 4);
    filter.FilterValue(40, 1); // faster than the jitter at this height: back toward the base
    EXPECT_EQ(filter.VariableDepth(), 3);
    filter.Flush();
    EXPECT_EQ(filter.VariableDepth(), 0);
}

TEST(SmoothingFilters, AlphaBetaVelocityGainsFollowTheSpeed)
{
    CAlphaBetaVelocityFilter::CParameters parameters{1.0, 0.0, 0.0, 0.0, 1.0, 3.0};
    CAlphaBetaVelocityFilter filter(parameters, "abv");
    // Standing still: the low-speed alpha of 1 takes every sample as it is.
    EXPECT_EQ(Feed(filter, {0, 10}), (std::vector<int>{0, 10}));
    filter.Flush();
    EXPECT_EQ(filter.InterpolateValue(0), 0);
}

TEST(SmoothingFilters, NonFiniteValuesNeverBecomeIntegers)
{
    EXPECT_EQ(SmoothingMath::RoundToInt(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(SmoothingMath::RoundToInt(-2.5), -3);
    EXPECT_EQ(SmoothingMath::RoundToInt(1e300), std::numeric_limits<int>::max());
    EXPECT_EQ(SmoothingMath::TruncToInt32(std::numeric_limits<double>::infinity()), 0);
    EXPECT_EQ(SmoothingMath::TruncToInt32(-7.9), -7);
}

} // namespace
