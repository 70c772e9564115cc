// Wake-ups of the multi-touch delivery: what one moment's frames (a report
// of each pad) cost in wakes of the driver's threads and of its clients,
// and what idle client applications cost the driver a second. Each client
// application is a process of its own that serves a port, as touchframes
// does, registered as an observer of every pad.
//
// Paired in one program: a moment's frames going at its end, each client's
// in one write (this build), against each frame waking its application's
// thread as it is queued (the build before, each pad's frame its own); and
// idle applications heard only when they hang up (this build) against a
// thread per application that looks at its client once a second (the
// build before). The figures are wakes (voluntary context switches), not
// times: a run prints them side by side and their ratio, with the driver's
// heap allocations per frame.

#include "Common/Foundation/EventPacket.h"
#include "Common/Settings/SettingsArray.h"
#include "Common/Settings/SettingsMap.h"
#include "Mac/Common/Communication/MultiTouchAPIClient.h"
#include "Mac/Common/Communication/TransitRecord.h"
#include "Mac/Common/MacMultiTouchAPIClientManager.h"
#include "Mac/Common/MacPlatform.h"
#include "Platform/MessagePort.h"
#include "Platform/RunLoop.h"
#include "bench/RatioMain.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kMostClients = 64;
constexpr int32_t kMessageIDCount = 0x434E5420;   // 'CNT '
// Between moments, as a pad's reports come 100 a second.
constexpr auto kMomentGap = std::chrono::milliseconds(4);

char gFolder[] = "/tmp/orvel-bench-XXXXXX";
std::vector<pid_t> gClients;

std::string ClientPort(int index_I)
{
    return "com.orvel.bench.mt." + std::to_string(index_I);
}

std::string ClientApp(int index_I)
{
    return "com.orvel.bench.Client." + std::to_string(1000 + index_I);
}

long OwnWakes(int who_I)
{
    rusage usage{};
    ::getrusage(who_I, &usage);
    return usage.ru_nvcsw;
}

// The wakes a second of every thread but this one, while this one waits on
// the main loop (as the driver's, where hang-ups are heard) for 2 s a turn.
double OtherThreadsWakesPerSecond(benchmark::State& state)
{
    long wakes = 0;
    double seconds = 0;
    for (auto _ : state) {
        const long before = OwnWakes(RUSAGE_SELF) - OwnWakes(RUSAGE_THREAD);
        const auto from = std::chrono::steady_clock::now();
        plat::RunLoop::Main().RunInMode(plat::kDefaultRunLoopMode, 2.0, false);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
        wakes += OwnWakes(RUSAGE_SELF) - OwnWakes(RUSAGE_THREAD) - before;
    }
    return static_cast<double>(wakes) / seconds;
}

// A client application: it counts the frames it is sent and, asked on its
// port, answers them and its own wakes so far ("frames wakes").
[[noreturn]] void ClientMain(int index_I)
{
    InstallMacCommonPlatform();
    long frames = 0;
    plat::RunLoop& loop = plat::RunLoop::Current();
    auto port = plat::LocalMessagePort::Create(
        ClientPort(index_I), [&](int32_t messageId, const plat::MessagePortBytes&) -> plat::MessagePortReply {
            if (messageId == kMessageIDEventPacket) {
                ++frames;
                return std::nullopt;
            }
            if (messageId == kMessageIDCount) {
                const std::string counts = std::to_string(frames) + " " + std::to_string(OwnWakes(RUSAGE_SELF));
                return plat::MessagePortBytes(counts.begin(), counts.end());
            }
            loop.Stop();
            return plat::MessagePortBytes{};
        });
    if (!port) {
        std::_Exit(1);
    }
    port->SetHangUpCallout([] {});
    port->AddToRunLoop(loop, plat::kCommonRunLoopModes);
    loop.Run();
    std::_Exit(0);
}

void EndClients()
{
    for (const pid_t pid : gClients) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(gFolder, ec);
}

// The clients, each a process, started before any thread is.
bool StartClients()
{
    if (::mkdtemp(gFolder) == nullptr) {
        return false;
    }
    ::setenv("ORVEL_RUNTIME_DIR", gFolder, 1);
    for (int i = 0; i < kMostClients; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ClientMain(i);
        }
        if (pid < 0) {
            return false;
        }
        gClients.push_back(pid);
    }
    std::atexit(EndClients);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int i = 0; i < kMostClients; ++i) {
        while (!plat::RemoteMessagePort::Lookup(ClientPort(i))) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return true;
}

struct SCounts {
    long frames = 0;
    long wakes = 0;
};

// The first `clients_I` clients' frames and wakes so far, less the wake of
// this question.
SCounts ClientCounts(int clients_I)
{
    SCounts sum;
    for (int i = 0; i < clients_I; ++i) {
        const auto port = plat::RemoteMessagePort::Lookup(ClientPort(i));
        plat::MessagePortReply reply;
        if (!port || port->SendRequest(kMessageIDCount, {}, 10, 10, "", &reply) != plat::MessagePortResult::Success ||
            !reply) {
            return {};
        }
        const std::string text(reply->begin(), reply->end());
        sum.frames += std::stol(text);
        sum.wakes += std::stol(text.substr(text.find(' ') + 1)) - 1;
    }
    return sum;
}

// The manager's queueing, open to the benchmark: frames go as the touch
// chain queues them, without a device behind them.
class CBenchManager : public CMacMultiTouchAPIClientManager {
public:
    void Queue(const std::shared_ptr<CSettingsMap>& frame_I, const std::string& app_I)
    {
        QueueEventToClient(frame_I, app_I);
    }
};

// A finger frame of `pad_I` as a client is sent it, two fingers down.
std::shared_ptr<CSettingsMap> FingerFrame(int pad_I)
{
    auto map = CSettingsMap::New();
    map->SetKeyAndInteger("MultiTouchAPIClientRegistrationType", 2);
    map->SetKeyAndInteger("MultiTouchDeviceID", pad_I);
    map->SetKeyAndObject("MultiTouchHitRect", CMultiTouchAPIClientManager::RectToMap(SDoubleRect()));
    map->SetKeyAndInteger("MultiTouchAPIClientMode", 1);
    map->SetKeyAndInteger("MultiTouchUserData", 0);
    map->SetKeyAndInteger("MultiTouchFrameNumber", 5);
    auto fingers = CSettingsArray::New();
    for (int id = 0; id < 2; ++id) {
        auto finger = CSettingsMap::New();
        finger->SetKeyAndInteger("FingerID", id);
        finger->SetKeyAndDouble("FingerPositionX", 0.25 + 0.5 * id);
        finger->SetKeyAndDouble("FingerPositionY", 0.5);
        finger->SetKeyAndDouble("FingerWidth", 0.06);
        finger->SetKeyAndDouble("FingerHeight", 0.1);
        finger->SetKeyAndDouble("FingerOrientation", 0.0);
        finger->SetKeyAndInteger("FingerSensitivity", 0);
        finger->SetKeyAndBool("FingerConfidence", true);
        finger->SetKeyAndInteger("FingerTouchState", 2);
        fingers->AddObject(finger);
    }
    map->SetKeyAndObject("MultiTouchFingers", fingers);
    return map;
}

// Each iteration is one moment: a frame of each of `pads` pads for each of
// `clients` client applications, then the moment's end. Counted: the
// wakes of the driver's threads (not the benchmark's own, which waits
// between moments) and of the clients, per moment, and the driver's heap
// allocations per frame.
void Moments(benchmark::State& state, bool batched_I)
{
    const int clients = static_cast<int>(state.range(0));
    const int pads = static_cast<int>(state.range(1));
    CBenchManager manager;
    manager.SetMomentsForTests(batched_I);
    for (int i = 0; i < clients; ++i) {
        for (int pad = 1; pad <= pads; ++pad) {
            CMultiTouchAPIClientManager::APIClient client;
            client.appIdentifier = ClientApp(i);
            client.registrationType = 2;
            client.processingMode = 1;
            client.deviceID = pad;
            if (manager.AddClient(ClientPort(i), client) != 0) {
                state.SkipWithError("a client was not registered");
                return;
            }
        }
    }
    std::vector<std::shared_ptr<CSettingsMap>> frames;
    for (int pad = 1; pad <= pads; ++pad) {
        frames.push_back(FingerFrame(pad));
    }
    const auto moment = [&] {
        for (const auto& frame : frames) {
            for (int i = 0; i < clients; ++i) {
                manager.Queue(frame, ClientApp(i));
            }
        }
        manager.EndMoment();
        std::this_thread::sleep_for(kMomentGap);
    };
    // Warms the connections and the threads' buffers.
    for (int i = 0; i < 20; ++i) {
        moment();
    }
    while (!manager.IsIdle()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const SCounts before = ClientCounts(clients);
    const long driverBefore = OwnWakes(RUSAGE_SELF) - OwnWakes(RUSAGE_THREAD);
    const uint64_t allocationsBefore = orvelbench::ProcessAllocations();
    for (auto _ : state) {
        moment();
    }
    while (!manager.IsIdle()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const uint64_t allocations = orvelbench::ProcessAllocations() - allocationsBefore;
    const long driverWakes = OwnWakes(RUSAGE_SELF) - OwnWakes(RUSAGE_THREAD) - driverBefore;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const SCounts after = ClientCounts(clients);
    const auto moments = static_cast<double>(state.iterations());
    const auto sent = static_cast<double>(after.frames - before.frames);
    if (sent != moments * clients * pads) {
        state.SkipWithError("the clients did not get every frame");
        return;
    }
    state.counters["driver wakes/moment"] = static_cast<double>(driverWakes) / moments;
    state.counters["client wakes/moment"] = static_cast<double>(after.wakes - before.wakes) / moments;
    state.counters["allocs/frame"] = static_cast<double>(allocations) / sent;
}

void BM_MomentsBatched(benchmark::State& state) { Moments(state, true); }
void BM_EachFrameWakes(benchmark::State& state) { Moments(state, false); }
BENCHMARK(BM_MomentsBatched)->Args({20, 1})->Args({20, 2})->Args({20, 4})->Args({64, 4})->Iterations(200)->UseRealTime();
BENCHMARK(BM_EachFrameWakes)->Args({20, 1})->Args({20, 2})->Args({20, 4})->Args({64, 4})->Iterations(200)->UseRealTime();

// Registered applications with nothing to send, for two seconds: the
// driver's wakes a second.
void BM_IdleApplications(benchmark::State& state)
{
    const int clients = static_cast<int>(state.range(0));
    CBenchManager manager;
    for (int i = 0; i < clients; ++i) {
        CMultiTouchAPIClientManager::APIClient client;
        client.appIdentifier = ClientApp(i);
        client.registrationType = 2;
        client.processingMode = 1;
        client.deviceID = 1;
        if (manager.AddClient(ClientPort(i), client) != 0) {
            state.SkipWithError("a client was not registered");
            return;
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    state.counters["driver wakes/s"] = OtherThreadsWakesPerSecond(state);
}
BENCHMARK(BM_IdleApplications)->Arg(1)->Arg(20)->Arg(64)->Iterations(1)->UseRealTime();

// The build before, while nothing was sent: each application's thread woke
// once a second to look whether its client could still be reached.
void BM_IdleLookingEverySecond(benchmark::State& state)
{
    const int clients = static_cast<int>(state.range(0));
    std::mutex lock;
    std::condition_variable wake;
    bool done = false;
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            const auto port = plat::RemoteMessagePort::Lookup(ClientPort(i));
            std::unique_lock<std::mutex> hold(lock);
            while (!wake.wait_for(hold, std::chrono::seconds(1), [&] { return done; })) {
                hold.unlock();
                benchmark::DoNotOptimize(port && port->IsValid());
                hold.lock();
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double perSecond = OtherThreadsWakesPerSecond(state);
    {
        std::lock_guard<std::mutex> hold(lock);
        done = true;
    }
    wake.notify_all();
    for (std::thread& thread : threads) {
        thread.join();
    }
    state.counters["driver wakes/s"] = perSecond;
}
BENCHMARK(BM_IdleLookingEverySecond)->Arg(1)->Arg(20)->Arg(64)->Iterations(1)->UseRealTime();

// Keeps every counter of every run, to print the pairs side by side.
class CWakesReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            for (const auto& [name, counter] : run.counters) {
                mCounters[run.benchmark_name()][name] = counter.value;
            }
        }
    }
    double Get(const std::string& run_I, const std::string& counter_I) const
    {
        const auto run = mCounters.find(run_I);
        if (run == mCounters.end()) {
            return -1;
        }
        const auto counter = run->second.find(counter_I);
        return counter != run->second.end() ? counter->second : -1;
    }

private:
    std::map<std::string, std::map<std::string, double>> mCounters;
};

void PrintPair(const CWakesReporter& reporter_I, const std::string& measured_I, const std::string& floor_I,
               const char* counter_I, const std::string& label_I)
{
    const double top = reporter_I.Get(measured_I, counter_I);
    const double bottom = reporter_I.Get(floor_I, counter_I);
    if (top < 0 || bottom < 0) {
        return;
    }
    std::printf("%s: %.2f against %.2f (%.2f)\n", label_I.c_str(), top, bottom, bottom > 0 ? top / bottom : 0.0);
}

} // namespace

int main(int argc, char** argv)
{
    // Before any thread: the clients are forked from a process of one.
    if (!StartClients()) {
        std::fprintf(stderr, "bench_MultiTouchDelivery: the client processes did not start\n");
        return 1;
    }
    InstallMacCommonPlatform();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    CWakesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (const char* shape : {"20/1", "20/2", "20/4", "64/4"}) {
        const std::string batched = std::string("BM_MomentsBatched/") + shape + "/iterations:200/real_time";
        const std::string each = std::string("BM_EachFrameWakes/") + shape + "/iterations:200/real_time";
        const std::string what = std::string("clients/pads ") + shape;
        PrintPair(reporter, batched, each, "driver wakes/moment", what + ", driver wakes a moment, this build / each frame its own");
        PrintPair(reporter, batched, each, "client wakes/moment", what + ", client wakes a moment, this build / each frame its own");
        PrintPair(reporter, batched, each, "allocs/frame", what + ", driver allocations a frame, this build / each frame its own");
    }
    for (const char* count : {"1", "20", "64"}) {
        PrintPair(reporter, std::string("BM_IdleApplications/") + count + "/iterations:1/real_time",
                  std::string("BM_IdleLookingEverySecond/") + count + "/iterations:1/real_time", "driver wakes/s",
                  std::string(count) + " idle applications, driver wakes a second, this build / a look a second each");
    }
    return 0;
}
