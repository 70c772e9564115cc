#pragma once

#include "Common/DerazIrovud/MultiTouchAPIClientManager.h"
#include "Platform/MessagePort.h"
#include "Platform/ReaderPace.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The manager with a delivery thread for each application, from its
// registration until it is removed or dropped: frames are queued on the
// main thread, and each application's own thread sends them to it one at a
// time, in order, one way, through the port of the registration it serves
// (never a later one's), so that a slow or vanished client holds neither
// the touch chain nor any other client. While it has nothing to send the
// thread looks every kPeerLookSeconds whether its client can still be
// reached, and drops one that has gone (its process ended, say) with its
// registrations, whether or not a frame ever comes for it. An application that
// takes no frame for the send timeout is dropped, its thread waiting that
// long and no other, and looking for room once more at its end (a driver
// that stood still meanwhile, stopped or given no processor, never saw the
// room the client made); meanwhile at most kMaxQueuedPerApplication frames wait
// for it, the oldest dropped beyond that. In a run paced to its readers
// (at virtual time, see plat::PacedToReaders) none is dropped: the main
// thread waits, after a frame that filled an application's queue, until
// that application's thread has taken one (or it is dropped, or a stop
// signal comes). Every wait on a client is in real time, whatever the
// platform clock (a virtual one stands still while the main thread waits,
// for a client or for the quit).
//
// At quit each thread goes on sending what is queued for its application,
// for a bounded time, each at its own client's pace, so that a slow client
// costs the others nothing. Then it sends its client, if still registered,
// a closing notice counting the frames it had for it and did not send
// (those dropped from its full queue and those left when the time was up),
// so that no client loses frames without being told. A client that is
// dropped, or whose notice finds no room, hears nothing and so cannot take
// the quit for a clean one. A thread ends with its application (removed or
// dropped) or after its notice.
class CMacMultiTouchAPIClientManager : public CMultiTouchAPIClientManager {
public:
    static constexpr size_t kMaxQueuedPerApplication = 256;
    static constexpr double kSendTimeout = 3.0;
    static constexpr double kPeerLookSeconds = 1.0;
    // From the quit: what is queued is sent within the first, the notices
    // within the second after it.
    static constexpr double kQuitFramesSeconds = 2.5;
    static constexpr double kQuitNoticesSeconds = 0.5;

    struct STimes {
        double send = kSendTimeout;
        double quitFrames = kQuitFramesSeconds;
        double quitNotices = kQuitNoticesSeconds;
    };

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

    // What waits for the application (not the frame on its way); what was
    // dropped so far (all applications); whether nothing waits and nothing
    // is being sent.
    size_t QueuedFrames(const std::string& appIdentifier_I);
    uint64_t DroppedFrames() const { return mDropped.load(); }
    bool IsIdle();

protected:
    std::shared_ptr<CDriverMessageSendPort> NewSendPort(const std::string& portName_I) override;
    void QueueEventToClient(std::shared_ptr<CSettingsMap> frame_I, const std::string& appIdentifier_I) override;
    bool ApplicationPortMade(const std::string& appIdentifier_I,
                             const std::shared_ptr<CDriverMessageSendPort>& port_I) override;
    void ApplicationRemoved(const std::string& appIdentifier_I) override;
    void PaceToClients() override;

private:
    // One application's queue and its thread.
    struct SOutbox;
    using OutboxPtr = std::shared_ptr<SOutbox>;
    enum class EOffer { Sent, NoRoom, Gone };

    // Under mLock, on the main thread (as the destructor, which joins every
    // thread): the threads of removed applications that have ended are
    // joined (at once: they have ended).
    void JoinEndedLocked();
    void OutboxMain(SOutbox& box_IO);
    // Sends the application its packet through the box's port if its
    // connection has room for it now; one begun is written whole within
    // `seconds_I`. A client that cannot be sent to is dropped (Gone); one
    // that moved to another port meanwhile is offered it there next time
    // (NoRoom).
    EOffer Offer(SOutbox& box_IO, const plat::MessagePortBytes& packet_I, double seconds_I);
    // Whether the box's client can still be reached; one that cannot is
    // dropped, unless it moved to another port meanwhile.
    void LookAtPeer(SOutbox& box_IO);
    // Offers the packet again while the connection has no room, until
    // `giveUpAt_I` (real time) for a frame during the run, until the quit's
    // time for frames once it has begun, and for a notice until the quit's
    // time for notices, then one last offer. NoRoom when its time is up.
    EOffer Send(SOutbox& box_IO, const plat::MessagePortBytes& packet_I, int64_t giveUpAt_I, bool notice_I);

    const STimes mTimes;

    std::mutex mLock;   // guards what follows, and every outbox's queue
    std::map<std::string, OutboxPtr> mOutboxes;
    // Outboxes of applications removed, until their threads are joined.
    std::vector<OutboxPtr> mRetired;
    bool mQuitBegun = false;
    int64_t mQuitAt = 0;   // real time
    bool mPacerWaits = false;
    bool mNoThreadSaid = false;

    // Set on the main thread when a paced queue is full (PaceToClients).
    std::atomic<bool> mMustPace{false};
    plat::ReaderRoom mRoom;
    std::atomic<uint64_t> mDropped{0};
    std::function<void()> mOnClientRegistered;
};
