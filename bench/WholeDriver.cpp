// The driver program as a whole, per gesture family on each touch pad
// family a recording can replay: the real program (its main, the platform
// file, the run loop, the event sink) replays a recording of the gesture at
// virtual time, and its processor time and heap allocations per report in
// steady state are printed beside two floors measured in the same run: the
// decode floor reads and decodes the same recording in this process and
// posts nothing; the idle floor is the real driver on the same pad replaying
// reports at the same times that carry no contact. Both read their
// recordings through the stand-in's text reader, which a real pad does not
// have and which costs the idle driver most of its time: the reader floor
// reads each recording as the driver does (the file, its parse, the misfit
// check), so that each side less its own reading gives the driver's own
// work, and "own /idle" the ratio of the two with the reader cancelled out.
//
// Steady state: each family is recorded twice, the second time with its
// gesture repeated until it has thousands of reports more; the difference
// between the two runs, over the difference in reports, leaves start and
// exit out. Medians of five paired rounds. The
// program's allocations are counted by the preloaded allocation counter
// (bench/preload), the decode floor's by the counting allocator here.
#include "Common/Devices/KelbinDecoder.h"
#include "Common/Devices/QuarrinDecoder.h"
#include "Common/Devices/TesselDecoder.h"
#include "Common/Foundation/SensorTable.h"
#include "Common/Foundation/TouchData.h"
#include "Common/Foundation/VendorID.h"
#include "Mac/Common/RecordingFit.h"
#include "Platform/Files.h"
#include "Platform/Recording.h"
#include "bench/DriverProcess.h"
#include "tests/Common/Devices/PadScript.h"
#include "tests/Support/CountingNew.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
struct SCost {
    double cpuMicros = 0;
    double allocations = 0;
};

// The working folder (its recordings and platform files, tens of
// megabytes), made on first use in the temporary folder.
const fs::path& Folder()
{
    static const fs::path folder = [] {
        const std::string pattern = (fs::temp_directory_path() / "orvel-bench-whole-XXXXXX").string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (::mkdtemp(name.data()) == nullptr) {
            std::perror("cannot make the working folder");
            std::exit(1);
        }
        const fs::path path(name.data());
        for (const char* sub : {"user", "local", "runtime"}) {
            fs::create_directories(path / sub);
            fs::permissions(path / sub, fs::perms::owner_all, fs::perm_options::replace);
        }
        return path;
    }();
    return folder;
}

// Removes the working folder as the program ends, by any way out of main;
// ORVEL_BENCH_KEEP keeps it for a profiler's run of the driver. Not at exit:
// the folder's path is gone by then.
struct SFolderRemoval {
    ~SFolderRemoval() { Remove(); }
    static void Remove()
    {
        if (std::getenv("ORVEL_BENCH_KEEP") != nullptr) {
            std::printf("files kept in %s\n", Folder().c_str());
            return;
        }
        std::error_code ec;
        fs::remove_all(Folder(), ec);
        if (ec) {
            std::fprintf(stderr, "cannot remove %s: %s\n", Folder().c_str(), ec.message().c_str());
        }
    }
};

// The platform file of one replay at virtual time; the driver quits at its
// end. `viewerInFront`: the photo viewer of the bundle's gesture table, which
// turns on a rotation (most applications do nothing with one), is in front.
std::string PlatformFileFor(const fs::path& recording, bool viewerInFront)
{
    const std::string front = !viewerInFront ? "" : R"(
  <FrontmostApplication type="map"><PID type="integer">4711</PID>
    <BundleIdentifier type="string">com.example.Lumen</BundleIdentifier></FrontmostApplication>)";
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<root type="map">
  <Displays type="array"><ArrayElement type="map">
    <ID type="integer">1</ID><Left type="integer">0</Left><Top type="integer">0</Top>
    <Width type="integer">1920</Width><Height type="integer">1080</Height>
  </ArrayElement></Displays>
  <ConsoleUser type="string">self</ConsoleUser>
  <SessionActive type="bool">true</SessionActive>)" +
           front + R"(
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
    SCost cost;
    cost.allocations = -1;
    const pid_t pid = orvelbench::SpawnDriver(ORVEL_GLIDEWELL_PROGRAM, Folder(), platformFile, count);
    if (pid <= 0) {
        return cost;
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    cost.cpuMicros = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        cost.allocations = orvelbench::ReadAllocationCount(count);
    }
    return cost;
}

double ProcessCpuMicros()
{
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// The pad's decoder as its device model makes it, from the sensor table.
template <typename Run>
bool WithDecoder(const PadScript::Pad& pad, Run run)
{
    const SENSOR_ID_ sid = SensorIDFromVendorProduct(ORVEL_VENDOR_ID, pad.productID);
    const SENSOR_INFO* row = GetSensorInfoFromList(sid, eSensorFlagsNone, eSensorFlagsNone);
    if (&pad == &PadScript::kQuarrin) {
        auto point = [](uint32_t x, uint32_t y) { return SPoint(static_cast<int32_t>(x), static_cast<int32_t>(y)); };
        CQuarrinDecoder decoder(sid, point(row->touchLogicalX, row->touchLogicalY),
                                point(row->touchPhysicalX, row->touchPhysicalY),
                                point(row->touchPitchX, row->touchPitchY));
        return run(decoder);
    }
    if (&pad == &PadScript::kKelbin) {
        CKelbinDecoder decoder(sid);
        return run(decoder);
    }
    if (&pad == &PadScript::kTessel) {
        CTesselDecoder decoder;
        return run(decoder);
    }
    if (&pad == &PadScript::kTesselPlus) {
        CTesselPlusDecoder decoder;
        return run(decoder);
    }
    return false;
}

// The decode floor: the recording read from its file and every report
// decoded into a frame, as the pad's decoder does; nothing goes further.
SCost DecodeFloor(const fs::path& recordingFile, const PadScript::Pad& pad)
{
    const uint64_t before = orveltest::HeapAllocations();
    const double start = ProcessCpuMicros();
    plat::Recording recording;
    std::string error;
    if (!plat::LoadRecording(recordingFile.string(), &recording, &error)) {
        return {0, -1};
    }
    size_t fingers = 0;
    const bool decoded = WithDecoder(pad, [&](auto& decoder) {
        TouchData frame;
        for (const plat::Recording::Report& report : recording.reports) {
            frame.clear();
            if (decoder.ConvertToTouchData(report.bytes, frame)) {
                fingers += frame.numFingers();
            }
        }
        return true;
    });
    if (!decoded || fingers == 0) {
        std::fprintf(stderr, "the decode floor decoded no finger on the %s pad\n", pad.name);
    }
    return {ProcessCpuMicros() - start, static_cast<double>(orveltest::HeapAllocations() - before)};
}

// The reader floor: the recording read as the driver's platform file reads
// it (the file, its parse, the misfit check on its text), nothing more.
SCost ReaderFloor(const fs::path& recordingFile)
{
    const uint64_t before = orveltest::HeapAllocations();
    const double start = ProcessCpuMicros();
    std::string error;
    const std::optional<std::string> text =
        plat::ReadRegularFile(recordingFile.string(), plat::kMaxRecordingFileSize, &error);
    plat::Recording recording;
    plat::RecordingLines lines;
    if (!text || !plat::ParseRecording(*text, &recording, &error, &lines)) {
        std::fprintf(stderr, "the reader floor cannot read %s: %s\n", recordingFile.c_str(), error.c_str());
        return {0, -1};
    }
    // Whatever it says, the driver goes on: so does the floor.
    const std::string misfit = RecordingMisfit(recording, lines);
    const SCost cost{ProcessCpuMicros() - start, static_cast<double>(orveltest::HeapAllocations() - before)};
    if (!misfit.empty()) {
        std::fprintf(stderr, "%s: %s\n", recordingFile.c_str(), misfit.c_str());
    }
    return cost;
}

constexpr int kRounds = 5;
// Reports the longer recording of a family has beyond the shorter one:
// enough that a few allocations or a millisecond more at start or exit
// stay below the figures printed.
constexpr size_t kSteadyReports = 5000;

// The median of each field over the rounds.
SCost Median(const std::vector<SCost>& costs)
{
    auto median = [&](auto field) {
        std::vector<double> values;
        for (const SCost& c : costs) {
            values.push_back(c.*field);
        }
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    return {median(&SCost::cpuMicros), median(&SCost::allocations)};
}

// The goals a row is held to, each against its floor.
struct SGoal {
    const char* text;
    std::vector<std::string> met;
    std::vector<std::string> missed;
};

std::string Joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return text;
}

// One file pair per recording: the recording and the platform file that
// replays it.
fs::path Written(const std::string& stem, const plat::Recording& recording, bool viewerInFront)
{
    const fs::path rec = Folder() / (stem + ".rec");
    const fs::path xml = Folder() / (stem + ".xml");
    std::string error;
    if (!plat::SaveRecording(rec.string(), recording, &error)) {
        std::fprintf(stderr, "cannot write %s: %s\n", rec.c_str(), error.c_str());
        SFolderRemoval::Remove();
        std::exit(1);
    }
    std::ofstream(xml) << PlatformFileFor(rec, viewerInFront);
    return xml;
}

struct SSteady {
    double us = 0;
    double allocs = 0;
};

// Steady state per report: the longer run less the shorter, over the
// reports between them.
SSteady Steady(const SCost& shorter, const SCost& longer, double extra)
{
    return {(longer.cpuMicros - shorter.cpuMicros) / extra, (longer.allocations - shorter.allocations) / extra};
}

} // namespace

int main()
{
    Folder();
    const SFolderRemoval removal;
    std::printf("whole driver at virtual time, per report in steady state; medians of %d paired rounds\n"
                "floors: decode (the recording read and decoded in this process) and idle (the driver on the\n"
                "same pad, reports at the same times carrying no contact); allocs: heap allocations,\n"
                "- decode and - idle: the driver's less the floor's; reader: the stand-in's recording\n"
                "reader alone on the driver's recording, which a real pad does not have; own and own idle:\n"
                "the driver and the idle driver each less the reader on its own recording, own /idle their\n"
                "ratio with the reader cancelled out\n",
                kRounds);
    // An allocation count below this per report is none: counts are whole
    // numbers over thousands of reports, and what grows by doubling (the
    // recording's text and list) allocates a few times more in the longer run.
    constexpr double kNoAllocation = 0.005;
    SGoal within20{"at most 20 us", {}, {}};
    SGoal twiceDecode{"at most 2x the decode floor", {}, {}};
    SGoal twiceIdle{"at most 2x the idle floor", {}, {}};
    SGoal twiceOwnIdle{"at most 2x the idle driver's own work", {}, {}};
    SGoal noAllocIdle{"no allocation beyond the idle floor's", {}, {}};
    SGoal noAllocDecode{"no allocation beyond the decode floor's", {}, {}};
    int rows = 0;
    int notApplicable = 0;
    for (const PadScript::Pad* pad : PadScript::Pads()) {
        std::printf("\n%s pad (0x%03X)\n", pad->name, static_cast<unsigned>(pad->productID));
        std::printf("%-22s %7s %9s %9s %7s %8s %6s %9s %7s %8s %9s %7s %8s %7s %8s %8s %8s\n", "family", "reports",
                    "driver us", "decode us", "/decode", "idle us", "/idle", "reader us", "own us", "own idle",
                    "own /idle", "allocs", "decode a", "idle a", "reader a", "- decode", "- idle");
        for (const PadScript::Family& family : PadScript::Families()) {
            if (const std::string why = PadScript::NotApplicable(family, *pad); !why.empty()) {
                std::printf("%-22s not applicable: %s\n", family.name, why.c_str());
                ++notApplicable;
                continue;
            }
            // The longer run has at least kSteadyReports reports more.
            const size_t perGesture = PadScript::Make(family, 1, *pad).reports.size();
            const int more =
                std::max(family.repeats, static_cast<int>((kSteadyReports + perGesture - 1) / perGesture));
            const plat::Recording shorter = PadScript::Make(family, family.repeats, *pad);
            const plat::Recording longer = PadScript::Make(family, family.repeats + more, *pad);
            std::string stem = std::string(pad->name) + "-" + family.name;
            std::replace(stem.begin(), stem.end(), ' ', '-');
            const bool viewer = std::string(family.name) == "rotation";
            const fs::path shortFile = Written(stem + "-short", shorter, viewer);
            const fs::path longFile = Written(stem + "-long", longer, viewer);
            const fs::path idleShortFile = Written(stem + "-idle-short", PadScript::Idle(shorter, *pad), viewer);
            const fs::path idleLongFile = Written(stem + "-idle-long", PadScript::Idle(longer, *pad), viewer);
            const fs::path shortRec = fs::path(shortFile).replace_extension(".rec");
            const fs::path longRec = fs::path(longFile).replace_extension(".rec");

            const double extra = static_cast<double>(longer.reports.size() - shorter.reports.size());
            // Paired rounds: each round runs every side once, so a change
            // in the machine's load falls on all of them alike.
            const fs::path idleShortRec = fs::path(idleShortFile).replace_extension(".rec");
            const fs::path idleLongRec = fs::path(idleLongFile).replace_extension(".rec");
            std::vector<SCost> runs[10];
            for (int round = 0; round < kRounds; ++round) {
                runs[0].push_back(RunDriver(shortFile));
                runs[1].push_back(RunDriver(longFile));
                runs[2].push_back(RunDriver(idleShortFile));
                runs[3].push_back(RunDriver(idleLongFile));
                runs[4].push_back(DecodeFloor(shortRec, *pad));
                runs[5].push_back(DecodeFloor(longRec, *pad));
                runs[6].push_back(ReaderFloor(shortRec));
                runs[7].push_back(ReaderFloor(longRec));
                runs[8].push_back(ReaderFloor(idleShortRec));
                runs[9].push_back(ReaderFloor(idleLongRec));
            }
            const SCost driverShort = Median(runs[0]);
            const SCost driverLong = Median(runs[1]);
            const SCost idleShort = Median(runs[2]);
            const SCost idleLong = Median(runs[3]);
            const SCost decodeShort = Median(runs[4]);
            const SCost decodeLong = Median(runs[5]);
            const SSteady reader = Steady(Median(runs[6]), Median(runs[7]), extra);
            const SSteady idleReader = Steady(Median(runs[8]), Median(runs[9]), extra);
            ++rows;
            if (driverShort.allocations < 0 || driverLong.allocations < 0 || idleShort.allocations < 0 ||
                idleLong.allocations < 0) {
                std::printf("%-22s the driver did not run to its end\n", family.name);
                for (SGoal* goal : {&within20, &twiceDecode, &twiceIdle, &twiceOwnIdle, &noAllocIdle, &noAllocDecode}) {
                    goal->missed.push_back(std::string(pad->name) + " " + family.name);
                }
                continue;
            }
            const SSteady driver = Steady(driverShort, driverLong, extra);
            const SSteady idle = Steady(idleShort, idleLong, extra);
            const SSteady decode = Steady(decodeShort, decodeLong, extra);
            const double own = driver.us - reader.us;
            const double ownIdle = idle.us - idleReader.us;
            std::printf("%-22s %7.0f %9.2f %9.2f %7.1f %8.2f %6.1f %9.2f %7.2f %8.2f %9.1f %7.2f %8.2f %7.2f %8.2f %8.2f "
                        "%8.2f\n",
                        family.name, extra, driver.us, decode.us, decode.us > 0 ? driver.us / decode.us : 0.0,
                        idle.us, idle.us > 0 ? driver.us / idle.us : 0.0, reader.us, own, ownIdle,
                        ownIdle > 0 ? own / ownIdle : 0.0, driver.allocs, decode.allocs, idle.allocs, reader.allocs,
                        driver.allocs - decode.allocs, driver.allocs - idle.allocs);
            const std::string row = std::string(pad->name) + " " + family.name;
            auto hold = [&](SGoal& goal, bool met) { (met ? goal.met : goal.missed).push_back(row); };
            hold(within20, driver.us <= 20.0);
            hold(twiceDecode, driver.us <= 2.0 * decode.us);
            hold(twiceIdle, driver.us <= 2.0 * idle.us);
            hold(twiceOwnIdle, ownIdle > 0 && own <= 2.0 * ownIdle);
            hold(noAllocIdle, driver.allocs - idle.allocs < kNoAllocation);
            hold(noAllocDecode, driver.allocs - decode.allocs < kNoAllocation);
        }
    }
    std::printf("\ngoals per report, over the %d pad and family rows run (%d not applicable):\n", rows, notApplicable);
    // Each goal by name and floor, with the shorter list of rows: those that
    // meet it or those that do not.
    for (const SGoal* goal : {&within20, &twiceDecode, &twiceIdle, &twiceOwnIdle, &noAllocIdle, &noAllocDecode}) {
        if (goal->missed.empty()) {
            std::printf("  %-40s met by every row\n", goal->text);
        } else if (goal->met.empty()) {
            std::printf("  %-40s met by none\n", goal->text);
        } else if (goal->met.size() <= goal->missed.size()) {
            std::printf("  %-40s met by %zu of %d: %s\n", goal->text, goal->met.size(), rows,
                        Joined(goal->met).c_str());
        } else {
            std::printf("  %-40s met by %zu of %d; not by %s\n", goal->text, goal->met.size(), rows,
                        Joined(goal->missed).c_str());
        }
    }
    return 0;
}
