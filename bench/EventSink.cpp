// Cost per event of a pointer move and a key stroke through the system event
// poster into the event sink, with the JSON log off and on (to a file), and
// the floor the log is measured against: one line written to that file.
#include "bench/RatioMain.h"
#include "Mac/Common/MacHIDEvents.h"
#include "Mac/Common/MacSystemState.h"
#include "Platform/EventSink.h"
#include "Platform/Users.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

char gFolder[] = "/tmp/orvel-bench-events-XXXXXX";

std::string LogPath()
{
    static const std::string path = [] {
        if (::mkdtemp(gFolder) == nullptr) {
            return std::string("/tmp/orvel-bench-events.jsonl");
        }
        std::atexit([] {
            ::unlink((std::string(gFolder) + "/events.jsonl").c_str());
            ::unlink((std::string(gFolder) + "/line.jsonl").c_str());
            ::rmdir(gFolder);
        });
        return std::string(gFolder) + "/events.jsonl";
    }();
    return path;
}

CMacHIDEvents& Poster()
{
    static CMacHIDEvents* const poster = [] {
        plat::SetConsoleUser({"bench", 501, 20});
        CMacSystemState::SetOSType();
        return CMacHIDEvents::SharedInstance();
    }();
    return *poster;
}

// The recorder keeps every event; it is emptied now and then so that the
// run measures posting, not a growing vector.
void Trim(int64_t i)
{
    if ((i & 4095) == 4095) {
        plat::ClearPostedEvents();
    }
}

void Move(benchmark::State& state, bool logged)
{
    CMacHIDEvents& poster = Poster();
    plat::SetEventLogPath(logged ? LogPath() : "");
    plat::SetMouseLocation(500, 500);
    NXEventData data{};
    int64_t i = 0;
    for (auto _ : state) {
        data.mouseMove.dx = (i & 1) ? 1 : -1;
        benchmark::DoNotOptimize(poster.PostIOHIDEvent(5, SPoint(500, 500), &data, 4));
        Trim(i++);
    }
    plat::SetEventLogPath("");
    plat::ClearPostedEvents();
}

void Key(benchmark::State& state, bool logged)
{
    CMacHIDEvents& poster = Poster();
    plat::SetEventLogPath(logged ? LogPath() : "");
    int64_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(poster.PostKeyEvent(8, 'c', 0, eModifierNone, eOrvelKeyStateDown, false));
        Trim(i++);
    }
    plat::SetEventLogPath("");
    plat::ClearPostedEvents();
}

void BM_MoveLogOff(benchmark::State& state) { Move(state, false); }
void BM_MoveLogOn(benchmark::State& state) { Move(state, true); }
void BM_KeyLogOff(benchmark::State& state) { Key(state, false); }
void BM_KeyLogOn(benchmark::State& state) { Key(state, true); }

// One log line of a move, written on its own.
void BM_LineWrite(benchmark::State& state)
{
    const std::string path = std::string(gFolder) + "/line.jsonl";
    (void)LogPath();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    plat::PostedEvent posted;
    posted.event.SetType(5);
    posted.event.SetIntegerField(plat::kFieldMouseDeltaX, -1);
    posted.event.SetIntegerField(plat::kFieldMouseDeltaY, 0);
    const std::string line = plat::EventLogLine(posted) + "\n";
    for (auto _ : state) {
        benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
    }
    ::close(fd);
}

BENCHMARK(BM_MoveLogOff);
BENCHMARK(BM_MoveLogOn);
BENCHMARK(BM_KeyLogOff);
BENCHMARK(BM_KeyLogOn);
BENCHMARK(BM_LineWrite);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    orvelbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    auto& t = reporter.mTimes;
    if (t.count("BM_MoveLogOn") && t.count("BM_MoveLogOff") && t.count("BM_LineWrite") && t["BM_LineWrite"] > 0) {
        std::printf("move, log on / log off: %.2f\n", t["BM_MoveLogOn"] / t["BM_MoveLogOff"]);
        std::printf("move, what the log adds / one line write: %.2f\n",
                    (t["BM_MoveLogOn"] - t["BM_MoveLogOff"]) / t["BM_LineWrite"]);
    }
    if (t.count("BM_KeyLogOn") && t.count("BM_KeyLogOff") && t.count("BM_LineWrite") && t["BM_LineWrite"] > 0) {
        std::printf("key, what the log adds / one line write: %.2f\n",
                    (t["BM_KeyLogOn"] - t["BM_KeyLogOff"]) / t["BM_LineWrite"]);
    }
    return 0;
}
