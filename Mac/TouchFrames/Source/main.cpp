// touchframes: a multi-touch API client that shows what the touch driver
// sends its clients. It waits for the driver's port, registers as an
// observer of every device that has a tablet system id (the driver's device
// list is looked at once a second, so that a device that comes later is
// observed within about a second) and prints each finger frame as one JSON
// line on standard output, until the driver goes away.
//
//   touchframes [driver port]
//
// The driver's port is found as the driver names it, in the runtime folder
// (ORVEL_RUNTIME_DIR, else $XDG_RUNTIME_DIR/orvel, else /tmp/orvel-<uid>).
// A runtime folder that is not there yet is made for touchframes's own port,
// and said: no driver runs there, and a mistyped folder would otherwise be
// waited on in silence.
//
// The driver is known by one connection to its port, opened at its first
// answer and held: its hang-up is the driver gone. A process id would not
// do: from another pid namespace the peer's reads 0, and a dead driver's id
// may be another process's by the time it is looked at. A runtime folder
// cleaned away takes both ports' names with it while both programs run on:
// touchframes makes its own port again at once, and waits for the driver to
// take the folder back.
//
// The driver drops a client that cannot take its frames in time (stopped,
// or its output not read). The driver's connection to our port then hangs
// up: what it had sent is printed, and the driver is asked over the held
// connection, never by its port's name, which another driver may serve by
// then (one that took the runtime folder over, the first one ending). Once
// the driver it knows answers that it holds none of our registrations, they
// are sent again and the gap is said. An answer to a question asked before
// our registrations last went again tells nothing: they may have come
// after it.
//
// A driver that refuses a registration (it takes no more clients of ours,
// or no more programs) is said once for that device, with the reason,
// and asked again at the next look of its device list, once a second: no
// sooner, as nothing will have changed. Frames of a device it refused were
// not shown, and the status says so.
//
// A driver that quits sends what it had for us, then a closing notice
// counting what it did not send. What touchframes lost is said in the line
// that says the driver has gone: those frames, a drop, no notice at all (a
// driver killed, or one that could not reach us in time: then it cannot
// tell), or no device ever observed. Any of these ends it with status 2, so
// that 0 says it showed every frame the driver had for it.
//
// Frames that cannot be written (a full disk, a reader gone) are not lost
// in silence: the output and the system's reason are said, and the status
// is 1.

#include "Common/Foundation/OrvStatus.h"
#include "Common/Foundation/PacketCommands.h"
#include "Common/Settings/SettingsMap.h"
#include "Mac/Common/Communication/MessagePortNames.h"
#include "Mac/Common/Communication/MultiTouchAPIClient.h"
#include "Mac/Common/Communication/TransitRecord.h"
#include "Mac/Common/MacPlatform.h"
#include "Platform/Clock.h"
#include "Platform/Files.h"
#include "Platform/Folders.h"
#include "Platform/MessagePort.h"
#include "Platform/MessagePortFraming.h"
#include "Platform/RunLoop.h"
#include "Platform/Signals.h"
#include "Platform/UniqueFd.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <poll.h>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// While no driver answers, the runtime folder is watched for its port, and
// looked at this often besides (also for our own port's name); where no
// watch can be made, the looks are all.
constexpr int64_t kWaitLook = 2'000'000'000;
// Once it answers, its device list is read this often until a device is
// observed (its first touch may come soon after it starts), for a while.
// A port the watch has just seen made, but that does not listen yet, is
// looked at as often for a while.
constexpr int64_t kQuickLook = 20'000'000;
constexpr int64_t kQuickLookFor = 3'000'000'000;
constexpr int64_t kJustMadeFor = 1'000'000'000;
// Then both ports' names are looked at this often (a runtime folder taken
// away leaves the driver unable to reach us by name) ...
constexpr int64_t kNameLook = 2'000'000'000;
// ... the device list is read over the held connection this often, so that
// a device that comes later is observed within about a second (a question
// a place, sent at once, and their answers) ...
constexpr int64_t kDeviceLook = 1'000'000'000;
// ... and the held connection is used at least this often, so that the
// driver's port never closes it as idle.
constexpr int64_t kKeepLinkBusy = 10'000'000'000;
static_assert(kKeepLinkBusy < plat::kMessagePortIdleTimeoutNanos / 2);
// How long a stop waits for the driver to take the registrations back.
constexpr int kUnregisterWaitSeconds = 2;
// Once the driver has gone, how often its connections to our port are
// looked at while the closing notice has not come (each one's hang-up is
// heard besides).
constexpr int64_t kGoneLook = 1'000'000'000;
// The status of a run that lost frames, or could not tell.
constexpr int kLostFrames = 2;

// Waits for room for as long as it takes, unless a stop signal comes.
// Pieces of at most PIPE_BUF bytes, so that a pipe with room takes each
// whole and the write itself never waits. 0 once all is written, -1 when a
// stop came first (the rest dropped), else the errno of the failed write.
int WriteAllUnlessStopped(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        pollfd ready{fd, POLLOUT, 0};
        const int polled = plat::PollUnlessStopped(ready, -1);
        if (plat::StopSignalCame()) {
            return -1;
        }
        if (polled < 0 && errno != EINTR) {
            return errno;
        }
        const ssize_t n = ::write(fd, text.data() + done, std::min<size_t>(text.size() - done, PIPE_BUF));
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
            return errno;
        }
    }
    return 0;
}

// Standard output as the user knows it: the file's path where it is one.
std::string OutputName()
{
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink("/proc/self/fd/1", error);
    return !error && target.is_absolute() ? "standard output (" + target.string() + ")" : "standard output";
}

// Our port's name: the process id says whose it is, and a random part keeps
// two apart that have the same id (each is process 1 in a child pid
// namespace, both sharing the runtime folder). Of one length whatever the
// id (seven digits hold the largest a system allows), shorter than the
// driver's port's, so that a runtime folder with room for the driver's port
// has room for ours.
std::string DrawPortName()
{
    uint32_t draw = 0;
    try {
        draw = std::random_device()();
    } catch (const std::exception&) {
        draw = static_cast<uint32_t>(plat::NowNanos());
    }
    char name[32];
    std::snprintf(name, sizeof name, "touchframes.%07u.%08x", static_cast<unsigned>(::getpid()),
                  static_cast<unsigned>(draw));
    return name;
}

void Say(const std::string& text)
{
    (void)WriteAllUnlessStopped(STDERR_FILENO, "touchframes: " + text + "\n");
}

// A connection to the named port's server, when one of a permitted user
// answers; errno tells why not otherwise.
plat::UniqueFd ConnectToDriver(const std::string& name)
{
    const std::string path = plat::MessagePortPath(name);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(address.sun_path)) {
        errno = ENOENT;
        return plat::UniqueFd();
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    plat::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd || ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return plat::UniqueFd();
    }
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd.Get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
        !plat::MessagePortPeerAllowed(peer.uid, ::geteuid())) {
        errno = EPERM;
        return plat::UniqueFd();
    }
    return fd;
}

// The process id the connection's peer has here: 0 when it lives in a pid
// namespace this one cannot see.
pid_t PeerProcess(int fd)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 ? peer.pid : 0;
}

// What each reply the link owes answers, in the order asked.
enum class EOwed {
    KeepAlive,     // thrown away
    Held,          // whether the driver holds one of our registrations
    DevicePlace,   // the tablet system id of the device at a place of the driver's list
};

struct SWatcher {
    std::string driverPort;
    MultiTouchAPIClient::Registration client;
    std::shared_ptr<plat::LocalMessagePort> port;   // ours, where the frames come
    std::unique_ptr<plat::MessagePortWatch> portWatch;   // for the driver's port; none where none can be made
    std::set<int16_t> registered;
    // Devices the driver refused to register us for, ever, and of these the
    // ones refused at their last try (said once until one is taken).
    std::set<int16_t> refusedEver;
    std::set<int16_t> refusedNow;
    // The look at the driver's device list under way over the link: places
    // asked and answered, whether its end was found, the ids found so far.
    int placesAsked = 0;
    int placesAnswered = 0;
    bool listEnded = false;
    int placesKnown = 0;                    // the list's length at the last look
    std::vector<int16_t> listIds;
    std::vector<int16_t> devicesToObserve;  // the last look's ids
    plat::UniqueFd link;   // to the driver's port, held from its first answer
    std::shared_ptr<plat::FdSource> linkSource;
    std::vector<uint8_t> linkIn;     // reply bytes come over the link, not yet a whole reply
    std::deque<EOwed> linkOwes;      // the replies the link owes
    std::shared_ptr<plat::RunLoopTimer> look;   // runs Watch
    pid_t linkPeer = 0;
    int64_t linkUsed = 0;            // when bytes last went over the link
    int64_t driverSeen = 0;          // when the driver first answered
    int64_t nextDeviceLook = 0;
    int64_t portSeen = 0;            // when the watch last saw the driver's port made
    bool relink = false;             // the link hung up after we stood still past its idle timeout
    bool askRegistrations = false;   // a connection of the driver's to our port hung up
    bool notHeld = false;            // an answer of this round: a registration is not held
    bool registerAgain = false;      // our port was made again: the driver may have dropped us meanwhile
    bool portProblemSaid = false;
    bool waitingSaid = false;
    bool folderWasMissing = false;   // the runtime folder was made for our port
    bool hungUp = false;             // the link ended with the driver
    bool gone = false;
    bool lost = false;               // said as it went: frames were lost, or it cannot tell
    bool missed = false;             // the driver dropped us, said at the time
    bool closed = false;             // the driver's closing notice came
    int64_t notSent = 0;             // what it said it did not send us
    uint64_t registeredRound = 0;    // times our registrations went again, all taken
    uint64_t askedRound = 0;         // the round the question out was asked in
    int outputError = 0;             // why a frame could not be written
    int64_t start = 0;
};

// "device 3", "devices 3 and 5", "devices 1, 3 and 5".
std::string DevicesNamed(const std::set<int16_t>& ids_I)
{
    std::string named = ids_I.size() == 1 ? "device " : "devices ";
    size_t at = 0;
    for (const int16_t id : ids_I) {
        named += (at == 0 ? "" : at + 1 == ids_I.size() ? " and " : ", ") + std::to_string(id);
        ++at;
    }
    return named;
}

// Why the driver refused a registration, for the line that says so.
std::string RefusalReason(uint16_t status_I)
{
    char code[16];
    std::snprintf(code, sizeof code, "status 0x%04X", static_cast<unsigned>(status_I));
    switch (status_I) {
    case ORVSTATUS_RESOURCE_FULL:
        return std::string(code) + ": it takes no more clients of touchframes, or no more programs";
    case ORVSTATUS_API_BAD_PARAMETER:
        return std::string(code) + ": it does not take the registration as touchframes sends it";
    default:
        return code;
    }
}

// The line that says the driver has gone, with what was lost; whether
// anything was.
bool SayGone(const SWatcher& watcher)
{
    std::vector<std::string> lost;
    if (watcher.registered.empty()) {
        lost.push_back("touchframes observed none of its devices, so it showed no frame");
    } else {
        if (!watcher.closed) {
            lost.push_back("it did not say whether it had sent every frame (it was killed, or could not reach "
                           "touchframes as it quit), so frames may be missing");
        } else if (watcher.notSent > 0) {
            lost.push_back("it did not send " + std::to_string(watcher.notSent) +
                           (watcher.notSent == 1 ? " frame" : " frames") + " it had for touchframes");
        }
        if (watcher.missed) {
            lost.push_back("frames were missed while it had dropped touchframes");
        }
    }
    if (!watcher.refusedEver.empty()) {
        lost.push_back("it refused to register touchframes for " + DevicesNamed(watcher.refusedEver) +
                       ", so frames were missed");
    }
    std::string line = "the touch driver has gone";
    for (const std::string& each : lost) {
        line += "; " + each;
    }
    Say(line);
    return !lost.empty();
}

void DropLink(SWatcher& watcher)
{
    if (watcher.linkSource) {
        watcher.linkSource->Invalidate();
        watcher.linkSource.reset();
    }
    watcher.link.Reset();
    watcher.linkIn.clear();
    watcher.linkOwes.clear();
    watcher.notHeld = false;
    watcher.placesAsked = 0;
    watcher.placesAnswered = 0;
}

// A question of this link is out.
bool Asking(const SWatcher& watcher)
{
    return std::find(watcher.linkOwes.begin(), watcher.linkOwes.end(), EOwed::Held) != watcher.linkOwes.end();
}

// A link that carries what it should not (a reply cut short, one never
// asked for) is made again, as after standing still; its questions are
// asked again over the new one.
void LinkBroken(SWatcher& watcher)
{
    const bool asking = Asking(watcher);
    DropLink(watcher);
    watcher.relink = true;
    watcher.askRegistrations = watcher.askRegistrations || asking;
    watcher.look->SetNextFireDate(plat::NowNanos());
}

// Adds one request, framed for the link, to `out_IO`.
void FrameRequest(std::vector<uint8_t>& out_IO, int32_t messageId, const plat::MessagePortBytes& data)
{
    plat::AppendRequestFrame(out_IO, messageId, data.data(), data.size());
}

// Sends framed requests over the link in one write, whole or not at all,
// each owing the reply `owed`. False when they did not go: the link is full
// (the driver does not read) or has hung up, which its source sees.
bool SendFramedOnLink(SWatcher& watcher, const std::vector<uint8_t>& frames, size_t count, EOwed owed)
{
    ssize_t n = -1;
    do {
        n = ::send(watcher.link.Get(), frames.data(), frames.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(frames.size())) {
        watcher.linkOwes.insert(watcher.linkOwes.end(), count, owed);
        watcher.linkUsed = plat::NowNanos();
        return true;
    }
    if (n > 0) {
        LinkBroken(watcher);
    }
    return false;
}

bool SendOnLink(SWatcher& watcher, int32_t messageId, const plat::MessagePortBytes& data, EOwed owed)
{
    std::vector<uint8_t> frame;
    FrameRequest(frame, messageId, data);
    return SendFramedOnLink(watcher, frame, 1, owed);
}

void OnLinkReady(SWatcher& watcher);

void HoldLink(SWatcher& watcher, plat::UniqueFd fd)
{
    DropLink(watcher);
    watcher.link = std::move(fd);
    watcher.linkPeer = PeerProcess(watcher.link.Get());
    watcher.linkUsed = plat::NowNanos();
    watcher.linkSource = plat::FdSource::Create(watcher.link.Get(), plat::kFdReadable,
                                                [&watcher](plat::FdSource&, unsigned) { OnLinkReady(watcher); });
    plat::RunLoop::Current().AddFd(watcher.linkSource, plat::kCommonRunLoopModes);
}

// Whether the driver holds each of our registrations, asked of the driver
// the link leads to: it refuses to move one it does not hold (here to the
// rectangle it has). The answers come to OnLinkReady.
void AskHeld(SWatcher& watcher)
{
    watcher.notHeld = false;
    watcher.askedRound = watcher.registeredRound;
    for (const int16_t id : watcher.registered) {
        watcher.client.device = id;
        if (!SendOnLink(watcher, kMessageIDEventPacket,
                        MultiTouchAPIClient::Packet(ECommandSet, watcher.client, &watcher.client.rect), EOwed::Held)) {
            watcher.askRegistrations = true;   // at a later look, once the link takes it
            return;
        }
    }
}

// Asks the driver for the device at each place from `first_I` to `last_I`,
// in one write (one wake of the driver's, and none of ours spent waiting
// for the link); false when it did not go (the next look asks again).
bool AskPlaces(SWatcher& watcher, int first_I, int last_I)
{
    std::vector<uint8_t> questions;
    for (int place = first_I; place <= last_I; ++place) {
        FrameRequest(questions, kMessageIDEventPacket, MultiTouchAPIClient::DevicePlaceQuestion(place));
    }
    const auto count = static_cast<size_t>(last_I - first_I + 1);
    if (!SendFramedOnLink(watcher, questions, count, EOwed::DevicePlace)) {
        return false;
    }
    watcher.placesAsked += static_cast<int>(count);
    return true;
}

// Reads the driver's device list over the link: each place the last look
// found a device at and the one after, asked at once; more once they all
// hold one. The answers come to OnReply.
void LookAtDevices(SWatcher& watcher)
{
    if (!watcher.link || watcher.placesAnswered < watcher.placesAsked) {
        return;   // the last look is still answered
    }
    watcher.placesAsked = 0;
    watcher.placesAnswered = 0;
    watcher.listEnded = false;
    watcher.listIds.clear();
    (void)AskPlaces(watcher, 0, watcher.placesKnown);
}

void OnPlaceAnswer(SWatcher& watcher, const plat::MessagePortReply& reply)
{
    const int place = watcher.placesAnswered++;
    if (!watcher.listEnded) {
        if (const std::optional<int16_t> id = MultiTouchAPIClient::DevicePlaceAnswer(reply)) {
            if (*id >= 0) {
                watcher.listIds.push_back(*id);
            }
        } else {
            watcher.listEnded = true;
            watcher.placesKnown = place;
        }
    }
    if (watcher.placesAnswered < watcher.placesAsked) {
        return;   // more answers of this look to come
    }
    if (!watcher.listEnded && watcher.placesAsked < MultiTouchAPIClient::kMaxDevices) {
        // A device at every place asked: the list goes on.
        (void)AskPlaces(watcher, watcher.placesAsked, std::min(2 * watcher.placesAsked, MultiTouchAPIClient::kMaxDevices) - 1);
        return;
    }
    watcher.devicesToObserve.clear();
    for (const int16_t id : watcher.listIds) {
        if (watcher.registered.count(id) == 0) {
            watcher.devicesToObserve.push_back(id);
        }
    }
    if (!watcher.devicesToObserve.empty()) {
        watcher.look->SetNextFireDate(plat::NowNanos());
    }
}

void OnReply(SWatcher& watcher, EOwed owed, const plat::MessagePortReply& reply)
{
    switch (owed) {
    case EOwed::KeepAlive:
        return;
    case EOwed::DevicePlace:
        OnPlaceAnswer(watcher, reply);
        return;
    case EOwed::Held:
        if (MultiTouchAPIClient::ReplyStatus(reply) == ORVSTATUS_OBJECT_NOT_FOUND) {
            watcher.notHeld = true;
        }
        if (Asking(watcher)) {
            return;   // more answers of this round to come
        }
        // Not held when asked, but sent again since, or still to be sent
        // again (the drop is known), or the driver is quitting: no news.
        if (watcher.notHeld && watcher.askedRound == watcher.registeredRound && !watcher.registerAgain &&
            !watcher.closed) {
            watcher.registerAgain = true;
            watcher.missed = true;
            Say("the touch driver dropped it (it could not take frames in time, or could not reach its port); frames "
                "were missed, and it registers again");
        }
        watcher.notHeld = false;
        break;
    }
    // A hang-up that came while the driver was asked is asked of it again.
    watcher.look->SetNextFireDate(plat::NowNanos());
}

// The link carries our questions and keep-alive requests, in turn; their
// replies are read here. The end of the stream is the driver's end, unless
// we stood still (stopped) so long that its port may have closed the link
// as idle.
void OnLinkReady(SWatcher& watcher)
{
    uint8_t chunk[4096];
    bool ended = false;
    for (;;) {
        const ssize_t n = ::recv(watcher.link.Get(), chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            watcher.linkUsed = plat::NowNanos();
            watcher.linkIn.insert(watcher.linkIn.end(), chunk, chunk + n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        ended = !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
        break;
    }
    size_t size = 0;
    for (;;) {
        const plat::FrameScan scan = plat::ScanReplyFrame(watcher.linkIn.data(), watcher.linkIn.size(), &size);
        if (scan == plat::FrameScan::Partial) {
            break;
        }
        if (scan == plat::FrameScan::Refused || watcher.linkOwes.empty()) {
            LinkBroken(watcher);
            return;
        }
        plat::MessagePortReply reply;
        if (watcher.linkIn[0] != 0) {
            reply.emplace(watcher.linkIn.begin() + plat::kMessagePortReplyHeaderSize, watcher.linkIn.begin() + size);
        }
        watcher.linkIn.erase(watcher.linkIn.begin(), watcher.linkIn.begin() + size);
        const EOwed owed = watcher.linkOwes.front();
        watcher.linkOwes.pop_front();
        OnReply(watcher, owed, reply);
        if (!watcher.link) {
            return;
        }
    }
    if (!ended) {
        return;
    }
    const bool mayBeIdle = plat::NowNanos() - watcher.linkUsed >= plat::kMessagePortIdleTimeoutNanos * 3 / 4;
    const bool asking = Asking(watcher);
    DropLink(watcher);
    watcher.hungUp = !mayBeIdle;
    watcher.relink = mayBeIdle;
    watcher.askRegistrations = watcher.askRegistrations || asking;
    watcher.look->SetNextFireDate(plat::NowNanos());
}

void KeepLinkBusy(SWatcher& watcher)
{
    // A failed send is the hang-up, which the link's source sees, or a
    // driver that reads nothing, which the next look tries again.
    (void)SendOnLink(watcher, kMessageIDEndianness, {}, EOwed::KeepAlive);
}

void Unregister(SWatcher& watcher)
{
    for (const int16_t id : watcher.registered) {
        watcher.client.device = id;
        MultiTouchAPIClient::Send(watcher.driverPort, ECommandDestroy, watcher.client);
    }
    watcher.registered.clear();
}

// Sends our registrations again; false when one did not go.
bool RegisterAgain(SWatcher& watcher)
{
    bool all = true;
    for (const int16_t id : watcher.registered) {
        watcher.client.device = id;
        if (MultiTouchAPIClient::Send(watcher.driverPort, ECommandCreate, watcher.client) != ORVSTATUS_SUCCESS) {
            all = false;
        }
    }
    return all;
}

// The driver sends frames over the connection it keeps to our port; one it
// has to open again goes by our port's name, and failing that, it drops us.
// A name gone with the runtime folder is therefore bound again at once, and
// the driver asked whether it dropped us meanwhile, as after a hang-up:
// dropped, we say so and register again once it answers by its name.
void KeepOwnPort(SWatcher& watcher)
{
    if (watcher.port->HoldsItsName()) {
        return;
    }
    std::string problem;
    if (watcher.port->Rebind(&problem)) {
        watcher.askRegistrations = true;
        watcher.portProblemSaid = false;
    } else if (!watcher.portProblemSaid) {
        Say("cannot open its port " + watcher.client.port + " again: " + problem + "; trying again");
        watcher.portProblemSaid = true;
    }
}

void SayWaiting(SWatcher& watcher)
{
    if (watcher.waitingSaid) {
        return;
    }
    watcher.waitingSaid = true;
    if (watcher.folderWasMissing) {
        Say("the runtime folder " + plat::RuntimeFolderPath() +
            " did not exist, so no touch driver runs there yet; waiting for its port " + watcher.driverPort);
    } else {
        Say("waiting for the touch driver's port " + watcher.driverPort + " in " + plat::RuntimeFolder());
    }
}

// The link again after it hung up while we stood still: a driver that no
// longer answers has gone, and so has one that is another process where
// that can be told (what it sent is read as after a hang-up); the same
// driver may have dropped us meanwhile.
void Relink(SWatcher& watcher)
{
    plat::UniqueFd fd = ConnectToDriver(watcher.driverPort);
    if (!fd) {
        watcher.hungUp = true;
        return;
    }
    const pid_t peer = PeerProcess(fd.Get());
    if (peer > 0 && watcher.linkPeer > 0 && peer != watcher.linkPeer) {
        watcher.hungUp = true;
        return;
    }
    watcher.relink = false;
    HoldLink(watcher, std::move(fd));
    watcher.askRegistrations = true;
}

// Registers for the devices the last look found that we do not observe yet.
void ObserveNewDevices(SWatcher& watcher)
{
    std::vector<int16_t> found;
    found.swap(watcher.devicesToObserve);
    for (const int16_t id : found) {
        if (watcher.registered.count(id) != 0) {
            continue;
        }
        watcher.client.device = id;
        const uint16_t status = MultiTouchAPIClient::Send(watcher.driverPort, ECommandCreate, watcher.client);
        if (status == ORVSTATUS_SUCCESS) {
            watcher.registered.insert(id);
            watcher.refusedNow.erase(id);
            // Registering cannot tell whether frames will come: only some
            // chains send them.
            Say("observing device " + std::to_string(id) +
                " (frames come from Quarrin pads and multi-contact touch displays only; Kelbin and Tessel pads "
                "send none)");
        } else if (status != ORVSTATUS_FAILURE && watcher.refusedNow.insert(id).second) {
            // Answered, and refused: asked again at the next look of the
            // device list, no sooner.
            watcher.refusedEver.insert(id);
            Say("the touch driver refused to register it for device " + std::to_string(id) + " (" +
                RefusalReason(status) + "); it asks again once a second");
        }
    }
}

// Keeps our port, waits for the driver, registers for its new devices and
// mends a drop. The time of the next look, or none once the loop is over.
std::optional<int64_t> Watch(SWatcher& watcher)
{
    if (watcher.gone || watcher.outputError != 0) {
        return std::nullopt;
    }
    if (watcher.hungUp) {
        // The frames it sent before it ended are printed first, and its
        // closing notice read, all there by now unless it was killed: what
        // is ready is taken, its connections to our port accepted and read
        // to their end.
        for (int pass = 0; pass < 100000 && !plat::StopSignalCame() && watcher.outputError == 0; ++pass) {
            if (plat::RunLoop::Current().RunInMode(plat::kDefaultRunLoopMode, 0, true) !=
                plat::RunResult::HandledSource) {
                break;
            }
        }
        // A look the drain ran (a hang-up or the notice calls one) may have
        // ended it.
        if (watcher.gone || plat::StopSignalCame() || watcher.outputError != 0) {
            return std::nullopt;
        }
        if (!watcher.closed && watcher.port->ConnectionCount() > 0) {
            return plat::AddNanos(plat::NowNanos(), kGoneLook);
        }
        watcher.gone = true;
        watcher.lost = SayGone(watcher);
        return std::nullopt;
    }
    const int64_t now = plat::NowNanos();
    if (watcher.closed) {
        // The driver is quitting: nothing to ask or mend, only its end to
        // wait for (at once without a link to hear it by).
        if (!watcher.link) {
            watcher.hungUp = true;
            return now;
        }
        return plat::AddNanos(now, kNameLook);
    }
    KeepOwnPort(watcher);
    if (watcher.relink) {
        Relink(watcher);
    }
    if (watcher.hungUp) {
        return now;
    }
    if (!watcher.link) {
        // Watched from before the look, so that a port made meanwhile is
        // seen; the folder may have been made again since the last look.
        const bool watched = watcher.portWatch && watcher.portWatch->Follow();
        plat::UniqueFd fd = ConnectToDriver(watcher.driverPort);
        if (!fd) {
            const bool notListening = errno == ECONNREFUSED;
            SayWaiting(watcher);
            if (watched && notListening && watcher.portSeen != 0 && now - watcher.portSeen < kJustMadeFor) {
                return plat::AddNanos(now, kQuickLook);
            }
            return plat::AddNanos(now, kWaitLook);
        }
        HoldLink(watcher, std::move(fd));
        watcher.driverSeen = now;
    }
    if (watcher.registerAgain) {
        // Before any question, whose answer would not see it. A
        // registration the driver still holds is not added twice. While the
        // driver's port is away with its folder, this waits for it.
        watcher.registerAgain = !RegisterAgain(watcher);
        if (!watcher.registerAgain) {
            ++watcher.registeredRound;
        }
    }
    bool askLater = false;
    if (watcher.askRegistrations && !Asking(watcher)) {
        // Taken before asking: a hang-up while the driver is asked asks again.
        watcher.askRegistrations = false;
        if (!watcher.registered.empty()) {
            AskHeld(watcher);
            askLater = watcher.askRegistrations;   // the link took it not (full): at the next look
        }
    }
    ObserveNewDevices(watcher);
    // Quick looks find the first device soon; one that was refused is asked
    // for again at the pace of the looks, once a second.
    const bool quick =
        watcher.registered.empty() && watcher.refusedNow.empty() && now - watcher.driverSeen < kQuickLookFor;
    if (quick || now >= watcher.nextDeviceLook) {
        LookAtDevices(watcher);
        watcher.nextDeviceLook = plat::AddNanos(now, kDeviceLook);
    }
    if (now - watcher.linkUsed >= kKeepLinkBusy) {
        KeepLinkBusy(watcher);
    }
    if (watcher.gone) {
        return std::nullopt;
    }
    if (watcher.outputError != 0) {
        return std::nullopt;
    }
    if (watcher.hungUp || watcher.relink || (watcher.askRegistrations && !askLater && !Asking(watcher))) {
        return plat::NowNanos();   // came while this look waited for the driver
    }
    if (quick) {
        return plat::AddNanos(now, kQuickLook);
    }
    return plat::AddNanos(now, std::min(kNameLook, std::max<int64_t>(0, watcher.nextDeviceLook - now)));
}

} // namespace

int main(int argc, char** argv)
{
    plat::OpenClosedStandardDescriptors();
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        Say(std::string("unexpected argument \"") + argv[argc > 2 ? 2 : 1] + "\"; usage: touchframes [driver port]");
        return 64;
    }
    const std::string driverPort = argc == 2 ? argv[1] : kGlidewellMessageServerName;
    // A name no port can have would be waited for in vain.
    if (const std::string unusable = plat::MessagePortNameProblem(driverPort); !unusable.empty()) {
        Say(unusable + "; usage: touchframes [driver port]");
        return 64;
    }
    // Before any thread: the stop signals are held, and let in only while
    // the loop or a write waits, which either ends; also when a parent
    // started us with them blocked.
    plat::RunLoop& loop = plat::RunLoop::Current();
    const auto signals = plat::SignalWatch::Install(
        {SIGINT, SIGTERM}, [&loop](int) { loop.Stop(); }, {SIGINT, SIGTERM});
    InstallMacCommonPlatform();
    PlatformSeams::Require("touchframes", MacCommonSeams());
    SWatcher watcher;
    watcher.driverPort = driverPort;
    watcher.client.mode = MultiTouchAPIClient::kObserver;
    watcher.start = plat::NowNanos();
    struct stat folder {};
    watcher.folderWasMissing = ::lstat(plat::RuntimeFolderPath().c_str(), &folder) != 0 && errno == ENOENT;

    auto print = [&watcher](int32_t messageId, const plat::MessagePortBytes& data) -> plat::MessagePortReply {
        if (messageId != kMessageIDEventPacket || plat::StopSignalCame() || watcher.outputError != 0) {
            return std::nullopt;
        }
        if (const auto frame = MultiTouchAPIClient::Frame(data)) {
            const int64_t micros = (plat::NowNanos() - watcher.start) / 1000;
            const int failed = WriteAllUnlessStopped(STDOUT_FILENO, MultiTouchAPIClient::JSONLine(*frame, micros) + "\n");
            if (failed > 0) {
                watcher.outputError = failed;
                watcher.look->SetNextFireDate(plat::NowNanos());
            }
        } else if (const std::optional<int64_t> notSent = MultiTouchAPIClient::ClosingNotice(data)) {
            // After every frame it sent us, on the same connection.
            watcher.closed = true;
            watcher.notSent += *notSent;
            watcher.look->SetNextFireDate(plat::NowNanos());
        }
        return std::nullopt;
    };
    std::string problem;
    watcher.client.port = DrawPortName();
    watcher.port = plat::LocalMessagePort::Create(watcher.client.port, print, &problem);
    const std::shared_ptr<plat::LocalMessagePort>& port = watcher.port;
    if (!port) {
        Say("cannot open its port " + watcher.client.port + ": " +
            (problem.empty() ? plat::MessagePortTakenProblem(watcher.client.port) : problem));
        return 1;
    }
    // The form the driver compares with a foreground application's.
    watcher.client.app = watcher.client.port;
    // The driver's connection hanging up is how a drop shows: it is asked
    // at once whether it still holds us.
    port->SetHangUpCallout([&watcher] {
        watcher.askRegistrations = true;
        watcher.look->SetNextFireDate(plat::NowNanos());
    });
    port->AddToRunLoop(loop, plat::kCommonRunLoopModes);
    // Frames keep coming while a registration waits for the driver's answer.
    port->AddToRunLoop(loop, kMessagingClientRunLoopMode);

    watcher.look = plat::RunLoopTimer::CreateKept(0, [&watcher, &loop](plat::RunLoopTimer& self) {
        if (const std::optional<int64_t> next = Watch(watcher)) {
            self.SetNextFireDate(*next);
        } else {
            loop.Stop();
        }
    });
    loop.AddTimer(watcher.look, plat::kCommonRunLoopModes);
    // The driver's port is waited for on its folder, not looked for often.
    watcher.portWatch = plat::MessagePortWatch::Create(watcher.driverPort, [&watcher] {
        watcher.portSeen = plat::NowNanos();
        watcher.look->SetNextFireDate(watcher.portSeen);
    });
    if (watcher.portWatch) {
        watcher.portWatch->AddToRunLoop(loop, plat::kCommonRunLoopModes);
    }
    watcher.look->SetNextFireDate(plat::NowNanos());
    if (!plat::StopSignalCame()) {
        loop.Run();
    }
    watcher.look->Invalidate();
    watcher.portWatch.reset();
    DropLink(watcher);
    // A stop shows what came until then: 0, unless frames were missed.
    int status = watcher.lost || (!watcher.gone && (watcher.missed || !watcher.refusedEver.empty())) ? kLostFrames : 0;
    if (watcher.outputError != 0) {
        Say("cannot write its frames to " + OutputName() + ": " + std::strerror(watcher.outputError));
        status = 1;
    }
    // Stopped by a signal, or its output failed, while the driver still
    // runs: leave no client behind.
    if (!watcher.gone && plat::RemoteMessagePort::Lookup(watcher.driverPort) != nullptr) {
        // A driver that does not answer (stopped, busy) must not hold the
        // stop up: past a short wait the registration is left to it, as it
        // drops a client it cannot reach.
        std::thread([status] {
            std::this_thread::sleep_for(std::chrono::seconds(kUnregisterWaitSeconds));
            ::_exit(status);
        }).detach();
        Unregister(watcher);
    }
    return status;
}
