#include "Common/Devices/ContactSmoothing.h"

#include <gtest/gtest.h>

namespace {

IMG_MA_COORD Started(uint16_t x, uint16_t y, unsigned short size)
{
    IMG_MA_COORD c{};
    const IMG_POINT p{x, y};
    img_ma_coord_init(&c, &p, size);
    return c;
}

IMG_POINT Apply(IMG_MA_COORD& c, uint16_t x, uint16_t y, unsigned char mode)
{
    const IMG_POINT p{x, y};
    img_ma_coord_apply(&c, &p, mode);
    return IMG_POINT{c.outX, c.outY};
}

// A moving average whose history is all (x, y).
IMG_MA_COORD Settled(uint16_t x, uint16_t y, unsigned short size)
{
    IMG_MA_COORD c = Started(x, y, size);
    for (int k = 0; k < 3; ++k) {
        Apply(c, x, y, kImgMaMovingAverage);
    }
    const IMG_POINT p{x, y};
    img_ma_coord_init(&c, &p, size);
    return c;
}

} // namespace

TEST(ContactSmoothing, InitialisationCentresTheBox)
{
    const IMG_MA_COORD c = Started(1000, 2000, 9);
    EXPECT_EQ(c.half, 4);
    EXPECT_EQ(c.boxMinX, 996);
    EXPECT_EQ(c.boxMaxX, 1004);
    EXPECT_EQ(c.boxMinY, 1996);
    EXPECT_EQ(c.boxMaxY, 2004);
    EXPECT_EQ(c.outX, 1000);
    EXPECT_EQ(c.outY, 2000);
}

TEST(ContactSmoothing, DeadBandHoldsTheOutputUntilTheBoxIsLeft)
{
    IMG_MA_COORD c = Settled(1000, 1000, 8);
    // Averages of 1003 and 997 stay strictly inside [996, 1004].
    for (uint16_t x : {1012, 988, 1000}) {
        c = Settled(1000, 1000, 8);
        const IMG_POINT out = Apply(c, x, 1000, kImgMaMovingAverage);
        EXPECT_EQ(out.x, 1000) << x;
    }
    // 1005 leaves it: the output follows and the box is dragged along.
    c = Settled(1000, 1000, 8);
    const IMG_POINT out = Apply(c, 1020, 1000, kImgMaMovingAverage);
    EXPECT_EQ(out.x, 1005);
    EXPECT_EQ(out.y, 1000);  // both axes published together
    EXPECT_EQ(c.boxMinX, 997);
    EXPECT_EQ(c.boxMaxX, 1005);
    EXPECT_EQ(c.boxMinY, 996);  // an axis inside its band keeps its box
    // At the low edge the box starts at the point.
    c = Settled(1000, 1000, 8);
    EXPECT_EQ(Apply(c, 980, 1000, kImgMaMovingAverage).x, 995);
    EXPECT_EQ(c.boxMinX, 995);
    EXPECT_EQ(c.boxMaxX, 1003);
}

TEST(ContactSmoothing, LowPassLetsFastMotionThrough)
{
    IMG_MA_COORD c = Started(1000, 1000, 8);
    const IMG_POINT out = Apply(c, 1400, 1000, kImgMaLowPass);  // motion 200
    EXPECT_EQ(out.x, 1400);
    EXPECT_EQ(c.history[0].x, 1400);
    EXPECT_EQ(c.history[1].x, 100);  // running motion average
}

TEST(ContactSmoothing, LowPassGainFollowsTheMotionAverage)
{
    struct Case {
        int step;
        int moved;
    };
    // From rest, gain index = motion / 2 = |step| / 4: 8/128 up to a step
    // of 55, then rising (128 units: motion 64, gain 21/128).
    const Case cases[] = {{7, 0}, {16, 1}, {-16, -1}, {26, 2}, {-26, -2}, {56, 4}, {128, 21}, {-128, -21}, {398, 199}};
    for (const Case& k : cases) {
        IMG_MA_COORD c = Started(1000, 1000, 0);
        const IMG_POINT out = Apply(c, static_cast<uint16_t>(1000 + k.step), 1000, kImgMaLowPass);
        EXPECT_EQ(out.x - 1000, k.moved) << k.step;
        EXPECT_EQ(out.y, 1000) << k.step;
    }
    // The average remembers: after a step of 16 (motion 8, average 4) a
    // step of 32 has motion 16, sum 20 and average 10.
    IMG_MA_COORD c = Started(1000, 1000, 0);
    Apply(c, 1016, 1000, kImgMaLowPass);
    EXPECT_EQ(c.history[1].x, 4);
    Apply(c, 1033, 1000, kImgMaLowPass);
    EXPECT_EQ(c.history[1].x, 10);
    EXPECT_EQ(c.outX, 1001 + (32 * 8 + 64) / 128);
}

TEST(ContactSmoothing, MovingAverageOfLargeValues)
{
    IMG_MA_COORD c = Settled(20000, 40000, 0);
    EXPECT_EQ(c.outX, 20000);
    EXPECT_EQ(c.outY, 40000);
    const IMG_POINT out = Apply(c, 20400, 40400, kImgMaMovingAverage);
    EXPECT_EQ(out.x, 20100);
    EXPECT_EQ(out.y, 40100);
}

TEST(ContactSmoothing, ExtrapolationWrapsIn16Bits)
{
    IMG_MA_COORD c = Started(0, 0, 0);
    Apply(c, 100, 100, kImgMaMovingAverage);
    Apply(c, 110, 90, kImgMaMovingAverage);
    IMG_POINT next{};
    img_ma_coord_extrapolate(&c, &next);
    EXPECT_EQ(next.x, 120);
    EXPECT_EQ(next.y, 80);

    Apply(c, 10, 65530, kImgMaMovingAverage);
    Apply(c, 0, 4, kImgMaMovingAverage);
    img_ma_coord_extrapolate(&c, &next);
    EXPECT_EQ(next.x, 65526);
    EXPECT_EQ(next.y, 14);
}
