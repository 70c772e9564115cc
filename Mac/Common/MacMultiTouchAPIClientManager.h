#pragma once

#include "Common/DerazIrovud/MultiTouchAPIClientManager.h"
#include "Mac/Common/MultiTouchAPIOutbox.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace plat {
class RunLoopSource;
}

// The manager with an outbox for each application (MultiTouchAPIOutbox.h):
// its frames are queued on the main thread and sent by a thread of its
// own, so that a slow or vanished client holds neither the touch chain nor
// any other client. What the main loop queues in one pass (a moment: the
// reports of several pads, say) wakes each application's thread once, at
// the pass's end. In a run paced to its readers (at virtual time, see
// plat::PacedToReaders) no frame is dropped: the main thread waits, after a
// frame that filled an application's queue, until that application's
// thread has taken some (or it is dropped, or a stop signal comes). Every
// wait on a client is in real time, whatever the platform clock (a virtual
// one stands still while the main thread waits, for a client or for the
// quit).
//
// At quit each thread goes on sending what is queued for its application,
// for a bounded time, each at its own client's pace, so that a slow client
// costs the others nothing. Then it sends its client, if still registered,
// a closing notice counting the frames it had for it and did not send
// (those dropped from its full queue and those left when the time was up),
// so that no client loses frames without being told. A client that is
// dropped, or whose notice finds no room, hears nothing and so cannot take
// the quit for a clean one.
class CMacMultiTouchAPIClientManager : public CMultiTouchAPIClientManager {
public:
    static constexpr size_t kMaxQueuedPerApplication = CMultiTouchAPIOutbox::kMaxQueued;
    static constexpr double kSendTimeout = 3.0;
    // From the quit: what is queued is sent within the first, the notices
    // within the second after it.
    static constexpr double kQuitFramesSeconds = 2.5;
    static constexpr double kQuitNoticesSeconds = 0.5;

    using STimes = CMultiTouchAPIOutbox::STimes;
    static_assert(STimes{}.send == kSendTimeout && STimes{}.quitFrames == kQuitFramesSeconds &&
                  STimes{}.quitNotices == kQuitNoticesSeconds);

    CMacMultiTouchAPIClientManager();
    explicit CMacMultiTouchAPIClientManager(const STimes& times_I);
    // Quits (unless that has begun) and joins the threads.
    ~CMacMultiTouchAPIClientManager() override;

    // The quit's start (main thread): each thread sends what is queued for
    // its application within the quit's times, then its closing notice,
    // and ends. Once only; the destructor waits for it.
    void BeginQuit();

    // A registration was served and taken (command create, status 0); main
    // thread, from the port's request.
    void SetOnClientRegistered(std::function<void()> callback_I) { mOnClientRegistered = std::move(callback_I); }
    void PerformEventCommand(CEventPacket& event_IO) override;

    // The moment is over (main thread; the main loop does this at the end
    // of each pass): what was queued in it goes to the threads.
    void EndMoment();
    // Whether frames go at the end of their moment (the default), or each
    // wakes its thread as it is queued: the way a benchmark compares.
    void SetMomentsForTests(bool batched_I) { mMoments = batched_I; }

    // What waits for the application (not what is on its way); what was
    // dropped so far (all applications); whether nothing waits and nothing
    // is being sent.
    size_t QueuedFrames(const std::string& appIdentifier_I);
    uint64_t DroppedFrames() const { return mShared.dropped.load(); }
    bool IsIdle();

protected:
    std::shared_ptr<CDriverMessageSendPort> NewSendPort(const std::string& portName_I) override;
    void QueueEventToClient(std::shared_ptr<CSettingsMap> frame_I, const std::string& appIdentifier_I) override;
    bool ApplicationPortMade(const std::string& appIdentifier_I, const std::string& portName_I,
                             const std::shared_ptr<CDriverMessageSendPort>& port_I) override;
    void ApplicationRemoved(const std::string& appIdentifier_I) override;
    void PaceToClients() override;

private:
    using OutboxPtr = std::shared_ptr<CMultiTouchAPIOutbox>;

    // Under the shared lock, on the main thread (as the destructor, which
    // joins every thread): the threads of removed applications that have
    // ended are joined (at once: they have ended).
    void JoinEndedLocked();
    // Flushes every outbox, and wakes the threads that have frames once the
    // lock is let go.
    void Flush(std::unique_lock<std::mutex>& lock_IO);

    CMultiTouchAPIOutbox::SShared mShared;
    // Under the shared lock.
    std::map<std::string, OutboxPtr> mOutboxes;
    // Outboxes of applications removed, until their threads are joined.
    std::vector<OutboxPtr> mRetired;
    // Those a flush wakes (main thread), kept for their room.
    std::vector<OutboxPtr> mToWake;
    bool mNoThreadSaid = false;

    // Set on the main thread when a paced queue is full (PaceToClients).
    std::atomic<bool> mMustPace{false};
    // A moment's frames are queued: its end is signalled once.
    std::atomic<bool> mMomentOpen{false};
    bool mMoments = true;
    std::shared_ptr<plat::RunLoopSource> mMomentEnd;
    std::function<void()> mOnClientRegistered;
};
