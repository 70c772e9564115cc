#include "Mac/Common/MultiTouchAPIOutbox.h"

#include "Common/DerazIrovud/MultiTouchAPIClientManager.h"
#include "Common/Foundation/EventPacket.h"
#include "Mac/Common/Communication/MultiTouchAPIClient.h"
#include "Mac/Common/Communication/TransitRecord.h"
#include "Platform/Clock.h"
#include "Platform/MessagePortFraming.h"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace {

// A client's connection that has no room is tried again after this much
// real time; while it stays full, after twice as long each time up to the
// longest pause.
constexpr int64_t kRoomPauseNanos = 1'000'000;
constexpr int64_t kLongestRoomPauseNanos = 16'000'000;
// A port that takes no connection (its backlog full) is looked at again
// after this long.
constexpr int64_t kBusyPortLookNanos = 50'000'000;
// A port not there yet (its client may make it after registering) is looked
// for again this often, so that its connection is made, and its hang-up
// heard, whether or not a frame comes.
constexpr int64_t kAbsentPortLookNanos = 1'000'000'000;
// The most frames one write takes when a client has fallen behind (a few
// tens of kilobytes): each write is whole within the send time.
constexpr size_t kBatchFrames = 64;

using Hook = std::function<void(const std::string&)>;
std::mutex gHookLock;
Hook gBeforeSend;
Hook gAfterLook;
Hook gTimedOut;
Hook gWoken;
std::atomic<bool> gHooked{false};

void SetHook(Hook& hook_O, Hook hook_I)
{
    std::lock_guard<std::mutex> hold(gHookLock);
    hook_O = std::move(hook_I);
    gHooked.store(gBeforeSend || gAfterLook || gTimedOut || gWoken);
}

// A test's hook, called holding no lock.
void CallHook(const Hook& hook_I, const std::string& app_I)
{
    if (!gHooked.load(std::memory_order_relaxed)) {
        return;
    }
    Hook hook;
    {
        std::lock_guard<std::mutex> hold(gHookLock);
        hook = hook_I;
    }
    if (hook) {
        hook(app_I);
    }
}

double SecondsUntil(int64_t until_I)
{
    return static_cast<double>(std::max<int64_t>(0, until_I - plat::RealNowNanos())) / 1e9;
}

// Appends the packet, framed as the client's port reads it, to `out_IO`;
// `scratch_IO` keeps its room for the next one.
bool AppendFramed(plat::MessagePortBytes& out_IO, plat::MessagePortBytes& scratch_IO, CEventPacket& packet_I)
{
    scratch_IO.resize(packet_I.GetSerializedSize());
    if (scratch_IO.empty() || !packet_I.SerializeToBuffer(scratch_IO.data(), static_cast<uint32_t>(scratch_IO.size()))) {
        return false;
    }
    plat::AppendRequestFrame(out_IO, kMessageIDEventPacket, scratch_IO.data(), scratch_IO.size());
    return true;
}

} // namespace

std::shared_ptr<CMultiTouchAPIOutbox> CMultiTouchAPIOutbox::Start(SShared& shared_I, std::string app_I,
                                                                  std::string portName_I,
                                                                  std::shared_ptr<CDriverMessageSendPort> port_I,
                                                                  std::string* error_O)
{
    auto box = std::make_shared<CMultiTouchAPIOutbox>(Token{}, shared_I, std::move(app_I), std::move(portName_I),
                                                      std::move(port_I));
    box->mSelf = box;
    // The connection is made as the client registers, so that its end is
    // heard from then on, whether or not a frame ever goes to it.
    box->FirstLook();
    try {
        box->mThread = std::thread([raw = box.get()] { raw->Main(); });
    } catch (const std::system_error& e) {
        if (error_O != nullptr) {
            *error_O = e.what();
        }
        return nullptr;
    }
    return box;
}

CMultiTouchAPIOutbox::CMultiTouchAPIOutbox(Token, SShared& shared_I, std::string app_I, std::string portName_I,
                                           std::shared_ptr<CDriverMessageSendPort> port_I)
    : mShared(shared_I),
      mApp(std::move(app_I)),
      mPortName(std::move(portName_I)),
      mPort(std::move(port_I)),
      mRing(kMaxQueued),
      // Heard on the main loop's thread, the only one that lets an outbox
      // go: it outlives the call.
      mWatch([this] { HangUpHeard(); })
{
    mTaken.reserve(kMaxQueued);
}

CMultiTouchAPIOutbox::~CMultiTouchAPIOutbox()
{
    Join();
}

void CMultiTouchAPIOutbox::Join()
{
    if (mThread.joinable()) {
        mThread.join();
    }
}

void CMultiTouchAPIOutbox::SetBeforeSendForTests(std::function<void(const std::string&)> hook_I)
{
    SetHook(gBeforeSend, std::move(hook_I));
}

void CMultiTouchAPIOutbox::SetAfterLookForTests(std::function<void(const std::string&)> hook_I)
{
    SetHook(gAfterLook, std::move(hook_I));
}

void CMultiTouchAPIOutbox::SetTimedOutForTests(std::function<void(const std::string&)> hook_I)
{
    SetHook(gTimedOut, std::move(hook_I));
}

void CMultiTouchAPIOutbox::SetWokenForTests(std::function<void(const std::string&)> hook_I)
{
    SetHook(gWoken, std::move(hook_I));
}

void CMultiTouchAPIOutbox::Wake()
{
    CallHook(gWoken, mApp);
    mWake.notify_all();
}

// ---- the queue (under the shared lock) ---------------------------------------------

void CMultiTouchAPIOutbox::PushBack(std::shared_ptr<CSettingsMap> frame_I)
{
    if (mCount == mRing.size()) {
        // Only a run paced to its readers queues past the bound: the ring
        // grows, in order, and keeps its room.
        std::vector<std::shared_ptr<CSettingsMap>> grown(2 * mRing.size());
        for (size_t i = 0; i < mCount; ++i) {
            grown[i] = std::move(At(i));
        }
        mRing.swap(grown);
        mHead = 0;
    }
    At(mCount) = std::move(frame_I);
    ++mCount;
}

void CMultiTouchAPIOutbox::PopFront()
{
    mRing[mHead].reset();
    mHead = (mHead + 1) % mRing.size();
    --mCount;
    mFlushed = mFlushed > 0 ? mFlushed - 1 : 0;
}

bool CMultiTouchAPIOutbox::Queue(std::shared_ptr<CSettingsMap> frame_I, bool paced_I)
{
    if (mEnded || mRemoved) {
        ++mShared.dropped;
        return false;
    }
    while (!paced_I && mCount >= kMaxQueued) {
        PopFront();
        ++mNotSent;
        ++mShared.dropped;
    }
    PushBack(std::move(frame_I));
    if (mShared.quitBegun && Flush()) {
        // No moment ends any more: it goes at once.
        mWake.notify_one();
    }
    return paced_I && mCount >= kMaxQueued;
}

bool CMultiTouchAPIOutbox::Flush()
{
    if (mFlushed >= mCount) {
        return false;
    }
    mFlushed = mCount;
    return true;
}

void CMultiTouchAPIOutbox::MoveTo(std::string portName_I, std::shared_ptr<CDriverMessageSendPort> port_I)
{
    mPortName = std::move(portName_I);
    mPort = std::move(port_I);
    mRelink = true;
    // The new port is connected to now, not by the next frame: its end is
    // heard whether or not one comes.
    mLookAtPeer = true;
    mWake.notify_one();
}

void CMultiTouchAPIOutbox::Retire()
{
    // What waits for it is not its any more, and no notice counts it.
    mRemoved = true;
    while (mCount > 0) {
        PopFront();
    }
    mFlushed = 0;
    if (mLink) {
        mLink->HangUp();
    }
    mWake.notify_all();
}

void CMultiTouchAPIOutbox::HangUpHeard()
{
    std::lock_guard<std::mutex> hold(mShared.lock);
    mLookAtPeer = true;
    mWake.notify_one();
}

// ---- the thread ----------------------------------------------------------------------

std::shared_ptr<plat::RemoteMessagePort> CMultiTouchAPIOutbox::LinkLocked(std::shared_ptr<plat::RemoteMessagePort>& old_O)
{
    if (mRelink) {
        mRelink = false;
        old_O = std::move(mLink);
        mLink = plat::RemoteMessagePort::OneWay(mPortName);
        mLookAtPeer = true;
        mReached = false;
        mLinkedAt = plat::RealNowNanos();
    }
    return mLink;
}

void CMultiTouchAPIOutbox::FirstLook()
{
    // Before the thread starts: the box is nobody else's yet.
    mRelink = false;
    mLookAtPeer = false;
    mLink = plat::RemoteMessagePort::OneWay(mPortName);
    mLinkedAt = plat::RealNowNanos();
    const plat::RemoteMessagePort::Reach reach =
        mLink ? mLink->ReachOneWay() : plat::RemoteMessagePort::Reach::Gone;
    if (reach == plat::RemoteMessagePort::Reach::Open) {
        mReached = true;
        mWatch.Watch(mLink->OneWayConnection());
        return;
    }
    if (reach == plat::RemoteMessagePort::Reach::Gone) {
        // Not there yet: a link that found no port takes no connection
        // again, so the next look or send tries the port afresh.
        mLink = plat::RemoteMessagePort::OneWay(mPortName);
    }
    mLookAgainAt = plat::AddNanos(mLinkedAt, reach == plat::RemoteMessagePort::Reach::Busy ? kBusyPortLookNanos
                                                                                         : kAbsentPortLookNanos);
}

void CMultiTouchAPIOutbox::LookAtPeer(std::unique_lock<std::mutex>& lock_IO)
{
    mLookAtPeer = false;
    mLookAgainAt = 0;
    std::shared_ptr<plat::RemoteMessagePort> old;
    const std::shared_ptr<plat::RemoteMessagePort> link = LinkLocked(old);
    const std::shared_ptr<CDriverMessageSendPort> port = mPort;
    // A port that has not come within the send time of its registration
    // is taken for a client gone before it made it.
    const bool waitedLongEnough =
        plat::RealNowNanos() - mLinkedAt >= plat::SecondsToNanos(mShared.times.send);
    lock_IO.unlock();
    if (old) {
        old->HangUp();
        old.reset();
    }
    const plat::RemoteMessagePort::Reach reach = link ? link->ReachOneWay() : plat::RemoteMessagePort::Reach::Gone;
    if (reach == plat::RemoteMessagePort::Reach::Open) {
        mReached = true;
        mWatch.Watch(link->OneWayConnection());
    } else if (reach == plat::RemoteMessagePort::Reach::Gone) {
        mWatch.Watch(-1);
        // A client that was reached has gone: the box is marked removed,
        // unless the application moved meanwhile. One whose port is not
        // there yet is looked for again, for the send time.
        if (mReached || waitedLongEnough) {
            mShared.drop(mApp, port);
        }
    }
    CallHook(gAfterLook, mApp);
    lock_IO.lock();
    if (reach == plat::RemoteMessagePort::Reach::Gone && !mReached && !mRemoved && !mRelink && mLink == link) {
        // A link that found no port takes no connection again: the next
        // look or send tries the port afresh.
        mLink = plat::RemoteMessagePort::OneWay(mPortName);
        mLookAgainAt = plat::AddNanos(plat::RealNowNanos(), kAbsentPortLookNanos);
    }
    if (reach == plat::RemoteMessagePort::Reach::Busy && !mRemoved) {
        mLookAgainAt = plat::AddNanos(plat::RealNowNanos(), kBusyPortLookNanos);
    }
}

CMultiTouchAPIOutbox::EOffer CMultiTouchAPIOutbox::Offer(const plat::MessagePortBytes& bytes_I, double seconds_I,
                                                         std::shared_ptr<CDriverMessageSendPort>& through_IO)
{
    std::shared_ptr<plat::RemoteMessagePort> old;
    std::shared_ptr<plat::RemoteMessagePort> link;
    std::shared_ptr<CDriverMessageSendPort> port;
    {
        std::lock_guard<std::mutex> hold(mShared.lock);
        if (mRemoved) {
            return EOffer::Gone;
        }
        if (through_IO && through_IO != mPort) {
            return EOffer::Moved;
        }
        link = LinkLocked(old);
        port = mPort;
        through_IO = port;
    }
    if (old) {
        old->HangUp();
        old.reset();
    }
    CallHook(gBeforeSend, mApp);
    const plat::MessagePortResult result = link && !bytes_I.empty()
                                               ? link->SendFramedOneWayIfRoom(bytes_I, seconds_I)
                                               : plat::MessagePortResult::TransportError;
    if (result == plat::MessagePortResult::Success) {
        mReached = true;
        // A connection made again (its port had closed the idle one) is
        // the one to watch.
        const int fd = link->OneWayConnection();
        if (fd != mWatch.Watched()) {
            mWatch.Watch(fd);
        }
        return EOffer::Sent;
    }
    if (result == plat::MessagePortResult::NoRoom) {
        return EOffer::NoRoom;
    }
    // Through this registration's port alone: a failure of an earlier one's
    // (removed, or moved since) drops nothing of a later registration.
    mShared.drop(mApp, port);
    std::lock_guard<std::mutex> hold(mShared.lock);
    return mRemoved ? EOffer::Gone : EOffer::NoRoom;
}

CMultiTouchAPIOutbox::EOffer CMultiTouchAPIOutbox::Send(const plat::MessagePortBytes& bytes_I, int64_t giveUpAt_I,
                                                        bool notice_I,
                                                        std::shared_ptr<CDriverMessageSendPort>& through_O)
{
    through_O.reset();
    for (int64_t pause = kRoomPauseNanos;; pause = std::min(2 * pause, kLongestRoomPauseNanos)) {
        int64_t until = giveUpAt_I;
        bool quitting = false;
        {
            std::lock_guard<std::mutex> hold(mShared.lock);
            if (mRemoved) {
                return EOffer::Gone;
            }
            quitting = mShared.quitBegun;
            if (quitting) {
                const int64_t framesUntil =
                    plat::AddNanos(mShared.quitAt, plat::SecondsToNanos(mShared.times.quitFrames));
                until = notice_I ? plat::AddNanos(framesUntil, plat::SecondsToNanos(mShared.times.quitNotices))
                                 : framesUntil;
            }
        }
        if (plat::RealNowNanos() >= until) {
            // Past its time a notice still has one try at the room there is,
            // and so has a frame outside the quit: its time may have run out
            // while the driver itself stood still (stopped, or given no
            // processor), the client reading meanwhile, and such a client
            // is not one that took nothing.
            return notice_I || !quitting ? Offer(bytes_I, 0.0, through_O) : EOffer::NoRoom;
        }
        const EOffer offer = Offer(bytes_I, SecondsUntil(until), through_O);
        if (offer != EOffer::NoRoom) {
            return offer;
        }
        std::unique_lock<std::mutex> lock(mShared.lock);
        const int64_t nap = std::min(pause, std::max<int64_t>(0, until - plat::RealNowNanos()));
        mWake.wait_for(lock, std::chrono::nanoseconds(nap), [this] { return mRemoved; });
    }
}

size_t CMultiTouchAPIOutbox::TakeBatchLocked()
{
    mTaken.clear();
    while (mFlushed > 0 && mTaken.size() < kBatchFrames) {
        mTaken.push_back(std::move(At(0)));
        PopFront();
    }
    return mTaken.size();
}

void CMultiTouchAPIOutbox::PutBackLocked(size_t count_I)
{
    // In order, in front of what came meanwhile.
    for (size_t i = count_I; i > 0; --i) {
        if (mCount == mRing.size()) {
            PushBack(nullptr);   // grows the ring; the slot is taken back below
            --mCount;
        }
        mHead = (mHead + mRing.size() - 1) % mRing.size();
        mRing[mHead] = std::move(mTaken[i - 1]);
        ++mCount;
        ++mFlushed;
    }
    mTaken.clear();
}

void CMultiTouchAPIOutbox::Main()
{
    std::unique_lock<std::mutex> lock(mShared.lock);
    for (;;) {
        const auto ready = [this] { return mRemoved || mFlushed > 0 || mShared.quitBegun || mLookAtPeer; };
        if (mLookAgainAt != 0) {
            const auto wait = std::chrono::nanoseconds(std::max<int64_t>(0, mLookAgainAt - plat::RealNowNanos()));
            if (!mWake.wait_for(lock, wait, ready)) {
                mLookAtPeer = true;
            }
        } else {
            mWake.wait(lock, ready);
        }
        if (mRemoved) {
            break;
        }
        if (mLookAtPeer && !mShared.quitBegun) {
            LookAtPeer(lock);
            continue;
        }
        if (mShared.quitBegun && mFlushed < mCount) {
            mFlushed = mCount;
        }
        if (mFlushed == 0) {
            if (mShared.quitBegun) {
                break;
            }
            continue;
        }
        const size_t taken = TakeBatchLocked();
        mSending = true;
        if (mShared.pacerWaits) {
            mShared.room.Made();
        }
        lock.unlock();
        mBatch.clear();
        for (const std::shared_ptr<CSettingsMap>& frame : mTaken) {
            CEventPacket packet;
            CMultiTouchAPIClientManager::FillFramePacket(packet, frame);
            (void)AppendFramed(mBatch, mPacket, packet);
        }
        const int64_t giveUpAt = plat::AddNanos(plat::RealNowNanos(), plat::SecondsToNanos(mShared.times.send));
        std::shared_ptr<CDriverMessageSendPort> through;
        const EOffer offer = Send(mBatch, giveUpAt, false, through);
        lock.lock();
        mSending = false;
        if (offer == EOffer::Sent) {
            mTaken.clear();
            continue;
        }
        if (offer == EOffer::Gone) {
            mRemoved = true;
            break;
        }
        if (offer == EOffer::Moved) {
            // They go to the new port, with its own send time.
            PutBackLocked(taken);
            continue;
        }
        if (mShared.quitBegun) {
            // The quit's time is up: they are counted with what is left.
            PutBackLocked(taken);
            break;
        }
        // It took no frame within the send time: the registration of the
        // port they were offered to is dropped, not one made since.
        lock.unlock();
        CallHook(gTimedOut, mApp);
        mShared.drop(mApp, through);
        lock.lock();
        if (mRemoved) {
            break;
        }
        // It had moved to another port: the frames go there.
        PutBackLocked(taken);
    }
    if (!mRemoved) {
        // The quit: what was not sent is counted, and the client hears of
        // it after its last frame.
        const uint64_t left = mCount;
        while (mCount > 0) {
            PopFront();
        }
        mShared.dropped += left;
        const auto notSent = static_cast<int64_t>(mNotSent + left);
        lock.unlock();
        CEventPacket notice;
        MultiTouchAPIClient::FillClosingNotice(notice, notSent);
        mBatch.clear();
        std::shared_ptr<CDriverMessageSendPort> through;
        if (AppendFramed(mBatch, mPacket, notice)) {
            Send(mBatch, 0, true, through);
        }
        lock.lock();
        // Frames that came after the notice go nowhere.
        mShared.dropped += mCount;
    }
    Ended(lock);
}

void CMultiTouchAPIOutbox::Ended(std::unique_lock<std::mutex>& lock_IO)
{
    while (mCount > 0) {
        PopFront();
    }
    mTaken.clear();
    // Its connection goes now, not when the thread is joined: a client
    // dropped hears it at once, and the driver holds no descriptor for it.
    std::shared_ptr<plat::RemoteMessagePort> link = std::move(mLink);
    lock_IO.unlock();
    mWatch.Watch(-1);
    if (link) {
        link->HangUp();
        link.reset();
    }
    lock_IO.lock();
    // Last: a thread marked ended is joined under the lock.
    mEnded = true;
    if (mShared.pacerWaits) {
        mShared.room.Made();
    }
}
