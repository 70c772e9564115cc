// The demonstration run as tools/run-driver starts it after the build:
// tools/run-glidewell with the built driver and no platform file of the
// caller's. It must end by itself, with status 0, having written nothing but
// posted events (JSON lines) to standard output, and leave no folder behind.

#include "Common/Settings/SettingsMap.h"
#include "Common/Settings/SettingsObject.h"
#include "tests/Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

const std::string kRunScript = ORVEL_TEST_FIXTURES "/../../../../tools/run-glidewell";

std::string ReadFile(const fs::path& path_I)
{
    std::ifstream in(path_I);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct SRun {
    int status = -1;   // the exit code; -1 when it did not exit by itself
    std::string out;
    std::string err;
};

// Runs the script with the caller's environment less every ORVEL_ variable,
// its temporary folders under `tmp_I`, standard output and error to files.
SRun RunDemo(const fs::path& tmp_I, const fs::path& logs_I)
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        if (entry.rfind("ORVEL_", 0) != 0 && entry.rfind("TMPDIR=", 0) != 0) {
            env.push_back(entry);
        }
    }
    env.push_back("TMPDIR=" + tmp_I.string());
    std::vector<char*> envp;
    for (std::string& entry : env) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    const std::string out = (logs_I / "out").string();
    const std::string err = (logs_I / "err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A group of its own, so that a hung run can be ended whole.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);

    std::string script = kRunScript;
    std::string program = ORVEL_GLIDEWELL_PROGRAM;
    char* argv[] = {script.data(), program.data(), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, script.c_str(), &actions, &attributes, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    SRun run;
    if (spawned != 0) {
        return run;
    }
    // The recording plays at its own pace, about ten seconds; the bound is
    // only against a run that never ends.
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 1800 && done == 0; ++i) {
        done = ::waitpid(pid, &status, WNOHANG);
        if (done == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    if (done == 0) {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "the demonstration did not end by itself";
    } else if (done == pid && WIFEXITED(status)) {
        run.status = WEXITSTATUS(status);
    }
    run.out = ReadFile(out);
    run.err = ReadFile(err);
    return run;
}

} // namespace

TEST(DemoRun, EndsByItselfWithStatusZeroPrintingOnlyPostedEventsAndLeavesNoFolders)
{
    orveltest::TempDir tmp;
    orveltest::TempDir logs;
    const SRun run = RunDemo(tmp.Path(), logs.Path());
    EXPECT_EQ(run.status, 0) << run.err;

    std::istringstream lines(run.out);
    std::string line;
    size_t events = 0;
    while (std::getline(lines, line)) {
        ++events;
        SCOPED_TRACE(line);
        const CSettingsMapPtr event = CSettingsMap::CastToMap(CSettingsObject::ReadFromJSONBuffer(line));
        ASSERT_TRUE(event) << "not a JSON object";
        EXPECT_TRUE(event->IsKeyPresent("seq"));
        EXPECT_TRUE(event->IsKeyPresent("post"));
    }
    EXPECT_GT(events, 100u) << "the pad's gestures reached the log";
    EXPECT_TRUE(run.out.empty() || run.out.back() == '\n');
    EXPECT_TRUE(fs::is_empty(tmp.Path())) << "the run's folders were removed";
}
