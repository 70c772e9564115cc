#pragma once

#include "Mac/Common/MultiTouchAPIHangUpWatch.h"
#include "Platform/MessagePort.h"
#include "Platform/ReaderPace.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CDriverMessageSendPort;
class CSettingsMap;

// One client application's frames on their way, from its registration until
// it is removed or dropped: the frames the main thread queues for it, and a
// thread of its own that sends them in order, one way, through a connection
// to the port of the registration it serves (never a later one's), so that
// a slow or vanished client holds neither the touch chain nor any other
// client.
//
// Frames queued in one moment (one pass of the main loop: the reports of
// several pads, say) wake the thread once, when the moment is over
// (Flush), and go to the client in one write, so that it too wakes once for
// them. The thread sleeps while nothing comes: the client's end is heard
// from the hang-up of its connection (CMultiTouchAPIHangUpWatch), made as
// it registers, at once, and
// then the client is dropped unless its port takes a connection again (it
// had only closed an idle one). A client whose port takes no frame for the
// send time is dropped too, its thread waiting that long and no other, and
// looking for room once more at its end (a driver that stood still
// meanwhile, stopped or given no processor, never saw the room the client
// made). A port that never took a connection is no client gone: its
// client may make it after registering, so it is looked for again once a
// second and with each send, until it is there; one not there after the
// send time, or that a send finds still missing, drops it. At the quit the thread sends
// what is queued within the quit's time, then the client's closing notice.
class CMultiTouchAPIOutbox {
public:
    struct STimes {
        double send = 3.0;
        double quitFrames = 2.5;
        double quitNotices = 0.5;
    };
    // What the outboxes of one manager share, all under its lock.
    struct SShared {
        explicit SShared(const STimes& times_I) : times(times_I) {}

        const STimes times;
        std::mutex lock;   // guards every outbox's queue and state, and what follows
        bool quitBegun = false;
        int64_t quitAt = 0;   // real time
        bool pacerWaits = false;
        plat::ReaderRoom room;
        std::atomic<uint64_t> dropped{0};
        // Drops the application while `port_I` is still its registration's
        // port (the manager's RemoveAllClientsOfPort); called holding no lock.
        std::function<bool(const std::string&, const std::shared_ptr<CDriverMessageSendPort>&)> drop;
    };
    static constexpr size_t kMaxQueued = 256;

    // Starts the thread; false (nothing started) when the system has none.
    static std::shared_ptr<CMultiTouchAPIOutbox> Start(SShared& shared_I, std::string app_I, std::string portName_I,
                                                       std::shared_ptr<CDriverMessageSendPort> port_I,
                                                       std::string* error_O);
    ~CMultiTouchAPIOutbox();
    CMultiTouchAPIOutbox(const CMultiTouchAPIOutbox&) = delete;
    CMultiTouchAPIOutbox& operator=(const CMultiTouchAPIOutbox&) = delete;

    // ---- under the shared lock -------------------------------------------
    // Queues a frame (the oldest dropped past kMaxQueued, unless the run is
    // paced to its readers); true when a paced run must wait for room.
    bool Queue(std::shared_ptr<CSettingsMap> frame_I, bool paced_I);
    // The moment is over: what was queued in it goes. True when the thread
    // is to be woken (Wake), which its caller does once it has let go of the
    // lock: a thread woken under it would wait for it at once.
    bool Flush();
    // The application moved to another port: what waits goes there.
    void MoveTo(std::string portName_I, std::shared_ptr<CDriverMessageSendPort> port_I);
    // The application went: nothing more goes to it, and its client hears
    // its connection end at once.
    void Retire();
    // What was flushed, or the quit (the shared state says so), is the
    // thread's to send.
    void Wake();
    size_t Queued() const { return mCount; }
    bool Idle() const { return mCount == 0 && !mSending; }
    bool Full() const { return !mEnded && mCount >= kMaxQueued; }
    bool Ended() const { return mEnded; }

    // Joins the thread once it has ended (or to wait for its end).
    void Join();

    // A test's hold on every thread, where it has taken a batch as its
    // registration's (still registered) and not yet sent it: called there
    // with the application's identifier, holding no lock. None in a run.
    static void SetBeforeSendForTests(std::function<void(const std::string&)> hook_I);
    // A test's look at every thread once it has looked whether its client
    // can be reached (and dropped it, if so), holding no lock.
    static void SetAfterLookForTests(std::function<void(const std::string&)> hook_I);
    // A test's hold on every thread whose send took nothing within the send
    // time, before it drops the registration it was sent for, holding no
    // lock.
    static void SetTimedOutForTests(std::function<void(const std::string&)> hook_I);
    // A test's count of every wake the main thread gives a thread for
    // frames, called there (under the shared lock or not).
    static void SetWokenForTests(std::function<void(const std::string&)> hook_I);

    struct Token {};
    CMultiTouchAPIOutbox(Token, SShared& shared_I, std::string app_I, std::string portName_I,
                         std::shared_ptr<CDriverMessageSendPort> port_I);

private:
    enum class EOffer { Sent, NoRoom, Gone, Moved };

    void Main();
    // The connection made as the client registers, before the thread
    // starts; a port not there yet is looked for again.
    void FirstLook();
    // Looks whether the client can still be reached (its connection made
    // again where its port closed it) and watches the connection; drops a
    // client that has gone. Called and returns with the lock held.
    void LookAtPeer(std::unique_lock<std::mutex>& lock_IO);
    // Offers the bytes once, whole, if the connection takes them now; one
    // begun is written whole within `seconds_I`. A client that cannot be
    // sent to is dropped (Gone); one that moved to another port meanwhile is
    // offered them there next time (NoRoom). `through_IO` is the
    // registration's port they are offered to: once set, an application
    // moved since is offered nothing here (Moved).
    EOffer Offer(const plat::MessagePortBytes& bytes_I, double seconds_I,
                 std::shared_ptr<CDriverMessageSendPort>& through_IO);
    // Offers again while there is no room until `giveUpAt_I` (real time)
    // for frames during the run, the quit's time for frames once it has
    // begun, and for a notice the quit's time for notices; then one last
    // offer. NoRoom when its time is up, `through_O` the port they were
    // offered to; Moved when the application moved meanwhile.
    EOffer Send(const plat::MessagePortBytes& bytes_I, int64_t giveUpAt_I, bool notice_I,
                std::shared_ptr<CDriverMessageSendPort>& through_O);
    // The link to the registration's port, made anew after a move; the old
    // one hangs up. Under the lock.
    std::shared_ptr<plat::RemoteMessagePort> LinkLocked(std::shared_ptr<plat::RemoteMessagePort>& old_O);
    // Takes the frames of the moments flushed, in order, into mBatch, framed;
    // how many. Under the lock.
    size_t TakeBatchLocked();
    void PutBackLocked(size_t count_I);
    void Ended(std::unique_lock<std::mutex>& lock_IO);
    void HangUpHeard();
    // The queue, a ring that keeps its room.
    void PushBack(std::shared_ptr<CSettingsMap> frame_I);
    void PopFront();
    std::shared_ptr<CSettingsMap>& At(size_t index_I) { return mRing[(mHead + index_I) % mRing.size()]; }

    SShared& mShared;
    const std::string mApp;
    // Guarded by the shared lock.
    std::string mPortName;
    std::shared_ptr<CDriverMessageSendPort> mPort;   // the registration's: another only when it moves
    std::shared_ptr<plat::RemoteMessagePort> mLink;
    bool mRelink = true;          // the link is to be made (again)
    std::vector<std::shared_ptr<CSettingsMap>> mRing;
    size_t mHead = 0;
    size_t mCount = 0;
    size_t mFlushed = 0;          // the first so many frames are the thread's to send
    uint64_t mNotSent = 0;        // dropped from the full queue
    bool mSending = false;
    bool mRemoved = false;        // the application went: nothing more goes to it
    bool mEnded = false;          // the thread is done with it
    bool mLookAtPeer = true;      // the client is to be reached: at the start, and after a hang-up
    int64_t mLookAgainAt = 0;     // its port took no connection: a look then (real time); 0 none
    int64_t mLinkedAt = 0;        // the link to this port was made (real time)
    std::condition_variable mWake;

    // The thread's own.
    bool mReached = false;        // the registration's port took a connection once
    CMultiTouchAPIHangUpWatch mWatch;
    std::vector<std::shared_ptr<CSettingsMap>> mTaken;   // the batch's frames
    plat::MessagePortBytes mBatch;
    plat::MessagePortBytes mPacket;
    std::thread mThread;
    std::weak_ptr<CMultiTouchAPIOutbox> mSelf;
};
