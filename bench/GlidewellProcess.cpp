// The driver program: how long from its start until its port answers, next
// to starting a program that does nothing; a small get over its port, next
// to a bare Unix-socket echo of the same size; and what each extra pad adds
// to a run that replays a short recording and quits at its end (eight pads
// against one), at virtual time and at the recording's own pace, where
// waits at the unplugs are real. ORVEL_BENCH_PROGRAM names another build of
// the program to measure, for comparing builds.
//
// Allocations: each process benchmark runs its process once more, untimed,
// with the allocation counter (bench/preload) preloaded, and reports its
// heap allocations start to exit as allocs/run; the timed runs go without
// it. The port get counts this process's allocations per get (the client's
// side, allocs/frame as elsewhere) and, separately, the driver's: a driver
// that answers kCountedGets gets against one that answers none, both
// stopped by SIGTERM, over kCountedGets.

#include "Common/Foundation/EventPacket.h"
#include "Mac/Common/Communication/MacDriverMessageSendPort.h"
#include "Mac/Common/Communication/MessagePortNames.h"
#include "Platform/MessagePort.h"
#include "Platform/Recording.h"
#include "bench/DriverProcess.h"
#include "bench/RatioMain.h"
#include "tests/Common/Devices/QuarrinDemoScript.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Private folders for the driver's preferences and ports. The name is kept
// in a plain array: the exit handler runs after function statics are gone.
char gFolder[] = "/tmp/orvel-bench-driver-XXXXXX";

const fs::path& Folder()
{
    static const fs::path folder = [] {
        if (::mkdtemp(gFolder) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        std::atexit([] { std::error_code ec; fs::remove_all(gFolder, ec); });
        const fs::path path(gFolder);
        for (const char* sub : {"user", "local", "runtime"}) {
            fs::create_directories(path / sub);
        }
        fs::permissions(path / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        ::setenv("ORVEL_RUNTIME_DIR", (path / "runtime").c_str(), 1);
        return path;
    }();
    return folder;
}

const char* Program()
{
    const char* other = std::getenv("ORVEL_BENCH_PROGRAM");
    return other != nullptr && *other != '\0' ? other : ORVEL_GLIDEWELL_PROGRAM;
}

pid_t Spawn(const char* program_I, const fs::path& platformFile_I = {}, const fs::path& countFile_I = {})
{
    return orvelbench::SpawnDriver(program_I, Folder(), platformFile_I, countFile_I);
}

// The exit code, or -1 for a process that did not exit by itself.
int Reap(pid_t pid_I)
{
    int status = 0;
    ::waitpid(pid_I, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

fs::path CountFile()
{
    return Folder() / "allocations";
}

// The count the preloaded counter wrote as its program ended; -1 when it
// wrote none, or 0 for the driver, which cannot start without allocating:
// a driver built with a sanitizer has its own malloc, which the counter
// does not see.
double ReadCount(bool mustAllocate_I)
{
    const double n = orvelbench::ReadAllocationCount(CountFile());
    return mustAllocate_I && n == 0 ? -1 : n;
}

// A process benchmark's count, made once per `key` (the benchmark and its
// arguments) by `count` (negative: not available) and reported with each of
// its runs.
template <class Count>
void ReportCount(benchmark::State& state, const std::string& key_I, const char* counter_I, Count count)
{
    static std::map<std::string, double> counts;
    auto found = counts.find(key_I);
    if (found == counts.end()) {
        found = counts.emplace(key_I, count()).first;
    }
    if (found->second >= 0) {
        state.counters[counter_I] = benchmark::Counter(found->second);
    }
}

bool WaitUntilAnswering()
{
    for (int i = 0; i < 200000; ++i) {
        if (auto port = plat::RemoteMessagePort::Lookup(kGlidewellMessageServerName)) {
            plat::MessagePortReply reply;
            if (port->SendRequest(0x454E4449, {}, 5, 5, "", &reply) == plat::MessagePortResult::Success && reply) {
                return true;
            }
        }
        std::this_thread::yield();
    }
    return false;
}

void BM_DriverStartUntilPortAnswers(benchmark::State& state)
{
    Folder();
    for (auto _ : state) {
        const pid_t pid = Spawn(Program());
        const bool answered = pid > 0 && WaitUntilAnswering();
        state.PauseTiming();
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            Reap(pid);
        }
        state.ResumeTiming();
        if (!answered) {
            state.SkipWithError("the driver did not answer");
            return;
        }
    }
    ReportCount(state, "start", "allocs/run", [] {
        const pid_t pid = Spawn(Program(), {}, CountFile());
        if (pid <= 0) {
            return -1.0;
        }
        const bool answered = WaitUntilAnswering();
        ::kill(pid, SIGTERM);
        Reap(pid);
        return answered ? ReadCount(true) : -1.0;
    });
}
BENCHMARK(BM_DriverStartUntilPortAnswers)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_StartProgramThatDoesNothing(benchmark::State& state)
{
    Folder();
    for (auto _ : state) {
        const pid_t pid = Spawn("/bin/true");
        if (pid <= 0) {
            state.SkipWithError("cannot start");
            break;
        }
        Reap(pid);
    }
    ReportCount(state, "nothing", "allocs/run", [] {
        const pid_t pid = Spawn("/bin/true", {}, CountFile());
        return pid > 0 && Reap(pid) == 0 ? ReadCount(false) : -1.0;
    });
}
BENCHMARK(BM_StartProgramThatDoesNothing)->UseRealTime()->Unit(benchmark::kMillisecond);

// A platform file of `pads` Quarrin pads, each at its own place, each
// replaying the same two taps at virtual time or at their own pace and
// unplugged at their end; the driver quits when they have all ended.
fs::path PadsPlatformFile(int pads, bool originalPace)
{
    const fs::path recording = Folder() / "two-taps.rec";
    if (!fs::exists(recording)) {
        const QuarrinDemo::Family& tap = QuarrinDemo::Families().front();
        std::string error;
        if (!plat::SaveRecording(recording.string(), QuarrinDemo::Make(tap, 2), &error)) {
            std::fprintf(stderr, "cannot write the recording: %s\n", error.c_str());
            std::exit(1);
        }
    }
    std::string sensors;
    for (int i = 0; i < pads; ++i) {
        sensors += "<ArrayElement type=\"map\"><Recording type=\"string\">" + recording.string() +
                   "</Recording><Pace type=\"string\">" + (originalPace ? "Original" : "Virtual") +
                   "</Pace><UnplugAtEnd type=\"bool\">true</UnplugAtEnd>"
                   "<LocationID type=\"integer\">" +
                   std::to_string(0x14300000 + (i << 16)) + "</LocationID></ArrayElement>\n";
    }
    const fs::path file =
        Folder() / ("pads-" + std::to_string(pads) + (originalPace ? "-original" : "-virtual") + ".xml");
    std::ofstream(file) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root type=\"map\">\n"
                           "<Displays type=\"array\"><ArrayElement type=\"map\"><ID type=\"integer\">1</ID>"
                           "<Width type=\"integer\">1920</Width><Height type=\"integer\">1080</Height>"
                           "</ArrayElement></Displays>\n"
                           "<ConsoleUser type=\"string\">self</ConsoleUser>\n"
                           "<SessionActive type=\"bool\">true</SessionActive>\n"
                           "<Sensors type=\"array\">\n"
                        << sensors
                        << "</Sensors>\n<QuitWhenRecordingsEnd type=\"bool\">true</QuitWhenRecordingsEnd>\n</root>\n";
    return file;
}

// The whole run, start to exit, real time: pads, then 1 for the original
// pace.
// The driver remembers every pad it has seen in its preferences and makes
// them all again at its next start: each run starts from none, so that a
// run with 1 pad does not pay for the 8 of the run before.
void ForgetPreferences()
{
    for (const char* sub : {"user", "local"}) {
        std::error_code ec;
        fs::remove_all(Folder() / sub, ec);
        fs::create_directories(Folder() / sub, ec);
    }
}

void BM_DriverReplayToExit(benchmark::State& state)
{
    const fs::path platformFile = PadsPlatformFile(static_cast<int>(state.range(0)), state.range(1) != 0);
    for (auto _ : state) {
        state.PauseTiming();
        ForgetPreferences();
        state.ResumeTiming();
        const pid_t pid = Spawn(Program(), platformFile);
        if (pid <= 0 || Reap(pid) != 0) {
            state.SkipWithError("the driver did not run to its end");
            return;
        }
    }
    ReportCount(state, platformFile.string(), "allocs/run", [&platformFile] {
        ForgetPreferences();
        const pid_t pid = Spawn(Program(), platformFile, CountFile());
        return pid > 0 && Reap(pid) == 0 ? ReadCount(true) : -1.0;
    });
}
BENCHMARK(BM_DriverReplayToExit)
    ->Args({1, 0})
    ->Args({8, 0})
    ->Args({1, 1})
    ->Args({8, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);

CEventPacket VersionGet()
{
    CEventPacket packet;
    packet.SetCommand(ECommandGet).AddKey(EObjectIDDriver).AddKey(EParameterIDFileVersion);
    return packet;
}

bool SendGet(CMacDriverMessageSendPort& port_I)
{
    CEventPacket packet = VersionGet();
    if (port_I.SendOrvelEvent(&packet) != 0) {
        return false;
    }
    benchmark::DoNotOptimize(packet.Status());
    return true;
}

constexpr int kCountedGets = 2000;

// The driver's allocations start to exit (SIGTERM) with `gets` gets
// answered; -1 when not available.
double CountedDriverRun(int gets)
{
    const pid_t pid = Spawn(Program(), {}, CountFile());
    if (pid <= 0) {
        return -1;
    }
    bool answered = WaitUntilAnswering();
    if (answered) {
        CMacDriverMessageSendPort port;
        port.Init(kGlidewellMessageServerName, true);
        for (int i = 0; i < gets && answered; ++i) {
            answered = SendGet(port);
        }
    }
    ::kill(pid, SIGTERM);
    Reap(pid);
    return answered ? ReadCount(true) : -1;
}

void BM_DriverPortGet(benchmark::State& state)
{
    Folder();
    const pid_t pid = Spawn(Program());
    if (pid <= 0 || !WaitUntilAnswering()) {
        state.SkipWithError("the driver did not answer");
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            Reap(pid);
        }
        return;
    }
    {
        CMacDriverMessageSendPort port;
        port.Init(kGlidewellMessageServerName, true);
        orvelbench::WarmThenCount(state, [&port] { return SendGet(port); }, "send failed");
    }
    ::kill(pid, SIGTERM);
    Reap(pid);
    // The driver's side. Its start answers a varying number of polls, which
    // the many gets make small.
    ReportCount(state, "get", "driver allocs/get", [] {
        const double none = CountedDriverRun(0);
        const double many = CountedDriverRun(kCountedGets);
        return none < 0 || many < 0 ? -1.0 : (many - none) / kCountedGets;
    });
}
BENCHMARK(BM_DriverPortGet)->UseRealTime();

// The same number of bytes each way over a connected Unix stream socket,
// echoed by a thread: what any port round trip costs at least.
void BM_UnixSocketEcho(benchmark::State& state)
{
    const CEventPacket packet = VersionGet();
    const size_t size = packet.GetSerializedSize() + 8;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        state.SkipWithError("socketpair");
        return;
    }
    std::thread echo([fd = fds[1], size] {
        std::vector<char> buffer(size);
        for (;;) {
            size_t got = 0;
            while (got < size) {
                const ssize_t n = ::read(fd, buffer.data() + got, size - got);
                if (n <= 0) {
                    return;
                }
                got += static_cast<size_t>(n);
            }
            if (::write(fd, buffer.data(), size) != static_cast<ssize_t>(size)) {
                return;
            }
        }
    });
    std::vector<char> out(size, 0x5A);
    std::vector<char> in(size);
    orvelbench::WarmThenCount(
        state,
        [&] {
            if (::write(fds[0], out.data(), size) != static_cast<ssize_t>(size)) {
                return false;
            }
            size_t got = 0;
            while (got < size) {
                const ssize_t n = ::read(fds[0], in.data() + got, size - got);
                if (n <= 0) {
                    return false;
                }
                got += static_cast<size_t>(n);
            }
            benchmark::DoNotOptimize(in.data());
            return true;
        },
        "echo failed");
    ::shutdown(fds[0], SHUT_RDWR);
    echo.join();
    ::close(fds[0]);
    ::close(fds[1]);
}
BENCHMARK(BM_UnixSocketEcho)->UseRealTime();

// The ratio reporter that keeps every counter too.
class Reporter : public orvelbench::RatioReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        RatioReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            for (const auto& [name, counter] : run.counters) {
                mCounts[run.benchmark_name() + " " + name] = counter.value;
            }
        }
    }

    // The counter as text, or why there is none.
    std::string Count(const std::string& benchmark_I, const char* counter_I, const char* format_I = "%.0f") const
    {
        const auto found = mCounts.find(benchmark_I + " " + counter_I);
        if (found == mCounts.end()) {
            mMissing = true;
            return "not available";
        }
        char text[32];
        std::snprintf(text, sizeof text, format_I, found->second);
        return text;
    }

    std::map<std::string, double> mCounts;
    mutable bool mMissing = false;
};

void PrintRatio(const Reporter& reporter_I, const char* measured_I, const char* floor_I, const char* label_I)
{
    const auto top = reporter_I.mTimes.find(measured_I);
    const auto bottom = reporter_I.mTimes.find(floor_I);
    if (top != reporter_I.mTimes.end() && bottom != reporter_I.mTimes.end() && bottom->second > 0.0) {
        std::printf("%s: %.2f\n", label_I, top->second / bottom->second);
    }
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const std::string start = "BM_DriverStartUntilPortAnswers/min_time:2.000/real_time";
    const std::string nothing = "BM_StartProgramThatDoesNothing/real_time";
    PrintRatio(reporter, start.c_str(), nothing.c_str(),
               "driver start until its port answers / start of a program that does nothing");
    if (reporter.mTimes.count(start) != 0 && reporter.mTimes.count(nothing) != 0) {
        std::printf("  heap allocations per run, start to exit: driver %s, program that does nothing %s\n",
                    reporter.Count(start, "allocs/run").c_str(), reporter.Count(nothing, "allocs/run").c_str());
    }
    const std::string get = "BM_DriverPortGet/real_time";
    const std::string echo = "BM_UnixSocketEcho/real_time";
    PrintRatio(reporter, get.c_str(), echo.c_str(), "small get over the driver's port / bare Unix-socket echo");
    if (reporter.mTimes.count(get) != 0 && reporter.mTimes.count(echo) != 0) {
        std::printf("  heap allocations per get: here %s against the echo's %s; in the driver %s\n",
                    reporter.Count(get, "allocs/frame", "%.2f").c_str(),
                    reporter.Count(echo, "allocs/frame", "%.2f").c_str(),
                    reporter.Count(get, "driver allocs/get", "%.2f").c_str());
    }
    for (const char* pace : {"0", "1"}) {
        const std::string tail = std::string("/") + pace + "/min_time:3.000/real_time";
        const std::string oneName = "BM_DriverReplayToExit/1" + tail;
        const std::string eightName = "BM_DriverReplayToExit/8" + tail;
        const auto one = reporter.mTimes.find(oneName);
        const auto eight = reporter.mTimes.find(eightName);
        if (one != reporter.mTimes.end() && eight != reporter.mTimes.end() && one->second > 0.0) {
            // Start to exit, so each extra pad's plug, replay and unplug count
            // too: an upper bound of its exit.
            const double perPad = (eight->second - one->second) / 7.0;
            std::printf("%s pace, whole run: 8 pads %.0f ms, 1 pad %.0f ms; each extra pad (8 - 1) / 7: %.1f ms "
                        "(goal: at most 20 ms)\n",
                        *pace == '0' ? "virtual" : "original", eight->second, one->second, perPad);
            const auto oneCount = reporter.mCounts.find(oneName + " allocs/run");
            const auto eightCount = reporter.mCounts.find(eightName + " allocs/run");
            if (oneCount != reporter.mCounts.end() && eightCount != reporter.mCounts.end()) {
                std::printf("  heap allocations per run: 8 pads %.0f, 1 pad %.0f; each extra pad %.0f\n",
                            eightCount->second, oneCount->second, (eightCount->second - oneCount->second) / 7.0);
            } else {
                reporter.mMissing = true;
                std::printf("  heap allocations per run: not available\n");
            }
        }
    }
    if (reporter.mMissing) {
        std::printf("(allocations not available: the preloaded counter wrote no count, as when the driver is "
                    "built with a sanitizer, whose own malloc the counter does not see)\n");
    }
    return 0;
}
