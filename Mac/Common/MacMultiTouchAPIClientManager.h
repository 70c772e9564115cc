#pragma once

#include "Common/DerazIrovud/MultiTouchAPIClientManager.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

class CHelperThread;

// The manager with its delivery thread: frames are queued on the main
// thread and sent one at a time, in order, from the thread, one way, so that
// a slow or vanished client never holds the touch chain. A client that stops
// reading holds the thread for the send timeout at most; meanwhile at most
// kMaxQueuedPerApplication frames wait for each application, the oldest
// dropped beyond that.
class CMacMultiTouchAPIClientManager : public CMultiTouchAPIClientManager {
public:
    static constexpr size_t kMaxQueuedPerApplication = 256;
    static constexpr double kSendTimeout = 3.0;

    CMacMultiTouchAPIClientManager();
    // Stops and joins the thread (a send in flight ends within the send
    // timeout), then frees the queue.
    ~CMacMultiTouchAPIClientManager() override;

    // What waits for the application; what was dropped so far (all
    // applications); whether nothing waits and nothing is being sent.
    size_t QueuedFrames(const std::string& appIdentifier_I);
    uint64_t DroppedFrames() const { return mDropped.load(); }
    bool IsIdle();

protected:
    std::shared_ptr<CDriverMessageSendPort> NewSendPort(const std::string& portName_I) override;
    void QueueEventToClient(std::shared_ptr<CSettingsMap> frame_I, const std::string& appIdentifier_I) override;

private:
    struct SQueued {
        std::shared_ptr<CSettingsMap> frame;
        std::string appIdentifier;
    };

    void QueueThreadMain(CHelperThread* thread_I);

    // Guarded by the thread's mutex.
    std::deque<SQueued> mEventQueue;
    std::map<std::string, size_t> mQueuedPerApp;
    bool mSending = false;

    std::unique_ptr<CHelperThread> mQueueThread;
    bool mThreadRunning = false;
    bool mReportedNoThread = false;
    std::atomic<uint64_t> mDropped{0};
};
