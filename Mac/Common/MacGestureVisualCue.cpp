#include "Mac/Common/MacGestureVisualCue.h"

#include "Mac/Common/ZTKDrawing.h"

std::shared_ptr<CGestureVisualCue> CMacGestureVisualCue::New()
{
    return std::make_shared<CMacGestureVisualCue>();
}

void CMacGestureVisualCue::ShowWithZoom(double fraction)
{
    ShowCueWithImageNamed(fraction > 0 ? "ZoomIn" : "ZoomOut");
}

void CMacGestureVisualCue::ShowWithRotate(double fraction)
{
    ShowCueWithImageNamed(fraction > 0 ? "RotationCCW" : "RotationCW");
}

void CMacGestureVisualCue::ShowCueWithImageNamed(const std::string& name)
{
    mController.ShowWindowWithImage(ZTKImageNamed(name));
}
