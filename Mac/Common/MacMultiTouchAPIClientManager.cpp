#include "Mac/Common/MacMultiTouchAPIClientManager.h"

#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/HelperThread.h"
#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/OrvStatus.h"
#include "Mac/Common/Communication/MacDriverMessageSendPort.h"
#include "Mac/Common/Communication/MacMessagingClient.h"
#include "Mac/Common/Communication/MultiTouchAPIClient.h"
#include "Mac/Common/Communication/TransitRecord.h"
#include "Platform/Clock.h"

#include <algorithm>

namespace {

// A client's connection that has no room is tried again after this much
// real time; while it stays full, after twice as long each time up to the
// longest pause (a quit meanwhile is seen within it).
constexpr int64_t kRoomPauseNanos = 1'000'000;
constexpr int64_t kLongestRoomPauseNanos = 16'000'000;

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

CMacMultiTouchAPIClientManager::CMacMultiTouchAPIClientManager() : CMacMultiTouchAPIClientManager(STimes()) {}

CMacMultiTouchAPIClientManager::CMacMultiTouchAPIClientManager(const STimes& times_I)
    : mTimes(times_I), mQueueThread(std::make_unique<CHelperThread>())
{
    CHelperThread* thread = mQueueThread.get();
    mThreadRunning =
        thread->Init([this, thread](void*) { QueueThreadMain(thread); }, nullptr) == ORVSTATUS_SUCCESS;
}

CMacMultiTouchAPIClientManager::~CMacMultiTouchAPIClientManager()
{
    // The thread goes before the queue it reads.
    BeginQuit();
    mQueueThread.reset();
    mEventQueue.clear();
}

void CMacMultiTouchAPIClientManager::BeginQuit()
{
    if (mQuitBegun || !mThreadRunning) {
        return;
    }
    mQuitBegun = true;
    mQueueThread->Lock();
    mQuitAt = plat::RealNowNanos();
    mQueueThread->Unlock();
    mQueueThread->RequestStop();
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

void CMacMultiTouchAPIClientManager::QueueEventToClient(std::shared_ptr<CSettingsMap> frame_I,
                                                        const std::string& appIdentifier_I)
{
    if (!mThreadRunning) {
        // Nothing would ever send it.
        if (!mReportedNoThread) {
            mReportedNoThread = true;
            ORV_ASSERT_MSG("Oops - no delivery thread, multi-touch frames are dropped");
        }
        ++mDropped;
        return;
    }
    mQueueThread->Lock();
    size_t& queued = mQueuedPerApp[appIdentifier_I];
    if (queued >= kMaxQueuedPerApplication) {
        auto oldest = std::find_if(mEventQueue.begin(), mEventQueue.end(),
                                   [&appIdentifier_I](const SQueued& item) { return item.appIdentifier == appIdentifier_I; });
        if (oldest != mEventQueue.end()) {
            mEventQueue.erase(oldest);
            --queued;
            ++mDropped;
            ++mNotSentPerApp[appIdentifier_I];
        }
    }
    mEventQueue.push_back(SQueued{std::move(frame_I), appIdentifier_I});
    ++queued;
    mQueueThread->Unlock();
    mQueueThread->Signal();
}

CMacMultiTouchAPIClientManager::EOffer CMacMultiTouchAPIClientManager::Offer(const std::string& appIdentifier_I,
                                                                            const plat::MessagePortBytes& packet_I,
                                                                            double seconds_I)
{
    const std::shared_ptr<CDriverMessageSendPort> port = GetSendPort(appIdentifier_I);
    if (!port) {
        return EOffer::Gone;
    }
    CMacMessagingClient* client = port->GetMessagingClient();
    const plat::MessagePortResult result =
        client && !packet_I.empty() ? client->SendOneWayIfRoom(kMessageIDEventPacket, packet_I, seconds_I)
                                    : plat::MessagePortResult::TransportError;
    if (result == plat::MessagePortResult::Success) {
        return EOffer::Sent;
    }
    if (result == plat::MessagePortResult::NoRoom) {
        return EOffer::NoRoom;
    }
    RemoveAllClients(appIdentifier_I);
    return EOffer::Gone;
}

void CMacMultiTouchAPIClientManager::QueueThreadMain(CHelperThread* thread_I)
{
    thread_I->Lock();
    while (!thread_I->StopRequested()) {
        if (mEventQueue.empty()) {
            thread_I->WaitForSignalThenLock();
            continue;
        }
        SQueued item = std::move(mEventQueue.front());
        mEventQueue.pop_front();
        auto count = mQueuedPerApp.find(item.appIdentifier);
        if (count != mQueuedPerApp.end() && --count->second == 0) {
            mQueuedPerApp.erase(count);
        }
        mSending = true;
        thread_I->Unlock();
        // Tried again while the connection has no room, for the send
        // timeout; a quit meanwhile puts the frame back for the quit's turns.
        const plat::MessagePortBytes packet = FramePacket(item.frame);
        const int64_t giveUpAt = plat::AddNanos(plat::RealNowNanos(), plat::SecondsToNanos(mTimes.send));
        EOffer offer = Offer(item.appIdentifier, packet, mTimes.send);
        for (int64_t pause = kRoomPauseNanos;
             offer == EOffer::NoRoom && !thread_I->StopRequested() && plat::RealNowNanos() < giveUpAt;
             pause = std::min(2 * pause, kLongestRoomPauseNanos)) {
            plat::RealSleepNanos(std::min(pause, giveUpAt - plat::RealNowNanos()));
            offer = Offer(item.appIdentifier, packet, mTimes.send);
        }
        const bool putBack = offer == EOffer::NoRoom && thread_I->StopRequested();
        if (offer == EOffer::NoRoom && !putBack) {
            // It took no frame within the send timeout.
            RemoveAllClients(item.appIdentifier);
        }
        // A client dropped (or gone) gets no notice: what it was not sent
        // counts no more. Asked before the lock: the main thread takes the
        // client lock first.
        const bool gone = !GetSendPort(item.appIdentifier);
        if (!putBack) {
            item.frame.reset();
        }
        thread_I->Lock();
        if (putBack) {
            ++mQueuedPerApp[item.appIdentifier];
            mEventQueue.push_front(std::move(item));
        }
        if (gone) {
            mNotSentPerApp.erase(item.appIdentifier);
        }
        mSending = false;
    }
    thread_I->Unlock();
    SendWhatIsLeft(thread_I);
}

void CMacMultiTouchAPIClientManager::TakeTurns(PacketQueues& queues_IO, int64_t until_I,
                                               const std::function<void(PacketQueues&)>& takeMore_I)
{
    for (;;) {
        if (takeMore_I) {
            takeMore_I(queues_IO);
        }
        bool sent = false;
        bool waiting = false;
        for (auto queue = queues_IO.begin(); queue != queues_IO.end();) {
            if (queue->second.empty()) {
                ++queue;
                continue;
            }
            // No new offer once the time is up.
            if (plat::RealNowNanos() >= until_I) {
                return;
            }
            switch (Offer(queue->first, queue->second.front(), SecondsUntil(until_I))) {
            case EOffer::Sent:
                queue->second.pop_front();
                sent = true;
                waiting |= !queue->second.empty();
                ++queue;
                break;
            case EOffer::NoRoom:
                waiting = true;
                ++queue;
                break;
            case EOffer::Gone:
                queue = queues_IO.erase(queue);
                break;
            }
        }
        if (!waiting) {
            return;
        }
        if (!sent) {
            plat::RealSleepNanos(std::min<int64_t>(kRoomPauseNanos, until_I - plat::RealNowNanos()));
        }
    }
}

void CMacMultiTouchAPIClientManager::TakeQueued(CHelperThread* thread_I, PacketQueues& frames_IO)
{
    thread_I->Lock();
    const std::deque<SQueued> queued = std::move(mEventQueue);
    mEventQueue.clear();
    mQueuedPerApp.clear();
    thread_I->Unlock();
    for (const SQueued& item : queued) {
        frames_IO[item.appIdentifier].push_back(FramePacket(item.frame));
    }
}

void CMacMultiTouchAPIClientManager::SendWhatIsLeft(CHelperThread* thread_I)
{
    thread_I->Lock();
    const int64_t framesUntil = plat::AddNanos(mQuitAt, plat::SecondsToNanos(mTimes.quitFrames));
    const int64_t noticesUntil = plat::AddNanos(framesUntil, plat::SecondsToNanos(mTimes.quitNotices));
    thread_I->Unlock();

    // Frames queued meanwhile join the turns.
    PacketQueues frames;
    TakeTurns(frames, framesUntil, [this, thread_I](PacketQueues& frames_IO) { TakeQueued(thread_I, frames_IO); });
    TakeQueued(thread_I, frames);

    thread_I->Lock();
    for (const auto& [app, left] : frames) {
        mDropped += left.size();
        mNotSentPerApp[app] += left.size();
    }
    const std::map<std::string, uint64_t> notSent = std::move(mNotSentPerApp);
    mNotSentPerApp.clear();
    thread_I->Unlock();

    // Every client still registered hears how its frames ended, after its
    // last frame; past the time, each notice is one try at the room its
    // connection has.
    PacketQueues notices;
    for (const std::string& app : Snapshot().sendPortApps) {
        const auto count = notSent.find(app);
        CEventPacket notice;
        MultiTouchAPIClient::FillClosingNotice(notice, count != notSent.end() ? static_cast<int64_t>(count->second) : 0);
        notices[app].push_back(Serialized(notice));
    }
    TakeTurns(notices, noticesUntil, nullptr);
    for (const auto& [app, left] : notices) {
        if (!left.empty()) {
            Offer(app, left.front(), 0.0);
        }
    }
}

size_t CMacMultiTouchAPIClientManager::QueuedFrames(const std::string& appIdentifier_I)
{
    if (!mThreadRunning) {
        return 0;
    }
    mQueueThread->Lock();
    auto found = mQueuedPerApp.find(appIdentifier_I);
    const size_t queued = found != mQueuedPerApp.end() ? found->second : 0;
    mQueueThread->Unlock();
    return queued;
}

bool CMacMultiTouchAPIClientManager::IsIdle()
{
    if (!mThreadRunning) {
        return true;
    }
    mQueueThread->Lock();
    const bool idle = mEventQueue.empty() && !mSending;
    mQueueThread->Unlock();
    return idle;
}
