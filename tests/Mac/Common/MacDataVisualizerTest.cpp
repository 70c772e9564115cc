/*
 * Checks the Mac touch-data visualizer stage against a small device tree. SetUp builds a device
 * container holding physical extents, logical extents, a connected flag and a filter list, then
 * creates the stage under that list and calls Init. Turning the connected flag on shows the
 * stage's window, sized and placed from the extents. ProcessData then draws each frame into the
 * view's image and passes the frame on. Pixels are read from the view's image in content
 * coordinates, or from the rendered window, where the title bar above the content adds its height
 * to y.
 */
#include "Common/Foundation/OrvContainer.h"
#include "Common/Foundation/OrvVariantRecordTypes.h"
#include "Mac/Common/MacDataVisualizer.h"
#include "tests/Mac/Common/OverlayFixture.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using PointValue = COrvVariant<SPoint, ThreadPolicySemaphore>;
using Flag = COrvVariant<bool, ThreadPolicyUnsafeAccess>;

// A device node with its extents and connected flag, and the stage in its
// filter list.
class VisualizerTest : public orveltest::OverlayFixture {
protected:
    void SetUp() override
    {
        OverlayFixture::SetUp();
        // A device node with no parent; its values and list are attached with AddChild below.
        mDevice = std::make_unique<COrvContainer>(nullptr, "TouchDevice", EObjectIDTD);
        mPhysical = new PointValue(SPoint(25400, 12700), mDevice.get(), "PhysicalExtents", EParameterIDPhysicalExtents);
        mLogical = new PointValue(SPoint(960, 480), mDevice.get(), "LogicalExtents", EParameterIDLogicalExtents);
        mConnected = new Flag(false, mDevice.get(), "Connected", EParameterIDConnectionStatus);
        auto* list = new COrvContainer(mDevice.get(), "FilterList", EObjectIDFilterList);
        ASSERT_TRUE(mDevice->AddChild(mPhysical) && mDevice->AddChild(mLogical) && mDevice->AddChild(mConnected));
        ASSERT_TRUE(mDevice->AddChild(list));
        // As the class factory makes it: below the list by its parent, not
        // one of the list's stages (no model puts it in a chain, and it has
        // no identifier to be listed by).
        mOwnedStage = std::make_unique<CMacDataVisualizerFilter>(list, "Touch data");
        // A plain pointer for the tests to use; ownership stays with mOwnedStage.
        mStage = mOwnedStage.get();
        // Init runs before any test touches the connected flag.
        mStage->Init();
    }
    void TearDown() override
    {
        // The stage goes first, while the device and its list still exist.
        mOwnedStage.reset();
        mDevice.reset();
        OverlayFixture::TearDown();
    }

    // Each pair is a finger's position and state, in order, so the first pair is finger zero. A
    // centre, when given, is added as the frame's centre of gravity.
    static TouchData Frame(std::vector<std::pair<SPoint, uint32_t>> fingers, std::optional<SPoint> centre = {})
    {
        TouchData frame;
        for (const auto& [position, state] : fingers) {
            Finger f;
            f.SetState(state);
            f.SetPosition(position);
            frame.addFinger(f);
        }
        if (centre) {
            Finger cog;
            cog.SetPosition(*centre);
            frame.addCenterOfGravity(cog);
        }
        return frame;
    }
    static bool Is(plat::Color c, plat::Color want)
    {
        // Each channel must be within 0.1 and alpha above 0.9, so a near colour matches and a
        // mostly transparent one never does.
        return std::fabs(c.red - want.red) < 0.1 && std::fabs(c.green - want.green) < 0.1 &&
               std::fabs(c.blue - want.blue) < 0.1 && c.alpha > 0.9;
    }

    std::unique_ptr<COrvContainer> mDevice;
    PointValue* mPhysical = nullptr;
    PointValue* mLogical = nullptr;
    Flag* mConnected = nullptr;
    std::unique_ptr<CMacDataVisualizerFilter> mOwnedStage;
    CMacDataVisualizerFilter* mStage = nullptr;
};

} // namespace

TEST_F(VisualizerTest, ConnectingSizesTheWindowLikeTheSensorAtTheTopLeftOfTheScreen)
{
    // The stage's name is fixed whatever text it was built with; that text becomes the window
    // title instead.
    EXPECT_EQ(mStage->GetName(), "PeakEdgeGrapherFilter");
    // The window stays hidden until the device reports connected.
    EXPECT_FALSE(mStage->Window().IsVisible());
    mConnected->SetVal(true);
    plat::Window& w = mStage->Window();
    EXPECT_TRUE(w.IsVisible());
    EXPECT_EQ(w.Title(), "Touch data");
    // Window coordinates grow upward on a 900-high screen. Content at y = 900 − 480 − title bar
    // puts the frame's top at exactly 900, which is the top-left corner.
    EXPECT_EQ(w.ContentRect(), (plat::Rect{0, 900 - 480 - plat::Window::kTitleBarHeight, 960, 480}));
    EXPECT_EQ(w.Frame().MaxY(), 900);
    // Resizing keeps the 960:480 content ratio.
    EXPECT_EQ(w.ContentAspectRatio(), (plat::Size{960, 480}));
    EXPECT_EQ(mStage->View().Bounds().GetSize(), (plat::Size{960, 480}));
    // The division by 100 keeps the whole part.
    EXPECT_EQ(CMacDataVisualizerFilter::ContentLengthForPhysical(25499), 960);
    EXPECT_EQ(CMacDataVisualizerFilter::ContentLengthForPhysical(12799), 480);
}

TEST_F(VisualizerTest, AFrameDrawsFingerZeroRedTheCentreBlueAndAMissingFingerGreenAtTheOrigin)
{
    mConnected->SetVal(true);
    // Finger zero is down at 200,100 and the centre of gravity is at 600,300, in content
    // coordinates.
    TouchData frame = Frame({{SPoint(200, 100), eDown}}, SPoint(600, 300));
    // It returns true and leaves the frame as it was, because the stage only draws.
    EXPECT_TRUE(mStage->ProcessData(frame));
    EXPECT_EQ(frame.finger(0).Position(), SPoint(200, 100));   // passed on unchanged
    const auto canvas = mStage->Window().Render();
    const int bar = static_cast<int>(plat::Window::kTitleBarHeight);
    // Rendered rows start with the title bar, so content row y is canvas row bar + y. Finger zero
    // is red, the centre blue, a finger the frame lacks is green at the origin, and the rest is
    // black.
    EXPECT_TRUE(Is(canvas->PixelAt(200, bar + 100), {1, 0, 0, 1}));
    EXPECT_TRUE(Is(canvas->PixelAt(600, bar + 300), {0, 0, 1, 1}));
    EXPECT_TRUE(Is(canvas->PixelAt(2, bar + 2), {0, 1, 0, 1}));
    EXPECT_TRUE(Is(canvas->PixelAt(400, bar + 400), {0, 0, 0, 1}));
    // Its title in the middle of the bar, above the content.
    const plat::Rect title = mStage->Window().TitleBox();
    // The title box is centred on the 960-wide window, and its y is at or above the 480-high
    // content in upward coordinates.
    EXPECT_DOUBLE_EQ(title.MidX(), 480.0);
    EXPECT_GE(title.y, 480.0);
    // The bar's middle row is not plain black, as the title drawing shows there.
    EXPECT_FALSE(Is(canvas->PixelAt(480, bar / 2), {0, 0, 0, 1}));

    // A lifted only finger: everything at the origin.
    TouchData lifted = Frame({{SPoint(200, 100), eUp}});
    mStage->ProcessData(lifted);
    const TouchPoint& p = mStage->View().TouchPoints().back();
    EXPECT_EQ(p.finger0X, 0);
    EXPECT_EQ(p.centerX, 0);
    // Without history, only the latest frame's point is kept.
    EXPECT_EQ(mStage->View().TouchPoints().size(), 1u);
}

TEST_F(VisualizerTest, HistoryKeepsDotsUntilASideButtonFrameClearsThem)
{
    mConnected->SetVal(true);
    CMacDataVisualizerView& view = mStage->View();
    // With history on, points from earlier frames stay in the list and the image.
    view.SetKeepHistory(true);
    TouchData first = Frame({{SPoint(100, 100), eDown}}, SPoint(100, 100));
    TouchData second = Frame({{SPoint(500, 100), eDown}}, SPoint(500, 100));
    mStage->ProcessData(first);
    mStage->ProcessData(second);
    EXPECT_EQ(view.TouchPoints().size(), 2u);
    // Both frames put the finger and the centre on one spot, and the blue centre is what shows
    // there.
    EXPECT_TRUE(Is(view.Image()->PixelAt(100, 100), {0, 0, 1, 1}));
    const int bar = static_cast<int>(plat::Window::kTitleBarHeight);
    EXPECT_TRUE(Is(mStage->Window().Render()->PixelAt(100, bar + 100), {0, 0, 1, 1}));

    TouchData button = Frame({{SPoint(800, 400), eDown}}, SPoint(800, 400));
    // A frame with a side button drops the history and keeps only its own point.
    button.addSidebutton(Sidebutton(1, 1));
    mStage->ProcessData(button);
    EXPECT_EQ(view.TouchPoints().size(), 1u);
    EXPECT_TRUE(Is(view.Image()->PixelAt(100, 100), {0, 0, 0, 1}));
    EXPECT_TRUE(Is(view.Image()->PixelAt(800, 400), {0, 0, 1, 1}));
}

TEST_F(VisualizerTest, ZeroLogicalExtentsDrawNothing)
{
    // Zero logical extents are set before connecting, so the window is made with them.
    mLogical->SetVal(SPoint(0, 0));
    mConnected->SetVal(true);
    TouchData frame = Frame({{SPoint(200, 100), eDown}});
    // The frame is still accepted and passed on, though nothing can be drawn.
    EXPECT_TRUE(mStage->ProcessData(frame));
    mStage->View().SetKeepHistory(true);
    mStage->ProcessData(frame);
    const auto canvas = mStage->Window().Render();
    // No red appears where finger zero would be.
    EXPECT_FALSE(Is(canvas->PixelAt(200, 122), {1, 0, 0, 1}));
}
