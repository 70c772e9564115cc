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

#include "Common/Foundation/OrvStatus.h"
#include "Common/Settings/SettingsMap.h"
#include "Mac/Common/Communication/MessagePortNames.h"
#include "Mac/Common/Communication/MultiTouchAPIClient.h"
#include "Mac/Common/Communication/TransitRecord.h"
#include "Mac/Common/MacPlatform.h"
#include "Platform/Clock.h"
#include "Platform/Files.h"
#include "Platform/Folders.h"
#include "Platform/MessagePort.h"
#include "Platform/RunLoop.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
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
    std::set<int16_t> registered;
    bool connected = false;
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

// Once a tick: waits for the driver, registers for its new devices, and
// ends the loop when the driver has gone.
void Watch(SWatcher& watcher)
{
    const bool present = plat::RemoteMessagePort::Lookup(watcher.driverPort) != nullptr;
    if (!present) {
        if (watcher.connected) {
            std::fprintf(stderr, "touchframes: the touch driver has gone\n");
            plat::RunLoop::Current().Stop();
        } else if (!watcher.waitingSaid && watcher.folderWasMissing) {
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
    }
    watcher.connected = true;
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
    auto port = plat::LocalMessagePort::Create(watcher.client.port, print, &problem);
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
