#include "Mac/Common/MacMultiTouchAPIClientManager.h"

#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/OrvStatus.h"
#include "Mac/Common/Communication/MacDriverMessageSendPort.h"
#include "Mac/Common/Communication/MacMessagingClient.h"
#include "Mac/Common/Communication/MultiTouchAPIClient.h"
#include "Mac/Common/Communication/TransitRecord.h"
#include "Platform/Clock.h"
#include "Platform/Diagnostics.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <system_error>
#include <thread>

namespace {

// A client's connection that has no room is tried again after this much
// real time; while it stays full, after twice as long each time up to the
// longest pause.
constexpr int64_t kRoomPauseNanos = 1'000'000;
constexpr int64_t kLongestRoomPauseNanos = 16'000'000;
// A paced main thread looks at the queues again at least this often, in
// case a wake-up went astray.
constexpr int64_t kPaceLookNanos = 100'000'000;

// The packet as a port's request carries it; none when it cannot be
// serialized.
plat::MessagePortBytes Serialized(CEventPacket& packet_I)
{
    plat::MessagePortBytes bytes(packet_I.GetSerializedSize());
    if (!packet_I.SerializeToBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()))) {
        bytes.clear();
    }
    return bytes;
}

plat::MessagePortBytes FramePacket(const std::shared_ptr<CSettingsMap>& frame_I)
{
    CEventPacket packet;
    CMultiTouchAPIClientManager::FillFramePacket(packet, frame_I);
    return Serialized(packet);
}

double SecondsUntil(int64_t until_I)
{
    return static_cast<double>(std::max<int64_t>(0, until_I - plat::RealNowNanos())) / 1e9;
}

} // namespace

struct CMacMultiTouchAPIClientManager::SOutbox {
    SOutbox(std::string app_I, std::shared_ptr<CDriverMessageSendPort> port_I)
        : app(std::move(app_I)), port(std::move(port_I))
    {
    }

    const std::string app;
    // Guarded by the manager's lock.
    // The registration's port: another only when the application moves.
    std::shared_ptr<CDriverMessageSendPort> port;
    std::deque<std::shared_ptr<CSettingsMap>> frames;
    uint64_t notSent = 0;   // dropped from the full queue
    bool sending = false;
    bool removed = false;   // the application went: nothing more goes to it
    bool ended = false;     // the thread is done with it
    std::condition_variable wake;
    std::thread thread;
};

CMacMultiTouchAPIClientManager::CMacMultiTouchAPIClientManager() : CMacMultiTouchAPIClientManager(STimes()) {}

CMacMultiTouchAPIClientManager::CMacMultiTouchAPIClientManager(const STimes& times_I) : mTimes(times_I) {}

CMacMultiTouchAPIClientManager::~CMacMultiTouchAPIClientManager()
{
    BeginQuit();
    std::vector<OutboxPtr> all;
    {
        std::lock_guard<std::mutex> hold(mLock);
        for (const auto& entry : mOutboxes) {
            all.push_back(entry.second);
        }
        all.insert(all.end(), mRetired.begin(), mRetired.end());
    }
    // The boxes stay where they are until every thread has ended: a thread
    // may still look its own up.
    for (const OutboxPtr& box : all) {
        if (box->thread.joinable()) {
            box->thread.join();
        }
    }
    std::lock_guard<std::mutex> hold(mLock);
    mOutboxes.clear();
    mRetired.clear();
}

void CMacMultiTouchAPIClientManager::BeginQuit()
{
    // Every client still registered has its thread, which tells it how its
    // frames ended, also one that was sent none.
    std::lock_guard<std::mutex> hold(mLock);
    if (mQuitBegun) {
        return;
    }
    mQuitBegun = true;
    mQuitAt = plat::RealNowNanos();
    for (const auto& entry : mOutboxes) {
        entry.second->wake.notify_all();
    }
    mRoom.Made();
}

void CMacMultiTouchAPIClientManager::PerformEventCommand(CEventPacket& event_IO)
{
    const ECommand command = event_IO.Command();
    CMultiTouchAPIClientManager::PerformEventCommand(event_IO);
    if (command == ECommandCreate && event_IO.Status() == ORVSTATUS_SUCCESS && mOnClientRegistered) {
        mOnClientRegistered();
    }
}

std::shared_ptr<CDriverMessageSendPort> CMacMultiTouchAPIClientManager::NewSendPort(const std::string& portName_I)
{
    auto port = std::make_shared<CMacDriverMessageSendPort>();
    // A client not yet listening is no error: every send tries again.
    port->Init(portName_I, true);
    if (CMacMessagingClient* client = port->GetMessagingClient()) {
        client->SetRunLoopMode(std::string());
        client->SetSendReceiveTimeouts(mTimes.send, 0.0);
    }
    return port;
}

bool CMacMultiTouchAPIClientManager::ApplicationPortMade(const std::string& appIdentifier_I,
                                                         const std::shared_ptr<CDriverMessageSendPort>& port_I)
{
    std::lock_guard<std::mutex> hold(mLock);
    const auto found = mOutboxes.find(appIdentifier_I);
    if (found != mOutboxes.end()) {
        // Moved: what waits goes to the new port.
        found->second->port = port_I;
        return true;
    }
    JoinEndedLocked();
    auto box = std::make_shared<SOutbox>(appIdentifier_I, port_I);
    try {
        box->thread = std::thread([this, raw = box.get()] { OutboxMain(*raw); });
    } catch (const std::system_error& e) {
        // The system's limit, not the peer's doing: its registration is
        // refused with a status, said once here.
        if (!mNoThreadSaid) {
            mNoThreadSaid = true;
            plat::Syslog(plat::LogLevel::Error,
                         std::string("multi-touch: no thread for a client application, its registration refused: ") +
                             e.what());
        }
        return false;
    }
    mOutboxes.emplace(appIdentifier_I, std::move(box));
    return true;
}

void CMacMultiTouchAPIClientManager::JoinEndedLocked()
{
    const auto ended = std::partition(mRetired.begin(), mRetired.end(), [](const OutboxPtr& box) { return !box->ended; });
    for (auto box = ended; box != mRetired.end(); ++box) {
        if ((*box)->thread.joinable()) {
            (*box)->thread.join();
        }
    }
    mRetired.erase(ended, mRetired.end());
}

void CMacMultiTouchAPIClientManager::QueueEventToClient(std::shared_ptr<CSettingsMap> frame_I,
                                                        const std::string& appIdentifier_I)
{
    // Every registered application has its box (the client lock is held);
    // one gone has nobody to send to.
    std::lock_guard<std::mutex> hold(mLock);
    const auto found = mOutboxes.find(appIdentifier_I);
    if (found == mOutboxes.end()) {
        return;
    }
    SOutbox* box = found->second.get();
    if (box->ended) {
        ++mDropped;
        return;
    }
    const bool paced = !mQuitBegun && plat::PacedToReaders();
    while (!paced && box->frames.size() >= kMaxQueuedPerApplication) {
        box->frames.pop_front();
        ++box->notSent;
        ++mDropped;
    }
    box->frames.push_back(std::move(frame_I));
    if (paced && box->frames.size() >= kMaxQueuedPerApplication) {
        mMustPace.store(true);
    }
    box->wake.notify_one();
}

void CMacMultiTouchAPIClientManager::ApplicationRemoved(const std::string& appIdentifier_I)
{
    std::lock_guard<std::mutex> hold(mLock);
    const auto found = mOutboxes.find(appIdentifier_I);
    if (found == mOutboxes.end()) {
        return;
    }
    const OutboxPtr box = found->second;
    mOutboxes.erase(found);
    // What waits for it is not its any more, and no notice counts it.
    box->removed = true;
    box->frames.clear();
    box->wake.notify_all();
    mRetired.push_back(box);
    if (mPacerWaits) {
        mRoom.Made();
    }
}

void CMacMultiTouchAPIClientManager::PaceToClients()
{
    if (!mMustPace.exchange(false)) {
        return;
    }
    std::unique_lock<std::mutex> lock(mLock);
    for (;;) {
        const bool full = !mQuitBegun && std::any_of(mOutboxes.begin(), mOutboxes.end(), [](const auto& entry) {
            return !entry.second->ended && entry.second->frames.size() >= kMaxQueuedPerApplication;
        });
        if (!full || !plat::PacedToReaders()) {
            break;
        }
        mPacerWaits = true;
        lock.unlock();
        mRoom.Await(kPaceLookNanos);
        lock.lock();
    }
    mPacerWaits = false;
}

CMacMultiTouchAPIClientManager::EOffer CMacMultiTouchAPIClientManager::Offer(SOutbox& box_IO,
                                                                            const plat::MessagePortBytes& packet_I,
                                                                            double seconds_I)
{
    std::shared_ptr<CDriverMessageSendPort> port;
    {
        std::lock_guard<std::mutex> hold(mLock);
        if (box_IO.removed) {
            return EOffer::Gone;
        }
        port = box_IO.port;
    }
    CMacMessagingClient* client = port ? port->GetMessagingClient() : nullptr;
    const plat::MessagePortResult result =
        client && !packet_I.empty() ? client->SendOneWayIfRoom(kMessageIDEventPacket, packet_I, seconds_I)
                                    : plat::MessagePortResult::TransportError;
    if (result == plat::MessagePortResult::Success) {
        return EOffer::Sent;
    }
    if (result == plat::MessagePortResult::NoRoom) {
        return EOffer::NoRoom;
    }
    RemoveAllClientsOfPort(box_IO.app, port);
    std::lock_guard<std::mutex> hold(mLock);
    return box_IO.removed ? EOffer::Gone : EOffer::NoRoom;
}

void CMacMultiTouchAPIClientManager::LookAtPeer(SOutbox& box_IO)
{
    // Called with mLock held; the look is made without it.
    const std::shared_ptr<CDriverMessageSendPort> port = box_IO.port;
    CMacMessagingClient* client = port ? port->GetMessagingClient() : nullptr;
    mLock.unlock();
    if (client == nullptr || !client->PeerReachable()) {
        // Marks the box removed, unless the application moved meanwhile.
        RemoveAllClientsOfPort(box_IO.app, port);
    }
    mLock.lock();
}

CMacMultiTouchAPIClientManager::EOffer CMacMultiTouchAPIClientManager::Send(SOutbox& box_IO,
                                                                           const plat::MessagePortBytes& packet_I,
                                                                           int64_t giveUpAt_I, bool notice_I)
{
    for (int64_t pause = kRoomPauseNanos;; pause = std::min(2 * pause, kLongestRoomPauseNanos)) {
        int64_t until = giveUpAt_I;
        bool quitting = false;
        {
            std::lock_guard<std::mutex> hold(mLock);
            if (box_IO.removed) {
                return EOffer::Gone;
            }
            quitting = mQuitBegun;
            if (quitting) {
                const int64_t framesUntil = plat::AddNanos(mQuitAt, plat::SecondsToNanos(mTimes.quitFrames));
                until = notice_I ? plat::AddNanos(framesUntil, plat::SecondsToNanos(mTimes.quitNotices)) : framesUntil;
            }
        }
        if (plat::RealNowNanos() >= until) {
            // Past its time a notice still has one try at the room there is,
            // and so has a frame outside the quit: its time may have run out
            // while the driver itself stood still (stopped, or given no
            // processor), the client reading meanwhile, and such a client
            // is not one that took nothing.
            return notice_I || !quitting ? Offer(box_IO, packet_I, 0.0) : EOffer::NoRoom;
        }
        const EOffer offer = Offer(box_IO, packet_I, SecondsUntil(until));
        if (offer != EOffer::NoRoom) {
            return offer;
        }
        std::unique_lock<std::mutex> lock(mLock);
        const int64_t nap = std::min(pause, std::max<int64_t>(0, until - plat::RealNowNanos()));
        box_IO.wake.wait_for(lock, std::chrono::nanoseconds(nap), [&box_IO] { return box_IO.removed; });
    }
}

void CMacMultiTouchAPIClientManager::OutboxMain(SOutbox& box_IO)
{
    std::unique_lock<std::mutex> lock(mLock);
    const auto look = std::chrono::nanoseconds(plat::SecondsToNanos(kPeerLookSeconds));
    for (;;) {
        if (!box_IO.wake.wait_for(lock, look, [&] { return box_IO.removed || !box_IO.frames.empty() || mQuitBegun; })) {
            // Nothing to send for a while: a client that has gone would
            // otherwise keep this thread until a frame came for it.
            LookAtPeer(box_IO);
            continue;
        }
        if (box_IO.removed || box_IO.frames.empty()) {
            break;
        }
        std::shared_ptr<CSettingsMap> frame = std::move(box_IO.frames.front());
        box_IO.frames.pop_front();
        box_IO.sending = true;
        if (mPacerWaits) {
            mRoom.Made();
        }
        lock.unlock();
        const int64_t giveUpAt = plat::AddNanos(plat::RealNowNanos(), plat::SecondsToNanos(mTimes.send));
        const EOffer offer = Send(box_IO, FramePacket(frame), giveUpAt, false);
        lock.lock();
        box_IO.sending = false;
        if (offer == EOffer::Sent) {
            continue;
        }
        if (offer == EOffer::Gone) {
            box_IO.removed = true;
            break;
        }
        if (mQuitBegun) {
            // The quit's time is up: it is counted with what is left.
            box_IO.frames.push_front(std::move(frame));
            break;
        }
        // It took no frame within the send timeout.
        const std::shared_ptr<CDriverMessageSendPort> port = box_IO.port;
        lock.unlock();
        RemoveAllClientsOfPort(box_IO.app, port);
        lock.lock();
        if (!box_IO.removed) {
            // It had moved to another port: the frame goes there.
            box_IO.frames.push_front(std::move(frame));
            continue;
        }
        break;
    }
    if (!box_IO.removed) {
        // The quit: what was not sent is counted, and the client hears of
        // it after its last frame.
        const uint64_t left = box_IO.frames.size();
        box_IO.frames.clear();
        mDropped += left;
        const auto notSent = static_cast<int64_t>(box_IO.notSent + left);
        lock.unlock();
        CEventPacket notice;
        MultiTouchAPIClient::FillClosingNotice(notice, notSent);
        Send(box_IO, Serialized(notice), 0, true);
        lock.lock();
        // Frames that came after the notice go nowhere.
        mDropped += box_IO.frames.size();
    }
    box_IO.frames.clear();
    box_IO.ended = true;
    if (mPacerWaits) {
        mRoom.Made();
    }
}

size_t CMacMultiTouchAPIClientManager::QueuedFrames(const std::string& appIdentifier_I)
{
    std::lock_guard<std::mutex> hold(mLock);
    const auto found = mOutboxes.find(appIdentifier_I);
    return found != mOutboxes.end() ? found->second->frames.size() : 0;
}

bool CMacMultiTouchAPIClientManager::IsIdle()
{
    std::lock_guard<std::mutex> hold(mLock);
    const auto idle = [](const OutboxPtr& box) { return box->frames.empty() && !box->sending; };
    return std::all_of(mOutboxes.begin(), mOutboxes.end(), [&idle](const auto& entry) { return idle(entry.second); }) &&
           std::all_of(mRetired.begin(), mRetired.end(), idle);
}
