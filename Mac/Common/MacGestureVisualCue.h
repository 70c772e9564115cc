#pragma once

#include "Common/DerazIrovud/GestureVisualCue.h"
#include "Mac/Common/BezelWindowController.h"

#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <string>

// The cue in the overlay window: a picture of the gesture's direction at
// the pointer, fading by itself.
class CMacGestureVisualCue : public CGestureVisualCue {
public:
    static std::shared_ptr<CGestureVisualCue> New();

    // "ZoomIn" above 0, else "ZoomOut".
    void ShowWithZoom(double fraction) override;
    // "RotationCCW" above 0, else "RotationCW".
    void ShowWithRotate(double fraction) override;
    // The window fades by itself.
    void Hide() override {}

    void ShowCueWithImageNamed(const std::string& name);
    OBezelWindowController& Controller() { return mController; }

private:
    enum Direction : size_t { kZoomIn, kZoomOut, kRotationCCW, kRotationCW, kDirectionCount };
    void ShowDirection(Direction direction);
    // The picture of a name, loaded on its first showing and kept.
    const std::shared_ptr<plat::Picture>& PictureNamed(const std::string& name);

    OBezelWindowController mController;
    std::map<std::string, std::shared_ptr<plat::Picture>, std::less<>> mPictures;
    // The directions' entries of mPictures, found once: a gesture shows
    // one per report.
    std::array<const std::shared_ptr<plat::Picture>*, kDirectionCount> mDirections{};
};
