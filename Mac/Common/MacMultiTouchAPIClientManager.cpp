#include "Mac/Common/MacMultiTouchAPIClientManager.h"

#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/HelperThread.h"
#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/OrvStatus.h"
#include "Mac/Common/Communication/MacDriverMessageSendPort.h"
#include "Mac/Common/Communication/MacMessagingClient.h"
#include "Mac/Common/Communication/MultiTouchAPIClient.h"
#include "Platform/Clock.h"

#include <algorithm>

namespace {

void SetSendTimeout(const std::shared_ptr<CDriverMessageSendPort>& port_I, double seconds_I)
{
    if (CMacMessagingClient* client = port_I ? port_I->GetMessagingClient() : nullptr) {
        client->SetSendReceiveTimeouts(seconds_I, 0.0);
    }
}

// Seconds from now until `until` on the platform clock, at most `most`.
double SecondsLeft(int64_t until_I, double most_I)
{
    const int64_t left = until_I - plat::NowNanos();
    return left <= 0 ? 0.0 : std::min(most_I, static_cast<double>(left) / 1e9);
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
    mQuitAt = plat::NowNanos();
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

void CMacMultiTouchAPIClientManager::SendWithin(const SQueued& item_I, double seconds_I)
{
    SetSendTimeout(GetSendPort(item_I.appIdentifier), seconds_I);
    SendEventToClient(item_I.frame, item_I.appIdentifier);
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
        SendEventToClient(item.frame, item.appIdentifier);
        // A client dropped (or gone) gets no notice: what it was not sent
        // counts no more. Asked before the lock: the main thread takes the
        // client lock first.
        const bool gone = !GetSendPort(item.appIdentifier);
        item.frame.reset();
        thread_I->Lock();
        if (gone) {
            mNotSentPerApp.erase(item.appIdentifier);
        }
        mSending = false;
    }
    thread_I->Unlock();
    SendWhatIsLeft(thread_I);
}

void CMacMultiTouchAPIClientManager::SendWhatIsLeft(CHelperThread* thread_I)
{
    thread_I->Lock();
    const int64_t framesUntil = plat::AddNanos(mQuitAt, plat::SecondsToNanos(mTimes.quitFrames));
    const int64_t noticesUntil = plat::AddNanos(framesUntil, plat::SecondsToNanos(mTimes.quitNotices));
    // In order, as long as the time allows; a client that takes a frame
    // within none of it is dropped and its other frames are skipped.
    while (!mEventQueue.empty() && plat::NowNanos() < framesUntil) {
        SQueued item = std::move(mEventQueue.front());
        mEventQueue.pop_front();
        thread_I->Unlock();
        SendWithin(item, SecondsLeft(framesUntil, mTimes.send));
        item.frame.reset();
        thread_I->Lock();
    }
    for (const SQueued& item : mEventQueue) {
        ++mDropped;
        ++mNotSentPerApp[item.appIdentifier];
    }
    mEventQueue.clear();
    mQueuedPerApp.clear();
    const std::map<std::string, uint64_t> notSent = std::move(mNotSentPerApp);
    mNotSentPerApp.clear();
    thread_I->Unlock();

    // Every client still registered hears how its frames ended. Past the
    // time, each notice is one try at the room its connection has.
    for (const std::string& app : Snapshot().sendPortApps) {
        const std::shared_ptr<CDriverMessageSendPort> port = GetSendPort(app);
        if (!port) {
            continue;
        }
        const auto count = notSent.find(app);
        CEventPacket notice;
        MultiTouchAPIClient::FillClosingNotice(notice, count != notSent.end() ? static_cast<int64_t>(count->second) : 0);
        SetSendTimeout(port, SecondsLeft(noticesUntil, mTimes.send));
        port->SendOrvelEvent(&notice);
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
