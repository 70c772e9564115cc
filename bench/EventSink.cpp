// Cost per event of posting into the event sink, with the JSON log off,
// written when idle (as the driver runs it: a post keeps its record, the
// lines go out between frames, here off the clock) and written at each
// post. Straight into the sink, a ready zoom gesture (the longest line) and
// a legacy pointer move, against the floor of a post: its record copied
// into an array. Through the system event poster, as the driver posts: a
// pointer move, a zoom step and a key stroke; a line written at each post
// against a ready line written to the file. Every run counts its
// allocations per iteration.
#include "bench/RatioMain.h"
#include "Mac/Common/MacHIDEvents.h"
#include "Mac/Common/MacHIDGestureEvent.h"
#include "Mac/Common/MacSystemState.h"
#include "Platform/EventSink.h"
#include "Platform/Users.h"

#include <benchmark/benchmark.h>

#include <array>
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

enum class Log { Off, WhenIdle, AtPost };

// Every so many posts the loop would have waited: the lines go out then,
// off the clock, long before the backlog would make a post write them.
constexpr int64_t kPostsBetweenWaits = 256;
static_assert(kPostsBetweenWaits < static_cast<int64_t>(plat::kEventLogBacklog));

template <typename PostOne>
void Posting(benchmark::State& state, Log log, PostOne postOne)
{
    (void)Poster();
    plat::SetEventLogPath(log == Log::Off ? "" : LogPath());
    plat::WriteEventLogWhenIdle(log == Log::WhenIdle);
    // The recorder's ring filled once, so that every post reuses a slot.
    for (size_t i = 0; i < plat::kRecorderLimit; ++i) {
        plat::PostKeyboardEvent(0, 0, false);
    }
    plat::FlushEventLog();
    int64_t i = 0;
    const uint64_t before = orveltest::HeapAllocations();
    for (auto _ : state) {
        postOne(i);
        if (++i % kPostsBetweenWaits == 0 && log == Log::WhenIdle) {
            state.PauseTiming();
            plat::FlushEventLog();
            state.ResumeTiming();
        }
    }
    orvelbench::CountAllocations(state, before);
    plat::WriteEventLogWhenIdle(false);
    plat::SetEventLogPath("");
    plat::ClearPostedEvents();
}

// A zoom step as the poster makes it, ready to post again and again.
const plat::SystemEvent& ReadyZoom()
{
    static const plat::SystemEvent zoom = [] {
        (void)Poster();
        plat::SetEventLogPath("");
        plat::ClearPostedEvents();
        Poster().PostGesture(eIOHIDEventTypeZoom, 0.01f);
        return plat::PostedEvents().back().event;
    }();
    return zoom;
}

void SinkGesture(benchmark::State& state, Log log)
{
    const plat::SystemEvent& zoom = ReadyZoom();
    Posting(state, log, [&zoom](int64_t) { plat::PostEvent(zoom); });
}

void SinkMove(benchmark::State& state, Log log)
{
    auto connection = plat::HidSystemConnection::Open();
    uint8_t record[plat::kLegacyEventRecordSize] = {};
    Posting(state, log, [&](int64_t i) {
        record[0] = (i & 1) ? 1 : 0xFF;
        benchmark::DoNotOptimize(connection->Post(plat::kEventMouseMoved, 500, 500, record, 2, 0, 0));
    });
}

void Move(benchmark::State& state, Log log)
{
    plat::SetMouseLocation(500, 500);
    NXEventData data{};
    Posting(state, log, [&data](int64_t i) {
        data.mouseMove.dx = (i & 1) ? 1 : -1;
        benchmark::DoNotOptimize(Poster().PostIOHIDEvent(5, SPoint(500, 500), &data, 4));
    });
}

void Zoom(benchmark::State& state, Log log)
{
    Posting(state, log, [](int64_t i) { Poster().PostGesture(eIOHIDEventTypeZoom, (i & 1) ? 0.01f : -0.01f); });
}

void Key(benchmark::State& state, Log log)
{
    Posting(state, log, [](int64_t) {
        benchmark::DoNotOptimize(Poster().PostKeyEvent(8, 'c', 0, eModifierNone, eOrvelKeyStateDown, false));
    });
}

void BM_SinkGestureLogOff(benchmark::State& state) { SinkGesture(state, Log::Off); }
void BM_SinkGestureWhenIdle(benchmark::State& state) { SinkGesture(state, Log::WhenIdle); }
void BM_SinkGestureAtPost(benchmark::State& state) { SinkGesture(state, Log::AtPost); }
void BM_SinkMoveWhenIdle(benchmark::State& state) { SinkMove(state, Log::WhenIdle); }
void BM_MoveLogOff(benchmark::State& state) { Move(state, Log::Off); }
void BM_MoveLogWhenIdle(benchmark::State& state) { Move(state, Log::WhenIdle); }
void BM_MoveLogAtPost(benchmark::State& state) { Move(state, Log::AtPost); }
void BM_ZoomLogWhenIdle(benchmark::State& state) { Zoom(state, Log::WhenIdle); }
void BM_KeyLogWhenIdle(benchmark::State& state) { Key(state, Log::WhenIdle); }

// The floor of a post: its record (here the zoom's) copied into the next
// slot of an array.
void BM_RecordCopy(benchmark::State& state)
{
    plat::PostedEvent posted;
    posted.event = ReadyZoom();
    static std::array<plat::PostedEvent, 64> slots;
    size_t i = 0;
    const uint64_t before = orveltest::HeapAllocations();
    for (auto _ : state) {
        posted.sequence = i;
        slots[i++ % slots.size()] = posted;
        benchmark::ClobberMemory();
    }
    orvelbench::CountAllocations(state, before);
}

// The floor of a line: one ready line of a move written to the file.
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
    const uint64_t before = orveltest::HeapAllocations();
    for (auto _ : state) {
        benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
    }
    orvelbench::CountAllocations(state, before);
    ::close(fd);
}

BENCHMARK(BM_SinkGestureLogOff);
BENCHMARK(BM_SinkGestureWhenIdle);
BENCHMARK(BM_SinkGestureAtPost);
BENCHMARK(BM_SinkMoveWhenIdle);
BENCHMARK(BM_RecordCopy);
BENCHMARK(BM_MoveLogOff);
BENCHMARK(BM_MoveLogWhenIdle);
BENCHMARK(BM_MoveLogAtPost);
BENCHMARK(BM_ZoomLogWhenIdle);
BENCHMARK(BM_KeyLogWhenIdle);
BENCHMARK(BM_LineWrite);

} // namespace

int main(int argc, char** argv)
{
    return orvelbench::RunWithRatios(
        argc, argv,
        {
            {"BM_SinkGestureWhenIdle", "BM_RecordCopy", "sink, gesture posted, log written when idle / record copy"},
            {"BM_SinkMoveWhenIdle", "BM_RecordCopy", "sink, move posted, log written when idle / record copy"},
            {"BM_SinkGestureLogOff", "BM_RecordCopy", "sink, gesture posted, log off / record copy"},
            {"BM_SinkGestureAtPost", "BM_SinkGestureWhenIdle", "sink, gesture, line written at the post / when idle"},
            {"BM_MoveLogWhenIdle", "BM_MoveLogOff", "poster, move, log written when idle / log off"},
            {"BM_MoveLogAtPost", "BM_LineWrite", "poster, move, line written at the post / a line write"},
        });
}
