#pragma once

#include "Common/Foundation/ResourceObfuscation.h"
#include "Platform/Bundle.h"
#include "Platform/Clock.h"
#include "Platform/Displays.h"
#include "Platform/Drawing.h"
#include "Platform/EventSink.h"
#include "Platform/RunLoop.h"
#include "tests/Platform/ScopedEnv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

namespace orveltest {

// A main bundle holding scrambled PNG pictures of one colour each, the
// manual clock, a fixed text advance of 10 points per character and one
// display of the given size.
class OverlayFixture : public ::testing::Test {
protected:
    static constexpr double kAdvance = 10;

    void SetUp() override
    {
        char pattern[] = "/tmp/orvel-overlay-XXXXXX";
        mFolder = ::mkdtemp(pattern);
        mBundle = mFolder + "/Glidewell.app";
        std::filesystem::create_directories(mBundle + "/Contents/Resources");
        mEnv = std::make_unique<ScopedEnv>("ORVEL_MAIN_BUNDLE", mBundle);
        mPreviousMeasurer = plat::SetTextMeasurer(&mMeasurer);
        SetScreen(1440, 900);
    }

    void TearDown() override
    {
        plat::SetTextMeasurer(mPreviousMeasurer);
        plat::ResetDisplays();
        plat::ResetEventSink();
        mEnv.reset();
        std::filesystem::remove_all(mFolder);
    }

    void SetScreen(int width, int height)
    {
        plat::DisplayDescription main;
        main.id = plat::kDefaultDisplayID;
        main.bounds = {0, 0, width, height};
        plat::SetDisplays({main});
    }

    // A w x h picture of one colour under its clear name ("X.png").
    void AddImage(const std::string& stem, plat::Color color, int w = 8, int h = 8)
    {
        plat::Canvas canvas(w, h);
        canvas.FillRect({0, 0, static_cast<double>(w), static_cast<double>(h)}, color);
        const std::string path = mBundle + "/Contents/Resources/" + stem + ".png";
        ASSERT_TRUE(canvas.WritePNG(path));
        ResourceObfuscation::ObfuscateImageFile(path);
        ASSERT_TRUE(ResourceObfuscation::ObfuscateFileName(path));
    }

    // Runs the main loop through `seconds` of virtual time, a frame at a time.
    void RunFor(double seconds)
    {
        const int64_t end = mClock.Now() + plat::SecondsToNanos(seconds);
        while (mClock.Now() < end) {
            mClock.Advance(std::min<int64_t>(25'000'000, end - mClock.Now()));
            plat::RunLoop::Current().RunInMode(plat::kDefaultRunLoopMode, 0, false);
        }
    }

    std::string mFolder;
    std::string mBundle;
    plat::ScopedManualClock mClock;
    plat::FixedAdvanceTextMeasurer mMeasurer{kAdvance};

private:
    std::unique_ptr<ScopedEnv> mEnv;
    const plat::TextMeasurer* mPreviousMeasurer = nullptr;
};

} // namespace orveltest
