// The driver program as a whole, per gesture family on a Quarrin pad: the
// real program (its main, the platform file, the run loop, the event sink)
// replays a recording of the gesture at virtual time, and its processor time
// and heap allocations per report in steady state are printed beside a floor
// measured in the same run, which reads and decodes the same recording and
// posts nothing.
//
// Steady state: each family is recorded twice, once with twice the gestures
// of the other; the difference between the two runs, over the difference in
// reports, leaves start and exit out. Medians of three runs each. The
// program's allocations are counted by the preloaded allocation counter
// (bench/preload).
#include "Common/Devices/QuarrinDecoder.h"
#include "Common/Foundation/SensorTable.h"
#include "Common/Foundation/TouchData.h"
#include "Common/Foundation/VendorID.h"
#include "Platform/Recording.h"
#include "tests/Common/Devices/QuarrinDemoScript.h"
#include "tests/Support/CountingNew.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
struct SCost {
    double cpuMicros = 0;
    double allocations = 0;
};

const fs::path& Folder()
{
    static const fs::path folder = [] {
        char name[] = "/tmp/orvel-bench-whole-XXXXXX";
        const fs::path path = ::mkdtemp(name) != nullptr ? fs::path(name) : fs::temp_directory_path();
        for (const char* sub : {"user", "local", "runtime"}) {
            fs::create_directories(path / sub);
            fs::permissions(path / sub, fs::perms::owner_all, fs::perm_options::replace);
        }
        // ORVEL_BENCH_KEEP keeps the recordings and platform files for a
        // profiler's run of the driver.
        if (std::getenv("ORVEL_BENCH_KEEP") == nullptr) {
            std::atexit([] {
                std::error_code ec;
                fs::remove_all(Folder(), ec);
            });
        } else {
            std::printf("files kept in %s\n", path.c_str());
        }
        return path;
    }();
    return folder;
}

// The platform file of one replay at virtual time; the driver quits at its end.
std::string PlatformFileFor(const fs::path& recording)
{
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<root type="map">
  <Displays type="array"><ArrayElement type="map">
    <ID type="integer">1</ID><Left type="integer">0</Left><Top type="integer">0</Top>
    <Width type="integer">1920</Width><Height type="integer">1080</Height>
  </ArrayElement></Displays>
  <ConsoleUser type="string">self</ConsoleUser>
  <SessionActive type="bool">true</SessionActive>
  <Sensors type="array"><ArrayElement type="map">
    <Recording type="string">)" +
           recording.string() + R"(</Recording>
    <Pace type="string">Virtual</Pace>
    <UnplugAtEnd type="bool">true</UnplugAtEnd>
  </ArrayElement></Sensors>
  <QuitWhenRecordingsEnd type="bool">true</QuitWhenRecordingsEnd>
</root>
)";
}

// One run of the program on the platform file: its processor time and its
// heap allocations, start and exit included. Negative allocations: none
// counted.
SCost RunDriver(const fs::path& platformFile)
{
    const fs::path count = Folder() / "allocations";
    fs::remove(count);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::string(*e).rfind("ORVEL_", 0) != 0 && std::string(*e).rfind("LD_PRELOAD=", 0) != 0) {
            env.emplace_back(*e);
        }
    }
    env.push_back("ORVEL_PLATFORM_FILE=" + platformFile.string());
    env.push_back("ORVEL_USER_LIBRARY=" + (Folder() / "user").string());
    env.push_back("ORVEL_LOCAL_LIBRARY=" + (Folder() / "local").string());
    env.push_back("ORVEL_RUNTIME_DIR=" + (Folder() / "runtime").string());
    env.push_back(std::string("LD_PRELOAD=") + ORVEL_ALLOCATION_COUNTER);
    env.push_back("ORVEL_ALLOCATION_COUNT_FILE=" + count.string());
    std::vector<char*> envp;
    for (std::string& entry : env) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string program = ORVEL_GLIDEWELL_PROGRAM;
    char* argv[] = {program.data(), nullptr};
    pid_t pid = -1;
    SCost cost;
    cost.allocations = -1;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return cost;
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    cost.cpuMicros = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    std::ifstream in(count);
    unsigned long long n = 0;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && (in >> n)) {
        cost.allocations = static_cast<double>(n);
    }
    return cost;
}

double ProcessCpuMicros()
{
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// The floor: the recording read from its file and every report decoded
// into a frame, as the pad's decoder does; nothing goes further.
SCost Floor(const fs::path& recordingFile)
{
    const uint64_t before = orveltest::HeapAllocations();
    const double start = ProcessCpuMicros();
    plat::Recording recording;
    std::string error;
    if (!plat::LoadRecording(recordingFile.string(), &recording, &error)) {
        return {0, -1};
    }
    CQuarrinDecoder decoder(SensorIDFromVendorProduct(ORVEL_VENDOR_ID, 0x0DE), SPoint(4095, 4095),
                            SPoint(22000, 15000), SPoint(100, 100));
    TouchData frame;
    size_t fingers = 0;
    for (const plat::Recording::Report& report : recording.reports) {
        frame.clear();
        if (decoder.ConvertToTouchData(report.bytes, frame)) {
            fingers += frame.numFingers();
        }
    }
    if (fingers == 0) {
        std::fprintf(stderr, "the floor decoded no finger\n");
    }
    return {ProcessCpuMicros() - start, static_cast<double>(orveltest::HeapAllocations() - before)};
}

template <typename F>
SCost MedianOfThree(F run)
{
    std::vector<SCost> costs;
    for (int i = 0; i < 3; ++i) {
        costs.push_back(run());
    }
    auto median = [&](auto field) {
        std::vector<double> values;
        for (const SCost& c : costs) {
            values.push_back(c.*field);
        }
        std::sort(values.begin(), values.end());
        return values[1];
    };
    return {median(&SCost::cpuMicros), median(&SCost::allocations)};
}

} // namespace

int main()
{
    std::printf("whole driver at virtual time, Quarrin pad (0x0DE), steady state per report; medians of three runs\n");
    std::printf("%-22s %8s %10s %9s %13s %8s %13s %15s\n", "family", "reports", "driver us", "floor us",
                "driver/floor", "allocs", "floor allocs", "allocs - floor");
    bool allWithin = true;
    for (const QuarrinDemo::Family& family : QuarrinDemo::Families()) {
        const plat::Recording shorter = QuarrinDemo::Make(family, family.repeats);
        const plat::Recording longer = QuarrinDemo::Make(family, 2 * family.repeats);
        std::string stem = family.name;
        std::replace(stem.begin(), stem.end(), ' ', '-');
        const fs::path shortRec = Folder() / (stem + "-short.rec");
        const fs::path longRec = Folder() / (stem + "-long.rec");
        std::string error;
        if (!plat::SaveRecording(shortRec.string(), shorter, &error) ||
            !plat::SaveRecording(longRec.string(), longer, &error)) {
            std::fprintf(stderr, "cannot write the recordings: %s\n", error.c_str());
            return 1;
        }
        const fs::path shortFile = Folder() / (stem + "-short.xml");
        const fs::path longFile = Folder() / (stem + "-long.xml");
        std::ofstream(shortFile) << PlatformFileFor(shortRec);
        std::ofstream(longFile) << PlatformFileFor(longRec);

        const double extra = static_cast<double>(longer.reports.size() - shorter.reports.size());
        const SCost driverShort = MedianOfThree([&] { return RunDriver(shortFile); });
        const SCost driverLong = MedianOfThree([&] { return RunDriver(longFile); });
        const SCost floorShort = MedianOfThree([&] { return Floor(shortRec); });
        const SCost floorLong = MedianOfThree([&] { return Floor(longRec); });
        if (driverShort.allocations < 0 || driverLong.allocations < 0) {
            std::printf("%-22s the driver did not run to its end\n", family.name);
            allWithin = false;
            continue;
        }
        const double driverUs = (driverLong.cpuMicros - driverShort.cpuMicros) / extra;
        const double floorUs = (floorLong.cpuMicros - floorShort.cpuMicros) / extra;
        const double allocs = (driverLong.allocations - driverShort.allocations) / extra;
        const double floorAllocs = (floorLong.allocations - floorShort.allocations) / extra;
        std::printf("%-22s %8.0f %10.2f %9.2f %13.2f %8.2f %13.2f %15.2f\n", family.name, extra, driverUs, floorUs,
                    floorUs > 0 ? driverUs / floorUs : 0.0, allocs, floorAllocs, allocs - floorAllocs);
        // The driver reads the recording as the floor does: what it
        // allocates beyond that is its own.
        allWithin = allWithin && driverUs <= 20.0 && driverUs <= 2.0 * floorUs && allocs - floorAllocs <= 0.0;
    }
    std::printf("goals (at most 20 us, 2x the floor and no allocation of its own per report): %s\n",
                allWithin ? "met by every family" : "not met");
    return 0;
}
