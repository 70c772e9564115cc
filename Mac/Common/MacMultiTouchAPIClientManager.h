#pragma once

#include "Common/DerazIrovud/MultiTouchAPIClientManager.h"
#include "Platform/MessagePort.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

class CHelperThread;

// The manager with its delivery thread: frames are queued on the main
// thread and sent one at a time, in order, from the thread, one way, so that
// a slow or vanished client never holds the touch chain. A client that stops
// reading holds the thread for the send timeout at most and is then dropped;
// meanwhile at most kMaxQueuedPerApplication frames wait for each
// application, the oldest dropped beyond that. Every wait on a client is in
// real time, whatever the platform clock (a virtual one stands still while
// the main thread waits for the quit).
//
// At quit the thread goes on sending what is queued, for a bounded time,
// the clients taking turns: each is offered its next frame in turn and
// takes it when its connection has room, so that a slow client's full
// connection costs the others nothing (a frame waiting for room at the quit
// waits no longer: it takes its turn). Then it sends every client still
// registered a closing notice counting the frames it had for it and did
// not send (those dropped from its full queue and those left when the time
// was up), so that no client loses frames without being told. A client
// that is dropped, or whose notice finds no room, hears nothing and so
// cannot take the quit for a clean one.
class CMacMultiTouchAPIClientManager : public CMultiTouchAPIClientManager {
public:
    static constexpr size_t kMaxQueuedPerApplication = 256;
    static constexpr double kSendTimeout = 3.0;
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
    // Quits (unless that has begun) and joins the thread.
    ~CMacMultiTouchAPIClientManager() override;

    // The quit's start: the thread sends what is queued within the quit's
    // times, then the closing notices, and ends. Once only; the destructor
    // waits for it.
    void BeginQuit();

    // A registration was served and taken (command create, status 0); main
    // thread, from the port's request.
    void SetOnClientRegistered(std::function<void()> callback_I) { mOnClientRegistered = std::move(callback_I); }
    void PerformEventCommand(CEventPacket& event_IO) override;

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

    // Packets in order for each application.
    using PacketQueues = std::map<std::string, std::deque<plat::MessagePortBytes>>;
    enum class EOffer { Sent, NoRoom, Gone };

    void QueueThreadMain(CHelperThread* thread_I);
    // The delivery thread's part of the quit, once its loop has stopped.
    void SendWhatIsLeft(CHelperThread* thread_I);
    // Sends the application its packet if its connection has room for it
    // now; one begun is written whole within `seconds_I`. A client that
    // cannot be sent to is dropped (Gone).
    EOffer Offer(const std::string& appIdentifier_I, const plat::MessagePortBytes& packet_I, double seconds_I);
    // The applications take turns, each sent its next packet when its
    // connection has room, until all are sent or the real time `until_I`
    // has come; what is left stays queued, an application dropped meanwhile
    // is taken out. `takeMore_I`, when given, adds packets before each round.
    void TakeTurns(PacketQueues& queues_IO, int64_t until_I, const std::function<void(PacketQueues&)>& takeMore_I);
    // Moves the frames queued so far into `frames_IO`, as their packets.
    void TakeQueued(CHelperThread* thread_I, PacketQueues& frames_IO);

    const STimes mTimes;

    // Guarded by the thread's mutex.
    std::deque<SQueued> mEventQueue;
    std::map<std::string, size_t> mQueuedPerApp;
    // Frames an application was not sent, for its closing notice.
    std::map<std::string, uint64_t> mNotSentPerApp;
    bool mSending = false;
    int64_t mQuitAt = 0;   // real time
    bool mQuitBegun = false;   // main thread

    std::unique_ptr<CHelperThread> mQueueThread;
    bool mThreadRunning = false;
    bool mReportedNoThread = false;
    std::atomic<uint64_t> mDropped{0};
    std::function<void()> mOnClientRegistered;
};
