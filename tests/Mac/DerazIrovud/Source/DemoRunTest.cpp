// The demonstration run as tools/run-driver starts it after the build:
// tools/run-glidewell with the built driver and no platform file of the
// caller's, alone or with the touchframes client beside it. It must end by itself, with status 0, having written nothing but
// posted events (JSON lines) to standard output, and leave no folder behind.

#include "Common/Settings/SettingsArray.h"
#include "Common/Settings/SettingsMap.h"
#include "Common/Settings/SettingsObject.h"
#include "Mac/Common/Communication/MessagePortNames.h"
#include "Platform/Recording.h"
#include "tests/Mac/DerazIrovud/Source/LoggedSequence.h"
#include "tests/Mac/DerazIrovud/Source/VirtualDemo.h"
#include "tests/Support/TestEnvironment.h"
#include "tests/Support/ChildEnvironment.h"
#include "tests/Support/ChildExit.h"
#include "tests/Support/FileText.h"
#include "tests/Support/KeptUpProbe.h"
#include "tests/Support/UnixSockets.h"
#include "tests/Support/UnaskedAssertions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <regex>
#include <sched.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kRunScript = ORVEL_TEST_FIXTURES "/../../../../tools/run-glidewell";

using orveltest::ReadFile;

struct SRun {
    int status = -1;   // the exit code; -1 when it did not exit by itself
    int signal = 0;    // the signal that ended it, when one did
    std::string out;
    std::string err;
    bool left = false;   // a process of the run was still there after the script
    long wakeups = -1;   // the times the script slept and woke (voluntary switches)
    // With a look: whether it came true (the stop was sent then), and
    // whether the run outlasted the look's bound instead of ending first.
    bool lookCame = false;
    bool lookOutlasted = false;
};

// How a script is started: in a group of its own, as a terminal's
// foreground job is (and so that a hung run can be ended whole), with the
// stop signals as a terminal's user sends them, caught by the script
// whatever this process ignores.
void InitScriptAttributes(posix_spawnattr_t& attributes_O)
{
    posix_spawnattr_init(&attributes_O);
    sigset_t stops;
    sigemptyset(&stops);
    for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
        sigaddset(&stops, signal);
    }
    posix_spawnattr_setsigdefault(&attributes_O, &stops);
    posix_spawnattr_setflags(&attributes_O, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attributes_O, 0);
}

// Whether the script has ended, without reaping it.
bool Ended(pid_t pid_I)
{
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_I), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid_I;
}

// Runs the script with the caller's environment less every ORVEL_ variable
// (but for the build's supervisor), its temporary folders under `tmp_I`, standard output and error to files,
// in the folder `logs_I` (which holds no bundle); with `client_I`, that
// client beside the driver (--frames).
// With `slowReader_I`, standard output is a pipe that the test reads a
// kilobyte a second for the first nine seconds, far slower than the log is
// written (its pipe is full within four), then as fast as it comes. With
// `stopWhen_I`, the script is sent `stopSignal_I` as soon as that is true of
// it (given its pid), looked at as often as the test can, or every
// `lookEvery_I` where the moment lasts (0: nothing is sent), then SIGCONT
// (the look may have held it stopped); with `toGroup_I` both go to the
// script's whole group, as a terminal sends them.
SRun RunDemo(const fs::path& tmp_I, const fs::path& logs_I, std::string client_I = "",
             std::string program = ORVEL_GLIDEWELL_PROGRAM, const std::vector<std::string>& extraEnv_I = {},
             bool slowReader_I = false, const std::function<bool(pid_t)>& stopWhen_I = nullptr,
             int stopSignal_I = SIGTERM, bool toGroup_I = false,
             std::chrono::milliseconds lookEvery_I = std::chrono::milliseconds(0))
{
    orveltest::ChildEnvironment env({"ORVEL_", "TMPDIR="});
    env.Add("TMPDIR=" + tmp_I.string());
    // The supervisor built with the moments a test holds it at, where one is
    // asked for; else the run's own.
    const bool held = std::any_of(extraEnv_I.begin(), extraEnv_I.end(),
                                  [](const std::string& e) { return e.starts_with("ORVEL_RUN_HOLD="); });
    env.Add("ORVEL_RUN_SUPERVISOR=" +
            std::string(held ? ORVEL_RUN_SUPERVISOR_HELD_PROGRAM : ORVEL_RUN_SUPERVISOR_PROGRAM));
    env.Add(extraEnv_I);

    const std::string out = (logs_I / "out").string();
    const std::string err = (logs_I / "err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    int pipeFds[2] = {-1, -1};
    if (slowReader_I && ::pipe2(pipeFds, O_CLOEXEC) == 0) {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, logs_I.c_str());
    posix_spawnattr_t attributes;
    InitScriptAttributes(attributes);

    std::string script = kRunScript;
    std::string frames = "--frames";
    std::vector<char*> argv{script.data()};
    if (!client_I.empty()) {
        argv.push_back(frames.data());
        argv.push_back(client_I.data());
    }
    argv.push_back(program.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, script.c_str(), &actions, &attributes, argv.data(), env.Pointers());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    SRun run;
    std::thread reader;
    if (pipeFds[1] >= 0) {
        ::close(pipeFds[1]);
        reader = std::thread([fd = pipeFds[0], &run] {
            const auto fastFrom = std::chrono::steady_clock::now() + std::chrono::seconds(9);
            char chunk[1024];
            for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR);) {
                run.out.append(chunk, static_cast<size_t>(std::max<ssize_t>(n, 0)));
                if (std::chrono::steady_clock::now() < fastFrom) {
                    std::this_thread::sleep_for(std::chrono::seconds(1));
                }
            }
            ::close(fd);
        });
    }
    if (spawned != 0) {
        if (reader.joinable()) {
            reader.join();
        }
        return run;
    }
    // The recording plays at its own pace, about ten seconds; the bounds are
    // only against a run that never ends: one starved of the processor (six
    // copies of a test on one core beside other work) takes far longer.
    constexpr auto kRunBound = std::chrono::seconds(300);
    if (stopWhen_I) {
        const auto bound = std::chrono::steady_clock::now() + kRunBound;
        // A look that spins would take the processor from the programs it
        // waits for, and on a busy machine hold them back.
        while (!Ended(pid) && !(run.lookCame = stopWhen_I(pid)) &&
               !(run.lookOutlasted = std::chrono::steady_clock::now() >= bound)) {
            if (lookEvery_I.count() != 0) {
                std::this_thread::sleep_for(lookEvery_I);
            } else {
                ::sched_yield();
            }
        }
        ::kill(toGroup_I ? -pid : pid, stopSignal_I);
        ::kill(toGroup_I ? -pid : pid, SIGCONT);
    }
    bool ended = false;
    // How it ended, looked at before it is reaped.
    siginfo_t how{};
    for (const auto bound = std::chrono::steady_clock::now() + kRunBound;
         ::waitid(P_PID, static_cast<id_t>(pid), &how, WEXITED | WNOHANG | WNOWAIT) == 0 && how.si_pid != pid &&
         std::chrono::steady_clock::now() < bound;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (how.si_pid == pid && (how.si_code == CLD_KILLED || how.si_code == CLD_DUMPED)) {
        run.signal = how.si_status;
    }
    if (how.si_pid == pid) {
        std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                run.wakeups = std::stol(line.substr(24));
            }
        }
    }
    const int code = orveltest::WaitForExit(pid, kRunBound, true, &ended);
    if (!ended) {
        ADD_FAILURE() << "the demonstration did not end by itself";
    } else if (code >= 0) {
        run.status = code;
    }
    // A program of the run may still be going the last of its way out as
    // the script ends (a sanitized one's exit-time check, the tracer it
    // starts): left is one still there a few seconds on.
    const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((run.left = ::kill(-pid, 0) == 0) && std::chrono::steady_clock::now() < settle) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (run.left) {
        ::kill(-pid, SIGKILL);
    }
    if (reader.joinable()) {
        reader.join();   // the script's children have ended: the pipe is closed
    } else {
        run.out = ReadFile(out);
    }
    run.err = ReadFile(err);
    orveltest::ExpectNoAssertionLines(program, run.err);
    return run;
}

// A PATH that holds the shell and the commands a script would run, each
// written down in the log as it starts, then run: any other is not found.
struct SCountedCommands {
    explicit SCountedCommands(const fs::path& folder_I) : folder(folder_I / "bin"), log(folder_I / "commands")
    {
        fs::create_directory(folder);
        fs::create_symlink("/bin/bash", folder / "bash");
        for (const char* command : {"mkdir", "rm", "sleep"}) {
            std::ofstream(folder / command) << "#!/bin/sh\necho " << command << " >> '" << log.string()
                                            << "'\nexec /bin/" << command << " \"$@\"\n";
            fs::permissions(folder / command, fs::perms::owner_all);
        }
    }
    std::string Path() const { return "PATH=" + folder.string(); }
    fs::path folder;
    fs::path log;
};

} // namespace

// The run starts the driver and, of its own, the commands that make its
// folders (its supervisor removes them), whatever its length: nothing
// while the driver runs. The supervisor sleeps until the driver ends: a
// few wake-ups for the plan it reads and the program's end, however long
// the run takes (a look each second would be nine more in the
// demonstration's nine seconds, and one more for each second a busy
// machine adds).
TEST(DemoRun, EndsByItselfWithStatusZeroPrintingOnlyPostedEventsAndLeavesNoFolders)
{
    orveltest::TempDir tmp;
    orveltest::TempDir logs;
    const SCountedCommands commands(logs.Path());
    const SRun run = RunDemo(tmp.Path(), logs.Path(), "", ORVEL_GLIDEWELL_PROGRAM, {commands.Path()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadFile(commands.log), "mkdir\nmkdir\n");
    EXPECT_EQ(run.err.find(kRunScript), std::string::npos) << run.err;
    EXPECT_GE(run.wakeups, 0);
    EXPECT_LT(run.wakeups, 40);

    // Expected conditions (no pen-tablet driver here) are said to the
    // system log, not printed as broken invariants.
    EXPECT_EQ(run.err.find("Assert:"), std::string::npos) << run.err;

    // Each line says what the event is, with the fields the README names
    // for its kind.
    const std::map<std::string, std::vector<std::string>> kFieldsOf = {
        {"leftDown", {"button", "down", "clicks"}},
        {"leftUp", {"button", "down", "clicks"}},
        {"leftDrag", {"button", "dx", "dy"}},
        {"move", {"dx", "dy"}},
        {"scroll", {"lineDeltaY", "lineDeltaX", "fixedDeltaY", "fixedDeltaX", "pointDeltaY", "pointDeltaX",
                    "continuous"}},
        {"gesture", {"gesture"}},
        {"keyDown", {"keyCode", "down", "modifiers"}},
        {"keyUp", {"keyCode", "down", "modifiers"}},
    };
    std::istringstream lines(run.out);
    std::string line;
    size_t events = 0;
    std::map<std::string, size_t> kinds;
    while (std::getline(lines, line)) {
        ++events;
        SCOPED_TRACE(line);
        const CSettingsMapPtr event = CSettingsMap::CastToMap(CSettingsObject::ReadFromJSONBuffer(line));
        ASSERT_TRUE(event) << "not a JSON object";
        for (const char* key : {"seq", "at", "post", "type", "event"}) {
            EXPECT_TRUE(event->IsKeyPresent(key)) << key;
        }
        EXPECT_TRUE(event->IsKeyPresent("record") || event->IsKeyPresent("data") || event->IsKeyPresent("fields"));
        const std::string kind = event->StringForKeyWithDefault("event", "");
        ++kinds[kind];
        const auto fields = kFieldsOf.find(kind);
        ASSERT_NE(fields, kFieldsOf.end()) << "an event the README does not describe";
        for (const std::string& key : fields->second) {
            EXPECT_TRUE(event->IsKeyPresent(key)) << key;
        }
    }
    EXPECT_GT(events, 100u) << "the pad's gestures reached the log";
    // The bundle's gesture table was found: the two-finger gestures come
    // out as scrolls and zooms, not as drags only.
    EXPECT_GT(kinds["scroll"], 0u);
    EXPECT_GT(kinds["gesture"], 0u);
    EXPECT_TRUE(run.out.empty() || run.out.back() == '\n');
    EXPECT_TRUE(orveltest::EveryPostLoggedInOrder(run.out));
    EXPECT_TRUE(fs::is_empty(tmp.Path())) << "the run's folders were removed";
}

namespace {

// The run's runtime folder, once the script has made it.
fs::path RuntimeFolder(const fs::path& tmp_I)
{
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(tmp_I, ec)) {
        if (fs::is_directory(entry.path() / "rt")) {
            return entry.path() / "rt";
        }
    }
    return {};
}

// The driver of the run answers its port: it holds its stop signals.
// (Looked at by the port's path, not through the environment, which runs
// of the same test share.)
bool DriverAnswers(const fs::path& tmp_I)
{
    const fs::path runtime = RuntimeFolder(tmp_I);
    const int connection =
        runtime.empty() ? -1 : orveltest::ConnectUnixStream((runtime / kGlidewellMessageServerName).string(), false);
    if (connection < 0) {
        return false;
    }
    ::close(connection);
    return true;
}

// The process's state letter, as /proc says it; '\0' once it has gone.
char ProcessState(pid_t pid_I)
{
    const std::string stat = ReadFile("/proc/" + std::to_string(pid_I) + "/stat");
    const size_t name = stat.rfind(')');
    return name == std::string::npos || name + 2 >= stat.size() ? '\0' : stat[name + 2];
}

// The process has stopped itself, or was stopped (SIGSTOP): the run's
// supervisor at the moment ORVEL_RUN_HOLD names, say.
bool HeldAtItsMoment(pid_t pid_I)
{
    return ProcessState(pid_I) == 'T';
}

// The script's children, those that have ended but are not yet reaped
// among them.
std::vector<pid_t> Children(pid_t script_I)
{
    const std::string self = std::to_string(script_I);
    std::istringstream listed(ReadFile("/proc/" + self + "/task/" + self + "/children"));
    std::vector<pid_t> children;
    for (pid_t child = 0; listed >> child;) {
        children.push_back(child);
    }
    return children;
}

// The process under the script (its child, or further down) that runs
// `program_I`; 0 when none does (one that has ended runs nothing).
pid_t ChildRunning(pid_t script_I, const fs::path& program_I)
{
    const fs::path wanted = fs::canonical(program_I);
    std::vector<pid_t> under = Children(script_I);
    for (size_t i = 0; i < under.size(); ++i) {
        std::error_code ec;
        if (fs::read_symlink("/proc/" + std::to_string(under[i]) + "/exe", ec) == wanted) {
            return under[i];
        }
        const std::vector<pid_t> next = Children(under[i]);
        under.insert(under.end(), next.begin(), next.end());
    }
    return 0;
}

// With the run's supervisor held, waits for what it started to end (a
// child that has ended stays until it is reaped): false if one still runs
// after a few seconds.
bool ChildrenEndWhileHeld(pid_t script_I)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        const std::vector<pid_t> children = Children(script_I);
        if (std::all_of(children.begin(), children.end(), [](pid_t child) {
                const char state = ProcessState(child);
                return state == '\0' || state == 'Z' || state == 'X';
            })) {
            return true;
        }
        if (std::chrono::steady_clock::now() > giveUp) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The driver program as the run is given it: a link that says it was
// started, by a file beside it, then runs the built driver.
struct SMarkedDriver {
    explicit SMarkedDriver(const fs::path& folder_I)
        : program(folder_I / "driver"), started(folder_I / "driver.started")
    {
        std::ofstream(program) << "#!/bin/sh\n: > '" << started.string() << "'\nexec '"
                               << fs::canonical(ORVEL_GLIDEWELL_PROGRAM).string() << "' \"$@\"\n";
        fs::permissions(program, fs::perms::owner_all);
    }
    fs::path program;
    fs::path started;
};

// The supervisor's line for a program of the run it killed, not ended
// within 10 s of a stop (a machine that busy), which the run's rules allow.
std::string KilledLine(const std::string& role_I, const std::string& program_I)
{
    return kRunScript + ": the " + role_I + " " + program_I + " did not end within 10 s of being stopped; it was killed\n";
}

// The run ended 137 with the supervisor's line that it killed the driver.
bool DriverKilledAndSaid(const SRun& run_I, const std::string& driver_I)
{
    return run_I.status == 137 && run_I.err.find(KilledLine("driver", driver_I)) != std::string::npos;
}

} // namespace

// A stop signal sent to the script once the driver answers, alone or with
// the client beside (once it observes the pad), stops the programs: the
// driver as on its own signal, its status the script's, whatever the
// signal (the driver itself ignores a hang-up, the script does not), or
// 137 with the supervisor's line where it did not end within 10 s of the
// stop, and the run's folders go once it has ended.
TEST(DemoRun, AStopToTheScriptWhileTheDriverRunsStopsItAndLeavesNothing)
{
    struct SCase {
        std::string client;
        int signal;
    };
    std::vector<SCase> cases;
    for (const std::string& client : {std::string(), std::string(ORVEL_TOUCHFRAMES_PROGRAM)}) {
        for (const int signal : {SIGTERM, SIGINT, SIGQUIT, SIGHUP}) {
            cases.push_back({client, signal});
        }
    }
    std::vector<std::future<void>> runs;
    for (const SCase& c : cases) {
        runs.push_back(std::async(std::launch::async, [&c] {
            SCOPED_TRACE(std::string(c.client.empty() ? "alone" : "with touchframes") + ", " + ::strsignal(c.signal));
            orveltest::TempDir tmp;
            orveltest::TempDir logs;
            const fs::path err = logs.Path() / "err";
            const SRun run = RunDemo(
                tmp.Path(), logs.Path(), c.client, ORVEL_GLIDEWELL_PROGRAM, {}, false,
                [&](pid_t) {
                    return DriverAnswers(tmp.Path()) &&
                           (c.client.empty() ||
                            ReadFile(err).find("touchframes: observing device 1") != std::string::npos);
                },
                c.signal, false, std::chrono::milliseconds(2));
            // 0 would be the recording played to its end.
            EXPECT_TRUE(run.status == 255 || DriverKilledAndSaid(run, ORVEL_GLIDEWELL_PROGRAM))
                << run.status << "\n"
                << run.err;
            EXPECT_EQ(run.err.find("Assert:"), std::string::npos) << run.err;
            EXPECT_TRUE(fs::is_empty(tmp.Path())) << "the run's folders were removed";
            EXPECT_FALSE(run.left);
        }));
    }
    for (std::future<void>& run : runs) {
        run.get();
    }
}

// A stop at the run's first moments, alone or with the client beside, ends
// the run at once, with no program left running and no folder left behind.
// Each moment is met by holding the supervisor there (ORVEL_RUN_HOLD) or,
// for a folder being made, by a mkdir that holds itself, whatever the
// machine's speed:
// - before the supervisor holds the stops, the signal itself ends the run,
//   nothing made or started;
// - with the folders made and no program started, or with the client
//   started and not the driver, the run starts nothing more and ends with
//   128 and the signal's number, nothing said (the client stopped and
//   waited for; killed, which is said, had it not ended within 10 s);
// - sent to the terminal's group while a folder is being made, the command
//   is not cut short (no folder made halfway) and the run ends so too;
// - with the driver started, the driver is passed the stop: the shell's
//   status for a program ended by SIGTERM (143) before it holds its
//   signals, else its own, 255; or, had it not ended within 10 s of the
//   stop (a machine that busy), it was killed (137), which the supervisor
//   says.
TEST(DemoRun, AStopAtTheRunsFirstMomentsEndsItAndLeavesNothing)
{
    enum class EEnds { BySignal, StopStatus, Driver };
    struct SMoment {
        const char* what;
        const char* hold;   // ORVEL_RUN_HOLD; null: a mkdir holds itself
        bool client;
        EEnds ends;
    };
    const SMoment moments[] = {
        {"before the stops are held", "start", false, EEnds::BySignal},
        {"its folders made", "planned", false, EEnds::StopStatus},
        {"its folders made", "planned", true, EEnds::StopStatus},
        {"its client started", "client-started", true, EEnds::StopStatus},
        {"its folders being made, the stop to the group", nullptr, false, EEnds::StopStatus},
        {"its driver started", "driver-started", false, EEnds::Driver},
        {"its driver started", "driver-started", true, EEnds::Driver},
    };
    constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGQUIT};
    struct SCase {
        const SMoment* moment;
        int signal;
    };
    std::vector<SCase> cases;
    for (const SMoment& moment : moments) {
        for (const int signal : kSignals) {
            cases.push_back({&moment, signal});
        }
    }
    // Every case's files written before any run starts: a program file
    // written while another thread starts a process could be held open by
    // it, and not run ("text file busy").
    struct SFolders {
        SFolders() : driver(logs.Path()) {}
        orveltest::TempDir tmp;
        orveltest::TempDir logs;
        orveltest::TempDir bin;
        SMarkedDriver driver;
    };
    std::vector<std::unique_ptr<SFolders>> folders;
    for (size_t i = 0; i < cases.size(); ++i) {
        const SFolders& f = *folders.emplace_back(std::make_unique<SFolders>());
        // The first mkdir holds itself (SIGSTOP) before it makes anything;
        // each marks that it ran to its end.
        const std::string held = "'" + (f.logs.Path() / "held").string() + "'";
        std::ofstream(f.bin.Path() / "mkdir") << "#!/bin/sh\nif [ ! -e " << held << " ]; then : > " << held
                                               << "; kill -STOP $$; fi\n/bin/mkdir \"$@\" && : >> '"
                                               << (f.logs.Path() / "made").string() << "'\n";
        fs::permissions(f.bin.Path() / "mkdir", fs::perms::owner_all);
    }
    const char* path = std::getenv("PATH");
    std::vector<std::future<void>> runs;
    for (size_t i = 0; i < cases.size(); ++i) {
        runs.push_back(std::async(std::launch::async, [&c = cases[i], &f = *folders[i], path] {
            const SMoment& moment = *c.moment;
            SCOPED_TRACE(std::string(moment.client ? "with a client" : "alone") + ", at " + moment.what + ", " +
                         ::strsignal(c.signal));
            std::vector<std::string> env;
            if (moment.hold != nullptr) {
                env.push_back(std::string("ORVEL_RUN_HOLD=") + moment.hold);
            } else {
                env.push_back("PATH=" + f.bin.Str() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
            }
            const fs::path held = f.logs.Path() / "held";
            const SRun run = RunDemo(
                f.tmp.Path(), f.logs.Path(), moment.client ? ORVEL_TOUCHFRAMES_PROGRAM : "", f.driver.program.string(),
                env, false,
                [&](pid_t script) {
                    if (moment.hold != nullptr) {
                        return HeldAtItsMoment(script);
                    }
                    const pid_t making = fs::exists(held) ? ChildRunning(script, "/bin/sh") : 0;
                    return making != 0 && HeldAtItsMoment(making);
                },
                c.signal, moment.hold == nullptr, std::chrono::milliseconds(1));
            EXPECT_TRUE(run.lookCame) << run.err;
            switch (moment.ends) {
            case EEnds::BySignal:
                EXPECT_EQ(run.signal, c.signal) << run.status << "\n" << run.err;
                break;
            case EEnds::StopStatus:
                EXPECT_EQ(run.status, 128 + c.signal) << run.err;
                EXPECT_TRUE(run.err.empty() ||
                            (moment.client && run.err == KilledLine("client", ORVEL_TOUCHFRAMES_PROGRAM)))
                    << run.err;
                break;
            case EEnds::Driver: {
                const bool killedSaid =
                    run.err.find(KilledLine("driver", f.driver.program.string())) != std::string::npos;
                EXPECT_TRUE(run.status == 143 || run.status == 255 || (run.status == 137 && killedSaid))
                    << run.status << "\n"
                    << run.err;
                EXPECT_EQ(killedSaid, run.status == 137) << run.err;
                break;
            }
            }
            if (moment.ends != EEnds::Driver) {
                EXPECT_FALSE(fs::exists(f.driver.started)) << "a stop before the driver starts nothing more";
            }
            if (moment.hold == nullptr) {
                EXPECT_TRUE(fs::exists(f.logs.Path() / "made")) << "the mkdir held was not cut short";
            }
            EXPECT_TRUE(fs::is_empty(f.tmp.Path())) << "the run's folders were removed";
            EXPECT_FALSE(run.left);
        }));
    }
    for (std::future<void>& run : runs) {
        run.get();
    }
}

// A stop at any moment of a run, each signal, sent to the script alone or
// to its whole group as a terminal sends it, alone or with the client
// beside, ends the run with no program left and no folder behind: by the
// signal itself before the run's supervisor holds the stops, with the stop's status
// before the driver has started, the driver's once it runs (255, or 143
// before it holds its signals, which it does once it answers; 137 with the
// supervisor's line where it did not end within 10 s; a client the
// group's signal ended first gives its 128 and the signal's number), and
// once the driver has ended by itself its 0, or 1 with the client stopped
// before it had shown the last frames, said. The moments are drawn over
// the run's length, half of them in its first 300 ms, where the programs
// start; a failure names them.
TEST(DemoRun, AStopAtAnyMomentEndsTheRunAndLeavesNothing)
{
    std::mt19937 draw(std::random_device{}());
    struct SCase {
        std::string client;
        int signal;
        bool group;
        std::chrono::milliseconds at;
    };
    std::vector<SCase> cases;
    for (const std::string& client : {std::string(), std::string(ORVEL_TOUCHFRAMES_PROGRAM)}) {
        for (const int signal : {SIGTERM, SIGINT, SIGQUIT, SIGHUP}) {
            const bool early = draw() % 2 == 0;
            cases.push_back({client, signal, draw() % 2 == 0, std::chrono::milliseconds(draw() % (early ? 300 : 10000))});
        }
    }
    std::vector<std::future<void>> runs;
    for (const SCase& c : cases) {
        runs.push_back(std::async(std::launch::async, [&c] {
            SCOPED_TRACE(std::string(c.client.empty() ? "alone" : "with touchframes") + ", " + ::strsignal(c.signal) +
                         (c.group ? " to the group" : " to the script") + " at " + std::to_string(c.at.count()) +
                         " ms");
            orveltest::TempDir tmp;
            orveltest::TempDir logs;
            const auto moment = std::chrono::steady_clock::now() + c.at;
            bool answered = false;   // the driver answered as the stop was sent
            const SRun run = RunDemo(
                tmp.Path(), logs.Path(), c.client, ORVEL_GLIDEWELL_PROGRAM, {}, false,
                [&](pid_t) {
                    std::this_thread::sleep_until(moment);
                    answered = DriverAnswers(tmp.Path());
                    return true;
                },
                c.signal, c.group);
            if (run.signal != 0) {
                EXPECT_EQ(run.signal, c.signal) << run.err;
            } else if (run.status == 1) {
                EXPECT_FALSE(c.client.empty()) << run.err;
                EXPECT_TRUE(run.err.ends_with(" was still running when the script was stopped, after the driver had "
                                              "ended; it was stopped, and the frames it had not shown yet are lost\n"))
                    << run.err;
            } else if (answered) {
                EXPECT_TRUE(run.status == 255 || run.status == 0 || (c.group && run.status == 128 + c.signal) ||
                            DriverKilledAndSaid(run, ORVEL_GLIDEWELL_PROGRAM))
                    << run.status << "\n"
                    << run.err;
            } else {
                EXPECT_TRUE(run.status == 128 + c.signal || run.status == 143 || run.status == 255 || run.status == 0 ||
                            DriverKilledAndSaid(run, ORVEL_GLIDEWELL_PROGRAM))
                    << run.status << "\n"
                    << run.err;
            }
            EXPECT_EQ(run.err.find("Assert:"), std::string::npos) << run.err;
            EXPECT_TRUE(fs::is_empty(tmp.Path())) << "the run's folders were removed";
            EXPECT_FALSE(run.left);
        }));
    }
    for (std::future<void>& run : runs) {
        run.get();
    }
}

namespace {

// A run's folders and its stand-in driver: a shell script that marks its
// start by a file ("running" beside it), then runs `body_I` (`trap_I`
// first, before the mark).
struct SStandIn {
    SStandIn(const std::string& trap_I, const std::string& body_I)
    {
        std::ofstream(driver) << "#!/bin/sh\n" << trap_I << ": > '" << running.string() << "'\n" << body_I;
        fs::permissions(driver, fs::perms::owner_all);
    }
    orveltest::TempDir tmp;
    orveltest::TempDir logs;
    fs::path driver = logs.Path() / "driver";
    fs::path running = logs.Path() / "running";
};

} // namespace

// A program that ends as its grace runs out is never said killed: one deaf
// to SIGTERM ends by itself with 7 while the supervisor, past the grace,
// is held (ORVEL_RUN_HOLD) just as it is about to kill it; the run ends
// with the program's status and no line.
TEST(DemoRun, AProgramThatEndedIsNeverSaidKilledHoweverLateItsEndIsSeen)
{
    orveltest::TempDir logs;
    const SStandIn f("trap '' TERM\n", "while [ ! -e '" + (logs.Path() / "go").string() +
                                           "' ]; do sleep 0.05; done\nexit 7\n");
    bool stopSent = false;
    bool ended = false;
    const SRun run = RunDemo(
        f.tmp.Path(), f.logs.Path(), "", f.driver.string(), {"ORVEL_RUN_HOLD=killing"}, false,
        [&](pid_t script) {
            if (!stopSent) {
                stopSent = fs::exists(f.running) && ::kill(script, SIGTERM) == 0;
                return false;
            }
            if (!HeldAtItsMoment(script)) {
                return false;
            }
            std::ofstream{logs.Path() / "go"};
            for (int tries = 0; tries < 12 && !(ended = ChildrenEndWhileHeld(script)); ++tries) {
            }
            return true;
        },
        0, false, std::chrono::milliseconds(20));
    EXPECT_TRUE(ended) << run.err;
    EXPECT_EQ(run.status, 7) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(fs::is_empty(f.tmp.Path())) << "the run's folders were removed";
    EXPECT_FALSE(run.left);
}

// A run killed outright (SIGKILL, which no one can hold off) takes its
// programs with it: the driver and the client beside it are killed as its
// supervisor goes, and none is left running. Only its folders stay.
TEST(DemoRun, TheProgramsOfARunKilledAreKilledWithIt)
{
    const SStandIn f("", "exec sleep 600\n");
    const fs::path client = f.logs.Path() / "client";
    std::ofstream(client) << "#!/bin/sh\nexec sleep 600\n";
    fs::permissions(client, fs::perms::owner_all);
    const SRun run = RunDemo(
        f.tmp.Path(), f.logs.Path(), client.string(), f.driver.string(), {}, false,
        [&](pid_t script) {
            // Both programs run sleep by then.
            const fs::path sleep = fs::canonical("/bin/sleep");
            const std::vector<pid_t> children = Children(script);
            return fs::exists(f.running) && std::count_if(children.begin(), children.end(), [&sleep](pid_t child) {
                                                std::error_code ec;
                                                return fs::read_symlink("/proc/" + std::to_string(child) + "/exe",
                                                                        ec) == sleep;
                                            }) == 2;
        },
        SIGKILL,
        false, std::chrono::milliseconds(2));
    EXPECT_EQ(run.signal, SIGKILL) << run.err;
    EXPECT_FALSE(run.left) << "a program of the run was left running";
}

// What the run's machinery and its tests use to reach a moment does
// nothing from a user's environment: ORVEL_RUN_STEP makes no plan step of
// the run (which would make a folder, start nothing and end 0), and
// ORVEL_RUN_HOLD holds the run's own supervisor at no moment. The run goes
// as without them: the driver (here /bin/false) runs, its status is the
// run's, and its folders go.
TEST(DemoRun, TheRunsOwnVariablesFromAUsersEnvironmentChangeNothing)
{
    const char* const settings[] = {"ORVEL_RUN_STEP=plan",          "ORVEL_RUN_STEP=plan:1",
                                    "ORVEL_RUN_HOLD=start",         "ORVEL_RUN_HOLD=planned",
                                    "ORVEL_RUN_HOLD=driver-started", "ORVEL_RUN_HOLD=driver-ended"};
    for (const char* setting : settings) {
        SCOPED_TRACE(setting);
        orveltest::TempDir tmp;
        orveltest::TempDir logs;
        // The user's variable, with the run's own supervisor whatever it is;
        // a supervisor that held itself is let go.
        const SRun run = RunDemo(
            tmp.Path(), logs.Path(), "", "/bin/false",
            {setting, std::string("ORVEL_RUN_SUPERVISOR=") + ORVEL_RUN_SUPERVISOR_PROGRAM}, false,
            [](pid_t script) { return HeldAtItsMoment(script); }, 0, false, std::chrono::milliseconds(1));
        EXPECT_FALSE(run.lookCame) << "the supervisor held itself";
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(fs::is_empty(tmp.Path())) << "the run's folders were removed";
        EXPECT_FALSE(run.left);
    }
}

TEST(DemoRun, TheProgramOutsideItsBundleRefusesWithOneLine)
{
    orveltest::TempDir tmp;
    orveltest::TempDir logs;
    orveltest::TempDir elsewhere;
    // The bundle's program alone in a folder (a link where the file system
    // allows one: the program finds its own path, not the bundle's).
    const fs::path lone = elsewhere.Path() / "glidewell";
    std::error_code ec;
    fs::create_hard_link(ORVEL_GLIDEWELL_PROGRAM, lone, ec);
    if (ec) {
        fs::copy_file(ORVEL_GLIDEWELL_PROGRAM, lone, ec);
    }
    ASSERT_FALSE(ec) << ec.message();
    const SRun run = RunDemo(tmp.Path(), logs.Path(), "", lone.string());
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(run.out, "") << "nothing played";
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find("cannot find its bundle's resources ("), std::string::npos) << run.err;
    EXPECT_TRUE(fs::is_empty(tmp.Path()));
}

// What a multi-touch API client sees of the demonstration: touchframes beside
// the driver (tools/run-driver --frames) is sent one frame for every report
// of the recording that has contacts, with as many contacts as the report.
// What the driver says of the missing pen-tablet driver is true of this run,
// in which the platform file's stand-in gives the pad its tablet id.
namespace {

// The contacts of each report of the demonstration's recording that has
// any: the frames a client is sent.
std::vector<size_t> ContactsOfTouchingReports()
{
    plat::Recording recording;
    std::string problem;
    const std::string text = ReadFile(ORVEL_TEST_FIXTURES "/../../../../resources/recordings/quarrin-demo.rec");
    EXPECT_TRUE(plat::ParseRecording(text, &recording, &problem)) << problem;
    // A report: id, chunk count, then eight-byte chunks; a contact's chunk
    // starts with its slot + 2, the others (buttons, presence) at 0x80.
    std::vector<size_t> expected;
    for (const plat::Recording::Report& report : recording.reports) {
        size_t contacts = 0;
        for (size_t chunk = 0; chunk < report.bytes.at(1) && 2 + chunk * 8 < report.bytes.size(); ++chunk) {
            const uint8_t first = report.bytes[2 + chunk * 8];
            contacts += first >= 2 && first < 0x80 ? 1 : 0;
        }
        if (contacts > 0) {
            expected.push_back(contacts);
        }
    }
    return expected;
}

// The contacts of each frame touchframes printed, each line checked: a
// JSON object of device 1, in time order, every contact with its keys.
std::vector<size_t> ContactsOfPrintedFrames(const std::string& out_I)
{
    std::istringstream lines(out_I);
    std::string line;
    std::vector<size_t> counts;
    int64_t lastTime = -1;
    while (std::getline(lines, line)) {
        SCOPED_TRACE(line);
        const CSettingsMapPtr frame = CSettingsMap::CastToMap(CSettingsObject::ReadFromJSONBuffer(line));
        if (!frame) {
            ADD_FAILURE() << "not a JSON object";
            break;
        }
        EXPECT_EQ(frame->IntegerForKeyWithDefault("device", -1), 1);
        const int64_t time = frame->IntegerForKeyWithDefault("time", -1);
        EXPECT_GE(time, lastTime);
        lastTime = time;
        const auto contacts = frame->ObjectForKey<CSettingsArray>("contacts");
        if (!contacts) {
            ADD_FAILURE() << "no contacts";
            break;
        }
        for (size_t i = 0; i < contacts->ObjectCount(); ++i) {
            const auto contact = contacts->ObjectForIndex<CSettingsMap>(i);
            if (!contact) {
                ADD_FAILURE() << "a contact that is no object";
                continue;
            }
            for (const char* key : {"id", "state", "x", "y", "width", "height", "confidence"}) {
                EXPECT_TRUE(contact->IsKeyPresent(key)) << key;
            }
        }
        counts.push_back(contacts->ObjectCount());
    }
    return counts;
}

} // namespace

TEST(DemoRun, TouchframesBesideTheDemonstrationPrintsAFrameForEveryReportThatTouches)
{
    const std::vector<size_t> expected = ContactsOfTouchingReports();
    ASSERT_GT(expected.size(), 100u);

    orveltest::TempDir tmp;
    orveltest::TempDir logs;
    const fs::path syslog = logs.Path() / "syslog";
    const int syslogFd = orveltest::BoundUnixSocket(SOCK_DGRAM, syslog.string());
    ASSERT_GE(syslogFd, 0);
    const SRun run = RunDemo(tmp.Path(), logs.Path(), ORVEL_TOUCHFRAMES_PROGRAM, ORVEL_GLIDEWELL_PROGRAM,
                             {"ORVEL_SYSLOG_SOCKET=" + syslog.string()});
    const std::string said = orveltest::WaitingOn(syslogFd, "\n");
    ::close(syslogFd);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("touchframes: observing device 1"), std::string::npos) << run.err;
    EXPECT_NE(said.find("No pen-tablet driver answers: touch works on its own, without pen and touch arbitration "
                        "or the commands and gestures handed to the pen-tablet driver; multi-touch clients get a "
                        "sensor's frames only once it is given a tablet id."),
              std::string::npos)
        << said;

    EXPECT_EQ(ContactsOfPrintedFrames(run.out), expected);
    EXPECT_TRUE(fs::is_empty(tmp.Path())) << "the run's folders were removed";
}

// With --frames the demonstration waits for the client's registration: a
// touchframes that starts late (here well after the driver answers) is
// still sent every frame, from the first tap on, and ends with 0; a client
// that never registers leaves it unplayed, and the driver gives up after
// the client wait (ORVEL_CLIENT_WAIT seconds) in one line, the script
// ending with its status 1 and no frame shown; a client still running the
// client wait after the driver has ended is stopped, which the script says
// in one line, ending with 1. The cases meant to wait that long are given a
// short one (longer where touchframes did not register within it on a busy
// machine); the late client is waited for as a user's is. ORVEL_AWAIT_CLIENT
// takes 1 or nothing, ORVEL_CLIENT_WAIT whole seconds from 1 to 3600 or
// nothing: another value is refused at start in one line, with status 1, by
// the driver, or with --frames by the script before anything starts.
TEST(DemoRun, WithFramesTheDemonstrationWaitsForTheClientOrEndsSayingItWasNotPlayed)
{
    const std::vector<size_t> expected = ContactsOfTouchingReports();
    const std::string touchframes = "'" + fs::canonical(ORVEL_TOUCHFRAMES_PROGRAM).string() + "'";
    const std::string gone = "touchframes: the touch driver has gone\n";
    const auto gaveUp = [](int wait) {
        return "glidewell: no multi-touch client registered within " + std::to_string(wait) +
               " s, so the recordings were not played (ORVEL_AWAIT_CLIENT=1 holds them for one; a client "
               "registers for a device that has a tablet id)\n";
    };
    struct SCase {
        const char* what;
        std::string client;   // a shell script
        int wait;             // ORVEL_CLIENT_WAIT; 0: none
        int status;
        bool frames;   // every frame shown; else none
        // How standard error ends, given the client's path and the client
        // wait; with `only`, all it holds.
        std::function<std::string(const std::string&, int)> said;
        bool only;
        // The client wait also bounds touchframes' registration: a driver
        // that gave up first (a busy machine) is run again with a longer one.
        bool longerIfTheDriverGaveUp = false;
    };
    const SCase cases[] = {
        {"touchframes started late (once the driver's port is there, and a second and a half after: past the first "
         "tap)",
         "while [ ! -S \"$ORVEL_RUNTIME_DIR/" + std::string(kGlidewellMessageServerName) +
             "\" ]; do sleep 0.01; done\nsleep 1.5\nexec " + touchframes + "\n",
         0, 0, true, [&](const std::string&, int) { return gone; }, false},
        {"a client that never registers", "exec sleep 600\n", 1, 1, false,
         [&](const std::string&, int wait) { return gaveUp(wait); }, true},
        {"a client that does not end", touchframes + "\nexec sleep 600\n", 2, 1, true,
         [&](const std::string& client, int wait) {
             return gone + kRunScript + ": the client " + client + " did not end within " + std::to_string(wait) +
                    " s of the driver; it was stopped, and the frames it had not shown yet are lost\n";
         },
         false, true},
    };
    // Every client written before any run starts: a program file written
    // while another thread starts a process could be held open by it, and
    // not run ("text file busy").
    std::vector<std::unique_ptr<orveltest::TempDir>> clients;
    for (const SCase& c : cases) {
        const fs::path client = clients.emplace_back(std::make_unique<orveltest::TempDir>())->Path() / "client";
        std::ofstream(client) << "#!/bin/sh\n" << c.client;
        fs::permissions(client, fs::perms::owner_all);
    }
    std::vector<std::future<void>> runs;
    for (size_t i = 0; i < std::size(cases); ++i) {
        runs.push_back(std::async(std::launch::async, [&, &c = cases[i], client = clients[i]->Path() / "client"] {
            SCOPED_TRACE(c.what);
            for (int wait = c.wait;; wait *= 2) {
                orveltest::TempDir tmp;
                orveltest::TempDir logs;
                std::vector<std::string> env;
                if (wait > 0) {
                    env.push_back("ORVEL_CLIENT_WAIT=" + std::to_string(wait));
                }
                const SRun run = RunDemo(tmp.Path(), logs.Path(), client.string(), ORVEL_GLIDEWELL_PROGRAM, env);
                if (c.longerIfTheDriverGaveUp && wait < 16 && run.err.find(gaveUp(wait)) != std::string::npos) {
                    continue;
                }
                EXPECT_EQ(run.status, c.status) << run.err;
                EXPECT_EQ(ContactsOfPrintedFrames(run.out), c.frames ? expected : std::vector<size_t>());
                const std::string said = c.said(client.string(), wait);
                EXPECT_TRUE(c.only ? run.err == said : run.err.ends_with(said)) << run.err;
                EXPECT_TRUE(fs::is_empty(tmp.Path())) << "the run's folders were removed";
                EXPECT_FALSE(run.left);
                break;
            }
        }));
    }
    for (std::future<void>& run : runs) {
        run.get();
    }
    const struct {
        std::string setting;
        bool frames;   // run with --frames (a client that never registers)
        std::string said;
    } refusals[] = {
        {"ORVEL_AWAIT_CLIENT=yes", false,
         "glidewell: ORVEL_AWAIT_CLIENT is \"yes\"; it takes 1 (the recordings wait for a multi-touch client) or "
         "nothing\n"},
        // The script runs the driver with 1, and refuses another value
        // rather than take it for 1.
        {"ORVEL_AWAIT_CLIENT=yes", true,
         kRunScript + ": ORVEL_AWAIT_CLIENT is \"yes\"; it takes 1 (the recordings wait for a multi-touch client) "
                      "or nothing\n"},
        {"ORVEL_CLIENT_WAIT=3601", false,
         "glidewell: ORVEL_CLIENT_WAIT is \"3601\"; it takes whole seconds from 1 to 3600 (how long a multi-touch "
         "client is waited for) or nothing\n"},
        // Read as digits alone, never worked out.
        {"ORVEL_CLIENT_WAIT=$((2))", true,
         kRunScript + ": ORVEL_CLIENT_WAIT is \"$((2))\"; it takes whole seconds from 1 to 3600 (how long a "
                      "multi-touch client is waited for) or nothing\n"},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.setting);
        orveltest::TempDir tmp;
        orveltest::TempDir logs;
        const fs::path client = logs.Path() / "client";
        std::ofstream(client) << "#!/bin/sh\nexec sleep 600\n";
        fs::permissions(client, fs::perms::owner_all);
        const SRun run = RunDemo(tmp.Path(), logs.Path(), refusal.frames ? client.string() : "",
                                 ORVEL_GLIDEWELL_PROGRAM, {refusal.setting});
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, refusal.said);
        EXPECT_TRUE(fs::is_empty(tmp.Path())) << "the run's folders were removed";
        EXPECT_FALSE(run.left);
    }
}

namespace {

// A TMPDIR of `length` bytes (at least 16), made; removed with what it holds.
class CTmpOfLength {
public:
    explicit CTmpOfLength(size_t length_I)
    {
        std::string base = "/tmp/gwtXXXXXX";
        if (::mkdtemp(base.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        mBase = base;
        mPath = mBase / std::string(length_I - base.size() - 1, 'p');
        fs::create_directory(mPath);
    }
    ~CTmpOfLength()
    {
        std::error_code ec;
        fs::remove_all(mBase, ec);
    }
    CTmpOfLength(const CTmpOfLength&) = delete;
    CTmpOfLength& operator=(const CTmpOfLength&) = delete;
    const fs::path& Path() const { return mPath; }

private:
    fs::path mBase;
    fs::path mPath;
};

} // namespace

// The run's sockets live in its runtime folder in TMPDIR, and a socket's
// path holds at most 107 bytes: a TMPDIR of up to 61 bytes gives the frames
// (alone or with the client beside, the driver's port is the longest path);
// a longer one is said in one line before anything is made or started, and
// the script ends with status 1.
TEST(DemoRun, ATmpdirWithRoomForTheSocketsGivesTheFramesAndOneTooLongIsSaidBeforeAnythingStarts)
{
    const size_t frames = ContactsOfTouchingReports().size();
    struct SCase {
        size_t length;
        bool client;
        bool room;
    };
    const SCase cases[] = {{32, true, true}, {61, true, true}, {62, true, false}, {62, false, false},
                           {200, true, false}};
    // Every run's folders and driver made before any run starts: a program
    // file written while another thread starts a process could be held
    // open by it, and not run ("text file busy").
    struct SFolders {
        explicit SFolders(size_t length_I) : tmp(length_I), driver(logs.Path()) {}
        CTmpOfLength tmp;
        orveltest::TempDir logs;
        SMarkedDriver driver;
    };
    std::vector<std::unique_ptr<SFolders>> folders;
    for (const SCase& c : cases) {
        folders.push_back(std::make_unique<SFolders>(c.length));
    }
    std::vector<std::future<void>> runs;
    for (size_t i = 0; i < std::size(cases); ++i) {
        runs.push_back(std::async(std::launch::async, [&c = cases[i], &f = *folders[i], frames] {
            const std::string row = std::to_string(c.length) + (c.client ? " with touchframes" : " alone");
            const CTmpOfLength& tmp = f.tmp;
            ASSERT_EQ(tmp.Path().string().size(), c.length);
            const orveltest::TempDir& logs = f.logs;
            const SMarkedDriver& driver = f.driver;
            const SRun run = RunDemo(tmp.Path(), logs.Path(), c.client ? ORVEL_TOUCHFRAMES_PROGRAM : "",
                                     driver.program.string());
            if (c.room) {
                EXPECT_EQ(run.status, 0) << row << "\n" << run.err;
                EXPECT_EQ(static_cast<size_t>(std::count(run.out.begin(), run.out.end(), '\n')), frames) << row;
                EXPECT_EQ(run.out.rfind("{\"device\":1,", 0), 0u) << row << ": the lines are frames";
            } else {
                EXPECT_EQ(run.status, 1) << row;
                EXPECT_EQ(run.out, "") << row;
                EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << row << "\n" << run.err;
                EXPECT_NE(run.err.find("TMPDIR is too long a path for the run's sockets: the driver's port would be " +
                                       tmp.Path().string() + "/gw."),
                          std::string::npos)
                    << row << "\n"
                    << run.err;
                EXPECT_NE(run.err.find(std::to_string(c.length + 46) + " bytes, and a socket's path holds at most 107; "
                                       "a TMPDIR of at most 61 bytes has room"),
                          std::string::npos)
                    << row << "\n"
                    << run.err;
                EXPECT_FALSE(fs::exists(driver.started)) << row;
            }
            EXPECT_TRUE(fs::is_empty(tmp.Path())) << row << ": the run's folders were removed";
            EXPECT_FALSE(run.left) << row;
        }));
    }
    for (std::future<void>& run : runs) {
        run.get();
    }
}

// A client that ends by itself as its wait after the driver runs out, the
// supervisor held off the processor past that wait, is never said stopped:
// held (ORVEL_RUN_HOLD) as it has taken the driver's end, the client ends
// meanwhile and the wait runs out before the supervisor looks again, and
// the run ends with 0, said by nobody. (Stand-ins for both programs: the
// driver ends at once, the client when told.)
TEST(DemoRun, AClientThatEndedAsItsWaitRanOutIsNeverSaidStopped)
{
    const SStandIn f("", "exit 0\n");
    const fs::path client = f.logs.Path() / "client";
    const fs::path go = f.logs.Path() / "go";
    std::ofstream(client) << "#!/bin/sh\nwhile [ ! -e '" << go.string() << "' ]; do sleep 0.01; done\n";
    fs::permissions(client, fs::perms::owner_all);
    bool ended = false;
    const SRun run = RunDemo(
        f.tmp.Path(), f.logs.Path(), client.string(), f.driver.string(),
        {"ORVEL_CLIENT_WAIT=1", "ORVEL_RUN_HOLD=driver-ended"}, false,
        [&](pid_t script) {
            if (!HeldAtItsMoment(script)) {
                return false;
            }
            const auto waitOver = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
            std::ofstream{go};
            for (int tries = 0; tries < 12 && !(ended = ChildrenEndWhileHeld(script)); ++tries) {
            }
            std::this_thread::sleep_until(waitOver);
            return true;
        },
        0, false, std::chrono::milliseconds(5));
    EXPECT_TRUE(ended) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find(kRunScript), std::string::npos) << run.err;
    EXPECT_TRUE(fs::is_empty(f.tmp.Path())) << "the run's folders were removed";
    EXPECT_FALSE(run.left);
}

// A client asked for beside the driver that fails while the driver runs
// leaves the frames unshown: the driver is stopped, and the script ends with
// the client's status, whether the client ends before the driver starts or
// once it answers.
TEST(DemoRun, AClientThatFailsWhileTheDriverRunsStopsTheRunWithItsStatus)
{
    for (const bool atOnce : {true, false}) {
        SCOPED_TRACE(atOnce ? "at once" : "once the driver answers");
        orveltest::TempDir tmp;
        orveltest::TempDir logs;
        const fs::path client = logs.Path() / "client";
        const fs::path go = logs.Path() / "go";
        std::ofstream(client) << "#!/bin/sh\n"
                              << (atOnce ? "" : "while [ ! -e '" + go.string() + "' ]; do sleep 0.01; done\n")
                              << "exit 3\n";
        fs::permissions(client, fs::perms::owner_all);
        const SRun run = RunDemo(tmp.Path(), logs.Path(), client.string(), ORVEL_GLIDEWELL_PROGRAM, {}, false,
                                 [&](pid_t) {
                                     if (atOnce || !DriverAnswers(tmp.Path())) {
                                         return atOnce;
                                     }
                                     std::ofstream{go};
                                     return true;
                                 },
                                 0);
        EXPECT_EQ(run.status, 3) << run.err;
        EXPECT_NE(run.err.find("the client " + client.string() +
                               " ended with status 3 while the driver ran; the driver is stopped\n"),
                  std::string::npos)
            << run.err;
        EXPECT_TRUE(fs::is_empty(tmp.Path())) << "the run's folders were removed";
        EXPECT_FALSE(run.left);
    }
}

// A client that cannot be started says so and ends the run with the
// shell's status for it (127: no such program; 126: one that cannot be
// run); no driver starts, and no line says one ran.
TEST(DemoRun, AClientThatCannotBeStartedIsSaidSoAndNoDriverStarts)
{
    const SStandIn f("", "exit 0\n");
    const fs::path notExecutable = f.logs.Path() / "not-executable";
    std::ofstream(notExecutable) << "#!/bin/sh\nexit 0\n";
    const struct {
        fs::path client;
        int status;
        const char* reason;
    } rows[] = {{f.logs.Path() / "no-such-client", 127, "No such file or directory"},
                {notExecutable, 126, "Permission denied"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.client.string());
        const SRun run = RunDemo(f.tmp.Path(), f.logs.Path(), row.client.string(), f.driver.string());
        EXPECT_EQ(run.status, row.status) << run.err;
        EXPECT_EQ(run.err, std::string(kRunScript) + ": the client " + row.client.string() +
                               " could not be started: " + row.reason + "\n");
        EXPECT_FALSE(fs::exists(f.running)) << "no driver was started";
        EXPECT_TRUE(fs::is_empty(f.tmp.Path())) << "the run's folders were removed";
        EXPECT_FALSE(run.left);
    }
}

// A client held stopped (SIGSTOP) or deaf to SIGTERM never keeps the run
// from ending, also when the script is stopped meanwhile: whatever the
// script stops it lets go (SIGCONT) and, not ended within 10 s (less the
// time it waited for a processor), kills, which it says; a client it had to
// stop after the driver had ended is said, the script ending with 1, not 0.
// A client that fails once the driver has given up (its registration never
// came), before the driver has ended, leaves the driver's line and status 1
// alone. The client wait is short where the case waits for it; where it
// also bounds touchframes' registration, a driver that gave up first (a
// busy machine) is run again with a longer one; a case whose moment to act
// at passed unseen (the test starved while the programs ran) is run again.
// What a busy machine kept from being checked is said, the test skipped.
TEST(DemoRun, AClientHeldStoppedOrDeafToStopsNeverKeepsTheRunFromEndingAndIsSaid)
{
    const fs::path touchframes = fs::canonical(ORVEL_TOUCHFRAMES_PROGRAM);
    const auto gaveUp = [](int wait) {
        return "glidewell: no multi-touch client registered within " + std::to_string(wait) +
               " s, so the recordings were not played (ORVEL_AWAIT_CLIENT=1 holds them for one; a client "
               "registers for a device that has a tablet id)\n";
    };
    const std::string lost = "; it was stopped, and the frames it had not shown yet are lost\n";
    struct SLook {
        pid_t script;
        fs::path tmp;
        std::string err;
        fs::path go;   // made once the look has done its part
    };
    // Once the client observes the pad, it is held stopped for good.
    auto holdTouchframes = [&touchframes](const SLook& look) {
        if (look.err.find("touchframes: observing device 1") == std::string::npos) {
            return false;
        }
        const pid_t client = ChildRunning(look.script, touchframes);
        return client != 0 && ::kill(client, SIGSTOP) == 0;
    };
    // The client stops itself before touchframes starts.
    auto heldBeforeItStarts = [&touchframes](const fs::path&) {
        return "kill -STOP $$\nexec '" + touchframes.string() + "'\n";
    };
    struct SCase {
        const char* what;
        // A shell script, given the run's logs folder; null: touchframes
        // itself.
        std::function<std::string(const fs::path&)> client;
        int clientWait;   // ORVEL_CLIENT_WAIT; 0: none
        // Looked at every few milliseconds (with `heldAsItEnds`, as often
        // as the test can) until it is true; then the script is sent
        // `signal` (0: nothing).
        std::function<bool(const SLook&)> look;
        int signal;
        int status;
        // How standard error ends, given the client's path and the client
        // wait; with `only`, all it holds; "" no line of the script's.
        std::function<std::string(const std::string&, int)> said;
        bool only;
        bool longerIfTheDriverGaveUp = false;
        // The look holds the driver stopped as it ends.
        bool heldAsItEnds = false;
    };
    const auto nothing = [](const std::string&, int) { return std::string(); };
    const SCase cases[] = {
        {"touchframes held stopped once it observes the pad", nullptr, 2, holdTouchframes, 0, 1,
         [&](const std::string& client, int wait) {
             return kRunScript + ": the client " + client + " did not end within " + std::to_string(wait) +
                    " s of the driver" + lost;
         },
         false, true},
        {"touchframes held stopped, and the script stopped while the driver runs", nullptr, 0, holdTouchframes,
         SIGTERM, 255, nothing, false},
        {"touchframes held stopped, and the script stopped once the driver has ended", nullptr, 0,
         [&, held = false, driver = pid_t{0}](const SLook& look) mutable {
             held = held || holdTouchframes(look);
             driver = driver != 0 ? driver : ChildRunning(look.script, ORVEL_GLIDEWELL_PROGRAM);
             const char state = driver != 0 ? ProcessState(driver) : 'R';
             return held && (state == '\0' || state == 'Z' || state == 'X');
         },
         SIGTERM, 1,
         [&](const std::string& client, int) {
             return kRunScript + ": the client " + client +
                    " was still running when the script was stopped, after the driver had ended" + lost;
         },
         false},
        {"a client held stopped before it registers", heldBeforeItStarts, 1, nullptr, 0, 1,
         [&](const std::string&, int wait) { return gaveUp(wait); }, true},
        {"a client held stopped before it registers, and the script stopped while the driver waits",
         heldBeforeItStarts, 0, [](const SLook& look) { return DriverAnswers(look.tmp); }, SIGTERM, 255, nothing,
         false},
        {"a client deaf to SIGTERM", [](const fs::path&) { return std::string("trap '' TERM\nexec sleep 600\n"); }, 1,
         nullptr, 0, 1,
         [&](const std::string& client, int wait) {
             return gaveUp(wait) + kRunScript + ": the client " + client +
                    " did not end within 10 s of being stopped; it was killed\n";
         },
         true},
        // The driver is caught after its line and held until the script
        // stops it (and lets it go): the client's failure comes while the
        // driver still runs, however fast it would have ended.
        {"a client that fails once the driver has given up",
         [](const fs::path& logs) {
             return "while [ ! -e '" + (logs / "go").string() + "' ]; do sleep 0.01; done\nexit 2\n";
         },
         1,
         [](const SLook& look) {
             if (look.err.find("no multi-touch client registered") == std::string::npos) {
                 return false;
             }
             if (const pid_t driver = ChildRunning(look.script, ORVEL_GLIDEWELL_PROGRAM)) {
                 ::kill(driver, SIGSTOP);
             }
             std::ofstream{look.go};
             return true;
         },
         0, 1, [&](const std::string&, int wait) { return gaveUp(wait); }, true, false, true},
    };
    // Every run's folders and client made before any run starts: a program
    // file written while another thread starts a process could be held open
    // by it, and not run ("text file busy").
    struct SFolders {
        orveltest::TempDir tmp;
        orveltest::TempDir logs;
        std::string client;
    };
    std::vector<std::unique_ptr<SFolders>> folders;
    for (const SCase& c : cases) {
        auto& f = *folders.emplace_back(std::make_unique<SFolders>());
        f.client = touchframes.string();
        if (c.client) {
            f.client = (f.logs.Path() / "client").string();
            std::ofstream(f.client) << "#!/bin/sh\n" << c.client(f.logs.Path());
            fs::permissions(f.client, fs::perms::owner_all);
        }
    }
    // What the machine was too busy to let a case check.
    std::mutex uncheckedLock;
    std::string unchecked;
    const auto Unchecked = [&](const std::string& what) {
        const std::lock_guard<std::mutex> hold(uncheckedLock);
        unchecked += (unchecked.empty() ? "" : "; ") + what;
    };
    std::vector<std::future<void>> runs;
    for (size_t i = 0; i < std::size(cases); ++i) {
        runs.push_back(std::async(std::launch::async, [&c = cases[i], &f = *folders[i], &gaveUp, &Unchecked] {
            SCOPED_TRACE(c.what);
            const fs::path err = f.logs.Path() / "err";
            std::function<bool(pid_t)> when;
            if (c.look) {
                when = [&](pid_t script) { return c.look({script, f.tmp.Path(), ReadFile(err), f.logs.Path() / "go"}); };
            }
            int missed = 0;
            for (int wait = c.clientWait;;) {
                std::vector<std::string> env;
                if (wait > 0) {
                    env.push_back("ORVEL_CLIENT_WAIT=" + std::to_string(wait));
                }
                // A sanitized driver's exit-time leak check is left out: it
                // looks at the driver's threads from a process of its own,
                // whose wait for a processor the script cannot count as the
                // driver's (six copies at once on one core, it took a
                // driver past its grace).
                const char* sanitizer = std::getenv("ASAN_OPTIONS");
                env.push_back(std::string("ASAN_OPTIONS=") +
                              (sanitizer != nullptr ? std::string(sanitizer) + ":" : "") + "detect_leaks=0");
                const SRun run =
                    RunDemo(f.tmp.Path(), f.logs.Path(), f.client, ORVEL_GLIDEWELL_PROGRAM, env, false, when, c.signal,
                            false, std::chrono::milliseconds(c.heldAsItEnds ? 0 : 2));
                if (c.longerIfTheDriverGaveUp && run.err.find(gaveUp(wait)) != std::string::npos) {
                    if (wait < 16) {
                        wait *= 2;
                        continue;
                    }
                    Unchecked(std::string(c.what) + ": touchframes never registered within 16 s");
                    break;
                }
                EXPECT_FALSE(run.lookOutlasted) << "the run outlasted the look's bound: " << run.err;
                // The moment looked for passed unseen (the test held off
                // the processor while the programs ran): run again.
                if (c.look && !run.lookCame && !run.lookOutlasted) {
                    if (++missed < 3) {
                        continue;
                    }
                    Unchecked(std::string(c.what) + ": the moment the case acts at passed unseen three times");
                    break;
                }
                EXPECT_EQ(run.status, c.status) << run.err;
                const std::string said = c.said(f.client, wait);
                if (said.empty()) {
                    EXPECT_EQ(run.err.find(kRunScript), std::string::npos) << run.err;
                } else {
                    EXPECT_TRUE(c.only ? run.err == said : run.err.ends_with(said)) << run.err;
                }
                EXPECT_TRUE(fs::is_empty(f.tmp.Path())) << "the run's folders were removed";
                EXPECT_FALSE(run.left);
                break;
            }
        }));
    }
    for (std::future<void>& run : runs) {
        run.get();
    }
    if (!unchecked.empty()) {
        GTEST_SKIP() << "the machine is too busy to check every case: " << unchecked;
    }
}

// A stop sent to the terminal's group while tools/install-deps checks which
// packages are there (a Ctrl-C, a closed terminal) ends it with the stop's
// status: a check cut short counts nothing missing and installs nothing.
TEST(InstallDeps, AStopDuringThePackageCheckEndsItWithTheStopsStatusAndInstallsNothing)
{
    orveltest::TempDir fakes;
    const fs::path checking = fakes.Path() / "checking";
    const fs::path ran = fakes.Path() / "ran";
    auto fake = [&](const char* name, const std::string& body) {
        std::ofstream(fakes.Path() / name) << "#!/bin/sh\n" << body;
        fs::permissions(fakes.Path() / name, fs::perms::owner_all);
    };
    fake("dpkg-query", ": > '" + checking.string() + "'\nexec sleep 600\n");
    for (const char* installer : {"sudo", "apt-get", "localedef"}) {
        fake(installer, "echo \"$0 $*\" >> '" + ran.string() + "'\n");
    }
    const char* path = std::getenv("PATH");
    for (const int signal : {SIGINT, SIGTERM, SIGQUIT, SIGHUP}) {
        SCOPED_TRACE(::strsignal(signal));
        fs::remove(checking);
        orveltest::ChildEnvironment env;
        env.Add("PATH=" + fakes.Str() + ":" + (path ? path : "/usr/bin:/bin"));
        posix_spawnattr_t attributes;
        InitScriptAttributes(attributes);
        // What the shell says of the commands the stop ended, kept apart.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, (fakes.Path() / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        std::string script = ORVEL_TEST_FIXTURES "/../../../../tools/install-deps";
        char* argv[] = {script.data(), nullptr};
        pid_t pid = -1;
        ASSERT_EQ(::posix_spawn(&pid, script.c_str(), &actions, &attributes, argv, env.Pointers()), 0);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        for (const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             !fs::exists(checking) && !Ended(pid) && std::chrono::steady_clock::now() < bound;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(fs::exists(checking)) << "the check began";
        ::kill(-pid, signal);
        EXPECT_EQ(orveltest::WaitForExit(pid, std::chrono::seconds(60), true), 128 + signal)
            << ReadFile(fakes.Path() / "err");
        EXPECT_FALSE(fs::exists(ran)) << ReadFile(ran);
    }
}

namespace {

// What a user sees of a run's posted events, in their order: the kind of
// each event, a stretch of moves, of drags or of scrolls of one phase, or a
// gesture's changes, counted once; clicks with their click counts, gestures
// with their begin and end, keys by code. How many steps a stretch takes
// depends, at a recording's own pace, on how the machine keeps up.
std::vector<std::string> WhatAUserSees(const std::string& log_I)
{
    std::vector<std::string> seen;
    std::istringstream lines(log_I);
    std::string line;
    while (std::getline(lines, line)) {
        const CSettingsMapPtr event = CSettingsMap::CastToMap(CSettingsObject::ReadFromJSONBuffer(line));
        if (!event) {
            seen.push_back("not an event: " + line);
            continue;
        }
        const std::string kind = event->StringForKeyWithDefault("event", "");
        std::string what = kind;
        bool stretch = kind == "move" || kind.ends_with("Drag");
        if (event->IsKeyPresent("clicks")) {
            what += " clicks " + std::to_string(event->IntegerForKeyWithDefault("clicks", -1));
        } else if (kind == "scroll") {
            what += " " + event->StringForKeyWithDefault("phase", "");
            stretch = true;
        } else if (kind == "gesture") {
            const std::string phase = event->StringForKeyWithDefault("phase", "");
            what += " " + event->StringForKeyWithDefault("gesture", "") + " " + phase + " " +
                    event->StringForKeyWithDefault("direction", "");
            stretch = phase == "change";
        } else if (kind == "keyDown" || kind == "keyUp") {
            what += " " + std::to_string(event->IntegerForKeyWithDefault("keyCode", -1));
        }
        if (stretch && !seen.empty() && seen.back() == what) {
            continue;
        }
        seen.push_back(what);
    }
    return seen;
}

// The first place two runs differ, for a failure message.
std::string FirstDifference(const std::vector<std::string>& a_I, const std::vector<std::string>& b_I)
{
    for (size_t i = 0; i < std::max(a_I.size(), b_I.size()); ++i) {
        const std::string a = i < a_I.size() ? a_I[i] : "(ended)";
        const std::string b = i < b_I.size() ? b_I[i] : "(ended)";
        if (a != b) {
            return "at " + std::to_string(i + 1) + ": " + a + " | " + b;
        }
    }
    return "none";
}

} // namespace

// The demonstration at virtual time (its recorded times drive the clock, the
// run does not wait for them) posts what it posts at its own pace, as a user
// sees it, and, every wait of every thread going by the platform's sleeper,
// the same events event for event in every run: only the times differ. The
// runs go side by side.
TEST(DemoRun, AtVirtualTimeTheDemonstrationPostsWhatItPostsAtItsOwnPace)
{
    const CVirtualDemo demo;
    ASSERT_TRUE(demo.Virtual());

    orveltest::TempDir tmp;
    orveltest::TempDir logs;
    const std::vector<std::string> env = demo.Environment();

    orveltest::TempDir originalTmp;
    orveltest::TempDir originalLogs;
    orveltest::TempDir againTmp;
    orveltest::TempDir againLogs;
    orveltest::TempDir slowTmp;
    orveltest::TempDir slowLogs;
    // The machine kept up with the runs at their own pace: their drivers
    // among what is looked at.
    orveltest::CKeptUpProbe ownPace([&originalTmp, &slowTmp] {
        std::vector<pid_t> drivers = orveltest::CKeptUpProbe::ProgramsUnder(ORVEL_GLIDEWELL_PROGRAM, originalTmp.Path());
        for (const pid_t pid : orveltest::CKeptUpProbe::ProgramsUnder(ORVEL_GLIDEWELL_PROGRAM, slowTmp.Path())) {
            drivers.push_back(pid);
        }
        return drivers;
    });
    auto original = std::async(std::launch::async, [&] { return RunDemo(originalTmp.Path(), originalLogs.Path()); });
    // Beside them, the same own pace with a reader slower than the log: the
    // frames never wait for it, so a user sees the same clicks, click counts
    // and throw as with a reader that keeps up (a frame path that waited for
    // the reader would come seconds late and change them).
    auto slow = std::async(std::launch::async, [&] {
        return RunDemo(slowTmp.Path(), slowLogs.Path(), "", ORVEL_GLIDEWELL_PROGRAM, {}, true);
    });
    // One after the other: they share the platform file's runtime folder.
    const SRun atVirtualTime = RunDemo(tmp.Path(), logs.Path(), "", ORVEL_GLIDEWELL_PROGRAM, env);
    const SRun atVirtualTimeAgain = RunDemo(againTmp.Path(), againLogs.Path(), "", ORVEL_GLIDEWELL_PROGRAM, env);
    const SRun atOwnPace = original.get();
    const SRun slowlyRead = slow.get();
    const int64_t ownPaceLate = ownPace.Stop();
    ASSERT_EQ(atVirtualTime.status, 0) << atVirtualTime.err;
    ASSERT_EQ(atVirtualTimeAgain.status, 0) << atVirtualTimeAgain.err;
    ASSERT_EQ(atOwnPace.status, 0) << atOwnPace.err;
    ASSERT_EQ(slowlyRead.status, 0) << slowlyRead.err;

    auto withoutTimes = [](const std::string& log) {
        return std::regex_replace(log, std::regex(R"re(,"(at|time)":-?[0-9]+)re"), "");
    };
    const std::string actual = withoutTimes(atVirtualTime.out);
    EXPECT_GT(std::count(actual.begin(), actual.end(), '\n'), 100);
    EXPECT_EQ(actual, withoutTimes(atVirtualTimeAgain.out)) << "two runs at virtual time differ";

    // What a user sees does not count the steps of a stretch, which depend
    // on how the machine keeps up; the throw is there or not. At its own
    // pace timing decides: a run on a machine that did not keep up may
    // differ, and does not count. A run that differs is tried twice more
    // (alone, the machine may keep up then); a difference counts when a run
    // that kept up shows it and none matches. When none kept up and none
    // matches, nothing was compared, and the test says so: skipped.
    const std::vector<std::string> seen = WhatAUserSees(atVirtualTime.out);
    EXPECT_GT(seen.size(), 10u);
    EXPECT_NE(std::find(seen.begin(), seen.end(), "scroll momentum"), seen.end()) << "the throw";
    std::string uncompared;
    auto compare = [&seen, &uncompared](SRun run, int64_t late, bool slowReader) {
        std::vector<std::string> expected = WhatAUserSees(run.out);
        std::string differences;
        std::string lates;
        for (int retry = 0; expected != seen; ++retry) {
            if (orveltest::CKeptUpProbe::KeptUp(late)) {
                differences += "\nfirst difference (virtual time | own pace, woken or waiting at most " +
                               std::to_string(late) + " ms) " + FirstDifference(seen, expected);
            }
            lates += (lates.empty() ? "" : ", ") + std::to_string(late);
            if (retry == 2) {
                if (differences.empty()) {
                    uncompared += std::string(uncompared.empty() ? "" : "; ") +
                                  (slowReader ? "read slowly" : "read as written") +
                                  ": the machine kept up during no run at its own pace (woken or waiting " +
                                  lates + " ms at most), and each differs, first " + FirstDifference(seen, expected);
                }
                break;
            }
            orveltest::TempDir retryTmp;
            orveltest::TempDir retryLogs;
            orveltest::CKeptUpProbe probe([&retryTmp] {
                return orveltest::CKeptUpProbe::ProgramsUnder(ORVEL_GLIDEWELL_PROGRAM, retryTmp.Path());
            });
            run = RunDemo(retryTmp.Path(), retryLogs.Path(), "", ORVEL_GLIDEWELL_PROGRAM, {}, slowReader);
            late = probe.Stop();
            ASSERT_EQ(run.status, 0) << run.err;
            expected = WhatAUserSees(run.out);
        }
        EXPECT_TRUE(expected == seen || differences.empty()) << differences;
    };
    compare(atOwnPace, ownPaceLate, false);
    {
        SCOPED_TRACE("read slowly");
        EXPECT_TRUE(orveltest::EveryPostLoggedInOrder(slowlyRead.out)) << slowlyRead.err;
        EXPECT_EQ(slowlyRead.err.find("could not keep up"), std::string::npos) << slowlyRead.err;
        compare(slowlyRead, ownPaceLate, true);
    }
    if (!uncompared.empty()) {
        GTEST_SKIP() << "what a user sees at its own pace not compared with virtual time, " << uncompared;
    }
}

namespace {

// tools/run-driver in a tree of its own: the script and tools/install-deps
// as they are, a stand-in tools/run-glidewell that marks the driver's start,
// and a built driver for it to find. Every command the two scripts run
// before that is a stand-in on PATH that logs its caller and its first
// word, holds at the call the test names until let go, then does what the
// real one does or would here (dirname, nproc, id and locale run as they
// are, a package is found installed, cmake builds nothing).
class CDriverScriptTree {
public:
    CDriverScriptTree()
    {
        const fs::path tools = mRoot.Path() / "tools";
        fs::create_directories(tools);
        for (const char* script : {"run-driver", "install-deps"}) {
            fs::copy_file(fs::path(ORVEL_TEST_FIXTURES "/../../../../tools") / script, tools / script);
            fs::permissions(tools / script, fs::perms::owner_all);
        }
        Script(tools / "run-glidewell", "echo \"$@\" > '" + Started().string() + "'\n");
        const fs::path driver = mRoot.Path() / "build/release/Glidewell.app/Contents/MacOS/Glidewell";
        fs::create_directories(driver.parent_path());
        Script(driver, "exit 0\n");
        // In the shell's own commands alone, so that a stand-in costs one process.
        auto log = [this](const std::string& name) {
            const std::string calls = "'" + Calls().string() + "'";
            return "echo \"$PPID " + name + " $1\" >> " + calls + "\nn=0\nwhile read -r _; do n=$((n + 1)); done < " +
                   calls + "\nread -r hold < '" + Hold().string() + "'\nif [ \"$n\" -eq \"$hold\" ]; then\n  : > '" +
                   Held().string() + "'\n  while [ ! -e '" + Go().string() + "' ]; do sleep 0.01; done\nfi\n";
        };
        for (const char* passed : {"dirname", "nproc", "id", "locale"}) {
            const std::string real = Found(passed);
            if (!real.empty()) {
                Script(mFakes.Path() / passed, log(passed) + "exec '" + real + "' \"$@\"\n");
            }
        }
        Script(mFakes.Path() / "dpkg-query", log("dpkg-query") + "printf 'install ok installed'\n");
        for (const char* faked : {"cmake", "sudo", "apt-get", "localedef"}) {
            Script(mFakes.Path() / faked, log(faked) + "exit 0\n");
        }
    }

    struct SCall {
        pid_t parent = 0;
        std::string what;   // the command and its first word
    };
    struct SRunDriver {
        pid_t pid = -1;
        int status = -1;   // -1 when it did not exit by itself
        int signal = 0;
        bool held = false;
        bool caughtWhenSent = false;   // the script caught the signal as it was sent (its trap set)
        std::vector<SCall> calls;
        std::string started;   // what tools/run-glidewell was given, when it ran
        std::string err;
    };

    // Runs the script in a group of its own. With `hold_I` > 0 the script's
    // hold_I-th command is held, and once it is `signal_I` (unless 0) is
    // sent to the script alone or, `group_I`, to its group, as a terminal
    // sends Ctrl-C; then the command is let go. With no hold the signal
    // goes as soon as the script is started.
    SRunDriver Run(int hold_I, int signal_I, bool group_I) const
    {
        for (const fs::path& file : {Calls(), Held(), Go(), Started()}) {
            fs::remove(file);
        }
        std::ofstream(Hold()) << hold_I << "\n";
        orveltest::ChildEnvironment env;
        const char* path = std::getenv("PATH");
        env.Add("PATH=" + mFakes.Str() + ":" + (path ? path : "/usr/bin:/bin"));
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, Err().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawnattr_t attributes;
        InitScriptAttributes(attributes);
        std::string script = (mRoot.Path() / "tools/run-driver").string();
        char* argv[] = {script.data(), nullptr};
        SRunDriver run;
        const int spawned = ::posix_spawn(&run.pid, script.c_str(), &actions, &attributes, argv, env.Pointers());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (spawned != 0) {
            ADD_FAILURE() << "run-driver did not start: " << ::strerror(spawned);
            return run;
        }
        // The bound is only against a script that never gets there.
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(300);
        while (hold_I > 0 && !fs::exists(Held()) && !Ended(run.pid) && std::chrono::steady_clock::now() < bound) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        run.held = hold_I > 0 && fs::exists(Held());
        if (signal_I != 0 && (run.held || hold_I == 0)) {
            run.caughtWhenSent = Catches(run.pid, signal_I);
            ::kill(group_I ? -run.pid : run.pid, signal_I);
        }
        std::ofstream{Go()};
        int status = 0;
        while (::waitpid(run.pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < bound) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // A command the group's stop ended may still be going as the
        // script ends.
        while (::kill(-run.pid, 0) == 0 && std::chrono::steady_clock::now() < bound) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (::kill(-run.pid, 0) == 0) {
            ADD_FAILURE() << "run-driver or a command of it did not end";
            ::kill(-run.pid, SIGKILL);
            ::waitpid(run.pid, &status, 0);
        }
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        std::istringstream calls(ReadFile(Calls()));
        for (SCall call; calls >> call.parent && std::getline(calls, call.what);) {
            run.calls.push_back(call);
        }
        if (fs::exists(Started())) {
            run.started = ReadFile(Started());
        }
        run.err = ReadFile(Err());
        return run;
    }

private:
    // The process has a handler of its own for the signal.
    static bool Catches(pid_t pid_I, int signal_I)
    {
        std::istringstream status(ReadFile("/proc/" + std::to_string(pid_I) + "/status"));
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("SigCgt:", 0) == 0) {
                return (std::stoull(line.substr(7), nullptr, 16) >> (signal_I - 1) & 1) != 0;
            }
        }
        return false;
    }
    static void Script(const fs::path& path_I, const std::string& body_I)
    {
        std::ofstream(path_I) << "#!/bin/sh\n" << body_I;
        fs::permissions(path_I, fs::perms::owner_all);
    }
    // The program PATH finds, outside the stand-ins.
    static std::string Found(const std::string& name_I)
    {
        std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
        for (std::string folder; std::getline(path, folder, ':');) {
            if (!folder.empty() && ::access((folder + "/" + name_I).c_str(), X_OK) == 0) {
                return folder + "/" + name_I;
            }
        }
        return "";
    }
    fs::path Calls() const { return mLogs.Path() / "calls"; }
    fs::path Hold() const { return mLogs.Path() / "hold"; }
    fs::path Held() const { return mLogs.Path() / "held"; }
    fs::path Go() const { return mLogs.Path() / "go"; }
    fs::path Started() const { return mLogs.Path() / "started"; }
    fs::path Err() const { return mLogs.Path() / "err"; }

    orveltest::TempDir mRoot;
    orveltest::TempDir mFakes;
    orveltest::TempDir mLogs;
};

} // namespace

// tools/run-driver hears a stop from its first line: a stop to the script
// alone or to its group (a Ctrl-C, a hang-up) while it installs packages,
// configures, builds or finds its own folder ends it with 128 and the
// signal's number once the command at hand is over, the script starting
// nothing more and no driver; one as it starts ends it so or by the signal
// (but for a SIGQUIT that comes before its trap for it is set, which bash
// ignores until then, as the README says). Each command the script runs is
// held in turn while the stop comes, so every moment is met whatever the
// machine's speed; the runs go side by side, each in a tree of its own.
TEST(RunDriver, AStopBeforeTheDriverStartsEndsTheScriptWithItsStatusAndStartsNothingMore)
{
    const CDriverScriptTree tree;
    const CDriverScriptTree::SRunDriver whole = tree.Run(0, 0, false);
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_EQ(whole.started, "build/release/Glidewell.app/Contents/MacOS/Glidewell\n");
    // The first call of each command is a moment to stop at.
    std::vector<int> moments;
    std::vector<std::string> seen;
    for (size_t i = 0; i < whole.calls.size(); ++i) {
        if (std::find(seen.begin(), seen.end(), whole.calls[i].what) == seen.end()) {
            seen.push_back(whole.calls[i].what);
            moments.push_back(static_cast<int>(i) + 1);
        }
    }
    for (const char* what : {" cmake -S", " cmake --build", " dpkg-query -W"}) {
        EXPECT_NE(std::find(seen.begin(), seen.end(), what), seen.end()) << what;
    }
    constexpr int kSignals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP};
    struct SCase {
        int moment;   // 0: at once
        int signal;
        bool group;
    };
    std::vector<SCase> cases;
    for (const int signal : kSignals) {
        for (const bool group : {false, true}) {
            cases.push_back({0, signal, group});
        }
    }
    // Each moment is met twice, by a stop to the script and by one to its
    // group, the signals taking turns.
    for (size_t m = 0; m < moments.size(); ++m) {
        for (const bool group : {false, true}) {
            cases.push_back({moments[m], kSignals[(m + (group ? 1 : 0)) % std::size(kSignals)], group});
        }
    }
    // Every tree made before any run starts: a program file written while
    // another thread starts a process could be held open by it, and not run
    // ("text file busy").
    std::vector<std::unique_ptr<CDriverScriptTree>> trees;
    for (size_t i = 0; i < cases.size(); ++i) {
        trees.push_back(std::make_unique<CDriverScriptTree>());
    }
    std::vector<std::future<void>> runs;
    for (size_t i = 0; i < cases.size(); ++i) {
        runs.push_back(std::async(std::launch::async, [&c = cases[i], &t = *trees[i], &whole] {
            SCOPED_TRACE(std::string(::strsignal(c.signal)) + (c.group ? " to the group" : " to the script") +
                         (c.moment == 0 ? " at once" : " during" + whole.calls[static_cast<size_t>(c.moment) - 1].what));
            const CDriverScriptTree::SRunDriver run = t.Run(c.moment, c.signal, c.group);
            if (c.moment == 0) {
                if (c.signal == SIGQUIT && !run.caughtWhenSent && run.status == 0) {
                    return;   // ignored by bash before the trap: the run went on, as said
                }
                EXPECT_TRUE(run.signal == c.signal || run.status == 128 + c.signal)
                    << run.status << " " << run.signal << "\n"
                    << run.err;
                EXPECT_EQ(run.started, "");
                return;
            }
            ASSERT_TRUE(run.held) << run.status << "\n" << run.err;
            EXPECT_EQ(run.status, 128 + c.signal) << run.signal << "\n" << run.err;
            EXPECT_EQ(run.started, "") << "no driver starts";
            for (size_t call = static_cast<size_t>(c.moment); call < run.calls.size(); ++call) {
                EXPECT_NE(run.calls[call].parent, run.pid) << "the script went on to" << run.calls[call].what;
            }
        }));
    }
    for (std::future<void>& run : runs) {
        run.get();
    }
}
