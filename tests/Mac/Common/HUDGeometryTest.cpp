/*
 * Checks the rectangle helpers in three groups. The pure alignment, centring, mapping and flipping
 * functions are checked in a table. Screen rectangles are built from the platform's display list.
 * The last group converts between integer and floating-point rectangles.
 */
#include "Mac/Common/HUDGeometry.h"
#include "Platform/Displays.h"

#include <gtest/gtest.h>

#include <cmath>

using plat::Point;
using plat::Rect;
using plat::Size;

TEST(HUDGeometryTest, PureFunctionsTable)
{
    const Rect r{10, 10, 50, 20};
    const Rect outer{0, 0, 200, 100};
    struct Case {
        const char* what;
        Rect got;
        Rect want;
    };
    // Edge codes 0 to 3 pick left, bottom, right and top: right gives x = 200 - 50 = 150 and top
    // gives y = 100 - 20 = 80. Any other code returns the rectangle unchanged, and centring gives
    // x = (200 - 50) / 2 = 75 and y = (100 - 20) / 2 = 40.
    const Case cases[] = {
        {"left", ZTKAlignRectToEdgeOfRect(r, 0, outer), {0, 10, 50, 20}},
        {"bottom", ZTKAlignRectToEdgeOfRect(r, 1, outer), {10, 0, 50, 20}},
        {"right", ZTKAlignRectToEdgeOfRect(r, 2, outer), {150, 10, 50, 20}},
        {"top", ZTKAlignRectToEdgeOfRect(r, 3, outer), {10, 80, 50, 20}},
        {"edge 7", ZTKAlignRectToEdgeOfRect(r, 7, outer), r},
        {"edge -1", ZTKAlignRectToEdgeOfRect(r, -1, outer), r},
        {"horizontally", ZTKCenterRectHorizontallyInRect(r, outer), {75, 10, 50, 20}},
        {"vertically", ZTKCenterRectVerticallyInRect(r, outer), {10, 40, 50, 20}},
        {"centred", ZTKCenterRectInRect(r, outer), {75, 40, 50, 20}},
        {"on point", ZTKCenterRectOnPoint({3, 4, 52, 52}, {100, 100}), {74, 74, 52, 52}},
        {"size on point", ZTKCenterSizeOnPoint({10, 6}, {0, 0}), {-5, -3, 10, 6}},
        {"convert", ZTKConvertRectFromRectToRect({10, 10, 10, 10}, {0, 0, 100, 100}, {50, 50, 200, 50}),
         {70, 55, 20, 5}},
        {"flip", ZTKFlipRect({0, 10, 30, 20}, 100), {0, 70, 30, 20}},
    };
    // Mapping {10,10,10,10} from a 100x100 square into {50,50,200,50} scales x by 2 and y by 0.5:
    // x = 50 + 20 = 70, y = 50 + 5 = 55, size 20 by 5. Flipping in a height of 100 gives y = 100 -
    // 10 - 20 = 70.
    for (const Case& k : cases) {
        EXPECT_EQ(k.got, k.want) << k.what;
    }
    // The size is scaled by the smaller ratio, up or down: 40x20 by min(2.5, 5) = 2.5 and 400x200
    // by 0.25, both ending at 100x50.
    EXPECT_EQ(ZTKScaleSizeToFitInSize({40, 20}, {100, 100}), (Size{100, 50}));
    EXPECT_EQ(ZTKScaleSizeToFitInSize({400, 200}, {100, 100}), (Size{100, 50}));
    EXPECT_EQ(ZTKDistanceBetweenPoints({1, 1}, {4, 5}), 5);
    // No checks of sizes: a zero width divides as floating point does.
    EXPECT_TRUE(std::isinf(ZTKConvertRectFromRectToRect({1, 1, 1, 1}, {0, 0, 0, 1}, outer).width));
}

TEST(HUDGeometryTest, ScreensAreTheDisplaysInBottomLeftCoordinatesWithThePrimaryFirst)
{
    plat::DisplayDescription main;
    main.id = 1;
    main.bounds = {0, 0, 1440, 900};
    plat::DisplayDescription above;   // above the main display, to its right
    above.id = 2;
    above.bounds = {1440, -300, 1024, 768};
    ASSERT_TRUE(plat::SetDisplays({main, above}));
    EXPECT_EQ(ZTKPrimaryScreenRect(), (Rect{0, 0, 1440, 900}));
    // Display bounds are given with y growing downward; flipping against the primary height gives
    // y = 900 - (-300) - 768 = 432.
    EXPECT_EQ(ZTKScreenRectAtIndex(1), (Rect{1440, 432, 1024, 768}));
    // An index past the last display yields an empty rectangle.
    EXPECT_EQ(ZTKScreenRectAtIndex(2), Rect());
    // The desktop is the union of both displays: width 1440 + 1024 = 2464 and top 432 + 768 =
    // 1200.
    EXPECT_EQ(ZTKDesktopRect(), (Rect{0, 0, 2464, 1200}));
    // Flipping uses the primary screen's height: 900 - 10 - 20 = 870.
    EXPECT_EQ(ZTKFlipScreenRect({0, 10, 30, 20}), (Rect{0, 870, 30, 20}));
    ASSERT_TRUE(plat::SetDisplays({}));
    EXPECT_EQ(ZTKPrimaryScreenRect(), Rect());
    EXPECT_EQ(ZTKDesktopRect(), Rect());
    // Restores the default display list so later cases don't see these displays.
    plat::ResetDisplays();
}

TEST(HUDGeometryTest, IntegerRectanglesConvertWithoutFlippingAndRoundHalfAwayFromZero)
{
    EXPECT_EQ(ConvertSRectToNSRect(SRect(SPoint(-5, 7), 20, 30, 0)), (Rect{-5, 7, 20, 30}));
    // Halves round away from zero, so 1.5 becomes 2, -2.5 becomes -3 and 10.5 becomes 11, while
    // 10.4 drops to 10; y is copied without flipping.
    EXPECT_EQ(ConvertNSRectToSRect({1.5, -2.5, 10.4, 10.5}), SRect(SPoint(2, -3), 10, 11, 0));
}
