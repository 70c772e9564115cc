#pragma once

#include "Common/Filters/DataFilter.h"
#include "Platform/Windows.h"

#include <memory>
#include <string>
#include <vector>

// One drawn sample: the first two fingers and the centre of gravity,
// positions then sizes, in the sensor's logical units; (0, 0) for what is
// missing or lifted.
struct TouchPoint {
    double finger0X = 0, finger0Y = 0;
    double finger1X = 0, finger1Y = 0;
    double centerX = 0, centerY = 0;
    double finger0Width = 0, finger0Height = 0;
    double finger1Width = 0, finger1Height = 0;
    double centerWidth = 0, centerHeight = 0;

    static TouchPoint FromFrame(TouchData& frame);
};

// Finger dots on black, in the sensor's logical units (the bounds), y
// downwards; a cached picture of the frame's size keeps the history.
class CMacDataVisualizerView : public plat::View {
public:
    static constexpr double kDotSize = 20;

    explicit CMacDataVisualizerView(plat::Rect frame);

    bool IsFlipped() const override { return true; }
    void SetTouchData(TouchData& frame);
    void Draw(plat::Canvas& canvas) override;
    void Clear();
    void SetBoundsSize(plat::Size size) override;
    // Keeps the logical space when the window resizes the view.
    void SetFrame(const plat::Rect& frame) override;

    const std::vector<TouchPoint>& TouchPoints() const { return mTouchPoints; }
    bool KeepHistory() const { return mKeepHistory; }
    void SetKeepHistory(bool keep) { mKeepHistory = keep; }
    bool DrawLines() const { return mDrawLines; }
    void SetDrawLines(bool draw) { mDrawLines = draw; }
    const plat::Canvas* Image() const { return mImage.get(); }

private:
    static void DrawTouchPoint(plat::Canvas& canvas, const TouchPoint& point);
    static void DrawPoint(plat::Canvas& canvas, double x, double y, double size, plat::Color color);
    void DrawTouchPointLines(plat::Canvas& canvas) const;
    void MakeImage();
    // Sets up the cache for drawing in logical units; false when the
    // logical space has no size (nothing is drawn then).
    bool BeginCacheDrawing();
    void DrawPointsToCache();
    void DrawNewestPointToCache();

    std::vector<TouchPoint> mTouchPoints;
    bool mKeepHistory = false;
    bool mDrawLines = false;
    std::unique_ptr<plat::Canvas> mImage;
};

// A debugging stage: opens a window sized like the sensor when the device
// connects and draws every frame's first two fingers and centre of gravity
// in it, passing the frame on unchanged.
class CMacDataVisualizerFilter : public CDataFilter {
public:
    CMacDataVisualizerFilter(COrvObservable* parent_I, const std::string& title_I);
    ~CMacDataVisualizerFilter() override;

    void Init() override;
    bool ProcessData(TouchData& frame_IO) override;
    uint16_t HandleConnected(COrvGeneric* node_I);

    // Points on screen for a physical extent in hundredths of a millimetre,
    // at 96 points an inch.
    static double ContentLengthForPhysical(int32_t physical_I);

    plat::Window& Window() { return *mWindow; }
    CMacDataVisualizerView& View() { return *mView; }

private:
    std::unique_ptr<plat::Window> mWindow;
    std::shared_ptr<CMacDataVisualizerView> mView;
};
