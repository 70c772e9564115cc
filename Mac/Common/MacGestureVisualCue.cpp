#include "Mac/Common/MacGestureVisualCue.h"

#include "Mac/Common/ZTKDrawing.h"

namespace {

// By CMacGestureVisualCue's directions.
constexpr const char* kDirectionNames[] = {"ZoomIn", "ZoomOut", "RotationCCW", "RotationCW"};

} // namespace

std::shared_ptr<CGestureVisualCue> CMacGestureVisualCue::New()
{
    auto cue = std::make_shared<CMacGestureVisualCue>();
    // Loaded and laid out before any gesture shows one, so that no frame
    // reads a picture or builds the window's tables.
    for (const char* name : kDirectionNames) {
        cue->PictureNamed(name);
    }
    cue->mController.PrepareToShow();
    return cue;
}

void CMacGestureVisualCue::ShowWithZoom(double fraction)
{
    ShowDirection(fraction > 0 ? kZoomIn : kZoomOut);
}

void CMacGestureVisualCue::ShowWithRotate(double fraction)
{
    ShowDirection(fraction > 0 ? kRotationCCW : kRotationCW);
}

void CMacGestureVisualCue::ShowDirection(Direction direction)
{
    const std::shared_ptr<plat::Picture>*& picture = mDirections[direction];
    if (picture == nullptr) {
        // Entries of a map stay where they are.
        picture = &PictureNamed(kDirectionNames[direction]);
    }
    mController.ShowWindowWithImage(*picture);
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
