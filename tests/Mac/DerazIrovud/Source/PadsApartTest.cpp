// Two and three pads at once in the driver of this process, at virtual
// time: the first is unplugged in the middle of its gesture while the
// others go on. What a pad began is its own: the unplug ends the first
// pad's gesture (or lets its button go) and leaves every other pad's whole,
// each kind of native gesture in turn on either side. Rotations are made
// native by a gesture table of the test's own.

#include "Mac/DerazIrovud/Source/DriverMain.h"
#include "Platform/Clock.h"
#include "Platform/DeviceRegistry.h"
#include "Platform/EventSink.h"
#include "Platform/RunLoop.h"
#include "Platform/Users.h"
#include "Platform/VirtualSensor.h"
#include "tests/Mac/DerazIrovud/Source/PadsApart.h"
#include "tests/Mac/DerazIrovud/Source/QuarrinPadRig.h"
#include "tests/Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace {

using padsapart::EPlay;

// The driver's bundle, its gesture table turning rotations into native
// ones as zooms are.
class CRotatingBundle {
public:
    CRotatingBundle()
    {
        namespace fs = std::filesystem;
        const fs::path source = ORVEL_TEST_FIXTURES "/../../../../resources/Glidewell.app";
        fs::copy(source, Path(), fs::copy_options::recursive);
        const fs::path table = Path() / "Contents/Resources/AppGestures.xml";
        std::ifstream in(table);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        text = std::regex_replace(text, std::regex(R"(<(RotateCC?W) type="map"><input type="string">disable</input>)"),
                                  R"(<$1 type="map"><prefersNativeGesture type="bool">true</prefersNativeGesture>)");
        std::ofstream(table, std::ios::trunc) << text;
        mNative = text.find("<RotateCW type=\"map\"><prefersNativeGesture") != std::string::npos;
    }
    std::filesystem::path Path() const { return mFolder.Path() / "Glidewell.app"; }
    bool Native() const { return mNative; }

private:
    orveltest::TempDir mFolder;
    bool mNative = false;
};

struct SRow {
    const char* name;
    std::vector<EPlay> plays;   // the first is cut, unless `cut` is false
    bool cut = true;
};

// The report after which the first pad is unplugged: 1 s into its 3 s.
constexpr size_t kCutAt = 100;

// Plays the row's pads together and answers the event log's lines.
std::vector<std::string> PlayTogether(const SRow& row_I)
{
    const plat::ScopedVirtualClock time;
    plat::ScopedDeviceRegistry registry;
    plat::ResetEventSink();
    std::vector<std::unique_ptr<plat::VirtualSensor>> pads;
    for (size_t i = 0; i < row_I.plays.size(); ++i) {
        pads.push_back(std::make_unique<plat::VirtualSensor>(
            padsapart::Play(row_I.plays[i], i, row_I.cut && i == 0 ? kCutAt : 0)));
        pads.back()->Plug();
    }
    auto driver = quarrinrig::StartDriverWithNobodyAtTheConsole();
    plat::RunLoop& loop = plat::RunLoop::Main();
    loop.RunInMode(plat::kDefaultRunLoopMode, 0, false);
    for (size_t i = 0; i < pads.size(); ++i) {
        EXPECT_TRUE(pads[i]->Start(plat::VirtualSensor::Pace::Virtual, row_I.cut && i == 0));
    }
    const std::vector<std::string> lines = padsapart::ServeAndLog(60);
    padsapart::EndPlay(pads, driver);
    return lines;
}

} // namespace

TEST(PadsApart, AnUnpluggedPadEndsItsOwnGestureAndEveryOtherPadsGoesOnWhole)
{
    const CRotatingBundle bundle;
    ASSERT_TRUE(bundle.Native());
    const quarrinrig::CDriverFolders folders(bundle.Path().string());
    const SRow rows[] = {
        {"scroll cut, a zoom goes on", {EPlay::Scroll, EPlay::Zoom}},
        {"zoom cut, a scroll goes on", {EPlay::Zoom, EPlay::Scroll}},
        {"rotation cut, a zoom goes on", {EPlay::Rotation, EPlay::Zoom}},
        {"zoom cut, a rotation goes on", {EPlay::Zoom, EPlay::Rotation}},
        {"rotation cut, a scroll goes on", {EPlay::Rotation, EPlay::Scroll}},
        {"scroll cut, a scroll goes on", {EPlay::Scroll, EPlay::Scroll}},
        {"zoom cut, a zoom goes on", {EPlay::Zoom, EPlay::Zoom}},
        {"zoom cut, a drag goes on", {EPlay::Zoom, EPlay::Drag}},
        {"drag cut, a scroll goes on", {EPlay::Drag, EPlay::Scroll}},
        {"three pads: scroll cut, a zoom and a rotation go on", {EPlay::Scroll, EPlay::Zoom, EPlay::Rotation}},
        {"three pads: zoom cut, a scroll and a moving pointer go on", {EPlay::Zoom, EPlay::Scroll, EPlay::Move}},
        {"three pads: rotation cut, a scroll and a zoom go on", {EPlay::Rotation, EPlay::Scroll, EPlay::Zoom}},
        {"taps on one pad while another drags: swallowed", {EPlay::Drag, EPlay::Taps}, false},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<std::string> lines = PlayTogether(row);
        EXPECT_EQ(padsapart::Broken(lines, row.plays, row.cut), std::vector<std::string>{})
            << padsapart::Story(lines);
        if (!row.cut) {
            // The dragging pad's press and release: the other pad's taps
            // post nothing while the button is held, and release nothing.
            std::vector<std::string> buttons;
            for (const std::string& line : lines) {
                const std::string token = padsapart::Token(line);
                if (token == "leftDown" || token == "leftUp") {
                    buttons.push_back(token);
                }
            }
            EXPECT_EQ(buttons, (std::vector<std::string>{"leftDown", "leftUp"}))
                << padsapart::Story(lines);
        }
    }
}
