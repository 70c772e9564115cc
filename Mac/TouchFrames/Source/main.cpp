// touchframes: a multi-touch API client that shows what the touch driver
// sends its clients. It waits for the driver's port, registers as an
// observer of every device that has a tablet system id (devices that come
// later are picked up as they appear) and prints each finger frame as one
// JSON line on standard output, until the driver goes away.
//
//   touchframes [driver port]
//
// The driver's port is found as the driver names it, in the runtime folder
// (ORVEL_RUNTIME_DIR, else $XDG_RUNTIME_DIR/orvel, else /tmp/orvel-<uid>).
// A runtime folder that is not there yet is made for touchframes's own port,
// and said: no driver runs there, and a mistyped folder would otherwise be
// waited on in silence.
//
// A runtime folder cleaned away takes both ports' names with it while both
// programs run on: touchframes makes its own port again at once, and waits
// for the driver to take the folder back. The driver has gone only when its
// process has ended, or another process serves its port.

#include "Common/Foundation/OrvStatus.h"
#include "Common/Settings/SettingsMap.h"
#include "Mac/Common/Communication/MessagePortNames.h"
#include "Mac/Common/Communication/MultiTouchAPIClient.h"
#include "Mac/Common/Communication/TransitRecord.h"
#include "Mac/Common/MacPlatform.h"
#include "Platform/Applications.h"
#include "Platform/Clock.h"
#include "Platform/Files.h"
#include "Platform/Folders.h"
#include "Platform/MessagePort.h"
#include "Platform/RunLoop.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The driver and its devices are looked for at every tick; once a device is
// observed, the device list is read again at every watch interval.
constexpr int64_t kTick = 20'000'000;
constexpr int64_t kWatchInterval = 250'000'000;

struct SWatcher {
    std::string driverPort;
    MultiTouchAPIClient::Registration client;
    std::shared_ptr<plat::LocalMessagePort> port;   // ours, where the frames come
    std::set<int16_t> registered;
    std::optional<pid_t> driver;   // the process that served the driver's port when it first answered
    bool registerAgain = false;    // our port was made again: the driver may have dropped us meanwhile
    bool portProblemSaid = false;
    bool waitingSaid = false;
    bool folderWasMissing = false;   // the runtime folder was made for our port
    int64_t start = 0;
};

void Unregister(SWatcher& watcher)
{
    for (const int16_t id : watcher.registered) {
        watcher.client.device = id;
        MultiTouchAPIClient::Send(watcher.driverPort, ECommandDestroy, watcher.client);
    }
    watcher.registered.clear();
}

// The driver sends frames over the connection it keeps to our port; one it
// has to open again goes by our port's name, and failing that, it drops us.
// A name gone with the runtime folder is therefore bound again at once, and
// our registrations are sent again once the driver answers.
void KeepOwnPort(SWatcher& watcher)
{
    if (watcher.port->HoldsItsName()) {
        return;
    }
    std::string problem;
    if (watcher.port->Rebind(&problem)) {
        watcher.registerAgain = true;
        watcher.portProblemSaid = false;
    } else if (!watcher.portProblemSaid) {
        std::fprintf(stderr, "touchframes: cannot open its port %s again: %s; trying again\n",
                     watcher.client.port.c_str(), problem.c_str());
        watcher.portProblemSaid = true;
    }
}

// Once a tick: keeps our port, waits for the driver, registers for its new
// devices, and ends the loop when the driver has gone.
void Watch(SWatcher& watcher)
{
    KeepOwnPort(watcher);
    const std::optional<pid_t> server = plat::MessagePortServerProcess(watcher.driverPort);
    if (watcher.driver) {
        // A driver without its port (its folder taken away) runs on and
        // takes the folder back: it is waited for. One that ended, or gave
        // its port to another, is gone, and our registrations with it.
        if (server ? *server != *watcher.driver : !plat::ProcessIsRunning(*watcher.driver)) {
            std::fprintf(stderr, "touchframes: the touch driver has gone\n");
            plat::RunLoop::Current().Stop();
            return;
        }
        if (!server) {
            return;
        }
    } else if (!server) {
        if (!watcher.waitingSaid && watcher.folderWasMissing) {
            std::fprintf(stderr,
                         "touchframes: the runtime folder %s did not exist, so no touch driver runs there yet; "
                         "waiting for its port %s\n",
                         plat::RuntimeFolderPath().c_str(), watcher.driverPort.c_str());
            watcher.waitingSaid = true;
        } else if (!watcher.waitingSaid) {
            std::fprintf(stderr, "touchframes: waiting for the touch driver's port %s in %s\n",
                         watcher.driverPort.c_str(), plat::RuntimeFolder().c_str());
            watcher.waitingSaid = true;
        }
        return;
    } else {
        watcher.driver = server;
    }
    if (watcher.registerAgain) {
        // A registration the driver still holds is not added twice.
        watcher.registerAgain = false;
        for (const int16_t id : watcher.registered) {
            watcher.client.device = id;
            if (MultiTouchAPIClient::Send(watcher.driverPort, ECommandCreate, watcher.client) != ORVSTATUS_SUCCESS) {
                watcher.registerAgain = true;
            }
        }
    }
    for (const int16_t id : MultiTouchAPIClient::DeviceIDs(watcher.driverPort)) {
        if (watcher.registered.count(id) != 0) {
            continue;
        }
        watcher.client.device = id;
        const uint16_t status = MultiTouchAPIClient::Send(watcher.driverPort, ECommandCreate, watcher.client);
        if (status == ORVSTATUS_SUCCESS) {
            watcher.registered.insert(id);
            // Registering cannot tell whether frames will come: only some
            // chains send them.
            std::fprintf(stderr,
                         "touchframes: observing device %d (frames come from Quarrin pads and multi-contact "
                         "touch displays only; Kelbin and Tessel pads send none)\n",
                         static_cast<int>(id));
        }
    }
}

volatile std::sig_atomic_t gStop = 0;

void OnSignal(int)
{
    gStop = 1;
}

} // namespace

int main(int argc, char** argv)
{
    plat::OpenClosedStandardDescriptors();
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        std::fprintf(stderr, "touchframes: unexpected argument \"%s\"; usage: touchframes [driver port]\n",
                     argv[argc > 2 ? 2 : 1]);
        return 64;
    }
    InstallMacCommonPlatform();
    PlatformSeams::Require("touchframes", MacCommonSeams());
    SWatcher watcher;
    watcher.driverPort = argc == 2 ? argv[1] : kGlidewellMessageServerName;
    watcher.client.port = "com.orvel.touchframes." + std::to_string(::getpid());
    // The form the driver compares with a foreground application's.
    watcher.client.app = watcher.client.port;
    watcher.client.mode = MultiTouchAPIClient::kObserver;
    watcher.start = plat::NowNanos();
    struct stat folder {};
    watcher.folderWasMissing = ::lstat(plat::RuntimeFolderPath().c_str(), &folder) != 0 && errno == ENOENT;

    auto print = [&watcher](int32_t messageId, const plat::MessagePortBytes& data) -> plat::MessagePortReply {
        if (messageId != kMessageIDEventPacket) {
            return std::nullopt;
        }
        if (const auto frame = MultiTouchAPIClient::Frame(data)) {
            const int64_t micros = (plat::NowNanos() - watcher.start) / 1000;
            std::printf("%s\n", MultiTouchAPIClient::JSONLine(*frame, micros).c_str());
            std::fflush(stdout);
        }
        return std::nullopt;
    };
    std::string problem;
    watcher.port = plat::LocalMessagePort::Create(watcher.client.port, print, &problem);
    const std::shared_ptr<plat::LocalMessagePort>& port = watcher.port;
    if (!port) {
        std::fprintf(stderr, "touchframes: cannot open its port %s: %s\n", watcher.client.port.c_str(),
                     problem.c_str());
        return 1;
    }
    plat::RunLoop& loop = plat::RunLoop::Current();
    port->AddToRunLoop(loop, plat::kCommonRunLoopModes);
    // Frames keep coming while a registration waits for the driver's answer.
    port->AddToRunLoop(loop, kMessagingClientRunLoopMode);

    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    // A parent may start us with them blocked (the mask is inherited): they
    // would then wait for ever and Ctrl-C would not stop us.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    (void)sigprocmask(SIG_UNBLOCK, &stops, nullptr);
    int64_t nextWatch = 0;
    auto tick = plat::RunLoopTimer::Create(
        plat::NowNanos(), kTick, 0, [&watcher, &loop, &nextWatch](plat::RunLoopTimer&) {
            if (gStop != 0) {
                loop.Stop();
                return;
            }
            const int64_t now = plat::NowNanos();
            if (now < nextWatch) {
                return;
            }
            Watch(watcher);
            // Every tick until a device is observed: its first touch may
            // come soon after the driver starts.
            nextWatch = plat::AddNanos(now, watcher.registered.empty() ? 0 : kWatchInterval);
        });
    loop.AddTimer(tick, plat::kCommonRunLoopModes);
    loop.Run();
    tick->Invalidate();
    // Stopped by a signal while the driver still runs: leave no client behind.
    if (gStop != 0 && plat::RemoteMessagePort::Lookup(watcher.driverPort) != nullptr) {
        Unregister(watcher);
    }
    return 0;
}
