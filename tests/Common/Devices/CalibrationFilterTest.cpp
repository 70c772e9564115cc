// Four-point calibration: the projective map, rounding and clipping, the
// quads per display orientation and their packets.

#include "tests/Common/Devices/TouchDeviceFixture.h"
#include "tests/Support/DiagCapture.h"

#include "Common/Devices/CalibrationFilter.h"
#include "Common/Driver/TabletDriverInterface.h"
#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/OrvStatus.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace tdtest;

namespace {

constexpr SPoint kExtents(1000, 500);
// The sensor's rectangle measured 10 counts inside on every side.
const SMappingQuad kShrunk(SPoint(10, 10), SPoint(990, 490));

TEST(FourPointMapping, TheMeasuredCornersMapOntoTheExpectedOnes)
{
    struct Case {
        const char* name;
        SMappingQuad from;
        SMappingQuad to;
    };
    SMappingQuad skewed;
    skewed.upperLeft = SPoint(40, 25);
    skewed.upperRight = SPoint(970, 5);
    skewed.lowerLeft = SPoint(15, 480);
    skewed.lowerRight = SPoint(1010, 470);
    for (const Case& c : {Case{"shrunk", kShrunk, SMappingQuad(kExtents)},
                          Case{"skewed", skewed, SMappingQuad(kExtents)},
                          Case{"back", SMappingQuad(kExtents), skewed}}) {
        CFourPointMapping mapping(c.from, c.to);
        ASSERT_FALSE(mapping.IsIdentity()) << c.name;
        const SPoint from[4] = {c.from.upperLeft, c.from.upperRight, c.from.lowerLeft, c.from.lowerRight};
        const SPoint to[4] = {c.to.upperLeft, c.to.upperRight, c.to.lowerLeft, c.to.lowerRight};
        for (int i = 0; i < 4; ++i) {
            const SDoublePoint mapped = mapping.Map(SDoublePoint(from[i]));
            EXPECT_NEAR(mapped.x, to[i].x, 1e-6) << c.name << " corner " << i;
            EXPECT_NEAR(mapped.y, to[i].y, 1e-6) << c.name << " corner " << i;
        }
    }
}

TEST(FourPointMapping, ZeroOrEqualQuadsAreTheIdentity)
{
    EXPECT_TRUE(CFourPointMapping().IsIdentity());
    EXPECT_TRUE(CFourPointMapping(SMappingQuad(), kShrunk).IsIdentity());
    EXPECT_TRUE(CFourPointMapping(kShrunk, SMappingQuad()).IsIdentity());
    EXPECT_TRUE(CFourPointMapping(kShrunk, kShrunk).IsIdentity());
    const SDoublePoint p(12.25, -3.5);
    const SDoublePoint mapped = CFourPointMapping(kShrunk, kShrunk).Map(p);
    EXPECT_EQ(mapped.x, p.x);
    EXPECT_EQ(mapped.y, p.y);
}

TEST(FourPointMapping, InvertingASingularMatrixGivesTheIdentity)
{
    OrvMatrix a(2, 2);
    a(0, 0) = 1;
    a(0, 1) = 2;
    a(1, 0) = 2;
    a(1, 1) = 4;
    OrvMatrix inverse;
    EXPECT_FALSE(InvertMatrix(a, inverse));
    ASSERT_EQ(inverse.size1(), 2u);
    EXPECT_EQ(MatrixTrace(inverse), "1 0\n0 1\n");

    OrvMatrix b(2, 2);
    b(0, 0) = 0;
    b(0, 1) = 2;
    b(1, 0) = 4;
    b(1, 1) = 0;
    EXPECT_TRUE(InvertMatrix(b, inverse));
    EXPECT_EQ(MatrixTrace(inverse), "0 0.25\n0.5 0\n");
}

TEST(FourPointCalibration, PositionsAreRoundedAndKeptOnTheSensor)
{
    CFourPointCalibration calibration;
    EXPECT_EQ(calibration.CalibratePoint(SPoint(-7, 9000)), SPoint(-7, 9000)); // nothing set yet
    calibration.Init(kExtents, SPoint(), SPoint());
    EXPECT_EQ(calibration.IntermidateExpectedQuad(), SMappingQuad(kExtents));
    EXPECT_FALSE(calibration.IsCalibrationSet());
    EXPECT_EQ(calibration.CalibratePoint(SPoint(-7, 9000)), SPoint(-7, 9000)); // identity: no clipping

    calibration.SetCalibration(kShrunk);
    ASSERT_TRUE(calibration.IsCalibrationSet());
    struct Case {
        SPoint in;
        SPoint out;
    };
    for (const Case& c : {Case{SPoint(10, 10), SPoint(0, 0)}, Case{SPoint(990, 10), SPoint(1000, 0)},
                          Case{SPoint(10, 490), SPoint(0, 500)}, Case{SPoint(990, 490), SPoint(1000, 500)},
                          Case{SPoint(500, 250), SPoint(500, 250)}, Case{SPoint(5, 5), SPoint(0, 0)},
                          Case{SPoint(995, 495), SPoint(1000, 500)}, Case{SPoint(-3000, 4000), SPoint(0, 500)}}) {
        EXPECT_EQ(calibration.CalibratePoint(c.in), c.out) << c.in.x << "," << c.in.y;
    }

    // Half a count rounds away from zero: x / 2 sends 21 to 10.5 and -1 to -0.5.
    calibration.SetCalibration(SMappingQuad(SPoint(0, 0), SPoint(2000, 1000)));
    EXPECT_EQ(calibration.CalibratePoint(SPoint(21, 21)), SPoint(11, 11));
    EXPECT_EQ(calibration.CalibratePoint(SPoint(-1, 1999)), SPoint(0, 500));
    EXPECT_EQ(calibration.CalibratePoint(SPoint(1999, 999)), SPoint(1000, 500));
}

TEST(FourPointCalibration, ASingularSystemKeepsPositionsButStillClipsThem)
{
    CFourPointCalibration calibration;
    calibration.Init(kExtents, SPoint(), SPoint());
    // Four corners measured at one place: no map can undo that.
    SMappingQuad point;
    point.upperLeft = point.upperRight = point.lowerLeft = point.lowerRight = SPoint(300, 200);
    calibration.SetCalibration(point);
    ASSERT_TRUE(calibration.IsCalibrationSet());
    EXPECT_EQ(calibration.Mapping().Entry(0, 0), 1.0);
    EXPECT_EQ(calibration.Mapping().Entry(1, 1), 1.0);
    EXPECT_EQ(calibration.CalibratePoint(SPoint(321, 123)), SPoint(321, 123));
    EXPECT_EQ(calibration.CalibratePoint(SPoint(-5, 600)), SPoint(0, 500));
}

} // namespace
