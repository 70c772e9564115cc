// run-supervisor: what tools/run-glidewell hands itself over to at its
// first command, in its own process (the run's pid stays the script's):
//
//   run-supervisor <run script> [arguments...]
//
// It holds the stop signals (SIGTERM, SIGINT, SIGQUIT, SIGHUP; not one its
// caller ignored) from its first moment and reads them from a descriptor
// (signalfd): a stop is never lost to the moment it comes at, and never
// cuts anything short. It runs the script again (ORVEL_RUN_STEP=plan:PID,
// its own process id, which the script holds to its parent's: a value left
// in a user's environment makes no run a plan step; the stops ignored) to
// check the arguments and make the run's folders, reads the run's plan from
// that step's output (below), starts the programs it names, the client
// first, and knows each by a pidfd, which no other process can ever take
// over. Then it sleeps in one poll until a program ends, a stop comes or a
// limit is due, and wakes for nothing else.
//
// The plan is words, each ended by a NUL: `remove FOLDER` as soon as the
// step has made the run's folder (removed once every program has ended,
// however the run ends), `wait SECONDS` (the client wait), `set NAME=VALUE`
// for the programs' environment, `client PROGRAM`, and last `driver
// PROGRAM ARGUMENTS...`. A step that fails has said why: its status is
// the run's, and nothing starts.
//
// The rules of the run, its statuses and its lines are the README's
// ("Running the driver"). Built for the tests alone (ORVEL_RUN_HOLDS, the
// program run-supervisor-held), ORVEL_RUN_HOLD names a moment at which the
// supervisor stops itself (SIGSTOP), so that a test meets that moment
// whatever the machine's speed; the run's own supervisor has no such
// moment, and a user's ORVEL_RUN_HOLD changes nothing.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// A program the supervisor stops has this long to end, not counting the
// time it waited for a processor; then it is killed, which is said.
constexpr std::chrono::seconds kStopGrace{10};
constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGQUIT, SIGHUP};
// The programs start with SIGINT and SIGQUIT ignored, as a script's
// background programs do (the driver and touchframes hold their own stop
// signals); the supervisor passes every stop on to them as SIGTERM.
const std::vector<int> kProgramsIgnore = {SIGINT, SIGQUIT};

std::string gScript;   // the script as its caller named it: the lines' prefix
std::string gHold;     // ORVEL_RUN_HOLD, in the tests' build

// The pidfd calls, by number (the C library's header declares them
// without C linkage).
int PidfdOpen(pid_t pid_I)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid_I, 0));
}

int PidfdSignal(int pidfd_I, int signal_I)
{
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd_I, signal_I, nullptr, 0));
}

void WriteAll(int fd_I, const std::string& text_I)
{
    for (size_t done = 0; done < text_I.size();) {
        const ssize_t n = ::write(fd_I, text_I.data() + done, text_I.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        done += static_cast<size_t>(n);
    }
}

void Say(const std::string& line_I)
{
    WriteAll(STDERR_FILENO, gScript + ": " + line_I + "\n");
}

// Stops the supervisor at the moment ORVEL_RUN_HOLD names, once.
void HoldAt(const char* moment_I)
{
    if (gHold == moment_I) {
        gHold.clear();
        ::raise(SIGSTOP);
    }
}

// The stop signals, held from the start and read from `fd`.
struct SStops {
    sigset_t entryMask{};   // the mask the supervisor was started with
    sigset_t held{};        // the stops it reads: those its caller did not ignore
    int fd = -1;
    int first = 0;   // the first stop that came; 0: none yet

    bool Hold()
    {
        sigemptyset(&held);
        for (const int signal : kStopSignals) {
            struct sigaction action {};
            if (::sigaction(signal, nullptr, &action) == 0 && action.sa_handler != SIG_IGN) {
                sigaddset(&held, signal);
            }
        }
        if (::sigprocmask(SIG_BLOCK, &held, &entryMask) != 0) {
            return false;
        }
        fd = ::signalfd(-1, &held, SFD_CLOEXEC | SFD_NONBLOCK);
        return fd >= 0;
    }
    // Takes the stops that have come; true when one has, now or before.
    bool Take()
    {
        for (signalfd_siginfo info{}; ::read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info);) {
            if (first == 0) {
                first = static_cast<int>(info.ssi_signo);
            }
        }
        return first != 0;
    }
    // What the shell would report of a program ended by the first stop.
    int Status() const { return 128 + first; }
};

SStops gStops;

// How each thread of a process has waited for a processor, in
// nanoseconds, as the scheduler counts it (none where it keeps no count).
std::map<std::string, int64_t> ThreadWaits(pid_t pid_I)
{
    std::map<std::string, int64_t> waits;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid_I) + "/task", ec)) {
        int64_t ran = 0;
        int64_t waited = -1;
        std::ifstream(task.path() / "schedstat") >> ran >> waited;
        if (waited >= 0) {
            waits[task.path().filename().string()] = waited;
        }
    }
    return waits;
}

struct SProgram {
    std::string role;   // "client" or "driver"; the script's step is the "plan step"
    std::string path;
    pid_t pid = 0;
    int pidfd = -1;
    std::optional<int> status;   // once ended: its exit code, or 128 and the signal that ended it
    std::optional<Clock::time_point> stoppedAt;
    Clock::time_point graceEnds;
    std::map<std::string, int64_t> waitsAtStop;
    bool killSent = false;
    bool killed = false;   // ended by the SIGKILL the supervisor sent
    bool unstarted = false;   // its program could not be run (said; status 127 or 126)

    bool Started() const { return pid > 0; }
    bool Running() const { return Started() && !status; }
};

// What a started process gets: its arguments and environment, its
// standard output (-1: the supervisor's), and the stops it ignores.
struct SLaunch {
    std::vector<std::string> argv;
    std::vector<std::string> env;
    int output = -1;
    std::vector<int> ignored;
};

std::vector<char*> Pointers(std::vector<std::string>& strings_I)
{
    std::vector<char*> pointers;
    for (std::string& s : strings_I) {
        pointers.push_back(s.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Starts a process; false, said, when the system gives no process or no
// pidfd. The process dies with the supervisor (a supervisor killed leaves
// none of its programs running), starts with the mask the supervisor was
// started with, standard input from /dev/null, and says itself why it
// could not run its program (status 127 when there is none, else 126, as
// the shell's); the supervisor learns that before it goes on (the program
// is then `unstarted`, its status taken), so that nothing it says takes a
// program that never ran for one that did.
bool Start(SProgram& program_O, SLaunch launch_I)
{
    std::vector<char*> argv = Pointers(launch_I.argv);
    std::vector<char*> env = Pointers(launch_I.env);
    const std::string failed = gScript + ": the " + program_O.role + " " + program_O.path + " could not be started: ";
    // The child's errno when its exec fails; closed unwritten by an exec
    // that succeeds.
    int execReport[2];
    if (::pipe2(execReport, O_CLOEXEC) != 0) {
        Say("the " + program_O.role + " " + program_O.path + " could not be started: " + ::strerror(errno));
        return false;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) {
            ::_exit(127);
        }
        for (const int signal : launch_I.ignored) {
            ::signal(signal, SIG_IGN);
        }
        ::sigprocmask(SIG_SETMASK, &gStops.entryMask, nullptr);
        const int input = ::open("/dev/null", O_RDONLY);
        if (input >= 0 && input != STDIN_FILENO) {
            ::dup2(input, STDIN_FILENO);
            ::close(input);
        }
        if (launch_I.output >= 0 && launch_I.output != STDOUT_FILENO) {
            ::dup2(launch_I.output, STDOUT_FILENO);
            ::close(launch_I.output);
        }
        ::execve(program_O.path.c_str(), argv.data(), env.data());
        const int error = errno;
        WriteAll(STDERR_FILENO, failed + ::strerror(error) + "\n");
        (void)!::write(execReport[1], &error, sizeof error);
        ::_exit(error == ENOENT ? 127 : 126);
    }
    const int forkError = errno;
    ::close(execReport[1]);
    if (pid < 0) {
        ::close(execReport[0]);
        Say("the " + program_O.role + " " + program_O.path + " could not be started: " + ::strerror(forkError));
        return false;
    }
    int execError = 0;
    ssize_t reported;
    do {
        reported = ::read(execReport[0], &execError, sizeof execError);
    } while (reported < 0 && errno == EINTR);
    ::close(execReport[0]);
    if (reported == static_cast<ssize_t>(sizeof execError)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        program_O.pid = pid;
        program_O.unstarted = true;
        program_O.status = execError == ENOENT ? 127 : 126;
        return true;
    }
    program_O.pidfd = PidfdOpen(pid);
    if (program_O.pidfd < 0) {
        Say("the " + program_O.role + " " + program_O.path + " could not be watched: " + ::strerror(errno));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return false;
    }
    program_O.pid = pid;
    return true;
}

// Takes the program's end if it has ended; true when it has (now or before).
bool TakeEnd(SProgram& program_IO)
{
    if (!program_IO.Running()) {
        return program_IO.Started();
    }
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(program_IO.pid), &info, WEXITED | WNOHANG) != 0) {
        if (errno != ECHILD) {
            return false;
        }
        // Taken by someone else: its end is there, its status is not.
        info.si_pid = program_IO.pid;
        info.si_code = CLD_EXITED;
        info.si_status = 1;
    }
    if (info.si_pid != program_IO.pid) {
        return false;
    }
    const bool bySignal = info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED;
    program_IO.status = bySignal ? 128 + info.si_status : info.si_status;
    // Judged by how it ended: one that ended by itself as its grace ran out
    // is never said killed.
    program_IO.killed = program_IO.killSent && bySignal && info.si_status == SIGKILL;
    ::close(program_IO.pidfd);
    program_IO.pidfd = -1;
    return true;
}

// Stops a running program, once: SIGTERM, then SIGCONT, as a program held
// by SIGSTOP acts on no signal until it is let go.
void Stop(SProgram& program_IO)
{
    if (!program_IO.Running() || program_IO.stoppedAt) {
        return;
    }
    if (PidfdSignal(program_IO.pidfd, SIGTERM) != 0) {
        return;   // it has ended: its end is there to take
    }
    PidfdSignal(program_IO.pidfd, SIGCONT);
    program_IO.stoppedAt = Clock::now();
    program_IO.graceEnds = *program_IO.stoppedAt + kStopGrace;
    program_IO.waitsAtStop = ThreadWaits(program_IO.pid);
}

// Kills a stopped program whose grace is over: 10 s from the stop, less
// the longest a thread of it has waited for a processor since (a program a
// busy machine starves is still on its way out). One not over yet is
// looked at again when it would be, were it not starved from now on.
void JudgeGrace(SProgram& program_IO, Clock::time_point now_I)
{
    if (!program_IO.Running() || !program_IO.stoppedAt || program_IO.killSent || now_I < program_IO.graceEnds) {
        return;
    }
    int64_t starved = 0;
    for (const auto& [tid, waited] : ThreadWaits(program_IO.pid)) {
        const auto before = program_IO.waitsAtStop.find(tid);
        starved = std::max(starved, waited - (before == program_IO.waitsAtStop.end() ? 0 : before->second));
    }
    program_IO.graceEnds = *program_IO.stoppedAt + kStopGrace + std::chrono::nanoseconds(starved);
    if (now_I >= program_IO.graceEnds) {
        HoldAt("killing");
        program_IO.killSent = PidfdSignal(program_IO.pidfd, SIGKILL) == 0;
    }
}

// Sleeps until one of `fds_I` is readable, a stop comes or `until_I` is
// due (none: no limit).
void Sleep(std::vector<int> fds_I, std::optional<Clock::time_point> until_I)
{
    fds_I.push_back(gStops.fd);
    std::vector<pollfd> polled;
    for (const int fd : fds_I) {
        polled.push_back({fd, POLLIN, 0});
    }
    int timeout = -1;
    if (until_I) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until_I - Clock::now()).count();
        timeout = static_cast<int>(std::clamp<int64_t>(left, 0, 24 * 3600 * 1000));
    }
    ::poll(polled.data(), polled.size(), timeout);
}

// The environment the supervisor was given (the tests' ORVEL_RUN_HOLD
// taken out), with `set_I`.
std::vector<std::string> Environment(const std::vector<std::string>& set_I)
{
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        env.emplace_back(*entry);
    }
    for (const std::string& setting : set_I) {
        const std::string name = setting.substr(0, setting.find('=') + 1);
        std::erase_if(env, [&name](const std::string& e) { return e.starts_with(name); });
        env.push_back(setting);
    }
    return env;
}

struct SPlan {
    std::string remove;
    int clientWait = 30;
    std::vector<std::string> set;
    std::string client;
    std::vector<std::string> driver;   // the program, then its arguments
};

// Reads the words of the plan step's output into a plan; false when they
// are not a plan.
bool ReadPlan(const std::string& output_I, SPlan& plan_O)
{
    std::vector<std::string> words;
    for (size_t at = 0; at < output_I.size();) {
        const size_t end = output_I.find('\0', at);
        if (end == std::string::npos) {
            return false;
        }
        words.push_back(output_I.substr(at, end - at));
        at = end + 1;
    }
    for (size_t i = 0; i < words.size(); i += 2) {
        if (words[i] == "driver") {
            plan_O.driver.assign(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
            return !plan_O.driver.empty();
        }
        if (i + 1 >= words.size()) {
            return false;
        }
        const std::string& value = words[i + 1];
        if (words[i] == "remove") {
            plan_O.remove = value;
        } else if (words[i] == "wait") {
            plan_O.clientWait = std::atoi(value.c_str());
        } else if (words[i] == "set") {
            plan_O.set.push_back(value);
        } else if (words[i] == "client") {
            plan_O.client = value;
        } else {
            return false;
        }
    }
    return false;
}

// Runs the script's plan step, the stops ignored (a stop sent to the
// terminal's group cuts none of its commands short: no folder is left
// made halfway), and reads its output; its status, or -1 when it could
// not be run.
int RunPlanStep(const std::vector<std::string>& scriptArgs_I, std::string& output_O)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        Say(std::string("no pipe for the plan: ") + ::strerror(errno));
        return -1;
    }
    SProgram step;
    step.role = "plan step";
    step.path = scriptArgs_I.front();
    SLaunch launch{scriptArgs_I, Environment({"ORVEL_RUN_STEP=plan:" + std::to_string(::getpid())}), pipeFds[1],
                   std::vector<int>(std::begin(kStopSignals), std::end(kStopSignals))};
    const bool started = Start(step, std::move(launch));
    ::close(pipeFds[1]);
    if (!started) {
        ::close(pipeFds[0]);
        return step.status.value_or(-1);
    }
    bool open = true;
    while (open || !TakeEnd(step)) {
        if (open) {
            char chunk[4096];
            const ssize_t n = ::read(pipeFds[0], chunk, sizeof chunk);
            if (n > 0) {
                output_O.append(chunk, static_cast<size_t>(n));
                continue;
            }
            if (n == 0 || errno != EINTR) {
                open = false;
            }
            continue;
        }
        Sleep({step.pidfd}, std::nullopt);
    }
    ::close(pipeFds[0]);
    return *step.status;
}

// The killed program's note for a line of the supervisor's; "" when it was
// not killed.
std::string KilledNote(const SProgram& program_I)
{
    return program_I.killed ? " (killed, as it had not ended 10 s after)" : "";
}

void SayKilled(const SProgram& program_I)
{
    if (program_I.killed) {
        Say("the " + program_I.role + " " + program_I.path + " did not end within 10 s of being stopped; it was killed");
    }
}

class CRun {
public:
    explicit CRun(SPlan plan_I) : mPlan(std::move(plan_I))
    {
        mClient.role = "client";
        mClient.path = mPlan.client;
        mDriver.role = "driver";
        mDriver.path = mPlan.driver.front();
    }

    // Starts the programs and sees them to their end; the run's status.
    int Run()
    {
        if (!mPlan.client.empty()) {
            // The client waits for the driver's port and ends when it goes.
            if (!Start(mClient, {{mPlan.client}, Environment(mPlan.set), -1, kProgramsIgnore})) {
                return 1;
            }
            // A client that could not be run has said so; no driver starts
            // for frames that nobody would show.
            if (mClient.unstarted) {
                return *mClient.status;
            }
            HoldAt("client-started");
        }
        // A stop before the driver starts starts nothing more.
        if (!gStops.Take()) {
            std::vector<std::string> set = mPlan.set;
            int output = -1;
            if (!mPlan.client.empty()) {
                // The recordings wait for the client's registration; what
                // the driver posts is not shown beside the frames.
                set.push_back("ORVEL_AWAIT_CLIENT=1");
                output = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            }
            if (Start(mDriver, {mPlan.driver, Environment(set), output, kProgramsIgnore})) {
                HoldAt("driver-started");
            } else {
                Stop(mClient);
            }
            if (output >= 0) {
                ::close(output);
            }
        }
        SeeTheProgramsEnd();
        return Status();
    }

private:
    // Sees every program to its end. The driver runs as long as it runs; a
    // program stopped is killed when it has not ended within its grace;
    // with a client beside the driver:
    // - a client that fails while the driver runs, unless stopped, leaves
    //   the frames asked for unshown: the driver is stopped;
    // - once the driver has ended with 0, the client sees it go and ends by
    //   itself, once it has shown the last frames (a client starved of the
    //   processor may take long over them); one that does not within the
    //   client wait is stopped (late). After a driver that failed, perhaps
    //   without ever serving its port, or was stopped, the client is
    //   stopped at once.
    // Each look reads the clock first, then takes the stops and the
    // programs' ends, and only then acts on the limits as of that clock: a
    // program found running was running when its limit was due, and one
    // that has ended is never stopped nor killed, however late the
    // supervisor looks or long it is held off the processor meanwhile.
    void SeeTheProgramsEnd()
    {
        for (;;) {
            const Clock::time_point now = Clock::now();
            const bool stopped = gStops.Take();
            TakeEnd(mClient);
            if (mDriver.Running() && TakeEnd(mDriver)) {
                mDriverEnded = Clock::now();
                HoldAt("driver-ended");
            }
            if (stopped) {
                Stop(mClient);
                Stop(mDriver);
            }
            if (mClient.status && mDriver.Running() && !mDriver.stoppedAt && *mClient.status != 0 && !mClientFailed) {
                mClientFailed = mClient.status;
                Stop(mDriver);
            }
            if (mClient.Running() && mDriver.status && !mClient.stoppedAt) {
                if (*mDriver.status != 0) {
                    Stop(mClient);
                } else if (now >= *mDriverEnded + std::chrono::seconds(mPlan.clientWait)) {
                    mLate = true;
                    Stop(mClient);
                }
            }
            JudgeGrace(mClient, now);
            JudgeGrace(mDriver, now);
            std::vector<int> running;
            std::optional<Clock::time_point> next;
            for (const SProgram* program : {&mClient, &mDriver}) {
                if (!program->Running()) {
                    continue;
                }
                running.push_back(program->pidfd);
                if (program->stoppedAt && !program->killSent) {
                    next = std::min(next.value_or(program->graceEnds), program->graceEnds);
                }
            }
            if (running.empty()) {
                return;
            }
            if (mClient.Running() && !mClient.stoppedAt && mDriver.status && *mDriver.status == 0) {
                const auto waited = *mDriverEnded + std::chrono::seconds(mPlan.clientWait);
                next = std::min(next.value_or(waited), waited);
            }
            Sleep(running, next);
        }
    }

    int Status() const
    {
        if (!mDriver.Started()) {
            // Stopped before the driver started (or it could not be, which
            // is said): the client, if it ran, was stopped and seen to its
            // end.
            SayKilled(mClient);
            return gStops.first != 0 ? gStops.Status() : 1;
        }
        const int driverStatus = *mDriver.status;
        if (mPlan.client.empty()) {
            SayKilled(mDriver);
            return driverStatus;
        }
        const std::string client = "the client " + mClient.path;
        // A client that failed while the driver ran: its status is the
        // run's, unless the driver ended with a failure of its own (neither
        // 0 nor a stop's status), which it has said: the client's end
        // followed it.
        if (mClientFailed) {
            if (driverStatus != 0 && driverStatus != 255 && driverStatus != 143 && !mDriver.killed) {
                return driverStatus;
            }
            Say(client + " ended with status " + std::to_string(*mClientFailed) +
                " while the driver ran; the driver is stopped" + KilledNote(mDriver));
            return *mClientFailed;
        }
        // The driver ended with 0, by itself (stopped, it ends with 255; a
        // stop that met it ending changes nothing): a client stopped after
        // it, by the client wait or by a stop, may not have shown every
        // frame, which is said; one that failed after it gives its status.
        if (driverStatus == 0) {
            if (mClient.stoppedAt) {
                const std::string lost =
                    "; it was stopped" + KilledNote(mClient) + ", and the frames it had not shown yet are lost";
                if (mLate) {
                    Say(client + " did not end within " + std::to_string(mPlan.clientWait) + " s of the driver" + lost);
                } else {
                    Say(client + " was still running when the script was stopped, after the driver had ended" + lost);
                }
                return 1;
            }
            if (*mClient.status != 0) {
                Say(client + " ended with status " + std::to_string(*mClient.status));
            }
            return *mClient.status;
        }
        // The driver failed, or was stopped: its status is the run's, the
        // client stopped with it.
        SayKilled(mDriver);
        SayKilled(mClient);
        return driverStatus;
    }

    SPlan mPlan;
    SProgram mClient;
    SProgram mDriver;
    std::optional<Clock::time_point> mDriverEnded;
    std::optional<int> mClientFailed;
    bool mLate = false;
};

// Descriptors 0 to 2 open, so that none the supervisor opens takes their place.
void OpenStandardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (opened >= 0 && opened != fd) {
                ::dup2(opened, fd);
                ::close(opened);
            }
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
#if defined(ORVEL_RUN_HOLDS)
    if (const char* hold = std::getenv("ORVEL_RUN_HOLD")) {
        gHold = hold;
        ::unsetenv("ORVEL_RUN_HOLD");
    }
#endif
    // Until the stops are held, a stop ends the run by its signal: nothing
    // is made or started yet.
    HoldAt("start");
    OpenStandardDescriptors();
    // Its programs' ends are its own to take, whatever its caller did with
    // SIGCHLD (ignored, the system would take them).
    ::signal(SIGCHLD, SIG_DFL);
    gScript = argc > 1 ? argv[1] : "run-supervisor";
    if (!gStops.Hold()) {
        Say(std::string("the stop signals cannot be held: ") + ::strerror(errno));
        return 1;
    }
    if (argc < 2) {
        Say("usage: run-supervisor <run script> [arguments...]");
        return 64;
    }
    // The pidfds every program is known by: said before anything is made.
    if (const int self = PidfdOpen(::getpid()); self >= 0) {
        ::close(self);
    } else {
        Say(std::string("this system gives no pidfd, which the run needs (Linux 5.3 and later do): ") +
            ::strerror(errno));
        return 1;
    }
    std::string output;
    const int planned = RunPlanStep(std::vector<std::string>(argv + 1, argv + argc), output);
    SPlan plan;
    const bool isPlan = ReadPlan(output, plan);
    const std::string folder = plan.remove;
    int status = 0;
    if (planned != 0) {
        status = planned < 0 ? 1 : planned;
    } else if (!isPlan) {
        Say("its plan step gave no plan");
        status = 1;
    } else {
        HoldAt("planned");
        status = gStops.Take() ? gStops.Status() : CRun(std::move(plan)).Run();
    }
    if (!folder.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        if (ec) {
            Say("the run's folder " + folder + " could not be removed: " + ec.message());
        }
    }
    return status;
}
