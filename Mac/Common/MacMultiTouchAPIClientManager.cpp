#include "Mac/Common/MacMultiTouchAPIClientManager.h"

#include "Common/Foundation/HelperThread.h"
#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/OrvStatus.h"
#include "Mac/Common/Communication/MacDriverMessageSendPort.h"
#include "Mac/Common/Communication/MacMessagingClient.h"

#include <algorithm>

CMacMultiTouchAPIClientManager::CMacMultiTouchAPIClientManager() : mQueueThread(std::make_unique<CHelperThread>())
{
    CHelperThread* thread = mQueueThread.get();
    mThreadRunning =
        thread->Init([this, thread](void*) { QueueThreadMain(thread); }, nullptr) == ORVSTATUS_SUCCESS;
}

CMacMultiTouchAPIClientManager::~CMacMultiTouchAPIClientManager()
{
    // The thread goes before the queue it reads.
    if (mQueueThread) {
        mQueueThread->RequestStop();
        mQueueThread.reset();
    }
    mEventQueue.clear();
}

std::shared_ptr<CDriverMessageSendPort> CMacMultiTouchAPIClientManager::NewSendPort(const std::string& portName_I)
{
    auto port = std::make_shared<CMacDriverMessageSendPort>();
    // A client not yet listening is no error: every send tries again.
    port->Init(portName_I, true);
    if (CMacMessagingClient* client = port->GetMessagingClient()) {
        client->SetRunLoopMode(std::string());
        client->SetSendReceiveTimeouts(kSendTimeout, 0.0);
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
        }
    }
    mEventQueue.push_back(SQueued{std::move(frame_I), appIdentifier_I});
    ++queued;
    mQueueThread->Unlock();
    mQueueThread->Signal();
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
        item.frame.reset();
        thread_I->Lock();
        mSending = false;
    }
    thread_I->Unlock();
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
