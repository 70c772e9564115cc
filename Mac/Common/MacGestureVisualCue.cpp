#include "Mac/Common/MacGestureVisualCue.h"

#include "Mac/Common/ZTKDrawing.h"

std::shared_ptr<CGestureVisualCue> CMacGestureVisualCue::New()
{
    auto cue = std::make_shared<CMacGestureVisualCue>();
    // Loaded before any gesture shows one, so that no frame reads them.
    for (const char* name : {"ZoomIn", "ZoomOut", "RotationCCW", "RotationCW"}) {
        cue->PictureNamed(name);
    }
    return cue;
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
    mController.ShowWindowWithImage(PictureNamed(name));
}

const std::shared_ptr<plat::Picture>& CMacGestureVisualCue::PictureNamed(const std::string& name)
{
    if (const auto it = mPictures.find(name); it != mPictures.end()) {
        return it->second;
    }
    return mPictures.emplace(name, ZTKImageNamed(name)).first->second;
}
