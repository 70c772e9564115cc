// The driver program run as a process: its preference folders and runtime
// folder are the test's, and the test talks to its port as an outside client.

#include "Common/Devices/SensorDamage.h"
#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/FileVersion.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Foundation/SensorTable.h"
#include "Common/Settings/SettingsMap.h"
#include "Mac/Common/Communication/MacDriverMessageSendPort.h"
#include "Mac/Common/Communication/MessagePortNames.h"
#include "Mac/Common/Communication/MultiTouchAPIClient.h"
#include "Mac/Common/Communication/TransitRecord.h"
#include "Mac/Common/DeviceInfo.h"
#include "Mac/Common/IOUtils.h"
#include "Platform/MessagePort.h"
#include "Platform/Notifications.h"
#include "Platform/Recording.h"
#include "tests/Common/Devices/PadScript.h"
#include "tests/Mac/DerazIrovud/Source/DescriptorRefusal.h"
#include "tests/Mac/DerazIrovud/Source/LoggedSequence.h"
#include "tests/Mac/DerazIrovud/Source/PadsApart.h"
#include "tests/Platform/ScopedEnv.h"
#include "tests/Support/DescriptorLimit.h"
#include "tests/Support/DiagCapture.h"
#include "tests/Support/RunFolders.h"
#include "tests/Support/TestEnvironment.h"
#include "tests/Support/ChildEnvironment.h"
#include "tests/Support/UnaskedAssertions.h"
#include "tests/Support/ChildExit.h"
#include "tests/Support/UnixSockets.h"
#include "tests/Support/FileText.h"
#include "tests/Support/KeptUpProbe.h"
#include "tests/Support/LockedFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <spawn.h>
#include <linux/capability.h>
#include <poll.h>
#include <regex>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

using SensorDamage::EKind;

namespace {

namespace fs = std::filesystem;

constexpr const char* kQuitNotification = "OrvelApplicationQuitNotification";

using orveltest::ReadFile;

void WriteFile(const fs::path& path_I, const std::string& text_I)
{
    fs::create_directories(path_I.parent_path());
    std::ofstream(path_I) << text_I;
}

// One run of the driver with folders of its own.
class DriverProcess {
public:
    DriverProcess()
        : mFolders(mRoot.Path()), mRuntimeEnv("ORVEL_RUNTIME_DIR", mFolders.runtime.string())
    {
    }
    ~DriverProcess()
    {
        if (mPid > 0) {
            ::kill(mPid, SIGKILL);
            Wait();
        }
        if (mStderrReader.joinable()) {
            mStderrReader.join();
        }
        orveltest::ExpectNoAssertionLines("Glidewell", Stderr());
    }

    const fs::path& User() const { return mFolders.user; }
    const fs::path& Local() const { return mFolders.local; }
    const fs::path& Runtime() const { return mFolders.runtime; }
    fs::path Scratch() const { return mRoot.Path(); }

    // What the driver started by Start wrote on standard error. No system
    // log is reachable in these runs, so its errors land there.
    std::string Stderr() const
    {
        std::lock_guard<std::mutex> lock(mStderrLock);
        return mStderr;
    }

    // Starts the driver, `extraEnv` joining its environment; with
    // `waitForPort`, true once its port answers.
    bool Start(const std::vector<std::string>& extraEnv_I = {}, bool waitForPort = true)
    {
        // A pipe, not a file: a file-size limit put on the driver must not
        // cut off what it says.
        int errors[2];
        if (::pipe2(errors, O_CLOEXEC) != 0) {
            return false;
        }
        mPid = Spawn(extraEnv_I, errors[1], {});
        ::close(errors[1]);
        if (mPid < 0) {
            ::close(errors[0]);
            return false;
        }
        mStderrReader = std::thread([this, fd = errors[0]] {
            char chunk[4096];
            ssize_t n = 0;
            while ((n = ::read(fd, chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR)) {
                std::lock_guard<std::mutex> lock(mStderrLock);
                mStderr.append(chunk, static_cast<size_t>(std::max<ssize_t>(n, 0)));
            }
            ::close(fd);
        });
        if (!waitForPort) {
            return true;
        }
        // Starting a process is real time; a generous bound only against a hang.
        for (int i = 0; i < 3000; ++i) {
            if (plat::RemoteMessagePort::Lookup(kGlidewellMessageServerName)) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Another driver on the same folders, its standard error to `errors_I`.
    pid_t SpawnBeside(const fs::path& errors_I) const { return Spawn({}, -1, errors_I); }

    // Later starts run the driver bound by permission bits as any user is:
    // root gives up the capabilities that pass over them.
    void HeedPermissions() { mHeedPermissions = true; }

    // Later starts begin with standard input and output closed.
    void CloseStandardOutput() { mCloseStandardOutput = true; }
    // Later starts write standard output to `fd_I` (the caller's to close).
    void SetStandardOutput(int fd_I) { mStandardOutput = fd_I; }

    // Later starts leave the driver only `free_I` descriptor numbers under
    // its limit, beyond those it is started with.
    void LeaveDescriptors(int free_I) { mFreeDescriptors = free_I; }
    // Later starts run the driver under the descriptor limit `limit_I`.
    void LimitDescriptors(rlim_t limit_I) { mDescriptorLimit = limit_I; }

    // Words after the program's name in later starts.
    void SetArguments(std::vector<std::string> arguments_I) { mArguments = std::move(arguments_I); }

    pid_t Pid() const { return mPid; }
    void Signal(int signal_I) const { ::kill(mPid, signal_I); }

    // The exit code, or -1 for a process that did not exit by itself.
    int Wait()
    {
        int status = 0;
        if (mPid <= 0 || ::waitpid(mPid, &status, 0) != mPid) {
            return -1;
        }
        mPid = -1;
        if (mStderrReader.joinable()) {
            mStderrReader.join();   // all it said is in
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The same, for a process of ours that must end within 20 s: killed
    // after that, answering -1.
    static int WaitBounded(pid_t pid_I) { return orveltest::WaitForExit(pid_I, std::chrono::seconds(20)); }
    int WaitBounded()
    {
        const int code = WaitBounded(mPid);
        mPid = -1;
        if (mStderrReader.joinable()) {
            mStderrReader.join();
        }
        return code;
    }

    // The folder of the touch preferences the driver reads, where its
    // restore file goes: the user's own when a user runs it (at the console),
    // the global one for root (nobody counts as at the console).
    fs::path TouchPrefsFolder() const
    {
        return ::geteuid() == 0 ? mFolders.local / "Preferences" / "Tablet" : mFolders.user / "Preferences";
    }

    // Where the running user's touch preferences are: the user's own file
    // with someone at the console, the global one otherwise.
    std::vector<fs::path> PrefsFiles() const
    {
        std::vector<fs::path> found;
        for (const fs::path& path : {mFolders.user / "Preferences" / "com.orvel.touch.prefs",
                                     mFolders.local / "Preferences" / "Tablet" / "com.orvel.touch.prefs"}) {
            if (fs::exists(path)) {
                found.push_back(path);
            }
        }
        return found;
    }

private:
    // Standard error goes to `errorsFd_I` when it is open, else to the file
    // `errors_I` when one is named.
    pid_t Spawn(const std::vector<std::string>& extraEnv_I, int errorsFd_I, const fs::path& errors_I) const
    {
        orveltest::ChildEnvironment env;
        mFolders.AddTo(env);
        // No system log unless the caller names one.
        if (std::none_of(extraEnv_I.begin(), extraEnv_I.end(),
                         [](const std::string& entry) { return entry.rfind("ORVEL_SYSLOG_SOCKET=", 0) == 0; })) {
            env.Add("ORVEL_SYSLOG_SOCKET=" + (mRoot.Path() / "no-syslog").string());
        }
        env.Add(extraEnv_I);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string errors = errors_I.string();
        if (errorsFd_I >= 0) {
            posix_spawn_file_actions_adddup2(&actions, errorsFd_I, 2);
        } else if (!errors.empty()) {
            posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        }
        if (mCloseStandardOutput) {
            posix_spawn_file_actions_addclose(&actions, 0);
            posix_spawn_file_actions_addclose(&actions, 1);
        } else if (mStandardOutput >= 0) {
            posix_spawn_file_actions_adddup2(&actions, mStandardOutput, 1);
        }
        std::string program = ORVEL_GLIDEWELL_PROGRAM;
        std::vector<std::string> words = mArguments;
        std::vector<char*> arguments{program.data()};
        for (std::string& word : words) {
            arguments.push_back(word.data());
        }
        arguments.push_back(nullptr);
        char** argv = arguments.data();
        if (mHeedPermissions || mFreeDescriptors >= 0 || mDescriptorLimit) {
            posix_spawn_file_actions_destroy(&actions);
            return Fork(program, argv, env.Pointers(), errorsFd_I, errors);
        }
        pid_t pid = -1;
        const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, env.Pointers());
        posix_spawn_file_actions_destroy(&actions);
        return spawned == 0 ? pid : -1;
    }

    // In the child only calls that are safe after a fork.
    pid_t Fork(const std::string& program_I, char** argv_I, char** env_I, int errorsFd_I,
               const std::string& errors_I) const
    {
        const pid_t pid = ::fork();
        if (pid != 0) {
            return pid;
        }
        if (errorsFd_I >= 0) {
            ::dup2(errorsFd_I, 2);
        } else if (!errors_I.empty()) {
            const int fd = ::open(errors_I.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, 2);
        }
        if (mCloseStandardOutput) {
            ::close(0);
            ::close(1);
        } else if (mStandardOutput >= 0) {
            ::dup2(mStandardOutput, 1);
        }
        for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
            if (mHeedPermissions && ::geteuid() == 0 && ::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) {
                ::_exit(126);
            }
        }
        if (mDescriptorLimit || mFreeDescriptors >= 0) {
            rlimit lowered{};
            ::getrlimit(RLIMIT_NOFILE, &lowered);
            lowered.rlim_cur = mDescriptorLimit ? *mDescriptorLimit : LimitLeaving(mFreeDescriptors);
            if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) {
                ::_exit(125);
            }
        }
        ::execve(program_I.c_str(), argv_I, env_I);
        ::_exit(127);
    }

    // The limit under which the program is started with `free_I` numbers
    // left beyond the descriptors the exec keeps. After a fork.
    static rlim_t LimitLeaving(int free_I)
    {
        auto kept = [](int fd) {
            const int flags = ::fcntl(fd, F_GETFD);
            return flags != -1 && (flags & FD_CLOEXEC) == 0;
        };
        int limit = 0;
        for (int left = 0; left < free_I || kept(limit); ++limit) {
            left += kept(limit) ? 0 : 1;
        }
        return static_cast<rlim_t>(limit);
    }

    orveltest::TempDir mRoot;
    orveltest::SRunFolders mFolders;
    orveltest::ScopedEnv mRuntimeEnv;
    pid_t mPid = -1;
    bool mHeedPermissions = false;
    int mFreeDescriptors = -1;
    std::optional<rlim_t> mDescriptorLimit;
    std::vector<std::string> mArguments;
    bool mCloseStandardOutput = false;
    int mStandardOutput = -1;
    mutable std::mutex mStderrLock;
    std::string mStderr;
    std::thread mStderrReader;
};

// `status_I`: the status the request carries in its header.
CEventPacket Send(CMacDriverMessageSendPort& port_I, ECommand command_I, std::vector<EEventIdentifier> keys_I,
                  uint16_t status_I = 0)
{
    CEventPacket packet;
    packet.SetCommand(command_I);
    packet.SetStatus(status_I);
    for (EEventIdentifier key : keys_I) {
        packet.AddKey(key);
    }
    port_I.SendOrvelEvent(&packet);
    return packet;
}

// How often a text occurs in another.
size_t Occurrences(const std::string& text_I, const std::string& part_I)
{
    size_t count = 0;
    for (size_t at = text_I.find(part_I); at != std::string::npos; at = text_I.find(part_I, at + 1)) {
        ++count;
    }
    return count;
}

// Processor time (user and system) a process has used, in seconds.
double ProcessorSeconds(pid_t pid_I)
{
    const std::string stat = ReadFile("/proc/" + std::to_string(pid_I) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    unsigned long long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i >= 14) {
            ticks += std::stoull(field);
        }
    }
    return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

} // namespace

TEST(GlidewellProcess, OutOfDescriptorsThePortDoesNotSpinAndServesOnceOthersClose)
{
    DriverProcess driver;
    ASSERT_TRUE(driver.Start());
    // Room for the descriptors the port keeps free and two clients.
    const rlim_t room = orveltest::LimitLeaving(driver.Pid(), 7);
    const rlimit limit{room, room};
    ASSERT_EQ(::prlimit(driver.Pid(), RLIMIT_NOFILE, &limit, nullptr), 0) << std::strerror(errno) << " " << limit.rlim_cur;
    const std::string path = plat::MessagePortPath(kGlidewellMessageServerName);
    std::vector<int> idle;
    for (int i = 0; i < 40; ++i) {
        idle.push_back(orveltest::ConnectUnixStream(path));
        ASSERT_GE(idle.back(), 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double before = ProcessorSeconds(driver.Pid());
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_LT(ProcessorSeconds(driver.Pid()) - before, 0.3) << "the driver spun while out of descriptors";

    for (int fd : idle) {
        ::close(fd);
    }
    auto remote = plat::RemoteMessagePort::Lookup(kGlidewellMessageServerName);
    ASSERT_NE(remote, nullptr) << driver.Stderr();
    plat::MessagePortReply reply;
    EXPECT_EQ(remote->SendRequest(0x454E4449, {}, 5, 5, "", &reply), plat::MessagePortResult::Success);
    EXPECT_EQ(reply, (plat::MessagePortBytes{1}));
    driver.Signal(SIGTERM);
    EXPECT_EQ(driver.Wait(), 255);
    EXPECT_EQ(Occurrences(driver.Stderr(), "running out of file descriptors; new connections wait"), 1u) << driver.Stderr();
}

TEST(GlidewellProcess, SetsOutsideThePacketRulesAreRefusedAndChangeNothing)
{
    DriverProcess driver;
    ASSERT_TRUE(driver.Start());
    auto remote = plat::RemoteMessagePort::Lookup(kGlidewellMessageServerName);
    ASSERT_NE(remote, nullptr);
    const std::vector<EEventIdentifier> keys = {EObjectIDDriver, EObjectIDTDMgr, EParameterIDGesturesF1F2TimeoutMS};
    // Sends one packet; `patch` changes its serialized bytes first.
    auto exchange = [&](ECommand command, std::optional<uint16_t> value,
                        const std::function<void(std::vector<uint8_t>&)>& patch) {
        CEventPacket packet;
        packet.SetCommand(command);
        for (EEventIdentifier key : keys) {
            packet.AddKey(key);
        }
        if (value) {
            packet.PackData_<uint16_t>(*value);
        }
        std::vector<uint8_t> block(packet.GetSerializedSize());
        EXPECT_TRUE(packet.SerializeToBuffer(block.data(), static_cast<uint32_t>(block.size())));
        patch(block);
        plat::MessagePortReply reply;
        EXPECT_EQ(remote->SendRequest(0x4F45504B, block, 5, 5, "", &reply), plat::MessagePortResult::Success);
        CEventPacket answer;
        if (reply) {
            EXPECT_EQ(answer.DeserializeFromBuffer(reply->data(), reply->size()), ORVSTATUS_SUCCESS);
        }
        return answer;
    };
    const auto none = [](std::vector<uint8_t>&) {};
    struct Case {
        const char* what;
        size_t at;   // a byte of the serialized packet
        uint8_t byte;
    };
    // The third key's addressing mode is at 0x26, the command at 0x0E.
    for (const Case& c : {Case{"last key, mode 7", 0x26, 7}, Case{"last key, mode 9", 0x26, 9},
                          Case{"first key, mode 200", 0x12, 200}, Case{"command 11", 0x0E, 11}}) {
        SCOPED_TRACE(c.what);
        const CEventPacket refused =
            exchange(ECommandSet, 65000, [&c](std::vector<uint8_t>& block) { block[c.at] = c.byte; });
        EXPECT_EQ(refused.Status(), ORVSTATUS_RESOURCE_BAD);
        CEventPacket now = exchange(ECommandGet, std::nullopt, none);
        EXPECT_EQ(now.Status(), ORVSTATUS_SUCCESS);
        EXPECT_EQ(now.UnPackData_<uint16_t>(0), 400) << "the value changed";
    }
    EXPECT_EQ(exchange(ECommandSet, 555, none).Status(), ORVSTATUS_SUCCESS);
    CEventPacket now = exchange(ECommandGet, std::nullopt, none);
    EXPECT_EQ(now.UnPackData_<uint16_t>(0), 555);
    driver.Signal(SIGTERM);
    EXPECT_EQ(driver.Wait(), 255);
    // Refused with the status and nothing more.
    EXPECT_EQ(driver.Stderr(), "");
}

// Whatever a client of the same user sends, the driver answers it with a
// status and writes nothing: one packet of each kind of refusal, then a
// sweep of every identifier at three depths; of a sweep of refused legacy
// transit records only one line for each kind of refusal. An assertion line
// is for what the driver itself got wrong, never for what a peer sent.
TEST(GlidewellProcess, RefusedPacketsAreAnsweredWithTheirStatusAndNothingElse)
{
    // What this client's own packets say (a queue request it cannot
    // serialize whole) is not the driver's.
    orveltest::DiagCapture quiet;
    DriverProcess driver;
    ASSERT_TRUE(driver.Start());
    auto remote = plat::RemoteMessagePort::Lookup(kGlidewellMessageServerName);
    ASSERT_NE(remote, nullptr);
    // The status of the packet that answers a block; -1 for no answer.
    auto answer = [&](const std::vector<uint8_t>& block) {
        plat::MessagePortReply reply;
        CEventPacket back;
        if (remote->SendRequest(0x4F45504B, block, 30, 30, "", &reply) != plat::MessagePortResult::Success ||
            !reply || back.DeserializeFromBuffer(reply->data(), reply->size()) != ORVSTATUS_SUCCESS) {
            return -1;
        }
        return static_cast<int>(back.Status());
    };
    auto block = [](ECommand command, std::vector<EEventIdentifier> keys, std::vector<uint8_t> data = {}) {
        CEventPacket packet;
        packet.SetCommand(command);
        for (EEventIdentifier key : keys) {
            packet.AddKey(key);
        }
        if (!data.empty()) {
            packet.PackData(static_cast<uint32_t>(data.size()), data.data());
        }
        std::vector<uint8_t> bytes(packet.GetSerializedSize());
        packet.SerializeToBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()));
        return bytes;
    };
    constexpr int kAny = -2;
    const EEventIdentifier value = EParameterIDGesturesF1F2TimeoutMS;   // a value node under the device manager
    // Multi-touch registrations (keys 1, 511, 512) that would register,
    // move or remove nothing.
    const std::vector<EEventIdentifier> clients = {EObjectIDDriver, EObjectIDMultiTouchAPI,
                                                   EParameterIDMultiTouchAPIClient};
    auto registration = [](const char* port) {
        auto map = CSettingsMap::New();
        map->SetKeyAndString("MultiTouchAPIClientIdentifier", port);
        map->SetKeyAndString("MultiTouchAPIClientAppIdentifier", "com.example.Peer.1");
        return map->GetASN1Binary();
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> block;
        int status;
    };
    const Case cases[] = {
        {"for another than the driver", block(ECommandGet, {EObjectIDTDMgr}), ORVSTATUS_METHOD_NOT_IMPLEMENTED},
        {"for another than the driver, deeper", block(ECommandGet, {EObjectIDTDMgr, value}),
         ORVSTATUS_OBJECT_NOT_FOUND},
        {"a key of no parameter", block(ECommandGet, {EObjectIDDriver, EParameterIDNothing, value}),
         ORVSTATUS_OBJECT_NOT_FOUND},
        {"a parameter behind a value node",
         block(ECommandSet, {EObjectIDDriver, EObjectIDTDMgr, value, EParameterIDSaveAllPrefs}, {1, 2}),
         ORVSTATUS_OBJECT_NOT_FOUND},
        {"a value of the wrong size", block(ECommandSet, {EObjectIDDriver, EObjectIDTDMgr, value}, {7}),
         ORVSTATUS_API_BAD_DATA_SIZE},
        {"a connection without its description",
         block(ECommandCreate, {EObjectIDDriver, EObjectIDTDMgr, EParameterIDBase}), ORVSTATUS_API_BAD_PARAMETER},
        {"a wireless connection without its description",
         block(ECommandCreate, {EObjectIDDriver, EObjectIDTDMgr, EParameterIDWLConnection}),
         ORVSTATUS_API_BAD_PARAMETER},
        {"a registration that is no archive", block(ECommandCreate, clients, {1, 2, 3}), ORVSTATUS_API_BAD_PARAMETER},
        {"a registration of an empty map", block(ECommandCreate, clients, CSettingsMap::New()->GetASN1Binary()),
         ORVSTATUS_API_BAD_PARAMETER},
        {"a registration whose port is a path", block(ECommandCreate, clients, registration("a/port")),
         ORVSTATUS_API_BAD_PARAMETER},
        {"a registration under another key",
         block(ECommandCreate, {EObjectIDDriver, EObjectIDMultiTouchAPI, EParameterIDMultiTouchEvent},
               registration("com.example.port")),
         ORVSTATUS_METHOD_NOT_IMPLEMENTED},
        {"a destroy of a client never registered", block(ECommandDestroy, clients, registration("com.example.port")),
         ORVSTATUS_OBJECT_NOT_FOUND},
        {"a queue request", block(ECommandGet, {EObjectIDDriver, EParameterIDQueue}, {1, 2, 3, 4}), kAny},
        {"no packet at all", std::vector<uint8_t>(200, 0x5A), ORVSTATUS_FAILURE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int status = answer(c.block);
        if (c.status == kAny) {
            EXPECT_GE(status, 0);
        } else {
            EXPECT_EQ(status, c.status);
        }
    }
    EXPECT_TRUE(quiet.HasAssertion("queueEventSizeHandler_I"));
    EXPECT_TRUE(quiet.HasAssertion("queueEventHandler_I"));
    // A registration that does register is answered 0, whatever status its
    // header carried; removing it once more finds nothing.
    auto withStatus = [](std::vector<uint8_t> bytes, uint16_t status) {
        std::memcpy(bytes.data() + 0x0C, &status, sizeof status);
        return bytes;
    };
    EXPECT_EQ(answer(withStatus(block(ECommandCreate, clients, registration("com.example.port")), 5)),
              ORVSTATUS_SUCCESS);
    EXPECT_EQ(answer(withStatus(block(ECommandDestroy, clients, registration("com.example.port")), 5)),
              ORVSTATUS_SUCCESS);
    EXPECT_EQ(answer(block(ECommandDestroy, clients, registration("com.example.port"))), ORVSTATUS_OBJECT_NOT_FOUND);
    int unanswered = 0;
    for (int id = 1; id <= EParameterIDShowOSCPanel; ++id) {
        const auto key = static_cast<EEventIdentifier>(id);
        using Keys = std::vector<EEventIdentifier>;
        for (const Keys& keys : {Keys{key}, Keys{EObjectIDDriver, key}, Keys{EObjectIDDriver, EObjectIDTDMgr, key}}) {
            for (ECommand command : {ECommandGet, ECommandGetDefault}) {
                unanswered += answer(block(command, keys)) < 0 ? 1 : 0;
            }
        }
    }
    EXPECT_EQ(unanswered, 0);
    CEventPacket now;
    now.SetCommand(ECommandGet).AddKey(EObjectIDDriver).AddKey(EObjectIDTDMgr).AddKey(value);
    std::vector<uint8_t> get(now.GetSerializedSize());
    now.SerializeToBuffer(get.data(), static_cast<uint32_t>(get.size()));
    plat::MessagePortReply reply;
    ASSERT_EQ(remote->SendRequest(0x4F45504B, get, 30, 30, "", &reply), plat::MessagePortResult::Success);
    ASSERT_TRUE(reply);
    CEventPacket back;
    ASSERT_EQ(back.DeserializeFromBuffer(reply->data(), reply->size()), ORVSTATUS_SUCCESS);
    EXPECT_EQ(back.UnPackData_<uint16_t>(0), 400) << "a refused set changed the value";

    // Legacy transit records: a refused one gets no reply, and each kind of
    // refusal is said once however often it comes; one that the tree
    // refuses is answered with its status in the reply header.
    auto transit = [](uint32_t command, std::vector<uint16_t> keys, uint32_t sizeOfData, size_t carried,
                      uint32_t mode = EAddrModeByIndex) {
        TransitRecord record{};
        for (size_t i = 0; i < keys.size(); ++i) {
            record.objectKey[i] = TRANSIT_OBJECT_KEY{mode, keys[i], 0, 0};
        }
        record.sizeOfData = sizeOfData;
        record.command = command;
        std::vector<uint8_t> bytes(kTransitRecordSize + carried, 0);
        std::memcpy(bytes.data(), &record, kTransitRecordSize);
        return bytes;
    };
    const std::vector<uint16_t> driverKeys = {EObjectIDDriver, EObjectIDTDMgr, static_cast<uint16_t>(value)};
    int answered = 0;
    for (uint32_t n = 0; n < 40; ++n) {
        const std::vector<uint8_t> refused[] = {
            std::vector<uint8_t>(135 - n, 0x5A),                                       // unusually small
            transit(ECommandSet, driverKeys, 0x10000 + n, 0),                          // unusually large
            transit(ECommandSet, driverKeys, 100 + n, 50),                             // cut short
            transit(ECommandGet, {EObjectIDDriver, EObjectIDTDMgr}, 4, 4, EAddrModeByString),   // text key
            transit(MAX_COMMAND + n, driverKeys, 4, 4),                                // unknown command
        };
        for (const std::vector<uint8_t>& record : refused) {
            ASSERT_EQ(remote->SendRequest(0, record, 30, 30, "", &reply), plat::MessagePortResult::Success);
            answered += reply ? 1 : 0;
        }
        ASSERT_EQ(remote->SendRequest(0, transit(ECommandGet, {EObjectIDTDMgr}, 4, 4), 30, 30, "", &reply),
                  plat::MessagePortResult::Success);
        ASSERT_TRUE(reply && reply->size() == 12);
        TransitRecordReturn header{};
        std::memcpy(&header, reply->data(), sizeof header);
        EXPECT_EQ(header.wStatus, ORVSTATUS_METHOD_NOT_IMPLEMENTED);
    }
    EXPECT_EQ(answered, 0) << "a refused transit record was answered";
    driver.Signal(SIGTERM);
    EXPECT_EQ(driver.WaitBounded(), 255);
    EXPECT_EQ(driver.Stderr(), "glidewell: *** transit record unusually small (135 instead of 136) ***\n"
                               "glidewell: *** transit record unusually large ***\n"
                               "glidewell: *** transit record unexpectedly small (186 instead of 236) ***\n"
                               "glidewell: *** transit record with unusable object keys ***\n"
                               "glidewell: *** transit record with unknown command ***\n");
}

namespace {

// The demonstration pad replaying its recording and left plugged at its end,
// posted events to the driver's scratch folder.
std::string PluggedPadPlatformXml()
{
    return std::string("<root type=\"map\"><Sensors type=\"array\"><ArrayElement type=\"map\">"
                       "<Recording type=\"string\">") +
           ORVEL_TEST_FIXTURES "/../../../../resources/recordings/quarrin-demo.rec" +
           "</Recording><UnplugAtEnd type=\"bool\">false</UnplugAtEnd>"
           "</ArrayElement></Sensors>"
           "<EventLog type=\"string\">events.jsonl</EventLog></root>\n";
}

} // namespace

// Every identifier under every object a peer can address, with every
// command, each request carrying a status of its own in its header: each is
// answered, never with the status it carried, and the driver writes
// nothing. Under the pad's device (keys 1, 306, 316 by local index 0) a Set
// carries a pen record out of proximity, 56 bytes.
TEST(GlidewellProcess, EveryObjectAPeerCanAddressAnswersEveryPacketWithItsOwnStatus)
{
    orveltest::DiagCapture quiet;
    DriverProcess driver;
    const fs::path platform = driver.Scratch() / "pad.platform.xml";
    WriteFile(platform, PluggedPadPlatformXml());
    ASSERT_TRUE(driver.Start({"ORVEL_PLATFORM_FILE=" + platform.string()}));
    auto remote = plat::RemoteMessagePort::Lookup(kGlidewellMessageServerName);
    ASSERT_NE(remote, nullptr);
    constexpr uint16_t kCarried = 5;
    struct Key {
        EEventIdentifier id;
        EAddressingMode mode = EAddrModeByIndex;
    };
    using Keys = std::vector<Key>;
    // The answer's status; -1 for no answer.
    auto answer = [&](ECommand command, const Keys& keys, const std::vector<uint8_t>& data) {
        CEventPacket packet;
        packet.SetCommand(command);
        for (const Key& key : keys) {
            packet.AddKeyInt(key.id, 0, key.mode);
        }
        if (!data.empty()) {
            packet.PackData(static_cast<uint32_t>(data.size()), data.data());
        }
        packet.SetStatus(kCarried);
        std::vector<uint8_t> bytes(packet.GetSerializedSize());
        packet.SerializeToBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()));
        plat::MessagePortReply reply;
        CEventPacket back;
        if (remote->SendRequest(0x4F45504B, bytes, 30, 30, "", &reply) != plat::MessagePortResult::Success ||
            !reply || back.DeserializeFromBuffer(reply->data(), reply->size()) != ORVSTATUS_SUCCESS) {
            return -1;
        }
        return static_cast<int>(back.Status());
    };
    // The first member of the device list.
    const Keys pad = {{EObjectIDDriver}, {EObjectIDTDMgr}, {EObjectIDTDList, EAddrModeByLocalIndex}};
    auto padKeys = [&pad](EEventIdentifier id) {
        Keys keys = pad;
        keys.push_back({id});
        return keys;
    };
    // The pad comes as the recording starts.
    bool plugged = false;
    for (int i = 0; i < 600 && !plugged; ++i) {
        plugged = answer(ECommandGet, padKeys(EParameterIDConnectionStatus), {}) == ORVSTATUS_SUCCESS;
        if (!plugged) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ASSERT_TRUE(plugged) << driver.Stderr();
    const std::vector<uint8_t> penOutOfProximity(56, 0);
    std::vector<std::string> echoed;
    int unanswered = 0;
    for (int id = 1; id <= EParameterIDShowOSCPanel; ++id) {
        const auto key = static_cast<EEventIdentifier>(id);
        for (const Keys& keys : {padKeys(key), Keys{{EObjectIDDriver}, {EObjectIDSystemInfo}, {key}},
                                 Keys{{EObjectIDDriver}, {EObjectIDMultiTouchAPI}, {key}}}) {
            for (ECommand command : {ECommandGet, ECommandGetDefault, ECommandCreate, ECommandDestroy, ECommandSet}) {
                const int status = answer(command, keys, command == ECommandSet ? penOutOfProximity
                                                                                 : std::vector<uint8_t>{});
                unanswered += status < 0 ? 1 : 0;
                if (status == kCarried) {
                    echoed.push_back(std::to_string(keys[1].id) + "/" + std::to_string(id) + " command " +
                                     std::to_string(command));
                }
            }
        }
    }
    EXPECT_EQ(unanswered, 0);
    EXPECT_EQ(echoed, std::vector<std::string>{});
    driver.Signal(SIGTERM);
    EXPECT_EQ(driver.WaitBounded(), 255);
    EXPECT_EQ(driver.Stderr(), "");
}

TEST(GlidewellProcess, ARestoreFileThatDoesNotReadIsSetAsideAndTheLiveFileKept)
{
    DriverProcess driver;
    const fs::path prefs = driver.TouchPrefsFolder() / "com.orvel.touch.prefs";
    const fs::path restore = driver.TouchPrefsFolder() / "com.orvel.touch.restore.prefs";
    WriteFile(prefs, R"(<?xml version="1.0" encoding="UTF-8"?>
<root type="map">
  <TDManager type="map"><PHRCLevel type="integer">2</PHRCLevel></TDManager>
  <TouchPrefsVersion type="integer">4</TouchPrefsVersion>
</root>
)");
    WriteFile(restore, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root type=\"map\">\n  <TDMan");
    // Set aside before, and a folder of the next name: both stay as they are.
    WriteFile(restore.string() + ".unreadable", "an earlier one\n");
    WriteFile(restore.string() + ".unreadable-2/notes.txt", "a note\n");
    ASSERT_TRUE(driver.Start());
    driver.Signal(SIGTERM);
    EXPECT_EQ(driver.Wait(), 255);

    EXPECT_FALSE(fs::exists(restore));
    EXPECT_EQ(ReadFile(restore.string() + ".unreadable-3"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root type=\"map\">\n  <TDMan");
    EXPECT_EQ(ReadFile(restore.string() + ".unreadable"), "an earlier one\n");
    EXPECT_EQ(ReadFile(restore.string() + ".unreadable-2/notes.txt"), "a note\n");
    EXPECT_NE(ReadFile(prefs).find("<PHRCLevel type=\"integer\">2</PHRCLevel>"), std::string::npos);
    EXPECT_EQ(Occurrences(driver.Stderr(), "cannot be read; they were set aside as " + restore.string() +
                                               ".unreadable-3 and the current preferences kept."),
              1u)
        << driver.Stderr();
}

TEST(GlidewellProcess, SavesThatFailSaySoOnStandardErrorAndAVanishedFolderIsMadeAgain)
{
    DriverProcess driver;
    // A file-size limit stands in for a full disk: the save fails, and the
    // driver, not stopped by SIGXFSZ, says so and goes on.
    ASSERT_TRUE(driver.Start());
    ASSERT_EQ(driver.PrefsFiles().size(), 1u);
    const fs::path prefs = driver.PrefsFiles()[0];
    CMacDriverMessageSendPort port;
    ASSERT_EQ(port.Init(kGlidewellMessageServerName, true), ORVSTATUS_SUCCESS);

    fs::remove_all(prefs.parent_path());
    // The save's own status answers, not the one the request came with.
    EXPECT_EQ(Send(port, ECommandSet, {EObjectIDDriver, EParameterIDSaveAllPrefs}, 5).Status(), ORVSTATUS_SUCCESS);
    ASSERT_TRUE(fs::exists(prefs)) << "the folder was not made again";
    const std::string saved = ReadFile(prefs);

    const rlimit full{16, 16};
    ASSERT_EQ(::prlimit(driver.Pid(), RLIMIT_FSIZE, &full, nullptr), 0);
    // The asker learns that nothing was saved.
    EXPECT_EQ(Send(port, ECommandSet, {EObjectIDDriver, EParameterIDSaveAllPrefs}).Status(), ORVSTATUS_PREFS_BAD_WRITE);
    EXPECT_EQ(ReadFile(prefs), saved);
    // All it said is read once it has ended.
    driver.Signal(SIGKILL);
    driver.Wait();
    EXPECT_EQ(Occurrences(driver.Stderr(), "Unable to save the touch preferences to " + prefs.string() +
                                               ": File too large.\n"),
              1u)
        << driver.Stderr();
}

namespace {

// A request to the driver's port that gives up after 30 s (a hang guard
// only), and the status of the packet that comes back; -1 for none.
int SendBounded(ECommand command_I, std::vector<EEventIdentifier> keys_I)
{
    auto remote = plat::RemoteMessagePort::Lookup(kGlidewellMessageServerName);
    if (!remote) {
        return -1;
    }
    CEventPacket packet;
    packet.SetCommand(command_I);
    for (EEventIdentifier key : keys_I) {
        packet.AddKey(key);
    }
    std::vector<uint8_t> block(packet.GetSerializedSize());
    packet.SerializeToBuffer(block.data(), static_cast<uint32_t>(block.size()));
    plat::MessagePortReply reply;
    CEventPacket answer;
    if (remote->SendRequest(0x4F45504B, block, 30, 30, "", &reply) != plat::MessagePortResult::Success || !reply ||
        answer.DeserializeFromBuffer(reply->data(), reply->size()) != ORVSTATUS_SUCCESS) {
        return -1;
    }
    return answer.Status();
}

} // namespace

// The preferences folder made unusable under a running driver (left to
// root by a run under sudo, a file in its place): each save fails at once,
// says where and why in one line and keeps the old file, and the driver
// goes on answering and stops as ever.
TEST(GlidewellProcess, SavesIntoAFolderThatCannotBeUsedFailAtOnceAndTheDriverGoesOn)
{
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* what;
        std::function<void(const fs::path& folder)> spoil;
        std::string reason;
        uint16_t status;   // the save request's answer
    };
    const Case cases[] = {
        {"a plain file where the folder is",
         [](const fs::path& folder) {
             fs::rename(folder, folder.string() + ".kept");
             WriteFile(folder, "not a folder\n");
         },
         "Not a directory", ORVSTATUS_PREFS_BAD_WRITE},
        {"a folder that cannot be searched",
         [](const fs::path& folder) { fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_write,
                                                      fs::perm_options::replace); },
         "Permission denied", ORVSTATUS_PREFS_ACCESS_DENIED},
        {"another user's folder",
         [root](const fs::path& folder) {
             // Only root gives a folder away; one closed to writing stands in.
             if (!root || ::chown(folder.c_str(), 4242, 4242) != 0) {
                 fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
             }
         },
         "Permission denied", ORVSTATUS_PREFS_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DriverProcess driver;
        driver.HeedPermissions();
        ASSERT_TRUE(driver.Start());
        ASSERT_EQ(driver.PrefsFiles().size(), 1u);
        const fs::path prefs = driver.PrefsFiles()[0];
        const fs::path folder = prefs.parent_path();
        const std::string saved = ReadFile(prefs);
        c.spoil(folder);

        EXPECT_EQ(SendBounded(ECommandSet, {EObjectIDDriver, EParameterIDSaveAllPrefs}), c.status);
        EXPECT_EQ(SendBounded(ECommandGet, {EObjectIDDriver, EParameterIDFileVersion}), ORVSTATUS_SUCCESS);
        driver.Signal(SIGTERM);
        EXPECT_EQ(driver.WaitBounded(), 255);

        // Once, though the save failed for the request and again as it stopped.
        EXPECT_EQ(driver.Stderr(),
                  "glidewell: Unable to save the touch preferences to " + prefs.string() + ": " + c.reason + ".\n");
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
        const fs::path old = fs::is_directory(folder) ? prefs : fs::path(folder.string() + ".kept") / prefs.filename();
        EXPECT_EQ(ReadFile(old), saved);
    }
}

// A preference file the driver cannot read is never replaced by its
// defaults: a damaged one is moved aside byte for byte under a name nothing
// has (a later one does not take an earlier one's place), one it may not
// open stays as it is and the save request says nothing was saved.
TEST(GlidewellProcess, PreferencesThatCannotBeReadAreKeptNotSavedOver)
{
    DriverProcess driver;
    ASSERT_TRUE(driver.Start());
    driver.Signal(SIGTERM);
    ASSERT_EQ(driver.Wait(), 255);
    ASSERT_EQ(driver.PrefsFiles().size(), 1u);
    const fs::path prefs = driver.PrefsFiles()[0];
    std::string damaged = ReadFile(prefs);
    damaged.insert(damaged.size() / 2, 1, '\x16');
    const std::string later = "\x16 another\n";

    for (const std::string& bytes : {damaged, later}) {
        WriteFile(prefs, bytes);
        ASSERT_TRUE(driver.Start());
        driver.Signal(SIGTERM);
        ASSERT_EQ(driver.Wait(), 255);
        EXPECT_NE(ReadFile(prefs).find("<TDManager type=\"map\">"), std::string::npos);
    }
    EXPECT_EQ(ReadFile(prefs.string() + ".unreadable"), damaged);
    EXPECT_EQ(ReadFile(prefs.string() + ".unreadable-2"), later);
    for (const char* name : {".unreadable", ".unreadable-2"}) {
        EXPECT_EQ(Occurrences(driver.Stderr(), "glidewell: The touch preferences " + prefs.string() +
                                                   " cannot be read; they were set aside as " + prefs.string() + name +
                                                   " and the defaults are used.\n"),
                  1u)
            << driver.Stderr();
    }

    // Not to be opened by the driver's user (root too gives up its
    // override here): kept as it is, and nothing saved, on request or at
    // the end.
    const std::string kept = ReadFile(prefs) + "<!-- the user's -->\n";
    WriteFile(prefs, kept);
    fs::permissions(prefs, fs::perms::none, fs::perm_options::replace);
    driver.HeedPermissions();
    ASSERT_TRUE(driver.Start());
    EXPECT_EQ(SendBounded(ECommandSet, {EObjectIDDriver, EParameterIDSaveAllPrefs}), ORVSTATUS_PREFS_ACCESS_DENIED);
    driver.Signal(SIGTERM);
    EXPECT_EQ(driver.WaitBounded(), 255);
    fs::permissions(prefs, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    EXPECT_EQ(ReadFile(prefs), kept);
    EXPECT_EQ(Occurrences(driver.Stderr(), "glidewell: The touch preferences " + prefs.string() +
                                               " cannot be opened (Permission denied); the defaults are used and "
                                               "nothing is saved over them.\n"),
              1u)
        << driver.Stderr();
    EXPECT_EQ(driver.Stderr().find("Unable to save"), std::string::npos) << driver.Stderr();
}

TEST(GlidewellProcess, AnswersItsPortAndStopsOnSigtermWithTheFullTermination)
{
    DriverProcess driver;
    plat::DistributedNotificationCenter notices((driver.Runtime() / "notifications").string());
    bool quitPosted = false;
    ASSERT_TRUE(notices.AddObserver(&quitPosted, std::string(kQuitNotification), std::nullopt,
                                    [&quitPosted](const plat::Notification&) { quitPosted = true; }));
    ASSERT_TRUE(driver.Start());
    EXPECT_EQ(driver.PrefsFiles().size(), 1u) << "written once at start";

    CMacDriverMessageSendPort port;
    ASSERT_EQ(port.Init(kGlidewellMessageServerName, true), ORVSTATUS_SUCCESS);
    EXPECT_EQ(port.GetRemoteEndianness(), 1);
    // Nothing is drawn at start: the drawing library and all it pulls in
    // stay out of a start.
    const std::string maps = ReadFile("/proc/" + std::to_string(driver.Pid()) + "/maps");
    EXPECT_NE(maps.find("libxml2"), std::string::npos) << maps;
    EXPECT_EQ(maps.find("libcairo"), std::string::npos);

    CEventPacket version = Send(port, ECommandGet, {EObjectIDDriver, EParameterIDFileVersion});
    EXPECT_EQ(version.Status(), ORVSTATUS_SUCCESS);
    FileVersion answered;
    EXPECT_TRUE(version.TryUnPackData_(answered));

    for (const fs::path& file : driver.PrefsFiles()) {
        fs::remove(file);
    }
    CEventPacket save = Send(port, ECommandSet, {EObjectIDDriver, EParameterIDSaveAllPrefs});
    EXPECT_EQ(save.Status(), ORVSTATUS_SUCCESS);
    EXPECT_EQ(driver.PrefsFiles().size(), 1u) << "the save request wrote the file again";

    // Only the driver key opens the tree.
    EXPECT_EQ(Send(port, ECommandGet, {EObjectIDTDMgr, EParameterIDFileVersion}).Status(),
              ORVSTATUS_OBJECT_NOT_FOUND);
    EXPECT_EQ(Send(port, ECommandGet, {EObjectIDTDMgr}).Status(), ORVSTATUS_METHOD_NOT_IMPLEMENTED);

    // SIGHUP changes nothing.
    driver.Signal(SIGHUP);
    EXPECT_EQ(Send(port, ECommandGet, {EObjectIDDriver, EParameterIDFileVersion}).Status(), ORVSTATUS_SUCCESS);

    for (const fs::path& file : driver.PrefsFiles()) {
        fs::remove(file);
    }
    driver.Signal(SIGTERM);
    EXPECT_EQ(driver.Wait(), 255);
    EXPECT_EQ(driver.PrefsFiles().size(), 1u) << "saved as the root went";
    notices.ProcessPending();
    EXPECT_TRUE(quitPosted);
    notices.RemoveObserver(&quitPosted);
}

TEST(GlidewellProcess, RestoreFilesAreAppliedBeforeThePreferencesAreRead)
{
    const std::string restored = R"(<?xml version="1.0" encoding="UTF-8"?>
<root type="map">
  <TDManager type="map"><GesturesF1F2TimeoutMS type="integer">250</GesturesF1F2TimeoutMS></TDManager>
  <TouchPrefsVersion type="integer">4</TouchPrefsVersion>
</root>
)";
    struct SCase {
        const char* name;
        std::string restore;
    };
    for (const SCase& c : {SCase{"empty", ""}, SCase{"non-empty", restored}}) {
        SCOPED_TRACE(c.name);
        DriverProcess driver;
        const fs::path prefs = driver.TouchPrefsFolder() / "com.orvel.touch.prefs";
        const fs::path restore = driver.TouchPrefsFolder() / "com.orvel.touch.restore.prefs";
        WriteFile(prefs, "old preferences");
        WriteFile(restore, c.restore);
        ASSERT_TRUE(driver.Start());
        driver.Signal(SIGTERM);
        EXPECT_EQ(driver.Wait(), 255);

        EXPECT_FALSE(fs::exists(restore));
        const std::string text = fs::exists(prefs) ? ReadFile(prefs) : std::string();
        EXPECT_EQ(text.find("old preferences"), std::string::npos);
        if (!c.restore.empty()) {
            EXPECT_NE(text.find("<GesturesF1F2TimeoutMS type=\"integer\">250</GesturesF1F2TimeoutMS>"),
                      std::string::npos);
        }
    }
}

// A restore that cannot take the live file's place is one line naming both,
// and both stay for the next start: a folder standing there keeps all in
// it, and a folder that refuses the rename is no restore.
TEST(GlidewellProcess, ARestoreThatCannotBeAppliedIsOneLineAndBothAreKept)
{
    const std::string restored = R"(<?xml version="1.0" encoding="UTF-8"?>
<root type="map">
  <TDManager type="map"><GesturesF1F2TimeoutMS type="integer">250</GesturesF1F2TimeoutMS></TDManager>
  <TouchPrefsVersion type="integer">4</TouchPrefsVersion>
</root>
)";
    for (const bool lockFolder : {false, true}) {
        SCOPED_TRACE(lockFolder ? "a folder that refuses the rename" : "a folder in the file's place");
        DriverProcess driver;
        const fs::path prefs = driver.TouchPrefsFolder() / "com.orvel.touch.prefs";
        const fs::path restore = driver.TouchPrefsFolder() / "com.orvel.touch.restore.prefs";
        const fs::path kept = lockFolder ? prefs : prefs / "notes.txt";
        WriteFile(kept, "not to be lost\n");
        WriteFile(restore, restored);
        std::optional<orveltest::LockedFolder> locked;
        std::string why = "a folder is in its place";
        if (lockFolder) {
            locked.emplace(driver.TouchPrefsFolder());
            if (!locked->Immutable()) {
                driver.HeedPermissions();
            }
            why = std::strerror(locked->Immutable() ? EPERM : EACCES);
        }
        ASSERT_TRUE(driver.Start()) << driver.Stderr();
        driver.Signal(SIGTERM);
        EXPECT_EQ(driver.WaitBounded(), 255);
        locked.reset();

        const std::string said = driver.Stderr();
        EXPECT_EQ(Occurrences(said, "glidewell: The restored touch preferences " + restore.string() +
                                        " could not replace " + prefs.string() + " (" + why +
                                        "); both are kept for the next start.\n"),
                  1u)
            << said;
        EXPECT_EQ(said.find("Assert:"), std::string::npos) << said;
        EXPECT_EQ(ReadFile(kept), "not to be lost\n");
        EXPECT_EQ(ReadFile(restore), restored);
    }
}

// Whether the process holds `signal_I` blocked now, from its status file.
bool HoldsSignal(pid_t pid_I, int signal_I)
{
    std::ifstream status("/proc/" + std::to_string(pid_I) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigBlk:", 0) == 0) {
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            return ((mask >> (signal_I - 1)) & 1u) != 0;
        }
    }
    return false;
}

// A stop signal that comes while the driver is still starting waits for its
// loop, then ends it as any stop does: status 255 and the preferences saved.
TEST(GlidewellProcess, AStopSignalDuringStartUpEndsTheDriverCleanlyOnceItRuns)
{
    DriverProcess driver;
    ASSERT_TRUE(driver.Start({}, false));
    bool held = false;
    for (int i = 0; i < 3000 && !(held = HoldsSignal(driver.Pid(), SIGTERM)); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(held);
    driver.Signal(SIGTERM);
    EXPECT_EQ(driver.Wait(), 255) << driver.Stderr();
    EXPECT_EQ(driver.PrefsFiles().size(), 1u);
}

TEST(GlidewellProcess, TheOEMDefaultsCanPutThePreferencesElsewhere)
{
    DriverProcess driver;
    const fs::path elsewhere = driver.Scratch() / "elsewhere.prefs";
    WriteFile(driver.Local() / "Preferences" / "com.dovododavar.defaults.xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root type=\"map\">\n  <TouchPrefsLocation type=\"string\">" +
                  elsewhere.string() + "</TouchPrefsLocation>\n</root>\n");
    ASSERT_TRUE(driver.Start());
    driver.Signal(SIGTERM);
    EXPECT_EQ(driver.Wait(), 255);
    ASSERT_TRUE(fs::exists(elsewhere));
    EXPECT_NE(ReadFile(elsewhere).find("<TDManager type=\"map\">"), std::string::npos);
    EXPECT_TRUE(driver.PrefsFiles().empty() || ReadFile(driver.PrefsFiles()[0]).find("TDManager") == std::string::npos);
}

// One driver per runtime folder: a second start on the same folders is
// refused at once, saying which driver runs where, and touches nothing of
// the first one's: its port still answers and its preference file is left
// byte for byte.
TEST(GlidewellProcess, ASecondDriverOnTheSameFoldersIsRefusedAndTheFirstKeepsRunning)
{
    DriverProcess first;
    ASSERT_TRUE(first.Start());
    ASSERT_EQ(first.PrefsFiles().size(), 1u);
    const fs::path prefs = first.PrefsFiles()[0];
    // Not what a driver would write, so that any rewrite shows.
    WriteFile(prefs, "the first driver's preferences\n");

    const fs::path errors = first.Scratch() / "second.err";
    const pid_t second = first.SpawnBeside(errors);
    ASSERT_GT(second, 0);
    EXPECT_EQ(DriverProcess::WaitBounded(second), 1);
    const std::string said = ReadFile(errors);
    EXPECT_EQ(said, "glidewell: another glidewell (process " + std::to_string(first.Pid()) +
                        ") is running on the runtime folder " + first.Runtime().string() +
                        "; not starting a second one\n");

    EXPECT_EQ(ReadFile(prefs), "the first driver's preferences\n");
    CMacDriverMessageSendPort port;
    ASSERT_EQ(port.Init(kGlidewellMessageServerName, true), ORVSTATUS_SUCCESS);
    EXPECT_EQ(Send(port, ECommandGet, {EObjectIDDriver, EParameterIDFileVersion}).Status(), ORVSTATUS_SUCCESS);
    first.Signal(SIGTERM);
    EXPECT_EQ(first.WaitBounded(), 255);
}

// The lock dies with its driver: after a SIGKILL the next driver starts.
TEST(GlidewellProcess, TheLockOfAKilledDriverIsTakenOver)
{
    DriverProcess driver;
    ASSERT_TRUE(driver.Start());
    driver.Signal(SIGKILL);
    EXPECT_EQ(driver.WaitBounded(), -1);
    const fs::path lock = driver.Runtime() / kGlidewellLockName;
    ASSERT_TRUE(fs::exists(lock)) << "left behind";

    ASSERT_TRUE(driver.Start());
    EXPECT_EQ(ReadFile(lock), std::to_string(driver.Pid()) + "\n");
    driver.Signal(SIGTERM);
    EXPECT_EQ(driver.WaitBounded(), 255);
}

// A runtime folder that cannot be used stops the driver before it starts,
// saying at once what is wrong with which path: before it takes its lock
// there, and without a wait of its own before the line (a stall, such as
// the 2.5 s wait for a save, would be time asleep; loading the program on a
// busy machine is some too).
TEST(GlidewellProcess, AnUnusableRuntimeFolderIsOneLineAtOnceAndAFailure)
{
    DriverProcess driver;
    fs::permissions(driver.Runtime(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::replace);
    const fs::path errors = driver.Scratch() / "driver.err";
    timespec start{};
    ::clock_gettime(CLOCK_REALTIME, &start);
    const pid_t pid = driver.SpawnBeside(errors);
    std::chrono::nanoseconds slept{};
    EXPECT_EQ(orveltest::WaitForExitCountingSleep(pid, start, errors.string(), std::chrono::seconds(20), &slept), 1);
    EXPECT_LT(slept, std::chrono::milliseconds(2000)) << "a stall before saying so";
    EXPECT_TRUE(fs::is_empty(driver.Runtime())) << "nothing is made there, its lock neither";
    const std::string said = ReadFile(errors);
    EXPECT_EQ(said, "glidewell: the runtime folder " + driver.Runtime().string() +
                        " is open to others (mode 0755); it must be private (mode 0700); not starting\n");
    EXPECT_TRUE(driver.PrefsFiles().empty());
}

// A lock file that is another file's second name, or a port that cannot be
// made (another program that is no driver listening at its name among
// them): the driver says why in one line naming the path and ends with 1,
// touching nothing, and once that is put right the next driver starts.
TEST(GlidewellProcess, ALockThatIsAHardLinkOrAPortThatCannotBeMadeEndsTheDriver)
{
    struct Case {
        const char* what;
        std::function<void(DriverProcess&)> spoil;
        std::function<void(DriverProcess&)> mend;
        std::function<std::string(DriverProcess&)> line;
        bool beforeAnything;   // the preferences are not even read
    };
    const auto lock = [](DriverProcess& d) { return d.Runtime() / kGlidewellLockName; };
    const auto port = [](DriverProcess& d) { return d.Runtime() / kGlidewellMessageServerName; };
    int listener = -1;   // the foreign program's socket, this process's
    const Case cases[] = {
        {"the lock a hard link to the preferences",
         [&](DriverProcess& d) { fs::create_hard_link(d.User() / "Preferences" / "com.orvel.touch.prefs", lock(d)); },
         [&](DriverProcess& d) { fs::remove(lock(d)); },
         [&](DriverProcess& d) {
             return "glidewell: the lock file " + lock(d).string() +
                    " is a hard link (2 links), not a file of its own; not starting\n";
         },
         true},
        {"a file where the port goes", [&](DriverProcess& d) { WriteFile(port(d), "in the way\n"); },
         [&](DriverProcess& d) { fs::remove(port(d)); },
         [&](DriverProcess& d) {
             return "Unable to open the message port: " + port(d).string() +
                    " is in the way of the message port: it is not a socket\n";
         },
         false},
        {"another program listening at the port's name",
         [&](DriverProcess& d) {
             // Room in its queue for every look the driver takes, so that
             // the line can name it.
             listener = orveltest::BoundUnixSocket(SOCK_STREAM, port(d).string());
             ::listen(listener, 16);
         },
         [&](DriverProcess& d) {
             ::close(listener);
             fs::remove(port(d));
         },
         [&](DriverProcess& d) {
             return "Unable to open the message port: another process (" + std::to_string(::getpid()) +
                    ") serves the message port " + port(d).string() + "\n";
         },
         false},
        {"a runtime folder closed to writing, the lock file there",
         [&](DriverProcess& d) {
             WriteFile(lock(d), "");
             fs::permissions(d.Runtime(), fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
         },
         [](DriverProcess& d) { fs::permissions(d.Runtime(), fs::perms::owner_all, fs::perm_options::replace); },
         [&](DriverProcess& d) {
             return "Unable to open the message port: the message port " + port(d).string() +
                    " cannot be made: Permission denied\n";
         },
         false},
    };
    const std::string prefsText = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root type=\"map\">\n  "
                                  "<TouchPrefsVersion type=\"integer\">4</TouchPrefsVersion>\n</root>\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DriverProcess driver;
        driver.HeedPermissions();
        const fs::path prefs = driver.User() / "Preferences" / "com.orvel.touch.prefs";
        WriteFile(prefs, prefsText);
        c.spoil(driver);
        ASSERT_TRUE(driver.Start({}, false));
        EXPECT_EQ(driver.WaitBounded(), 1);
        const std::string said = driver.Stderr();
        EXPECT_EQ(Occurrences(said, "\n"), 1u) << said;
        EXPECT_TRUE(said.ends_with(c.line(driver))) << said;
        if (c.beforeAnything) {
            EXPECT_EQ(ReadFile(prefs), prefsText);
        }

        c.mend(driver);
        ASSERT_TRUE(driver.Start()) << driver.Stderr();
        driver.Signal(SIGTERM);
        EXPECT_EQ(driver.WaitBounded(), 255);
    }
}

// Stopped by a signal while a platform file's sensor is still plugged, the
// driver ends as a stopped driver does, nothing reaching a stand-in that is
// gone (the sanitized build reports and fails any such use).
TEST(GlidewellProcess, StoppedWithASensorPluggedItEndsCleanly)
{
    for (const int signal : {SIGTERM, SIGINT, SIGQUIT}) {
        SCOPED_TRACE(strsignal(signal));
        DriverProcess driver;
        const fs::path platform = driver.Scratch() / "sensor.platform.xml";
        WriteFile(platform, PluggedPadPlatformXml());
        ASSERT_TRUE(driver.Start({"ORVEL_PLATFORM_FILE=" + platform.string()}));
        driver.Signal(signal);
        EXPECT_EQ(driver.WaitBounded(), 255);
        const std::string said = driver.Stderr();
        EXPECT_EQ(said.find("Sanitizer"), std::string::npos) << said;
    }
}

namespace {

// A Tessel pad's 20-byte report: slot 0 touching at (x, y), or no touch.
std::string TesselReportBytes(bool touching_I, int x_I = 0, int y_I = 0)
{
    uint8_t r[20] = {0x01};
    if (touching_I) {
        r[2] = 100;
        r[3] = static_cast<uint8_t>(((x_I >> 8) & 0x7F) | 0x80);
        r[4] = static_cast<uint8_t>(x_I & 0xFF);
        r[5] = static_cast<uint8_t>((y_I >> 8) & 0x7F);
        r[6] = static_cast<uint8_t>(y_I & 0xFF);
    }
    std::string text;
    char byte[4];
    for (uint8_t b : r) {
        std::snprintf(byte, sizeof(byte), " %02x", b);
        text += byte;
    }
    return text;
}

// A tap, then the finger down again and dragging for `dragReports` reports
// 16 ms apart; the recording ends with the finger still down.
std::string TapAndDragCut(int dragReports_I)
{
    std::string text = "OrvelRecording 1\n"
                       "device vendor=0xf3a1 product=0xd0 location=0x14100000 usage=1 usage-page=0xff00\n"
                       "max-input-report-size 20\nversion 0x0105\nreports\n";
    double at = 300.0;
    auto add = [&](const std::string& bytes) {
        text += std::to_string(at) + bytes + "\n";
        at += 16.0;
    };
    for (int i = 0; i < 3; ++i) {
        add(TesselReportBytes(true, 200, 160));
    }
    add(TesselReportBytes(false));
    at += 34.0;
    for (int i = 0; i < dragReports_I; ++i) {
        add(TesselReportBytes(true, 200 + 6 * (i % 40), 160));
    }
    return text;
}

std::string PlatformFileXml(const fs::path& log_I, const std::string& pace_I = "Original", bool quit_I = true)
{
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<root type="map">
  <ConsoleUser type="string">self</ConsoleUser>
  <SessionActive type="bool">true</SessionActive>
  <Sensors type="array">
    <ArrayElement type="map">
      <Recording type="string">drag.rec</Recording>
      <Pace type="string">)" + pace_I + R"(</Pace>
      <UnplugAtEnd type="bool">true</UnplugAtEnd>
    </ArrayElement>
  </Sensors>
  <EventLog type="string">)" + log_I.string() + R"(</EventLog>
  <QuitWhenRecordingsEnd type="bool">)" + (quit_I ? "true" : "false") + R"(</QuitWhenRecordingsEnd>
</root>
)";
}

// The types of the left button's posts in the log, in order ("1" down, "2"
// up), and how many drags ("6") came between.
struct SLeft {
    std::vector<std::string> presses;
    int drags = 0;
};

SLeft LeftButtonOf(const std::string& log_I)
{
    SLeft left;
    std::istringstream lines(log_I);
    std::string line;
    while (std::getline(lines, line)) {
        for (const char* type : {"1", "2", "6"}) {
            if (line.find("\"type\":" + std::string(type) + ",") == std::string::npos) {
                continue;
            }
            if (std::string(type) == "6") {
                ++left.drags;
            } else {
                left.presses.push_back(type);
            }
        }
    }
    return left;
}

// Starts the driver on a Tessel pad replaying TapAndDragCut, posted
// events to the log in the driver's scratch folder.
bool StartTapAndDrag(DriverProcess& driver_I, int dragReports_I, fs::path& log_O)
{
    log_O = driver_I.Scratch() / "events.jsonl";
    WriteFile(driver_I.Scratch() / "drag.rec", TapAndDragCut(dragReports_I));
    WriteFile(driver_I.Scratch() / "platform.xml", PlatformFileXml(log_O));
    return driver_I.Start({"ORVEL_PLATFORM_FILE=" + (driver_I.Scratch() / "platform.xml").string()});
}

} // namespace

// At virtual time, so that the tap and the drag are the recording's
// whatever the machine's load (at its own pace timing decides taps).
TEST(GlidewellProcess, ARecordingCutMidDragEndsWithTheButtonReleased)
{
    DriverProcess driver;
    const fs::path log = driver.Scratch() / "events.jsonl";
    WriteFile(driver.Scratch() / "drag.rec", TapAndDragCut(24));
    WriteFile(driver.Scratch() / "platform.xml", PlatformFileXml(log, "Virtual"));
    // The run may be over before its port could be looked up.
    ASSERT_TRUE(driver.Start({"ORVEL_PLATFORM_FILE=" + (driver.Scratch() / "platform.xml").string()}, false));
    // The recording unplugs the pad as it ends, and the driver quits.
    EXPECT_EQ(driver.Wait(), 0) << driver.Stderr();
    const std::string events = ReadFile(log);
    EXPECT_TRUE(orveltest::EveryPostLoggedInOrder(events));
    const SLeft left = LeftButtonOf(events);
    EXPECT_GT(left.drags, 5) << events;
    EXPECT_EQ(left.presses, (std::vector<std::string>{"1", "2"})) << "pressed for the drag, released as the pad "
                                                                     "went: "
                                                                  << events;
    // Taking the pad's chain apart breaks no expectation on the way out.
    EXPECT_EQ(driver.Stderr().find("Assert:"), std::string::npos) << driver.Stderr();
}

namespace {

std::string HexLine(double at_I, const std::vector<uint8_t>& bytes_I)
{
    std::string text = std::to_string(at_I);
    char byte[4];
    for (uint8_t b : bytes_I) {
        std::snprintf(byte, sizeof(byte), " %02x", b);
        text += byte;
    }
    return text + "\n";
}

// A Quarrin pad's report of one contact chunk: the contact, its flags, at
// (x, y) in 12 bits, one cell wide and high.
std::vector<uint8_t> QuarrinChunk(uint8_t contact_I, uint8_t flags_I, int x_I, int y_I)
{
    std::vector<uint8_t> r(64, 0);
    r[0] = 0x02;
    r[1] = 1;
    const uint8_t chunk[8] = {static_cast<uint8_t>(contact_I + 2), flags_I, static_cast<uint8_t>(x_I >> 4),
                              static_cast<uint8_t>(y_I >> 4), static_cast<uint8_t>(((x_I & 0x0F) << 4) | (y_I & 0x0F)),
                              1, 1, 0};
    std::copy(std::begin(chunk), std::end(chunk), r.begin() + 2);
    return r;
}

// A Quarrin pad's canned report of one contact landing with no size.
std::vector<uint8_t> QuarrinCannedWithoutSize()
{
    return {0x42, 0x42, 1, 0, 0, 0, 2, 0, 0x10, 0, 0x10, 0, 0, 0, 0, 0};
}

// A Kelbin pad's (0x318) report with its slot 0 at (x, y); `more` sets the
// bit that counts more than five contacts.
std::vector<uint8_t> KelbinReport(bool more_I, int x_I, int y_I, bool touching_I = true)
{
    std::vector<uint8_t> r(64, 0);
    r[0] = 0x10;
    r[1] = 0x02;
    r[9] = static_cast<uint8_t>((touching_I ? 0x01 : 0) | (more_I ? 0x20 : 0));
    r[10] = static_cast<uint8_t>(x_I & 0xFF);
    r[11] = static_cast<uint8_t>(((x_I >> 8) & 0x0F) | ((y_I & 0x0F) << 4));
    r[12] = static_cast<uint8_t>(y_I >> 4);
    return r;
}

// A platform file of pads replaying the recordings named at virtual time,
// each unplugged at its end, the driver quitting once all have ended,
// posted events to `log_I`.
std::string VirtualPadsXml(const std::vector<std::string>& recordings_I, const fs::path& log_I)
{
    std::string platform = R"(<?xml version="1.0" encoding="UTF-8"?>
<root type="map">
  <ConsoleUser type="string">self</ConsoleUser>
  <SessionActive type="bool">true</SessionActive>
  <Sensors type="array">)";
    for (const std::string& name : recordings_I) {
        platform += R"(
    <ArrayElement type="map">
      <Recording type="string">)" + name + R"(</Recording>
      <Pace type="string">Virtual</Pace>
      <UnplugAtEnd type="bool">true</UnplugAtEnd>
    </ArrayElement>)";
    }
    platform += R"(
  </Sensors>
  <EventLog type="string">)" + log_I.string() + R"(</EventLog>
  <QuitWhenRecordingsEnd type="bool">true</QuitWhenRecordingsEnd>
</root>
)";
    return platform;
}

// Runs the driver on the platform file to its own end (status 0, nothing
// said) and answers its event log, each post said shortly
// (padsapart::Token).
std::vector<std::string> RunToItsEnd(DriverProcess& driver_I, const std::string& platform_I, const fs::path& log_I)
{
    WriteFile(driver_I.Scratch() / "platform.xml", platform_I);
    if (!driver_I.Start({"ORVEL_PLATFORM_FILE=" + (driver_I.Scratch() / "platform.xml").string()}, false)) {
        ADD_FAILURE() << "the driver did not start";
        return {};
    }
    EXPECT_EQ(driver_I.WaitBounded(), 0);
    EXPECT_EQ(driver_I.Stderr(), "");
    std::vector<std::string> tokens;
    std::istringstream text(ReadFile(log_I));
    for (std::string line; std::getline(text, line);) {
        tokens.push_back(padsapart::Token(line));
    }
    return tokens;
}

// Two pads at virtual time, each stroke broken by damaged reports, every
// kind of damage three times over.
void WriteDamagedStreams(const fs::path& folder_I, const fs::path& log_I)
{
    std::string quarrin = "OrvelRecording 1\n"
                          "device vendor=0xf3a1 product=0xde location=0x14300000 usage=128 usage-page=65280\n"
                          "max-input-report-size 64\nversion 0x0100\nreports\n";
    std::string kelbin = "OrvelRecording 1\n"
                         "device vendor=0xf3a1 product=0x318 location=0x14200000 usage=1 usage-page=0xff0d\n"
                         "max-input-report-size 64\nversion 0x0100\nreports\n";
    double at = 300.0;
    quarrin += HexLine(at, QuarrinChunk(0, 0xC0, 2000, 1500));
    kelbin += HexLine(at, KelbinReport(false, 1000, 800));
    for (int i = 0; i < 3; ++i) {
        for (int step = 0; step < 4; ++step) {
            at += 10.0;
            quarrin += HexLine(at, QuarrinChunk(0, 0x90, 2000 + 20 * step, 1500));
            kelbin += HexLine(at, KelbinReport(false, 1000 + 20 * step, 800));
        }
        at += 10.0;
        // A second contact that lands without being there.
        quarrin += HexLine(at, QuarrinChunk(1, 0x40, 900, 900));
        kelbin += HexLine(at, KelbinReport(true, 1000, 800));
        at += 10.0;
        quarrin += HexLine(at, QuarrinCannedWithoutSize());
    }
    at += 10.0;
    quarrin += HexLine(at, QuarrinChunk(0, 0x20, 2060, 1500));
    kelbin += HexLine(at, KelbinReport(false, 0, 0, false));
    WriteFile(folder_I / "quarrin.rec", quarrin);
    WriteFile(folder_I / "kelbin.rec", kelbin);
    WriteFile(folder_I / "platform.xml", VirtualPadsXml({"quarrin.rec", "kelbin.rec"}, log_I));
}

} // namespace

// Damaged sensor streams: each kind of damage is said once, in one plain
// line, however often it comes, and never as an assertion; the strokes
// around it still post.
TEST(GlidewellProcess, EachKindOfDamageInASensorStreamIsSaidOnceInOneLine)
{
    DriverProcess driver;
    const fs::path log = driver.Scratch() / "events.jsonl";
    WriteDamagedStreams(driver.Scratch(), log);
    ASSERT_TRUE(driver.Start({"ORVEL_PLATFORM_FILE=" + (driver.Scratch() / "platform.xml").string()}, false));
    EXPECT_EQ(driver.WaitBounded(), 0);
    const std::string said = driver.Stderr();
    EXPECT_EQ(said.find("Assert:"), std::string::npos) << said;
    for (EKind kind : {EKind::kContactState, EKind::kNoSize, EKind::kTooManyContacts}) {
        const std::string line = "glidewell: " + std::string(SensorDamage::Line(kind)) + "\n";
        EXPECT_EQ(Occurrences(said, line), 1u) << line << said;
    }
    EXPECT_EQ(Occurrences(said, "\n"), 3u) << said;
    EXPECT_NE(ReadFile(log).find("\"seq\""), std::string::npos) << "nothing was posted";
}

// Two and three pads at virtual time, the first unplugged at the end of its
// recording, in the middle of its gesture: it ends its own gesture, and the
// scroll or zoom another pad is making goes on whole to that pad's end.
TEST(GlidewellProcess, APadUnpluggedMidGestureEndsItsOwnAndTheOthersGoOnWhole)
{
    using padsapart::EPlay;
    const std::vector<EPlay> rows[] = {
        {EPlay::Scroll, EPlay::Zoom},
        {EPlay::Zoom, EPlay::Scroll},
        {EPlay::Zoom, EPlay::Scroll, EPlay::Move},
    };
    for (const std::vector<EPlay>& plays : rows) {
        std::string name;
        for (EPlay play : plays) {
            name += std::string(name.empty() ? "" : ", ") + padsapart::Name(play);
        }
        SCOPED_TRACE(name);
        DriverProcess driver;
        const fs::path log = driver.Scratch() / "events.jsonl";
        std::vector<std::string> recordings;
        for (size_t pad = 0; pad < plays.size(); ++pad) {
            recordings.push_back("pad" + std::to_string(pad) + ".rec");
            // The first pad's recording ends 1 s into its gesture.
            WriteFile(driver.Scratch() / recordings.back(),
                      plat::FormatRecording(padsapart::Play(plays[pad], pad, pad == 0 ? 100 : 0)));
        }
        WriteFile(driver.Scratch() / "platform.xml", VirtualPadsXml(recordings, log));
        ASSERT_TRUE(driver.Start({"ORVEL_PLATFORM_FILE=" + (driver.Scratch() / "platform.xml").string()}, false));
        EXPECT_EQ(driver.WaitBounded(), 0) << driver.Stderr();
        std::vector<std::string> lines;
        std::istringstream text(ReadFile(log));
        for (std::string line; std::getline(text, line);) {
            lines.push_back(line);
        }
        EXPECT_EQ(padsapart::Broken(lines, plays, true), std::vector<std::string>{}) << padsapart::Story(lines);
    }
}

// Pads of one model, each on a device of its own whatever the saved
// preferences name: the saved device that names a pad present is that
// pad's (the second of two, the third of three); a pad it does not name
// takes a new one, or that device when it names no pad present; a saved
// pad plugged later while another plays on its device gets its settings
// back. Every pad posts its gesture, and the preferences saved at the end
// hold every pad, the saved device's settings on the pad it went to.
TEST(GlidewellProcess, EachPadOfOneModelPlaysOnADeviceOfItsOwnWhateverTheSavedPreferencesName)
{
    using padsapart::EPlay;
    struct SRow {
        const char* what;
        std::vector<EPlay> plays;
        int named;          // the pad the saved device names; -1 none present
        int gets;           // the pad whose device gets its settings
        int pluggedLate;    // a pad plugged 0.5 s in; -1 none
    };
    const SRow rows[] = {
        {"two pads, the second named", {EPlay::Zoom, EPlay::Scroll}, 1, 1, -1},
        {"three pads, the third named", {EPlay::Zoom, EPlay::Scroll, EPlay::Drag}, 2, 2, -1},
        {"two pads, none named", {EPlay::Zoom, EPlay::Scroll}, -1, 0, -1},
        {"the named pad plugged while the other plays", {EPlay::Zoom, EPlay::Scroll}, 1, 1, 1},
    };
    auto pathOf = [](const plat::Recording& recording_I) {
        return IOUtils::DevicePathFromInfo(DeviceInfo{recording_I.vendorID, recording_I.productID,
                                                      recording_I.locationID, recording_I.usage,
                                                      recording_I.usagePage});
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.what);
        DriverProcess driver;
        const fs::path log = driver.Scratch() / "events.jsonl";
        std::vector<std::string> recordings;
        std::vector<std::string> paths;
        for (size_t pad = 0; pad < row.plays.size(); ++pad) {
            const plat::Recording recording = padsapart::Play(row.plays[pad], pad);
            recordings.push_back("pad" + std::to_string(pad) + ".rec");
            paths.push_back(pathOf(recording));
            WriteFile(driver.Scratch() / recordings.back(), plat::FormatRecording(recording));
        }
        const std::string named = row.named >= 0 ? paths[static_cast<size_t>(row.named)]
                                                 : pathOf(padsapart::Play(EPlay::Taps, 7));
        const fs::path prefs = driver.TouchPrefsFolder() / "com.orvel.touch.prefs";
        WriteFile(prefs, R"(<?xml version="1.0" encoding="UTF-8"?>
<root type="map">
  <TDManager type="map"><TDList type="map"><TD_0 type="map">
    <SensorID type="integer">)" + std::to_string(SensorIDFromVendorProduct(0xF3A1, 0x0DE)) + R"(</SensorID>
    <HIDInstanceID type="string">)" + named + R"(</HIDInstanceID>
    <DoubleClickAssistMultiplier type="double">2.500000</DoubleClickAssistMultiplier>
  </TD_0></TDList></TDManager>
  <TouchPrefsVersion type="integer">4</TouchPrefsVersion>
</root>
)");
        std::string platform = VirtualPadsXml(recordings, log);
        if (row.pluggedLate >= 0) {
            const std::string element =
                "<Recording type=\"string\">" + recordings[static_cast<size_t>(row.pluggedLate)];
            platform.insert(platform.find(element), "<PlugAt type=\"double\">0.5</PlugAt>");
        }
        const std::vector<std::string> tokens = RunToItsEnd(driver, platform, log);
        for (const EPlay play : row.plays) {
            const char* mark = play == EPlay::Zoom     ? "zoom! begin"
                               : play == EPlay::Scroll ? "wheel change"
                                                       : "leftDrag";
            EXPECT_TRUE(std::find(tokens.begin(), tokens.end(), mark) != tokens.end())
                << padsapart::Name(play) << " posted nothing";
        }
        const auto saved = CSettingsMap::ReadFromXMLBuffer(ReadFile(prefs));
        const auto manager = saved ? saved->ObjectForKey<CSettingsMap>("TDManager") : nullptr;
        const auto list = manager ? manager->ObjectForKey<CSettingsMap>("TDList") : nullptr;
        ASSERT_TRUE(list) << ReadFile(prefs);
        std::vector<std::string> savedPaths;
        for (const std::string& key : list->GetKeys()) {
            const auto device = list->ObjectForKey<CSettingsMap>(key);
            const std::string path = device->StringForKeyWithDefault("HIDInstanceID", "");
            savedPaths.push_back(path);
            const bool gets = path == paths[static_cast<size_t>(row.gets)] ||
                              (row.pluggedLate >= 0 && path == paths[0]);
            EXPECT_EQ(device->DoubleForKeyWithDefault("DoubleClickAssistMultiplier", 0.0), gets ? 2.5 : 1.0) << path;
        }
        std::sort(savedPaths.begin(), savedPaths.end());
        std::sort(paths.begin(), paths.end());
        EXPECT_EQ(savedPaths, paths);
    }
}

// The session resigns 0.7 s into a touch and comes back 0.3 s later, the
// fingers still down: the resign ends what they were doing, and from the
// return on the touch posts nothing, moving and lifting (no click at its
// lift); the tap after it clicks.
TEST(GlidewellProcess, ATouchLeftOnThePadAcrossASessionSwitchPostsNothingAfterTheReturn)
{
    struct SRow {
        const char* what;
        std::vector<PadScript::Finger> fingers;
        const char* ended;   // what the resign ends
    };
    const SRow rows[] = {
        {"two fingers scrolling", {{1600, 800, 0, 1800, 0, 300, 1, 0.5}, {2300, 800, 0, 1800, 1, 301, 1, 0.5}},
         "scroll! end"},
        {"three fingers dragging",
         {{1200, 800, 0, 1800, 0, 300}, {1900, 800, 0, 1800, 1, 301}, {2600, 800, 0, 1800, 2, 302}},
         "leftUp"},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.what);
        DriverProcess driver;
        const fs::path log = driver.Scratch() / "events.jsonl";
        PadScript::Script script(PadScript::kQuarrin);
        script.Gesture(row.fingers, 300.0);
        script.Gesture({{2000, 2000, 0, 0, 0, 5}}, 700.0);
        plat::Recording recording = script.Take();
        // A report of nothing a second on: the tap's click is decided before
        // the pad goes.
        recording.reports.push_back(
            {recording.reports.back().offsetNanos + 1'000'000'000, PadScript::kQuarrin.encode({})});
        WriteFile(driver.Scratch() / "pad.rec", plat::FormatRecording(recording));
        std::string platform = VirtualPadsXml({"pad.rec"}, log);
        platform.insert(platform.find("  <EventLog"), R"(  <Events type="array">
    <ArrayElement type="map"><At type="double">1.0</At><Event type="string">SessionDidResignActive</Event></ArrayElement>
    <ArrayElement type="map"><At type="double">1.3</At><Event type="string">SessionDidBecomeActive</Event></ArrayElement>
  </Events>
)");
        const std::vector<std::string> tokens = RunToItsEnd(driver, platform, log);
        const auto ended = std::find(tokens.begin(), tokens.end(), row.ended);
        ASSERT_TRUE(ended != tokens.end()) << padsapart::Story(tokens);
        std::vector<std::string> after;
        std::copy_if(ended + 1, tokens.end(), std::back_inserter(after), [](const std::string& token) {
            return token != "move" && token.find(". end") == std::string::npos && token.find("! end") == std::string::npos;
        });
        EXPECT_EQ(after, (std::vector<std::string>{"leftDown", "leftUp"}));
    }
}

// Whatever the platform file's display list (no display at all, no list,
// one display), the pad's device follows what there is and the driver says
// nothing: a system without a display is no fault of the driver's. The pad
// plays its gestures all the same.
TEST(GlidewellProcess, ADisplayListOfAnySizeIsTakenWithoutALine)
{
    struct Case {
        const char* what;
        const char* displays;
    };
    const Case cases[] = {
        {"an empty display list", R"(<Displays type="array"></Displays>)"},
        {"no display list", ""},
        {"one display", R"(<Displays type="array"><ArrayElement type="map"><Width type="integer">1920</Width>)"
                        R"(<Height type="integer">1080</Height></ArrayElement></Displays>)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DriverProcess driver;
        const fs::path log = driver.Scratch() / "events.jsonl";
        WriteFile(driver.Scratch() / "platform.xml",
                  std::string(R"(<root type="map">)") + c.displays +
                      R"(<ConsoleUser type="string">self</ConsoleUser><Sensors type="array">)"
                      R"(<ArrayElement type="map"><Recording type="string">)" +
                      ORVEL_TEST_FIXTURES "/../../../../resources/recordings/quarrin-demo.rec" +
                      R"(</Recording><Pace type="string">Virtual</Pace></ArrayElement></Sensors>)"
                      R"(<EventLog type="string">)" + log.string() +
                      R"(</EventLog><QuitWhenRecordingsEnd type="bool">true</QuitWhenRecordingsEnd></root>)");
        ASSERT_TRUE(driver.Start({"ORVEL_PLATFORM_FILE=" + (driver.Scratch() / "platform.xml").string()}, false));
        EXPECT_EQ(driver.WaitBounded(), 0);
        EXPECT_EQ(driver.Stderr(), "");
        EXPECT_NE(ReadFile(log).find("\"leftDown\""), std::string::npos) << "the pad's taps were not posted";
    }
}

// Started with standard input and output closed, the driver's event log
// ("-", standard output) goes nowhere: not into the first file it opens,
// its lock.
TEST(GlidewellProcess, WithStandardOutputClosedTheEventLogGoesIntoNoFileOfItsOwn)
{
    DriverProcess driver;
    driver.CloseStandardOutput();
    WriteFile(driver.Scratch() / "drag.rec", TapAndDragCut(24));
    WriteFile(driver.Scratch() / "platform.xml", PlatformFileXml("-"));
    ASSERT_TRUE(driver.Start({"ORVEL_PLATFORM_FILE=" + (driver.Scratch() / "platform.xml").string()}));
    EXPECT_EQ(driver.WaitBounded(), 0) << driver.Stderr();
    for (const auto& entry : fs::recursive_directory_iterator(driver.Runtime())) {
        if (entry.is_regular_file()) {
            EXPECT_EQ(ReadFile(entry.path()).find("\"seq\""), std::string::npos) << entry.path();
        }
    }
    EXPECT_EQ(driver.Stderr(), "");
}

// A stop signal that comes mid-drag ends the driver with the button
// released, whichever stop it is. At virtual time, so that the tap and the
// drag are the recording's whatever the machine's load, with the event log
// on standard output: the replay waits for the log's reader, so the drag is
// under way as long as the test reads no further than its first steps.
TEST(GlidewellProcess, ASignalMidDragEndsWithTheButtonReleased)
{
    for (int signal : {SIGTERM, SIGINT, SIGQUIT}) {
        SCOPED_TRACE(::strsignal(signal));
        DriverProcess driver;
        int out[2];
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        driver.SetStandardOutput(out[1]);
        WriteFile(driver.Scratch() / "drag.rec", TapAndDragCut(3000));
        WriteFile(driver.Scratch() / "platform.xml", PlatformFileXml("-", "Virtual"));
        const bool started = driver.Start({"ORVEL_PLATFORM_FILE=" + (driver.Scratch() / "platform.xml").string()});
        ::close(out[1]);
        std::string text;
        // Reads what has come; false at the end of the log, or when nothing
        // comes for a minute (a hang guard).
        auto readSome = [&text, fd = out[0]] {
            pollfd ready{fd, POLLIN, 0};
            char chunk[4096];
            ssize_t n = -1;
            while (::poll(&ready, 1, 60000) > 0 && (n = ::read(fd, chunk, sizeof chunk)) < 0 && errno == EINTR) {
            }
            text.append(chunk, static_cast<size_t>(std::max<ssize_t>(n, 0)));
            return n > 0;
        };
        while (started && LeftButtonOf(text).drags < 5 && readSome()) {
        }
        const SLeft under = LeftButtonOf(text);
        if (!started || under.drags < 5 || under.presses.empty() || under.presses.back() != "1") {
            ::close(out[0]);
            FAIL() << "the drag was not under way: " << text << driver.Stderr();
        }
        driver.Signal(signal);
        std::thread reader([&readSome] {
            while (readSome()) {
            }
        });
        EXPECT_EQ(driver.WaitBounded(), 255) << driver.Stderr();
        reader.join();
        ::close(out[0]);
        EXPECT_TRUE(orveltest::EveryPostLoggedInOrder(text));
        const SLeft left = LeftButtonOf(text);
        EXPECT_EQ(left.presses.back(), "2") << "the drag ended with the button held";
        EXPECT_EQ(driver.Stderr(), "");
    }
}

// At virtual time the driver waits for the event log's reader rather than
// lose a line; a reader that stops reading mid-drag (standard output a pipe
// nobody reads) must not keep a stop signal from ending it. One SIGTERM
// ends the wait: what the reader has not taken when the reader is still
// not reading a while later is dropped and counted in one line, and the
// driver stops as ever, its preferences saved. A reader that reads again
// once the stop is sent loses nothing: it gets the release last.
TEST(GlidewellProcess, AStopSignalEndsTheWaitForAnEventLogNobodyReads)
{
    for (const bool readsAgain : {false, true}) {
        SCOPED_TRACE(readsAgain ? "the reader reads once the stop is sent" : "the reader never reads");
        DriverProcess driver;
        int out[2];
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        driver.SetStandardOutput(out[1]);
        WriteFile(driver.Scratch() / "drag.rec", TapAndDragCut(3000));
        WriteFile(driver.Scratch() / "platform.xml", PlatformFileXml("-", "Virtual"));
        ASSERT_TRUE(driver.Start({"ORVEL_PLATFORM_FILE=" + (driver.Scratch() / "platform.xml").string()}));
        ASSERT_EQ(driver.PrefsFiles().size(), 1u);
        const fs::path prefs = driver.PrefsFiles()[0];
        // The pipe full (the test's copy of its writing end can put nothing
        // in): the driver waits for its reader, in the drag.
        pollfd room{out[1], POLLOUT, 0};
        for (int i = 0; i < 3000 && ::poll(&room, 1, 0) != 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(::poll(&room, 1, 0), 0) << "the log never filled the pipe";
        fs::remove(prefs);
        driver.Signal(SIGTERM);
        std::string text;
        auto readAll = [&text, fd = out[0]] {
            char chunk[4096];
            for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR);) {
                text.append(chunk, static_cast<size_t>(std::max<ssize_t>(n, 0)));
            }
        };
        std::thread reader;
        if (readsAgain) {
            ::close(out[1]);
            reader = std::thread(readAll);
        }
        EXPECT_EQ(driver.WaitBounded(), 255) << driver.Stderr();
        if (readsAgain) {
            reader.join();
        } else {
            ::close(out[1]);
            readAll();
        }
        ::close(out[0]);
        EXPECT_TRUE(fs::exists(prefs)) << "the preferences were not saved";

        ASSERT_TRUE(orveltest::EveryPostLoggedInOrder(text));
        const SLeft left = LeftButtonOf(text);
        EXPECT_GE(left.drags, 5);
        ASSERT_FALSE(left.presses.empty());
        const std::string errors = driver.Stderr();
        if (readsAgain) {
            EXPECT_EQ(left.presses.back(), "2") << "the drag ended with the button held";
            EXPECT_EQ(errors, "");
            continue;
        }
        EXPECT_EQ(left.presses.back(), "1") << "the drag was not under way";
        // The posts after the last line taken, the release among them.
        const uint64_t taken = static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n'));
        static const std::regex kDropped(R"(^glidewell: The event log on standard output could not keep up: )"
                                         R"(([0-9]+) (line was|lines were) dropped \(posts ([0-9]+) to ([0-9]+)\)\.\n$)");
        std::smatch said;
        ASSERT_TRUE(std::regex_match(errors, said, kDropped)) << errors;
        // The release alone may be all that was dropped.
        EXPECT_EQ(said[2].str() == "line was", said[1].str() == "1") << errors;
        EXPECT_EQ(std::stoull(said[3].str()), taken + 1);
        EXPECT_EQ(std::stoull(said[1].str()), std::stoull(said[4].str()) - taken);
    }
}

namespace {

// Whether the driver's port answers a request now.
bool PortAnswers()
{
    auto remote = plat::RemoteMessagePort::Lookup(kGlidewellMessageServerName);
    plat::MessagePortReply reply;
    return remote && remote->SendRequest(0x454E4449, {}, 5, 5, "", &reply) == plat::MessagePortResult::Success &&
           reply == plat::MessagePortBytes{1};
}

// The notifications sockets of process `pid_I` in the runtime folder.
std::vector<fs::path> NoticeSocketsOf(const fs::path& runtime_I, pid_t pid_I)
{
    std::vector<fs::path> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(runtime_I / "notifications", error)) {
        if (entry.path().filename().string().rfind(std::to_string(pid_I) + "-", 0) == 0) {
            found.push_back(entry.path());
        }
    }
    return found;
}

// Whether a notice posted into the runtime folder now reaches process
// `pid_I`: one of its sockets there takes datagrams.
bool NoticesReach(const fs::path& runtime_I, pid_t pid_I)
{
    for (const fs::path& path : NoticeSocketsOf(runtime_I, pid_I)) {
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const sockaddr_un address = orveltest::UnixAddress(path);
        const bool reached = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (reached) {
            return true;
        }
    }
    return false;
}

// Waits (30 s at most, a hang guard) until `ready_I` holds.
bool Eventually(const std::function<bool()>& ready_I)
{
    for (int i = 0; i < 3000; ++i) {
        if (ready_I()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ready_I();
}

} // namespace

// The runtime folder cleaned away under a running driver, or its lock,
// port or notifications socket alone removed or replaced: within a few
// seconds the driver takes its lock again (the folder made again private)
// and binds its sockets anew, so a client reaches it, notices posted reach
// it and a second driver is refused. A client connected before is still
// answered, and nothing is said on standard error.
TEST(GlidewellProcess, ARemovedRuntimeFolderLockOrPortIsTakenBack)
{
    DriverProcess driver;
    ASSERT_TRUE(driver.Start());
    const fs::path lock = driver.Runtime() / kGlidewellLockName;
    const fs::path port = driver.Runtime() / kGlidewellMessageServerName;
    auto early = plat::RemoteMessagePort::Lookup(kGlidewellMessageServerName);
    ASSERT_NE(early, nullptr);
    struct Case {
        const char* what;
        std::function<void()> spoil;
    };
    const Case cases[] = {
        {"the folder removed", [&] { fs::remove_all(driver.Runtime()); }},
        {"the lock file made anew",
         [&] {
             fs::remove(lock);
             WriteFile(lock, "");
         }},
        {"the port's socket removed", [&] { fs::remove(port); }},
        {"the notifications socket removed",
         [&] {
             for (const fs::path& socket : NoticeSocketsOf(driver.Runtime(), driver.Pid())) {
                 fs::remove(socket);
             }
         }},
        {"a dead socket where the port was",
         [&] {
             fs::remove(port);
             const int fd = orveltest::BoundUnixSocket(SOCK_STREAM, port);
             EXPECT_GE(fd, 0);
             ::close(fd);
         }},
    };
    const std::string pid = std::to_string(driver.Pid()) + "\n";
    ASSERT_TRUE(NoticesReach(driver.Runtime(), driver.Pid()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.spoil();
        // The lock first: a client's look-up would make the folder itself.
        ASSERT_TRUE(Eventually([&] {
            return ReadFile(lock) == pid && PortAnswers() && NoticesReach(driver.Runtime(), driver.Pid());
        })) << driver.Stderr();
        EXPECT_EQ(fs::status(driver.Runtime()).permissions(), fs::perms::owner_all);
        plat::MessagePortReply reply;
        EXPECT_EQ(early->SendRequest(0x454E4449, {}, 5, 5, "", &reply), plat::MessagePortResult::Success);

        const fs::path errors = driver.Scratch() / "second.err";
        const pid_t second = driver.SpawnBeside(errors);
        ASSERT_GT(second, 0);
        EXPECT_EQ(DriverProcess::WaitBounded(second), 1);
        EXPECT_NE(ReadFile(errors).find("(process " + std::to_string(driver.Pid()) + ")"), std::string::npos)
            << ReadFile(errors);
    }
    driver.Signal(SIGTERM);
    EXPECT_EQ(driver.WaitBounded(), 255);
    EXPECT_EQ(driver.Stderr(), "");
}

// A second driver started on the folder cleaned away under the first (held
// still meanwhile, so that the second always gets there first): the first,
// at its next look, finds the lock the second's and gives way. It says so
// in one line and ends with status 1, releasing the button it holds in a
// drag but saving nothing over the second's preferences (a setting changed
// on it and not saved stays out of the file) and posting no quit notice;
// the second runs on and answers.
TEST(GlidewellProcess, ADriverWhoseFolderAnotherTookGivesWayInOneLine)
{
    DriverProcess first;
    fs::path log;
    ASSERT_TRUE(StartTapAndDrag(first, 3000, log));
    ASSERT_TRUE(Eventually([&] { return LeftButtonOf(ReadFile(log)).drags >= 5; })) << "the drag never started";
    ASSERT_EQ(first.PrefsFiles().size(), 1u);
    const fs::path prefs = first.PrefsFiles()[0];
    {
        auto remote = plat::RemoteMessagePort::Lookup(kGlidewellMessageServerName);
        ASSERT_NE(remote, nullptr);
        CEventPacket packet;
        packet.SetCommand(ECommandSet);
        for (EEventIdentifier key : {EObjectIDDriver, EObjectIDTDMgr, EParameterIDGesturesF1F2TimeoutMS}) {
            packet.AddKey(key);
        }
        packet.PackData_<uint16_t>(555);
        std::vector<uint8_t> block(packet.GetSerializedSize());
        ASSERT_TRUE(packet.SerializeToBuffer(block.data(), static_cast<uint32_t>(block.size())));
        plat::MessagePortReply reply;
        ASSERT_EQ(remote->SendRequest(0x4F45504B, block, 5, 5, "", &reply), plat::MessagePortResult::Success);
    }
    const std::string unsaved = ">555</GesturesF1F2TimeoutMS>";
    ASSERT_EQ(ReadFile(prefs).find(unsaved), std::string::npos);

    first.Signal(SIGSTOP);
    fs::remove_all(first.Runtime());
    const fs::path errors = first.Scratch() / "second.err";
    const pid_t second = first.SpawnBeside(errors);
    ASSERT_GT(second, 0);
    const fs::path lock = first.Runtime() / kGlidewellLockName;
    const bool secondRuns =
        Eventually([&] { return ReadFile(lock) == std::to_string(second) + "\n" && PortAnswers(); });
    plat::DistributedNotificationCenter notices((first.Runtime() / "notifications").string());
    std::vector<int64_t> quits;
    ASSERT_TRUE(notices.AddObserver(&quits, std::string(kQuitNotification), std::nullopt,
                                    [&quits](const plat::Notification& notice) {
                                        const auto it = notice.userInfo.find("processID");
                                        const int64_t* pid =
                                            it != notice.userInfo.end() ? std::get_if<int64_t>(&it->second) : nullptr;
                                        quits.push_back(pid ? *pid : -1);
                                    }));
    first.Signal(SIGCONT);
    ASSERT_TRUE(secondRuns) << ReadFile(errors);

    EXPECT_EQ(first.WaitBounded(), 1);
    EXPECT_EQ(first.Stderr(), "glidewell: another glidewell (process " + std::to_string(second) +
                                  ") has taken the runtime folder " + first.Runtime().string() +
                                  " over; this one stops and leaves the preferences to it\n");
    EXPECT_EQ(ReadFile(prefs).find(unsaved), std::string::npos) << "saved over the second driver's preferences";
    EXPECT_TRUE(orveltest::EveryPostLoggedInOrder(ReadFile(log)));
    EXPECT_EQ(LeftButtonOf(ReadFile(log)).presses.back(), "2") << "the drag ended with the button held";
    notices.ProcessPending();
    EXPECT_TRUE(quits.empty()) << "a quit notice from process " << quits.front();

    int status = 0;
    EXPECT_EQ(::waitpid(second, &status, WNOHANG), 0) << "the second driver ended too";
    EXPECT_TRUE(PortAnswers());
    EXPECT_EQ(ReadFile(lock), std::to_string(second) + "\n");
    ::kill(second, SIGTERM);
    EXPECT_EQ(DriverProcess::WaitBounded(second), 255);
    EXPECT_EQ(ReadFile(errors), "");
    notices.RemoveObserver(&quits);
}

// A run at virtual time that goes on after its recording has played (no
// quit at the end) sleeps while it waits, as at real time, instead of
// moving its clock from timer to timer as fast as it can: once the pad is
// unplugged (the drag's button released), seconds of real time cost it
// little processor time.
TEST(GlidewellProcess, AtVirtualTimeARunThatGoesOnAfterItsRecordingSleepsWhileIdle)
{
    DriverProcess driver;
    const fs::path log = driver.Scratch() / "events.jsonl";
    WriteFile(driver.Scratch() / "drag.rec", TapAndDragCut(24));
    WriteFile(driver.Scratch() / "platform.xml", PlatformFileXml(log, "Virtual", false));
    ASSERT_TRUE(driver.Start({"ORVEL_PLATFORM_FILE=" + (driver.Scratch() / "platform.xml").string()}));
    ASSERT_TRUE(Eventually([&] {
        const SLeft left = LeftButtonOf(ReadFile(log));
        return left.drags > 5 && !left.presses.empty() && left.presses.back() == "2";
    })) << "the recording never ended: " << ReadFile(log);
    const double before = ProcessorSeconds(driver.Pid());
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_LT(ProcessorSeconds(driver.Pid()) - before, 0.3) << "the driver spun while idle";
    EXPECT_TRUE(PortAnswers());
    driver.Signal(SIGTERM);
    EXPECT_EQ(driver.WaitBounded(), 255);
    EXPECT_EQ(driver.Stderr(), "");
}

// So does one whose recording waits for a multi-touch client: nothing plays
// on its clock yet. And a peer connected to its port meanwhile is given the
// port's idle time in real time, not dropped at once as the clock jumps on.
TEST(GlidewellProcess, AtVirtualTimeARunWaitingForAClientSleepsAndKeepsItsPeers)
{
    DriverProcess driver;
    WriteFile(driver.Scratch() / "drag.rec", TapAndDragCut(24));
    WriteFile(driver.Scratch() / "platform.xml", PlatformFileXml("-", "Virtual"));
    ASSERT_TRUE(driver.Start({"ORVEL_PLATFORM_FILE=" + (driver.Scratch() / "platform.xml").string(),
                              "ORVEL_AWAIT_CLIENT=1", "ORVEL_CLIENT_WAIT=60"}));
    ASSERT_TRUE(Eventually(PortAnswers));
    const int peer = orveltest::ConnectUnixStream(plat::MessagePortPath(kGlidewellMessageServerName));
    ASSERT_GE(peer, 0);
    const double before = ProcessorSeconds(driver.Pid());
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_LT(ProcessorSeconds(driver.Pid()) - before, 0.3) << "the driver spun while it waited";
    uint8_t byte = 0;
    EXPECT_EQ(::recv(peer, &byte, 1, MSG_DONTWAIT), -1) << "the driver closed an idle peer's connection";
    EXPECT_EQ(errno, EAGAIN);
    ::close(peer);
    driver.Signal(SIGTERM);
    EXPECT_EQ(driver.WaitBounded(), 255);
    EXPECT_EQ(driver.Stderr(), "");
}

// Wherever the system log's socket is said to be, the driver keeps
// answering while it has errors to say (saves that fail), and each line
// lands in that log or, where there is none to take it, on standard error.
TEST(GlidewellProcess, EveryLogDestinationKeepsTheDriverAnsweringAndGetsItsLines)
{
    enum class EWhere { Socket, Stderr };
    struct SCase {
        const char* what;
        std::function<int(const fs::path&)> make;   // the socket the test keeps, or -1
        EWhere where;
    };
    std::vector<int> held;
    const SCase cases[] = {
        {"a stream socket that never accepts",
         [&held](const fs::path& path) {
             const int fd = orveltest::BoundUnixSocket(SOCK_STREAM, path.string());
             // Its queue taken up, as by a driver that connected before.
             for (int i = 0, c; i < 8 && (c = orveltest::ConnectUnixStream(path.string(), false)) >= 0; ++i) {
                 held.push_back(c);
             }
             return fd;
         },
         EWhere::Stderr},
        {"a datagram socket", [](const fs::path& path) { return orveltest::BoundUnixSocket(SOCK_DGRAM, path.string()); }, EWhere::Socket},
        {"a file", [](const fs::path& path) { WriteFile(path, "kept\n"); return -1; }, EWhere::Stderr},
        {"a folder", [](const fs::path& path) { fs::create_directories(path); return -1; }, EWhere::Stderr},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        DriverProcess driver;
        const fs::path log = driver.Scratch() / "log";
        const int listener = c.make(log);
        ASSERT_TRUE(driver.Start({"ORVEL_SYSLOG_SOCKET=" + log.string()}));
        ASSERT_EQ(driver.PrefsFiles().size(), 1u);
        // Said once, however often the save fails.
        const std::string line = "Unable to save the touch preferences to " + driver.PrefsFiles()[0].string() + ": ";
        const rlimit full{16, 16};
        ASSERT_EQ(::prlimit(driver.Pid(), RLIMIT_FSIZE, &full, nullptr), 0);
        CMacDriverMessageSendPort port;
        ASSERT_EQ(port.Init(kGlidewellMessageServerName, true), ORVSTATUS_SUCCESS);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(Send(port, ECommandSet, {EObjectIDDriver, EParameterIDSaveAllPrefs}).Status(),
                      ORVSTATUS_PREFS_BAD_WRITE);
            EXPECT_EQ(Send(port, ECommandGet, {EObjectIDDriver, EParameterIDFileVersion}).Status(), ORVSTATUS_SUCCESS);
        }
        driver.Signal(SIGTERM);
        EXPECT_EQ(driver.WaitBounded(), 255);
        const std::string arrived = listener >= 0 ? orveltest::WaitingOn(listener) : std::string();
        if (listener >= 0) {
            ::close(listener);
        }
        for (int fd : held) {
            ::close(fd);
        }
        held.clear();
        if (c.where == EWhere::Socket) {
            EXPECT_EQ(Occurrences(arrived, line), 1u) << arrived;
            EXPECT_EQ(Occurrences(driver.Stderr(), line), 0u) << driver.Stderr();
        } else {
            EXPECT_EQ(Occurrences(driver.Stderr(), line), 1u) << driver.Stderr();
            EXPECT_EQ(arrived, "");
        }
        if (fs::is_regular_file(log)) {
            EXPECT_EQ(ReadFile(log), "kept\n");
        }
    }
}

// The event log's reader quits in the middle of a drag, or its file
// reaches the file-size limit: the driver says once that the log stopped,
// naming the log (standard output by that name), and goes on; stopped, it
// ends by itself, its preferences saved.
TEST(GlidewellProcess, AnEventLogThatCannotBeWrittenStopsTheLogNotTheDriver)
{
    struct SCase {
        const char* what;
        bool pipe;
        bool standardOutput;
        const char* said;
    };
    for (const SCase& c : {SCase{"a pipe whose reader quits", true, false, "failed (Broken pipe)"},
                           SCase{"standard output whose reader quits", true, true, "failed (Broken pipe)"},
                           SCase{"a file at the file-size limit", false, false, "failed (File too large)"}}) {
        SCOPED_TRACE(c.what);
        DriverProcess driver;
        const fs::path log =
            c.standardOutput ? fs::path("-") : driver.Scratch() / (c.pipe ? "events.fifo" : "events.jsonl");
        int reader = -1;
        int writer = -1;
        if (c.standardOutput) {
            int out[2];
            ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
            ASSERT_EQ(::fcntl(out[0], F_SETFL, O_NONBLOCK), 0);
            reader = out[0];
            writer = out[1];
            driver.SetStandardOutput(writer);
        } else if (c.pipe) {
            ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
            reader = ::open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(reader, 0);
        }
        WriteFile(driver.Scratch() / "drag.rec", TapAndDragCut(3000));
        WriteFile(driver.Scratch() / "platform.xml", PlatformFileXml(log));
        const bool started = driver.Start({"ORVEL_PLATFORM_FILE=" + (driver.Scratch() / "platform.xml").string()});
        if (writer >= 0) {
            ::close(writer);   // the driver's copy is the one writer
        }
        ASSERT_TRUE(started);
        ASSERT_EQ(driver.PrefsFiles().size(), 1u);
        const fs::path prefs = driver.PrefsFiles()[0];
        std::string read;
        auto readSome = [&] {
            if (reader < 0) {
                return ReadFile(log);
            }
            char chunk[4096];
            for (ssize_t n; (n = ::read(reader, chunk, sizeof chunk)) > 0;) {
                read.append(chunk, static_cast<size_t>(n));
            }
            return read;
        };
        // The log under way: at its own pace a loaded machine may turn the
        // tap and drag into moves, which are as many lines. Real time: the
        // bounds only guard against a hang.
        for (int i = 0; i < 3000 && Occurrences(readSome(), "\n") < 20; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_GE(Occurrences(readSome(), "\n"), 20u) << "the log was not written";
        uintmax_t limit = 0;
        if (c.pipe) {
            ::close(reader);
        } else {
            limit = std::max(fs::file_size(prefs), fs::file_size(log)) + 16 * 1024;
            const rlimit small{limit, limit};
            ASSERT_EQ(::prlimit(driver.Pid(), RLIMIT_FSIZE, &small, nullptr), 0);
        }
        for (int i = 0; i < 3000 && driver.Stderr().find(c.said) == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Still answering, and a save now is a save.
        CMacDriverMessageSendPort port;
        ASSERT_EQ(port.Init(kGlidewellMessageServerName, true), ORVSTATUS_SUCCESS);
        EXPECT_EQ(Send(port, ECommandGet, {EObjectIDDriver, EParameterIDFileVersion}).Status(), ORVSTATUS_SUCCESS);
        fs::remove(prefs);
        driver.Signal(SIGTERM);
        EXPECT_EQ(driver.WaitBounded(), 255) << "ended by a signal";
        EXPECT_TRUE(fs::exists(prefs)) << "the preferences were not saved";
        const std::string said = driver.Stderr();
        const std::string name = c.standardOutput ? "on standard output" : log.string();
        EXPECT_EQ(Occurrences(said, "Writing the event log " + name + " " + c.said + "; events are no longer logged."),
                  1u)
            << said;
        EXPECT_EQ(Occurrences(said, "\n"), 1u) << said;
        if (!c.pipe) {
            const std::string text = ReadFile(log);
            EXPECT_LE(text.size(), limit);
            EXPECT_TRUE(orveltest::EveryPostLoggedInOrder(text));
        }
    }
}

// A user's mistakes, each said in one line on standard error that names what
// the user gave, begins with the program's name and is no broken
// expectation.
TEST(GlidewellProcess, EachMistakeIsOneLineNamingWhatTheUserGave)
{
    struct Case {
        const char* what;
        // Sets the mistake up in the driver's folders; returns the extra
        // environment and fills in the line expected (or the first of two
        // lines allowed).
        std::function<std::vector<std::string>(DriverProcess&, std::vector<std::string>&)> prepare;
        int status;   // -1: the driver runs, and is stopped by SIGTERM
    };
    const Case cases[] = {
        {"a preferences folder that cannot be written",
         [](DriverProcess& d, std::vector<std::string>& lines) {
             // A plain file where each preferences folder goes: whichever
             // the driver uses (the user's, or the global one as root).
             for (const fs::path& folder : {d.User() / "Preferences", d.Local() / "Preferences"}) {
                 fs::remove_all(folder);
                 WriteFile(folder, "not a folder");
             }
             for (const fs::path& file : {d.User() / "Preferences" / "com.orvel.touch.prefs",
                                          d.Local() / "Preferences" / "Tablet" / "com.orvel.touch.prefs"}) {
                 lines.push_back("glidewell: Unable to save the touch preferences to " + file.string() + ": Not a directory.\n");
             }
             return std::vector<std::string>{};
         },
         -1},
        {"a Library folder closed to writing, without its preferences folder",
         [](DriverProcess& d, std::vector<std::string>& lines) {
             // The missing folder is only the way the refusal shows: the
             // line names the permission, not the folder's absence.
             d.HeedPermissions();
             for (const fs::path& library : {d.User(), d.Local()}) {
                 fs::remove_all(library / "Preferences");
                 fs::permissions(library, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
             }
             for (const fs::path& file : {d.User() / "Preferences" / "com.orvel.touch.prefs",
                                          d.Local() / "Preferences" / "Tablet" / "com.orvel.touch.prefs"}) {
                 lines.push_back("glidewell: Unable to save the touch preferences to " + file.string() +
                                 ": Permission denied.\n");
             }
             return std::vector<std::string>{};
         },
         -1},
        {"a preferences file that does not read",
         [](DriverProcess& d, std::vector<std::string>& lines) {
             // A declared encoding its bytes do not convert from, and a
             // character XML does not allow: the library says nothing itself.
             for (const fs::path& file : {d.User() / "Preferences" / "com.orvel.touch.prefs",
                                          d.Local() / "Preferences" / "Tablet" / "com.orvel.touch.prefs"}) {
                 WriteFile(file, "<?xml version=\"1.0\" encoding=\"ISO-2022-JP\"?>\n<root type=\"map\">\x1b$B\xff\xfe"
                                 "\x1b(B<TDManager type=\"map\">\x16</TDManager></root>\n");
                 lines.push_back("glidewell: The touch preferences " + file.string() +
                                " cannot be read; they were set aside as " + file.string() +
                                ".unreadable and the defaults are used.\n");
             }
             return std::vector<std::string>{};
         },
         -1},
        {"an OEM preferences location without a full path",
         [](DriverProcess& d, std::vector<std::string>& lines) {
             // Found from whatever folder the driver started in, it would
             // be read and saved there: the usual file is used instead.
             WriteFile(d.Local() / "Preferences" / "com.dovododavar.defaults.xml",
                       "<root type=\"map\"><TouchPrefsLocation type=\"string\">pk</TouchPrefsLocation></root>\n");
             for (const fs::path& file : {d.User() / "Preferences" / "com.orvel.touch.prefs",
                                          d.Local() / "Preferences" / "Tablet" / "com.orvel.touch.prefs"}) {
                 lines.push_back("glidewell: The OEM defaults name the touch preferences pk without a full path; "
                                 "that name is not used, and the touch preferences are kept in " +
                                 file.string() + ".\n");
             }
             return std::vector<std::string>{};
         },
         -1},
        {"a runtime folder that cannot be made",
         [](DriverProcess& d, std::vector<std::string>& lines) {
             const fs::path file = d.Scratch() / "plain";
             WriteFile(file, "x");
             lines.push_back("glidewell: the runtime folder " + (file / "run").string() + " cannot be made in " +
                             file.string() + ": Not a directory; not starting\n");
             return std::vector<std::string>{"ORVEL_RUNTIME_DIR=" + (file / "run").string()};
         },
         1},
        {"an event log in a folder that does not exist",
         [](DriverProcess& d, std::vector<std::string>& lines) {
             const fs::path log = d.Scratch() / "no-such-folder" / "events.jsonl";
             WriteFile(d.Scratch() / "log.platform.xml",
                       "<root type=\"map\"><EventLog type=\"string\">" + log.string() + "</EventLog></root>\n");
             lines.push_back("glidewell: The event log " + log.string() +
                             " cannot be opened (No such file or directory); events are not logged.\n");
             return std::vector<std::string>{"ORVEL_PLATFORM_FILE=" + (d.Scratch() / "log.platform.xml").string()};
         },
         -1},
        {"ORVEL_MAIN_BUNDLE naming no bundle",
         [](DriverProcess& d, std::vector<std::string>& lines) {
             const fs::path bundle = d.Scratch() / "Missing.app";
             lines.push_back("glidewell: ORVEL_MAIN_BUNDLE is " + bundle.string() +
                             ", which does not exist; set ORVEL_MAIN_BUNDLE to the Glidewell.app folder, or unset "
                             "it\n");
             return std::vector<std::string>{"ORVEL_MAIN_BUNDLE=" + bundle.string()};
         },
         1},
        {"a word on the command line",
         [](DriverProcess& d, std::vector<std::string>& lines) {
             d.SetArguments({"--frame"});
             lines.push_back("glidewell: unexpected argument \"--frame\"; the driver takes none\n");
             return std::vector<std::string>{};
         },
         64},
        {"an empty platform file",
         [](DriverProcess& d, std::vector<std::string>& lines) {
             const fs::path platform = d.Scratch() / "empty.platform.xml";
             WriteFile(platform, "\n");
             lines.push_back("glidewell: " + platform.string() + ":1: the platform file is empty\n");
             return std::vector<std::string>{"ORVEL_PLATFORM_FILE=" + platform.string()};
         },
         1},
        {"a recording whose reports section is empty",
         [](DriverProcess& d, std::vector<std::string>& lines) {
             const fs::path platform = d.Scratch() / "silent.platform.xml";
             WriteFile(d.Scratch() / "silent.rec",
                       "OrvelRecording 1\ndevice vendor=0xf3a1 product=0xde location=0x14300000 usage=128 "
                       "usage-page=65280\nreports\n");
             WriteFile(platform, "<root type=\"map\">\n<Sensors type=\"array\"><ArrayElement type=\"map\">\n"
                                 "<Recording type=\"string\">silent.rec</Recording>\n</ArrayElement></Sensors>\n"
                                 "</root>\n");
             lines.push_back("glidewell: " + platform.string() +
                             ":3: recording \"silent.rec\" has no reports after its \"reports\" line\n");
             return std::vector<std::string>{"ORVEL_PLATFORM_FILE=" + platform.string()};
         },
         1},
        {"a recording whose sensor takes reports of no byte",
         [](DriverProcess& d, std::vector<std::string>& lines) {
             const fs::path platform = d.Scratch() / "no-size.platform.xml";
             WriteFile(d.Scratch() / "no-size.rec",
                       "OrvelRecording 1\ndevice vendor=0xf3a1 product=0xde location=0x14300000 usage=128 "
                       "usage-page=65280\nmax-input-report-size 0\nreports\n0 42 42\n");
             WriteFile(platform, "<root type=\"map\">\n<Sensors type=\"array\"><ArrayElement type=\"map\">\n"
                                 "<Recording type=\"string\">no-size.rec</Recording>\n</ArrayElement></Sensors>\n"
                                 "</root>\n");
             lines.push_back("glidewell: " + platform.string() +
                             ":3: recording \"no-size.rec\" is not a recording: line 3: bad max-input-report-size "
                             "(1 to 65535)\n");
             return std::vector<std::string>{"ORVEL_PLATFORM_FILE=" + platform.string()};
         },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DriverProcess driver;
        std::vector<std::string> lines;
        const std::vector<std::string> env = c.prepare(driver, lines);
        if (c.status < 0) {
            ASSERT_TRUE(driver.Start(env)) << driver.Stderr();
            driver.Signal(SIGTERM);
            EXPECT_EQ(driver.WaitBounded(), 255);
        } else {
            ASSERT_TRUE(driver.Start(env, false));
            EXPECT_EQ(driver.WaitBounded(), c.status);
        }
        const std::string said = driver.Stderr();
        EXPECT_NE(std::find(lines.begin(), lines.end(), said), lines.end()) << said;
    }
}

namespace {

// The Tessel drag of StartTapAndDrag on a sensor plugged `plugAt_I` seconds
// after the start and given the tablet system id 5 by the platform file's
// stand-in for the pen-tablet driver, as the driver opens it.
bool StartLatePluggedDrag(DriverProcess& driver_I, const std::string& plugAt_I, fs::path& log_O)
{
    log_O = driver_I.Scratch() / "events.jsonl";
    WriteFile(driver_I.Scratch() / "drag.rec", TapAndDragCut(3000));
    std::string xml = PlatformFileXml(log_O, "Original", false);
    xml.insert(xml.find("      <Pace"), "      <PlugAt type=\"double\">" + plugAt_I +
                                            "</PlugAt>\n      <TabletSystemID type=\"integer\">5</TabletSystemID>\n");
    WriteFile(driver_I.Scratch() / "platform.xml", xml);
    return driver_I.Start({"ORVEL_PLATFORM_FILE=" + (driver_I.Scratch() / "platform.xml").string()});
}

} // namespace

// A sensor the platform file plugs after the start, with a tablet system
// id: the driver starts, opens the sensor when it comes and the stand-in
// gives it its id then.
TEST(GlidewellProcess, ASensorPluggedLateWithATabletSystemIDGetsItWhenOpened)
{
    DriverProcess driver;
    fs::path log;
    ASSERT_TRUE(StartLatePluggedDrag(driver, "0.3", log)) << driver.Stderr();
    // As a multi-touch client reads the ids of the devices present.
    EXPECT_TRUE(Eventually([] {
        return MultiTouchAPIClient::DeviceIDs(kGlidewellMessageServerName) == std::vector<int16_t>{5};
    })) << driver.Stderr();
    driver.Signal(SIGTERM);
    EXPECT_EQ(driver.WaitBounded(), 255);
    EXPECT_EQ(driver.Stderr(), "");
}

// Short of descriptors, the port takes no new connection; the stand-in
// for the pen-tablet driver, giving the sensor plugged meanwhile its id,
// must not wait on the driver's own port for it (a request's time-out,
// 500 s, with every stop signal unheard). The sensor plays, and SIGTERM
// ends the driver at once, the button it held released. At its own pace
// timing decides the tap that begins the drag: a run during which the
// machine did not keep up may show none, and then the release is not
// checked, which the test says (skipped).
TEST(GlidewellProcess, ShortOfDescriptorsTheDriverNeverWaitsOnItselfAndAStopEndsIt)
{
    DriverProcess driver;
    fs::path log;
    ASSERT_TRUE(StartLatePluggedDrag(driver, "2.5", log)) << driver.Stderr();
    // Less room than the port keeps free for a connection: a request the
    // driver made to its own port could not be accepted. (Much less would
    // starve the sanitizer.)
    const rlim_t room = orveltest::LimitLeaving(driver.Pid(), 4);
    const rlimit limit{room, room};
    ASSERT_EQ(::prlimit(driver.Pid(), RLIMIT_NOFILE, &limit, nullptr), 0) << std::strerror(errno);
    ASSERT_EQ(LeftButtonOf(ReadFile(log)).presses.size(), 0u) << "the sensor came before the limit";
    // Not asserted here: a driver that waits on itself may post nothing,
    // and is still to be stopped. The drag comes about a second after the
    // sensor, which plays for 48 s.
    orveltest::CKeptUpProbe probe([pid = driver.Pid()] { return std::vector<pid_t>{pid}; });
    for (const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         LeftButtonOf(ReadFile(log)).drags < 5 && std::chrono::steady_clock::now() < giveUp;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const int64_t late = probe.Stop();
    const auto stopped = std::chrono::steady_clock::now();
    driver.Signal(SIGTERM);
    EXPECT_EQ(driver.WaitBounded(), 255) << driver.Stderr();
    // Far below the request's time-out, far above a stop on a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(10));
    for (const char* unsaid : {"Assert:", "Sanitizer", "did not take"}) {
        EXPECT_EQ(driver.Stderr().find(unsaid), std::string::npos) << driver.Stderr();
    }
    const std::string events = ReadFile(log);
    EXPECT_TRUE(orveltest::EveryPostLoggedInOrder(events));
    const SLeft left = LeftButtonOf(events);
    EXPECT_EQ(left.presses.size() % 2, 0u) << "a press left held: " << events;
    if (left.drags < 5 && !orveltest::CKeptUpProbe::KeptUp(late)) {
        GTEST_SKIP() << "the machine did not keep up (woken or waiting " << late
                     << " ms at most), and the tap that begins the drag was not seen: the release at the stop is "
                        "not checked";
    }
    EXPECT_GE(left.drags, 5) << "the drag never started";
    ASSERT_FALSE(left.presses.empty());
    EXPECT_EQ(left.presses.back(), "2") << "the drag ended with the button held";
}

namespace {

// The run ends by itself, having posted in order the tap-and-drag whole,
// pressed and released, or nothing of it.
void ExpectTheRunEndsPostingTheDrag(DriverProcess& driver_I, const fs::path& log_I, bool posts_I)
{
    EXPECT_EQ(driver_I.WaitBounded(), 0) << driver_I.Stderr();
    const std::string events = ReadFile(log_I);
    EXPECT_TRUE(orveltest::EveryPostLoggedInOrder(events));
    const SLeft left = LeftButtonOf(events);
    EXPECT_EQ(left.presses, posts_I ? std::vector<std::string>({"1", "2"}) : std::vector<std::string>());
    EXPECT_EQ(left.drags >= 5, posts_I) << left.drags;
}

} // namespace

// A sensor the platform file plugs after the start replays once the driver
// has opened it, at every pace, and the run ends by itself, every post
// logged and no press left held. At virtual time the tap and the drag reach
// the driver whole at any load. At its own pace and as fast as possible
// timing decides the tap, as it does a user's: there the tap-and-drag is
// required of a run during which the machine kept up. A run that lacks it is
// tried twice more; when one that kept up lacks it and none posts it whole,
// the test fails, and when none kept up, it says so (skipped).
TEST(GlidewellProcess, ASensorPluggedLatePlaysItsWholeRecordingAtEachPace)
{
    const std::vector<std::string> pressedAndReleased = {"1", "2"};
    std::string uncompared;
    for (const std::string pace : {"Virtual", "Original", "AsFastAsPossible"}) {
        SCOPED_TRACE(pace);
        const bool timed = pace != "Virtual";
        std::string lacking;   // of the runs that kept up
        std::string lates;
        for (int run = 0; run < 3; ++run) {
            DriverProcess driver;
            const fs::path log = driver.Scratch() / "events.jsonl";
            WriteFile(driver.Scratch() / "drag.rec", TapAndDragCut(24));
            std::string xml = PlatformFileXml(log, pace);
            xml.insert(xml.find("      <Pace"), "      <PlugAt type=\"double\">0.3</PlugAt>\n");
            WriteFile(driver.Scratch() / "platform.xml", xml);
            ASSERT_TRUE(driver.Start({"ORVEL_PLATFORM_FILE=" + (driver.Scratch() / "platform.xml").string()}, false));
            orveltest::CKeptUpProbe probe([pid = driver.Pid()] { return std::vector<pid_t>{pid}; });
            EXPECT_EQ(driver.WaitBounded(), 0) << driver.Stderr();
            const int64_t late = probe.Stop();
            EXPECT_EQ(driver.Stderr(), "");
            const std::string events = ReadFile(log);
            EXPECT_TRUE(orveltest::EveryPostLoggedInOrder(events));
            EXPECT_FALSE(events.empty()) << "the recording never reached the driver";
            const SLeft left = LeftButtonOf(events);
            if (left.presses == pressedAndReleased && left.drags >= 5) {
                lacking.clear();
                break;
            }
            // Whatever timing made of the tap, each press is released.
            bool released = left.presses.size() % 2 == 0;
            for (size_t i = 0; i < left.presses.size(); ++i) {
                released = released && left.presses[i] == pressedAndReleased[i % 2];
            }
            EXPECT_TRUE(released) << events;
            const std::string said = "presses " + std::to_string(left.presses.size()) + ", drags " +
                                     std::to_string(left.drags) + " (woken or waiting at most " +
                                     std::to_string(late) + " ms)";
            if (!timed) {
                ADD_FAILURE() << "the tap and the drag not posted whole at virtual time: " << said;
                break;
            }
            if (orveltest::CKeptUpProbe::KeptUp(late)) {
                lacking += "\n" + said;
            }
            lates += (lates.empty() ? "" : ", ") + said;
            if (run == 2 && lacking.empty()) {
                uncompared += (uncompared.empty() ? "" : "; ") + pace + ": " + lates;
            }
        }
        EXPECT_EQ(lacking, "") << "a run that kept up posted no tap-and-drag whole";
    }
    if (!uncompared.empty()) {
        GTEST_SKIP() << "the machine kept up during no run, and none posted the tap-and-drag whole, so the tap "
                        "and the drag at a pace timing decides are not checked: "
                     << uncompared;
    }
}

// A sensor plugged late that the driver never opens, whatever the reason,
// plays to nobody and the run still ends by itself: another maker's (which
// the driver never hears of), a usage no model takes, a second sensor at
// the USB location of one still open, one plugged while the session is
// inactive or whose plug the driver drops as the session goes. One plugged
// while the session is inactive waits for a session that becomes active
// later in the file: the driver opens it then and it plays whole.
TEST(GlidewellProcess, ALateSensorTheDriverNeverOpensLetsTheRunEnd)
{
    // The tap-and-drag at 0x14100000, as a first sensor that stays open.
    const std::string first = "      <PlugAt type=\"double\">0.2</PlugAt>\n"
                              "      <UnplugAtEnd type=\"bool\">false</UnplugAtEnd>\n";
    auto event = [](const char* at_I, const char* name_I) {
        return std::string("    <ArrayElement type=\"map\"><At type=\"double\">") + at_I +
               "</At><Event type=\"string\">" + name_I + "</Event></ArrayElement>\n";
    };
    const std::string inactive = event("0.1", "SessionDidResignActive");
    struct SCase {
        const char* reason;
        const char* recording;   // of the late sensor: "drag.rec" or "usage2.rec"
        std::string keys;        // the late sensor's own
        std::string before;      // a sensor ahead of it, if any
        std::string events;
        bool posts;
        const char* says;
        // At virtual time a loaded machine can turn no tap into moves.
        const char* pace = "Virtual";
    };
    const SCase cases[] = {
        {"another maker's", "drag.rec",
         "      <VendorID type=\"integer\">0x1234</VendorID>\n      <ProductID type=\"integer\">0xDE</ProductID>\n",
         "", "", false,
         "glidewell: Recording \"drag.rec\" line 2: vendor 0x1234 product 0xDE (usage page 0xFF00, usage 0x1) is no "
         "touch sensor this driver knows, so the recording posts nothing.\n"},
        {"a usage no model takes", "usage2.rec", "", "", "", false,
         "glidewell: Recording \"usage2.rec\" line 2: vendor 0xF3A1 product 0xD0 (usage page 0xFF00, usage 0x2) is "
         "no touch sensor this driver knows, so the recording posts nothing.\n"},
        {"a second at an open sensor's place", "drag.rec", "", first, "", true,
         "glidewell: The touch sensor F3A1:00D0 at USB location 14100000 is not opened: a sensor at that USB "
         "location is open already.\n"},
        {"the session inactive", "drag.rec", "", "", inactive, false, ""},
        // At virtual time the driver has taken the plug's notice, and drops
        // it, settling, as the session goes.
        {"the session going while the plug settles", "drag.rec", "", "", event("0.45", "SessionDidResignActive"),
         false, "", "Virtual"},
        {"the session inactive, then active", "drag.rec", "", "", inactive + event("0.6", "SessionDidBecomeActive"),
         true, ""},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.reason);
        DriverProcess driver;
        const fs::path log = driver.Scratch() / "events.jsonl";
        WriteFile(driver.Scratch() / "drag.rec", TapAndDragCut(24));
        std::string usage2 = TapAndDragCut(24);
        usage2.replace(usage2.find(" usage=1 "), 9, " usage=2 ");
        WriteFile(driver.Scratch() / "usage2.rec", usage2);
        const std::string pace = c.pace;
        auto sensor = [&pace](const std::string& recording_I, const std::string& keys_I) {
            return "    <ArrayElement type=\"map\">\n      <Recording type=\"string\">" + recording_I +
                   "</Recording>\n      <Pace type=\"string\">" + pace + "</Pace>\n" + keys_I +
                   "    </ArrayElement>\n";
        };
        std::string sensors = c.before.empty() ? "" : sensor("drag.rec", c.before);
        sensors += sensor(c.recording, "      <PlugAt type=\"double\">0.4</PlugAt>\n" + c.keys);
        const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root type=\"map\">\n"
                                "  <ConsoleUser type=\"string\">self</ConsoleUser>\n"
                                "  <Sensors type=\"array\">\n" +
                                sensors + "  </Sensors>\n" +
                                (c.events.empty() ? "" : "  <Events type=\"array\">\n" + c.events + "  </Events>\n") +
                                "  <EventLog type=\"string\">" + log.string() +
                                "</EventLog>\n"
                                "  <QuitWhenRecordingsEnd type=\"bool\">true</QuitWhenRecordingsEnd>\n</root>\n";
        WriteFile(driver.Scratch() / "platform.xml", xml);
        ASSERT_TRUE(driver.Start({"ORVEL_PLATFORM_FILE=" + (driver.Scratch() / "platform.xml").string()}, false));
        // Only the first sensor, or the late one once opened, posts.
        ExpectTheRunEndsPostingTheDrag(driver, log, c.posts);
        EXPECT_EQ(driver.Stderr(), c.says);
    }
}

// Short of the descriptors a run holds, the driver refuses to start in one
// line naming them all, its event log's among them, and the limit it starts
// at, rather than failing here and there with reasons that hide this one or
// playing a whole run without its log: it starts nothing, saves nothing and
// logs nothing. So for each way its log is named, and however short it is:
// short of what any run holds, the line is the one a start just short of
// this run's room gets. At the limit the line says it plays the recording
// whole, every post logged, the preferences saved and nothing said.
TEST(GlidewellProcess, ShortOfDescriptorsTheStartIsRefusedInOneLineAndWithRoomTheRunIsWhole)
{
    struct SCase {
        const char* way;
        const char* inThePlatformFile;   // "" none, "-", "file"
        const char* inTheEnvironment;    // ORVEL_EVENT_LOG: "" unset, "file"
    };
    const SCase cases[] = {
        {"no event log", "", ""},
        {"the platform file's on standard output", "-", ""},
        {"the platform file's in a file", "file", ""},
        {"ORVEL_EVENT_LOG's file", "", "file"},
        {"the platform file's on standard output over ORVEL_EVENT_LOG's file", "-", "file"},
    };
    struct SRun {
        int status;
        std::string said;
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.way);
        const orveltest::TempDir folder;
        const fs::path scratch = folder.Path();
        auto place = [&scratch](const std::string& named_I, const char* file_I) {
            return named_I == "file" ? (scratch / file_I).string() : named_I;
        };
        const std::string fromFile = place(c.inThePlatformFile, "platform-events.jsonl");
        const std::string fromEnvironment = place(c.inTheEnvironment, "environment-events.jsonl");
        const std::string log = !fromFile.empty() ? fromFile : fromEnvironment;
        // Virtual: the tap and drag are the recording's at any load.
        std::string xml = PlatformFileXml(fromFile, "Virtual");
        if (fromFile.empty()) {
            const size_t line = xml.find("  <EventLog");
            xml.erase(line, xml.find('\n', line) + 1 - line);
        }
        WriteFile(scratch / "drag.rec", TapAndDragCut(24));
        WriteFile(scratch / "platform.xml", xml);
        std::vector<std::string> env = {"ORVEL_PLATFORM_FILE=" + (scratch / "platform.xml").string()};
        if (!fromEnvironment.empty()) {
            env.push_back("ORVEL_EVENT_LOG=" + fromEnvironment);
        }
        // Standard output: where a log on it goes, and nothing else.
        const fs::path output = scratch / "output";
        auto run = [&env, &output](const std::function<void(DriverProcess&)>& limit_I) {
            DriverProcess driver;
            const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            driver.SetStandardOutput(fd);
            limit_I(driver);
            const bool started = driver.Start(env, false);
            ::close(fd);
            const SRun ran{started ? driver.WaitBounded() : -2, driver.Stderr()};
            EXPECT_EQ(driver.PrefsFiles().size(), ran.status == 0 ? 1u : 0u) << ran.said;
            return ran;
        };
        const int holds = orveltest::DescriptorsHeld(log);
        // Short of what any run holds, and of what this one does.
        std::vector<int> shortRooms = {orveltest::DescriptorsHeld("") - 1};
        if (holds - 1 != shortRooms.front()) {
            shortRooms.push_back(holds - 1);
        }
        std::optional<unsigned long long> startsAt;
        for (const int free : shortRooms) {
            SCOPED_TRACE(std::to_string(free) + " free");
            const SRun refused = run([free](DriverProcess& d) { d.LeaveDescriptors(free); });
            EXPECT_EQ(refused.status, 1);
            const orveltest::SDescriptorLimits said = orveltest::DescriptorLimitsSaid(refused.said);
            ASSERT_NE(said.startsAt, 0u) << refused.said;
            EXPECT_EQ(refused.said, orveltest::DescriptorRefusal(free, said.under, said.startsAt, log));
            EXPECT_EQ(startsAt.value_or(said.startsAt), said.startsAt) << "a limit raised as one line said is refused";
            startsAt = said.startsAt;
            EXPECT_EQ(ReadFile(output), "");
            for (const std::string& file : {fromFile, fromEnvironment}) {
                EXPECT_FALSE(file != "-" && fs::exists(file)) << file;
            }
        }
        const SRun whole = run([&startsAt](DriverProcess& d) { d.LimitDescriptors(*startsAt); });
        EXPECT_EQ(whole.status, 0);
        EXPECT_EQ(whole.said, "");
        const std::string events = ReadFile(log == "-" ? output : fs::path(log));
        EXPECT_EQ(events.empty(), log.empty());
        EXPECT_TRUE(orveltest::EveryPostLoggedInOrder(events));
        if (!log.empty()) {
            EXPECT_EQ(LeftButtonOf(events).presses, (std::vector<std::string>{"1", "2"}));
        }
        // Only the run's own log is written.
        EXPECT_EQ(fs::exists(fromEnvironment), !fromEnvironment.empty() && log == fromEnvironment);
        EXPECT_EQ(ReadFile(output).empty(), log != "-");
    }
}
