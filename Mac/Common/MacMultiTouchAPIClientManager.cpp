#include "Mac/Common/MacMultiTouchAPIClientManager.h"

#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/OrvStatus.h"
#include "Mac/Common/Communication/MacDriverMessageSendPort.h"
#include "Mac/Common/Communication/MacMessagingClient.h"
#include "Mac/Common/Communication/MessagePortNames.h"
#include "Platform/Clock.h"
#include "Platform/Diagnostics.h"
#include "Platform/RunLoop.h"

#include <algorithm>

namespace {

// A paced main thread looks at the queues again at least this often, in
// case a wake-up went astray.
constexpr int64_t kPaceLookNanos = 100'000'000;

} // namespace

CMacMultiTouchAPIClientManager::CMacMultiTouchAPIClientManager() : CMacMultiTouchAPIClientManager(STimes()) {}

CMacMultiTouchAPIClientManager::CMacMultiTouchAPIClientManager(const STimes& times_I) : mShared(times_I)
{
    mShared.drop = [this](const std::string& app, const std::shared_ptr<CDriverMessageSendPort>& port) {
        return RemoveAllClientsOfPort(app, port);
    };
    // The end of a pass of the main loop ends the moment: its timers (the
    // pads' reports) have fired by then.
    mMomentEnd = plat::RunLoopSource::Create([this] { EndMoment(); });
    plat::RunLoop::Main().AddSource(mMomentEnd, plat::kCommonRunLoopModes);
    // Also while the main thread waits for a peer's answer.
    plat::RunLoop::Main().AddSource(mMomentEnd, kMessagingClientRunLoopMode);
}

CMacMultiTouchAPIClientManager::~CMacMultiTouchAPIClientManager()
{
    mMomentEnd->Invalidate();
    BeginQuit();
    std::vector<OutboxPtr> all;
    {
        std::lock_guard<std::mutex> hold(mShared.lock);
        for (const auto& entry : mOutboxes) {
            all.push_back(entry.second);
        }
        all.insert(all.end(), mRetired.begin(), mRetired.end());
    }
    // The boxes stay where they are until every thread has ended: a thread
    // may still drop its application meanwhile.
    for (const OutboxPtr& box : all) {
        box->Join();
    }
    std::lock_guard<std::mutex> hold(mShared.lock);
    mOutboxes.clear();
    mRetired.clear();
}

void CMacMultiTouchAPIClientManager::BeginQuit()
{
    // Every client still registered has its thread, which tells it how its
    // frames ended, also one that was sent none.
    std::lock_guard<std::mutex> hold(mShared.lock);
    if (mShared.quitBegun) {
        return;
    }
    mShared.quitBegun = true;
    mShared.quitAt = plat::RealNowNanos();
    for (const auto& entry : mOutboxes) {
        entry.second->Wake();
    }
    mShared.room.Made();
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
    // It names the client's port; the application's outbox holds the one
    // connection to it.
    auto port = std::make_shared<CMacDriverMessageSendPort>();
    port->Init(portName_I, false);
    if (CMacMessagingClient* client = port->GetMessagingClient()) {
        client->SetRunLoopMode(std::string());
        client->SetSendReceiveTimeouts(mShared.times.send, 0.0);
    }
    return port;
}

bool CMacMultiTouchAPIClientManager::ApplicationPortMade(const std::string& appIdentifier_I,
                                                         const std::string& portName_I,
                                                         const std::shared_ptr<CDriverMessageSendPort>& port_I)
{
    std::lock_guard<std::mutex> hold(mShared.lock);
    const auto found = mOutboxes.find(appIdentifier_I);
    if (found != mOutboxes.end()) {
        // Moved: what waits goes to the new port.
        found->second->MoveTo(portName_I, port_I);
        return true;
    }
    JoinEndedLocked();
    std::string error;
    OutboxPtr box = CMultiTouchAPIOutbox::Start(mShared, appIdentifier_I, portName_I, port_I, &error);
    if (!box) {
        // The system's limit, not the peer's doing: its registration is
        // refused with a status, said once here.
        if (!mNoThreadSaid) {
            mNoThreadSaid = true;
            plat::Syslog(plat::LogLevel::Error,
                         "multi-touch: no thread for a client application, its registration refused: " + error);
        }
        return false;
    }
    mOutboxes.emplace(appIdentifier_I, std::move(box));
    return true;
}

void CMacMultiTouchAPIClientManager::JoinEndedLocked()
{
    const auto ended =
        std::partition(mRetired.begin(), mRetired.end(), [](const OutboxPtr& box) { return !box->Ended(); });
    for (auto box = ended; box != mRetired.end(); ++box) {
        (*box)->Join();
    }
    mRetired.erase(ended, mRetired.end());
}

void CMacMultiTouchAPIClientManager::QueueEventToClient(std::shared_ptr<CSettingsMap> frame_I,
                                                        const std::string& appIdentifier_I)
{
    // Every registered application has its box (the client lock is held);
    // one gone has nobody to send to.
    std::lock_guard<std::mutex> hold(mShared.lock);
    const auto found = mOutboxes.find(appIdentifier_I);
    if (found == mOutboxes.end()) {
        return;
    }
    CMultiTouchAPIOutbox& box = *found->second;
    const bool paced = !mShared.quitBegun && plat::PacedToReaders();
    if (box.Queue(std::move(frame_I), paced)) {
        mMustPace.store(true);
    }
    if (!mMoments) {
        if (box.Flush()) {
            box.Wake();
        }
    } else if (!mMomentOpen.exchange(true)) {
        mMomentEnd->Signal();
    }
}

void CMacMultiTouchAPIClientManager::EndMoment()
{
    if (!mMomentOpen.exchange(false)) {
        return;
    }
    std::unique_lock<std::mutex> lock(mShared.lock);
    Flush(lock);
}

void CMacMultiTouchAPIClientManager::Flush(std::unique_lock<std::mutex>& lock_IO)
{
    mToWake.clear();
    mToWake.reserve(kMaxApplications);
    for (const auto& entry : mOutboxes) {
        if (entry.second->Flush()) {
            mToWake.push_back(entry.second);
        }
    }
    lock_IO.unlock();
    for (const OutboxPtr& box : mToWake) {
        box->Wake();
    }
    mToWake.clear();
    lock_IO.lock();
}

void CMacMultiTouchAPIClientManager::ApplicationRemoved(const std::string& appIdentifier_I)
{
    std::lock_guard<std::mutex> hold(mShared.lock);
    const auto found = mOutboxes.find(appIdentifier_I);
    if (found == mOutboxes.end()) {
        return;
    }
    const OutboxPtr box = found->second;
    mOutboxes.erase(found);
    box->Retire();
    mRetired.push_back(box);
    if (mShared.pacerWaits) {
        mShared.room.Made();
    }
}

void CMacMultiTouchAPIClientManager::PaceToClients()
{
    if (!mMustPace.exchange(false)) {
        return;
    }
    std::unique_lock<std::mutex> lock(mShared.lock);
    // The moment cannot end while the main thread waits here: what it
    // queued goes now.
    mMomentOpen.store(false);
    Flush(lock);
    for (;;) {
        const bool full = !mShared.quitBegun && std::any_of(mOutboxes.begin(), mOutboxes.end(), [](const auto& entry) {
            return entry.second->Full();
        });
        if (!full || !plat::PacedToReaders()) {
            break;
        }
        mShared.pacerWaits = true;
        lock.unlock();
        mShared.room.Await(kPaceLookNanos);
        lock.lock();
    }
    mShared.pacerWaits = false;
}

size_t CMacMultiTouchAPIClientManager::QueuedFrames(const std::string& appIdentifier_I)
{
    std::lock_guard<std::mutex> hold(mShared.lock);
    const auto found = mOutboxes.find(appIdentifier_I);
    return found != mOutboxes.end() ? found->second->Queued() : 0;
}

bool CMacMultiTouchAPIClientManager::IsIdle()
{
    std::lock_guard<std::mutex> hold(mShared.lock);
    const auto idle = [](const OutboxPtr& box) { return box->Idle(); };
    return std::all_of(mOutboxes.begin(), mOutboxes.end(), [&idle](const auto& entry) { return idle(entry.second); }) &&
           std::all_of(mRetired.begin(), mRetired.end(), idle);
}
