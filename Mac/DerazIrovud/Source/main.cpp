// The touch driver process.

#include "Common/DerazIrovud/DerazIrovud.h"
#include "Common/Devices/TDManager.h"
#include "Common/Devices/TouchDevice.h"
#include "Mac/Common/Communication/MacMessagingServer.h"
#include "Mac/Common/Communication/MessagePortNames.h"
#include "Mac/Common/MacMultiTouchAPIClientManager.h"
#include "Mac/Common/PlatformFile.h"
#include "Mac/DerazIrovud/Source/DerazIrovudApplication.h"
#include "Mac/DerazIrovud/Source/DescriptorRoom.h"
#include "Mac/DerazIrovud/Source/DriverMain.h"
#include "Mac/DerazIrovud/Source/FolderWatchTimer.h"
#include "Mac/DerazIrovud/Source/GlidewellPlatform.h"
#include "Mac/DerazIrovud/Source/RuntimeFolderWatch.h"
#include "Platform/Bundle.h"
#include "Platform/Clock.h"
#include "Platform/Diagnostics.h"
#include "Platform/EventSink.h"
#include "Platform/Files.h"
#include "Platform/InstanceLock.h"
#include "Platform/Notifications.h"
#include "Platform/ProgramName.h"
#include "Platform/RunLoop.h"
#include "Platform/Signals.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace {

// With ORVEL_AWAIT_CLIENT=1 (tools/run-glidewell --frames sets it) the
// platform file's recordings start only once a multi-touch client has
// registered, so that a client started beside the driver is sent every
// frame however late it comes; one that has not come within the client wait
// (ORVEL_CLIENT_WAIT, whole seconds, which the script's grace for the client
// takes too) ends the run, said, rather than have it play to nobody.
constexpr auto kClientWait = std::chrono::seconds(30);
constexpr long long kClientWaitMost = 3600;
constexpr const char* kAwaitClient = "ORVEL_AWAIT_CLIENT";
constexpr const char* kClientWaitName = "ORVEL_CLIENT_WAIT";

// The client wait `text_I` gives (whole seconds, digits alone, in range);
// none when it gives none.
std::optional<std::chrono::seconds> ClientWaitOf(const std::string& text_I)
{
    long long seconds = 0;
    const char* end = text_I.data() + text_I.size();
    const bool digits = std::all_of(text_I.begin(), text_I.end(), [](char c) { return c >= '0' && c <= '9'; });
    const auto [stop, error] = std::from_chars(text_I.data(), end, seconds);
    if (!digits || error != std::errc() || stop != end || seconds < 1 || seconds > kClientWaitMost) {
        return std::nullopt;
    }
    return std::chrono::seconds(seconds);
}

// A client registers for one device at a time: with several pads the run
// waits for it to have registered for each, so that no pad plays before
// its client is there. One that observes only some is waited for this long
// after its first registration (real time).
constexpr auto kRegistrationsSettle = std::chrono::seconds(2);

// True when each device with a tablet id has a client registered for it.
bool EveryDeviceObserved(CMultiTouchAPIClientManager& manager_I)
{
    CDerazIrovud* root = CDerazIrovud::PeekInstance();
    CTDManager* devices = root != nullptr ? root->GetTDManager() : nullptr;
    COrvContainer* list = devices != nullptr ? devices->GetTDList() : nullptr;
    if (list == nullptr) {
        return true;
    }
    std::set<int32_t> observed;
    const CMultiTouchAPIClientManager::SRegistry registry = manager_I.Snapshot();
    const auto add = [&observed](const CMultiTouchAPIClientManager::ClientList& clients) {
        for (const auto& client : clients) {
            observed.insert(client.deviceID);
        }
    };
    for (const auto* map : {&registry.fingerConsumers, &registry.blobConsumers, &registry.rawConsumers,
                            &registry.passThroughClients}) {
        for (const auto& entry : *map) {
            add(entry.second);
        }
    }
    for (const auto* clients :
         {&registry.fingerObservers, &registry.greedyObservers, &registry.blobObservers, &registry.rawObservers}) {
        add(*clients);
    }
    for (int i = 0; i < list->GetChildCount(); ++i) {
        const auto* device = dynamic_cast<const CTouchDevice*>(list->GetChildX(static_cast<unsigned>(i)));
        if (device != nullptr && device->GetDeviceId() != 0xFFFF &&
            observed.count(static_cast<int16_t>(device->GetDeviceId())) == 0) {
            return false;
        }
    }
    return true;
}

// Started once, on the main loop, once a client has registered for every
// device (or some time after its first registration), or at once without
// the wait.
class CRecordingsStart {
public:
    CRecordingsStart(bool awaitClient_I, std::chrono::seconds wait_I) : mAwaiting(awaitClient_I), mWait(wait_I) {}

    // Once the main loop runs.
    void Begin(plat::RunLoop& loop_I)
    {
        if (!mAwaiting) {
            PlatformFile::StartRecordings();
            return;
        }
        CDerazIrovud* root = CDerazIrovud::PeekInstance();
        auto* manager = dynamic_cast<CMacMultiTouchAPIClientManager*>(
            root != nullptr ? root->GetMultiTouchAPIClientManager() : nullptr);
        mSince = std::chrono::steady_clock::now();
        PlatformFile::AwaitStart();
        // A driver without the API (run as the system) is never registered
        // with: the first look gives up.
        if (manager == nullptr) {
            *mSince -= mWait;
            return;
        }
        manager->SetOnClientRegistered([this, &loop_I, manager] {
            // From the loop, not inside the request.
            loop_I.Perform([this, manager] {
                if (!mAwaiting) {
                    return;
                }
                if (EveryDeviceObserved(*manager)) {
                    Start();
                    return;
                }
                if (!mFirstRegistration) {
                    mFirstRegistration = std::chrono::steady_clock::now();
                }
            });
        });
    }
    // Starts the recordings for a client that observes only some devices,
    // once it had its time to register for the rest; at the watch's looks.
    void StartForSomeDevices()
    {
        if (mAwaiting && mFirstRegistration &&
            std::chrono::steady_clock::now() - *mFirstRegistration >= kRegistrationsSettle) {
            Start();
        }
    }
    // True once no client has come in time (said); at the watch's looks.
    bool GaveUp()
    {
        if (!mAwaiting || mFirstRegistration || !mSince || std::chrono::steady_clock::now() - *mSince < mWait) {
            return false;
        }
        mAwaiting = false;
        std::fprintf(stderr,
                     "glidewell: no multi-touch client registered within %lld s, so the recordings were not played "
                     "(%s=1 holds them for one; a client registers for a device that has a tablet id)\n",
                     static_cast<long long>(mWait.count()), kAwaitClient);
        return true;
    }

private:
    void Start()
    {
        mAwaiting = false;
        PlatformFile::StartRecordings();
    }

    bool mAwaiting;
    std::chrono::seconds mWait;
    std::optional<std::chrono::steady_clock::time_point> mSince;   // from Begin
    // A registration that left a device without a client.
    std::optional<std::chrono::steady_clock::time_point> mFirstRegistration;
};

int RunDriver(plat::InstanceLock& lock, bool awaitClient, std::chrono::seconds clientWait)
{
    ODerazIrovudApplication application;
    application.applicationDidFinishLaunching();
    if (application.terminated()) {
        return ODerazIrovudApplication::exitStatus();
    }
    plat::RunLoop& loop = plat::RunLoop::Main();
    // The runtime folder may be cleaned away under a running driver: now
    // and then, in real time (a timer of a virtual clock would be due at
    // every wait), the lock and sockets are looked at and taken back, or the
    // driver gives way to one that took them. A driver short of descriptors
    // says so and looks on its own clock until it gets a real-time timer.
    CRuntimeFolderWatch watch(lock, kGlidewellLockName, plat::DistributedNotificationCenter::Default());
    CRecordingsStart recordings(awaitClient, clientWait);
    const CFolderWatchTimer ticker(
        loop, plat::SecondsToNanos(CRuntimeFolderWatch::kCheckSeconds), [&application, &watch, &recordings] {
            if (application.terminated()) {
                return;
            }
            recordings.StartForSomeDevices();
            if (recordings.GaveUp()) {
                application.setRunStatus(eRunStatusStopping);
                ODerazIrovudApplication::setExitStatus(1);
                application.terminate();
                return;
            }
            CDriverMain* driver = application.driver();
            CMacMessagingServer* server = driver != nullptr ? driver->GetServer() : nullptr;
            if (watch.Check(server != nullptr ? server->GetLocalPort() : nullptr) ==
                CRuntimeFolderWatch::EResult::Yield) {
                application.stopForAnotherDriver();
            }
        });
    loop.Perform([&application, &recordings, &loop] {
        if (PlatformFile::QuitWhenRecordingsEnd()) {
            PlatformFile::SetRecordingsEndedHandler([&application] {
                // A scripted run that played to its end finishes cleanly.
                if (!application.terminated()) {
                    application.stopApplicationWithStatus(0);
                }
            });
        }
        recordings.Begin(loop);
    });
    loop.Run();
    PlatformFile::SetRecordingsEndedHandler(nullptr);
    if (!application.terminated()) {
        application.terminate();
    }
    return ODerazIrovudApplication::exitStatus();
}

// Reads the platform file, if any, into the stand-ins; false once the
// reason it cannot be is said.
bool ApplyPlatformFile()
{
    std::string error;
    if (!PlatformFile::ApplyFromEnvironment(error)) {
        std::fprintf(stderr, "glidewell: %s\n", error.c_str());
        return false;
    }
    return true;
}

// Where the run's posted events go: the platform file's place wins over
// ORVEL_EVENT_LOG's (which the log opens at the first post).
std::string EventLogOfTheRun()
{
    const std::string log = PlatformFile::EventLogPath();
    return !log.empty() ? log : plat::EventLogPathFromEnvironment();
}

// Says the one line that refuses a start with `room_I` descriptors, naming
// all the run holds with its event log; false when the room holds them.
bool RefusedShortOfDescriptors(int room_I, bool awaitClient_I)
{
    const std::string refusal = DescriptorRoom::StartRefusal("glidewell", room_I, EventLogOfTheRun(), awaitClient_I);
    if (refusal.empty()) {
        return false;
    }
    std::fprintf(stderr, "%s\n", refusal.c_str());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    plat::OpenClosedStandardDescriptors();
    // Before any thread exists: a stop signal waits for the main loop,
    // whenever it comes, and no other thread takes it.
    plat::HoldSignals(ODerazIrovudApplication::watchedSignals());
    plat::SetProgramName("glidewell");
    // Everything the driver is told comes from its preferences and its
    // environment; a word on the command line is a mistake to say, not to
    // run past as if it had been heeded.
    if (argc > 1) {
        std::fprintf(stderr, "glidewell: unexpected argument \"%s\"; the driver takes none\n", argv[1]);
        return 64;
    }
    const char* await = std::getenv(kAwaitClient);
    const bool awaitClient = await != nullptr && std::string(await) == "1";
    if (await != nullptr && *await != '\0' && !awaitClient) {
        std::fprintf(stderr, "glidewell: %s is \"%s\"; it takes 1 (the recordings wait for a multi-touch client) or "
                     "nothing\n", kAwaitClient, await);
        return 1;
    }
    const char* waitText = std::getenv(kClientWaitName);
    std::optional<std::chrono::seconds> clientWait = kClientWait;
    if (waitText != nullptr && *waitText != '\0') {
        clientWait = ClientWaitOf(waitText);
    }
    if (!clientWait) {
        std::fprintf(stderr, "glidewell: %s is \"%s\"; it takes whole seconds from 1 to %lld (how long a multi-touch "
                     "client is waited for) or nothing\n", kClientWaitName, waitText, kClientWaitMost);
        return 1;
    }
    // Short of the descriptors a run holds, the driver would fail here and
    // there with reasons that hide this one, or play a whole run without its
    // log: said before anything else. The room is counted now, before
    // anything is open, and judged once the event log is known, which the
    // platform file may decide. With less than any run holds the start is
    // refused whatever else is so: nothing is taken or looked at but the
    // platform file, for the log the line names, so that the limit it says
    // is the one the run starts at.
    const int room = DescriptorRoom::Free(DescriptorRoom::kMost);
    if (room < DescriptorRoom::Needed("", awaitClient)) {
        const PlatformFile::RunScope standIns;
        InstallGlidewellPlatform();
        if (ApplyPlatformFile()) {
            RefusedShortOfDescriptors(room, awaitClient);
        }
        return 1;
    }
    // A log reader that quits or a file at its size limit is an error the
    // driver reports and survives, not its end with buttons held.
    plat::TurnWriteSignalsIntoErrors();
    // One driver per runtime folder, decided before anything else is read
    // or written: a second one would post every event twice and rewrite the
    // first one's preferences. Held until the process ends, and taken again
    // while it runs when the folder goes.
    plat::InstanceLock lock = plat::InstanceLock::Take(kGlidewellLockName);
    if (!lock.IsTaken()) {
        std::fprintf(stderr, "%s\n", lock.Refusal("glidewell").c_str());
        return 1;
    }
    const PlatformFile::RunScope standIns;
    InstallGlidewellPlatform();
    PlatformSeams::Require("glidewell", GlidewellSeams());
    // Without its gesture table and pictures the driver would post clicks
    // and drags only: outside its bundle it refuses to start.
    if (const std::string missing = plat::MissingMainBundleResource({"AppGestures.xml"}); !missing.empty()) {
        if (const char* named = std::getenv("ORVEL_MAIN_BUNDLE"); named && *named) {
            std::fprintf(stderr, "glidewell: %s; set ORVEL_MAIN_BUNDLE to the Glidewell.app folder, or unset it\n",
                         missing.c_str());
        } else {
            std::fprintf(stderr,
                         "glidewell: cannot find its bundle's resources (%s); run "
                         "Glidewell.app/Contents/MacOS/Glidewell or set ORVEL_MAIN_BUNDLE to the bundle\n",
                         missing.c_str());
        }
        return 1;
    }
    if (!ApplyPlatformFile() || RefusedShortOfDescriptors(room, awaitClient)) {
        return 1;
    }
    // A log that cannot be opened is said by the log itself; the run goes on.
    if (const std::string log = PlatformFile::EventLogPath(); !log.empty()) {
        plat::SetEventLogPath(log);
    }
    // A post keeps its record only; its line is written between frames.
    plat::WriteEventLogWhenIdle(true);
    try {
        return RunDriver(lock, awaitClient, *clientWait);
    } catch (...) {
        plat::Syslog(plat::LogLevel::Critical, "Touch Driver terminating due to totally unexpected exception");
    }
    return ODerazIrovudApplication::exitStatus();
}
