// Cost of one pan step through the platform command publisher: the lookup of
// the application's command, the posting rule and the one scroll it posts,
// with the JSON log off and on (to a file); and its floor, that scroll
// posted through the event poster alone. A lookup that read files on every
// step would show here as a large ratio.
#include "bench/RatioMain.h"
#include "Mac/Common/MacCommandPublisher.h"
#include "Mac/Common/MacEventPoster.h"
#include "Mac/Common/MacHIDEvents.h"
#include "Mac/Common/MacPlatform.h"
#include "Mac/Common/MacSystemState.h"
#include "Platform/Applications.h"
#include "Platform/EventSink.h"
#include "Platform/Users.h"
#include "tests/Platform/BundleFixture.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

char gFolder[] = "/tmp/orvel-bench-publisher-XXXXXX";

// A gesture file like the shipped one: the default entry and a few
// applications in front of it.
constexpr const char* kGestureFile = R"(<?xml version="1.0" encoding="UTF-8"?>
<root type="array">
  <ArrayElement type="map">
    <identifier type="string">others</identifier>
    <AutoBehavior type="string">scroll</AutoBehavior>
    <ZoomIn type="map"><prefersNativeGesture type="bool">true</prefersNativeGesture></ZoomIn>
    <ZoomOut type="map"><prefersNativeGesture type="bool">true</prefersNativeGesture></ZoomOut>
    <ScrollUp type="map"><input type="string">scrollwheelup</input></ScrollUp>
    <ScrollDown type="map"><input type="string">scrollwheeldown</input></ScrollDown>
    <PanLeft type="map"><input type="string">scrollwheelleft</input></PanLeft>
    <PanRight type="map"><input type="string">scrollwheelright</input></PanRight>
  </ArrayElement>
  <ArrayElement type="map">
    <identifier type="string">com.example.editor</identifier>
    <ScrollUp type="map"><input type="string">scrollwheelup</input></ScrollUp>
  </ArrayElement>
  <ArrayElement type="map">
    <identifier type="string">com.example.viewer</identifier>
    <ZoomIn type="map"><input type="string">scrollwheelup</input></ZoomIn>
  </ArrayElement>
</root>
)";

std::string Folder()
{
    static const std::string folder = [] {
        if (::mkdtemp(gFolder) == nullptr) {
            return std::string("/tmp");
        }
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(gFolder, ignored);
        });
        return std::string(gFolder);
    }();
    return folder;
}

std::string LogPath()
{
    return Folder() + "/events.jsonl";
}

CMacHIDEvents& Poster()
{
    static CMacHIDEvents* const poster = [] {
        InstallMacCommonPlatform();
        plat::SetConsoleUser({"bench", 501, 20});
        CMacSystemState::SetOSType();
        const std::string bundle =
            orveltest::MakeBundle(Folder(), "Glidewell", {{"CFBundleIdentifier", "com.orvel.Glidewell"}});
        std::ofstream(bundle + "/Contents/Resources/AppGestures.xml") << kGestureFile;
        ::setenv("ORVEL_MAIN_BUNDLE", bundle.c_str(), 1);
        plat::SetFrontmostApplication(0, false);
        return CMacHIDEvents::SharedInstance();
    }();
    return *poster;
}

void Trim(int64_t i)
{
    if ((i & 4095) == 4095) {
        plat::ClearPostedEvents();
    }
}

// Steps of 3 up and down: each gives one scroll of 3.
void Pan(benchmark::State& state, bool logged)
{
    (void)Poster();
    plat::SetEventLogPath(logged ? LogPath() : "");
    CMacCommandPublisher publisher(CMacEventPoster::Shared());
    publisher.Init();
    publisher.ProcessPanScroll(SDoublePoint(0, 3));   // loads the table, begins the scroll gesture
    int64_t i = 0;
    const uint64_t before = orveltest::HeapAllocations();
    for (auto _ : state) {
        publisher.ProcessPanScroll(SDoublePoint(0, (i & 1) ? 3 : -3));
        Trim(i++);
    }
    orvelbench::CountAllocations(state, before);
    plat::SetEventLogPath("");
    plat::ClearPostedEvents();
}

void Scroll(benchmark::State& state, bool logged)
{
    CMacHIDEvents& poster = Poster();
    plat::SetEventLogPath(logged ? LogPath() : "");
    int64_t i = 0;
    const uint64_t before = orveltest::HeapAllocations();
    for (auto _ : state) {
        benchmark::DoNotOptimize(poster.PostScroll(0, (i & 1) ? 3 : -3));
        Trim(i++);
    }
    orvelbench::CountAllocations(state, before);
    plat::SetEventLogPath("");
    plat::ClearPostedEvents();
}

void BM_PanStepLogOff(benchmark::State& state) { Pan(state, false); }
void BM_PanStepLogOn(benchmark::State& state) { Pan(state, true); }
void BM_ScrollLogOff(benchmark::State& state) { Scroll(state, false); }
void BM_ScrollLogOn(benchmark::State& state) { Scroll(state, true); }

BENCHMARK(BM_PanStepLogOff);
BENCHMARK(BM_ScrollLogOff);
BENCHMARK(BM_PanStepLogOn);
BENCHMARK(BM_ScrollLogOn);

} // namespace

int main(int argc, char** argv)
{
    return orvelbench::RunWithRatios(argc, argv,
                                     {{"BM_PanStepLogOff", "BM_ScrollLogOff", "pan step / its scroll, log off"},
                                      {"BM_PanStepLogOn", "BM_ScrollLogOn", "pan step / its scroll, log on"}});
}
