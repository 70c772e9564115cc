// The touchframes client run as a process: what it says on standard error
// and how it ends, before any driver answers it.

#include "Mac/Common/Communication/MessagePortNames.h"
#include "tests/Support/ChildEnvironment.h"
#include "tests/Support/ChildExit.h"
#include "tests/Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// One run of touchframes with `arguments_I` and ORVEL_RUNTIME_DIR at
// `runtime_I`; its standard error read as it comes.
class TouchFramesRun {
public:
    TouchFramesRun(const std::vector<std::string>& arguments_I, const fs::path& runtime_I)
    {
        orveltest::ChildEnvironment env;
        env.Add("ORVEL_RUNTIME_DIR=" + runtime_I.string());
        int errors[2];
        if (::pipe2(errors, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
        std::string program = ORVEL_TOUCHFRAMES_PROGRAM;
        std::vector<std::string> words = arguments_I;
        std::vector<char*> argv{program.data()};
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        // Started with its stop signals blocked, as a parent that handles
        // them itself may start it: it must still stop on them.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGINT);
        sigaddset(&blocked, SIGTERM);
        posix_spawnattr_setsigmask(&attr, &blocked);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
        if (::posix_spawn(&mPid, program.c_str(), &actions, &attr, argv.data(), env.Pointers()) != 0) {
            mPid = -1;
        }
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
        ::close(errors[1]);
        mReader = std::thread([this, fd = errors[0]] {
            char chunk[1024];
            for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR);) {
                std::lock_guard<std::mutex> hold(mLock);
                mStderr.append(chunk, static_cast<size_t>(std::max<ssize_t>(n, 0)));
            }
            ::close(fd);
        });
    }
    ~TouchFramesRun()
    {
        Wait();
    }

    bool Started() const { return mPid > 0; }
    std::string Stderr() const
    {
        std::lock_guard<std::mutex> hold(mLock);
        return mStderr;
    }
    // Whether it still runs once it has said `said_I` (a hang guard only).
    bool RunsAfterSaying(const std::string& said_I) const
    {
        for (int i = 0; i < 2000 && Stderr().find(said_I) == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return Stderr().find(said_I) != std::string::npos && ::waitpid(mPid, nullptr, WNOHANG) == 0;
    }
    void Signal(int signal_I) const { ::kill(mPid, signal_I); }
    // The exit code; -1 for a run that did not end by itself within 20 s.
    int Wait()
    {
        const int code = orveltest::WaitForExit(mPid, std::chrono::seconds(20));
        mPid = -1;
        if (mReader.joinable()) {
            mReader.join();
        }
        return code;
    }

private:
    pid_t mPid = -1;
    mutable std::mutex mLock;
    std::string mStderr;
    std::thread mReader;
};

// Words it does not take are one line naming the word, status 64 as the
// other programs end on a usage error; a runtime folder that is not there
// is said once, and touchframes waits there for a driver to start, until
// it is stopped (also when started with its stop signals blocked); one
// that cannot be made is one line naming it, status 1.
TEST(TouchFramesProcess, EachCaseIsOneLineOnStandardError)
{
    orveltest::TempDir tmp;
    const fs::path runtime = tmp.Path() / "runtime";
    std::ofstream(tmp.Path() / "file") << "not a folder\n";
    struct SCase {
        const char* what;
        std::vector<std::string> arguments;
        fs::path runtime;
        std::string said;   // the whole of standard error
        int status;         // -1: it waits, until SIGTERM ends it with 0
    };
    const std::string missing = (tmp.Path() / "missing" / "runtime").string();
    const SCase cases[] = {
        {"an option", {"-x"}, runtime,
         "touchframes: unexpected argument \"-x\"; usage: touchframes [driver port]\n", 64},
        {"a second port", {"one", "two"}, runtime,
         "touchframes: unexpected argument \"two\"; usage: touchframes [driver port]\n", 64},
        {"a runtime folder that does not exist", {}, missing,
         "touchframes: the runtime folder " + missing + " did not exist, so no touch driver runs there yet; "
             "waiting for its port " + kGlidewellMessageServerName + "\n",
         -1},
        {"a runtime folder that cannot be made", {}, tmp.Path() / "file" / "runtime",
         "the runtime folder " + (tmp.Path() / "file" / "runtime").string() + " cannot be made", 1},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        TouchFramesRun run(c.arguments, c.runtime);
        ASSERT_TRUE(run.Started());
        if (c.status < 0) {
            EXPECT_TRUE(run.RunsAfterSaying("waiting")) << run.Stderr();
            run.Signal(SIGTERM);
            EXPECT_EQ(run.Wait(), 0);
            EXPECT_EQ(run.Stderr(), c.said);
            continue;
        }
        EXPECT_EQ(run.Wait(), c.status);
        const std::string said = run.Stderr();
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_EQ(said.rfind("touchframes: ", 0), 0u) << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
    }
}

} // namespace
