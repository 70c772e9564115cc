/*
 * Runs the driver process from launch to exit. The constructor reads the console user once and
 * installs a signal watch whose stop signals end in stopApplicationWithStatus. Launching creates
 * and starts the controller, and stops at once if the controller came up without its server. Each
 * stop path marks the run status as stopping and stores the exit byte before calling terminate.
 * terminate runs applicationWillTerminate at most once: it posts a quit notice unless the process
 * gave way to another driver, waits briefly for a preferences save, deletes the controller and
 * stops the main run loop.
 */
#include "Mac/DerazIrovud/Source/DerazIrovudApplication.h"

#include "Common/DerazIrovud/DerazIrovud.h"
#include "Common/Foundation/OrvAssert.h"
#include "Mac/DerazIrovud/Source/DriverMain.h"
#include "Platform/Bundle.h"
#include "Platform/Clock.h"
#include "Platform/Notifications.h"
#include "Platform/RunLoop.h"
#include "Platform/Signals.h"
#include "Platform/Users.h"

#include <algorithm>
#include <csignal>
#include <limits>
#include <unistd.h>

int8_t ODerazIrovudApplication::sExitStatus = 1;

ODerazIrovudApplication::ODerazIrovudApplication()
{
    mRunStatus = eRunStatusStarting;
    installLoginLogoutNotifiers();
    installSigHandlers();
}

ODerazIrovudApplication::~ODerazIrovudApplication() = default;

int8_t ODerazIrovudApplication::exitStatus()
{
    return sExitStatus;
}

void ODerazIrovudApplication::setExitStatus(int status)
{
    // Only the low byte is kept and read as signed, so -1 gives 0xFF, held as -1 here and seen as
    // exit status 255; 256 wraps to 0.
    sExitStatus = static_cast<int8_t>(static_cast<uint8_t>(status & 0xFF));
}

void ODerazIrovudApplication::installLoginLogoutNotifiers()
{
    // The console user is asked for when it matters; the hooks of a watch
    // would do nothing.
    const plat::ConsoleUserAnswer answer = plat::QueryConsoleUser("Orvel Touch Driver");
    // With no store, neither hook runs and the constructor carries on to the signal handlers.
    if (!answer.storeAvailable) {
        ORV_ASSERT_MSG("DerazIrovud: SCDynamicStoreCreate failed.");
        return;
    }
    if (!answer.user.name.empty()) {
        loginUser(answer.user.name, answer.user.uid, answer.user.gid);
    } else {
        userloggedOut();
    }
}

const std::vector<int>& ODerazIrovudApplication::watchedSignals()
{
    // SIGHUP is watched but is not in stopSignals, so respondToSignal lets it pass without
    // stopping.
    static const std::vector<int> signals{SIGQUIT, SIGTERM, SIGINT, SIGABRT, SIGHUP};
    return signals;
}

const std::vector<int>& ODerazIrovudApplication::stopSignals()
{
    static const std::vector<int> signals{SIGQUIT, SIGTERM, SIGINT, SIGABRT};
    return signals;
}

void ODerazIrovudApplication::installSigHandlers()
{
    // A stop also ends a wait for the event log's reader, wherever it is.
    mSignals = plat::SignalWatch::Install(
        watchedSignals(), [this](int signal) { respondToSignal(signal); }, stopSignals());
}

void ODerazIrovudApplication::respondToSignal(int signal)
{
    const std::vector<int>& stops = stopSignals();
    if (std::find(stops.begin(), stops.end(), signal) != stops.end()) {
        // -1 becomes exit byte 255 through setExitStatus.
        stopApplicationWithStatus(-1);
    }
}

void ODerazIrovudApplication::applicationDidFinishLaunching()
{
    if (createDriver() != 0) {
        setExitStatus(-1);
        terminate();
        return;
    }
    // Without its port nobody reaches the driver, and running on it would
    // keep the runtime folder's lock from the next one: it stops, the
    // port's failure having said why.
    if (mDriver && mDriver->GetServer() == nullptr) {
        mRunStatus = eRunStatusStopping;
        setExitStatus(1);
        terminate();
        return;
    }
    // The policy is worked out before the status becomes running, so a driver that failed above
    // never reaches this point.
    makeDriverRealtime();
    mRunStatus = eRunStatusRunning;
}

uint16_t ODerazIrovudApplication::createDriver()
{
    // A second call asserts, keeps the existing controller and still reports 0.
    if (mDriver) {
        ORV_ASSERT_MSG("!mDriver");
        return 0;
    }
    mDriver = std::make_unique<CDriverMain>();
    mDriver->Start();
    return 0;
}

// Ticks are ns × denom / numer, clamped to [0, UINT32_MAX]. For 100 Hz with numer 125 and denom 3,
// the period is 1e7 ns × 3 / 125 = 240,000 ticks, the computation 1,920 and the constraint 24,000.
// A numer of 0 or a non-positive frequency gives 0 for the affected fields.
STimeConstraintPolicy ODerazIrovudApplication::TimeConstraintPolicy(double frequency, uint32_t numer, uint32_t denom)
{
    auto ticks = [numer, denom](double nanos) {
        const double value = numer == 0 ? 0.0 : nanos * static_cast<double>(denom) / static_cast<double>(numer);
        const double limit = static_cast<double>(std::numeric_limits<uint32_t>::max());
        return static_cast<uint32_t>(std::clamp(value, 0.0, limit));
    };
    STimeConstraintPolicy policy;
    policy.period = frequency > 0.0 ? ticks(1e9 / frequency) : 0;
    policy.computation = ticks(80000.0);
    policy.constraint = ticks(1000000.0);
    policy.preemptible = true;
    return policy;
}

void ODerazIrovudApplication::makeDriverRealtime()
{
    const std::shared_ptr<const plat::Bundle> bundle = plat::Bundle::Main();
    // A missing bundle or key leaves the thread's scheduling as it is.
    const plat::PlistValue* value = bundle ? bundle->InfoValue(kBaseFrequencyKey) : nullptr;
    if (value == nullptr) {
        return;
    }
    double frequency = 0.0;
    // Only real or integer plist values are read; any other type returns.
    if (const double* real = value->AsReal()) {
        frequency = *real;
    } else if (const int64_t* integer = value->AsInteger()) {
        frequency = static_cast<double>(*integer);
    } else {
        return;
    }
    const plat::Timebase timebase = plat::ClockTimebase();
    (void)TimeConstraintPolicy(frequency, timebase.numer, timebase.denom);
    // This system offers no time-constraint class to a user process: the
    // thread keeps its scheduling, as when setting the policy fails.
}

void ODerazIrovudApplication::stopApplicationWithStatus(int status)
{
    mRunStatus = eRunStatusStopping;
    // Positive statuses are set directly by the launch and give-way paths, not through this one.
    ORV_ASSERT(status <= 0);
    setExitStatus(status);
    terminate();
}

void ODerazIrovudApplication::terminate()
{
    // mTerminated is set first thing in applicationWillTerminate, so calls made during the
    // sequence, or from several stop paths, return here.
    if (mTerminated) {
        return;
    }
    applicationWillTerminate();
}

void ODerazIrovudApplication::stopForAnotherDriver()
{
    if (mTerminated) {
        return;
    }
    // The root can already be gone; mGaveWay then keeps the quit notice from being posted.
    if (CDerazIrovud* root = CDerazIrovud::PeekInstance()) {
        root->PutInShutDownState();
    }
    mGaveWay = true;
    mRunStatus = eRunStatusStopping;
    setExitStatus(1);
    terminate();
}

void ODerazIrovudApplication::postQuitNotification()
{
    plat::Notification notice;
    notice.name = kQuitNotification;
    const std::shared_ptr<const plat::Bundle> bundle = plat::Bundle::Main();
    if (bundle) {
        // The object is the bundle identifier, or empty when it has none; the bundle path and
        // process ID go in userInfo.
        notice.object = bundle->Identifier().value_or(std::string());
        notice.userInfo["bundleURL"] = bundle->Path();
    }
    notice.userInfo["processID"] = static_cast<int64_t>(getpid());
    plat::DistributedNotificationCenter::Default().Post(notice, true);
}

void ODerazIrovudApplication::applicationWillTerminate()
{
    mTerminated = true;
    ORV_ASSERT_TEXT(mRunStatus == eRunStatusStopping, "[self runStatus] == eRunStatusStopping");
    if (!mGaveWay) {
        postQuitNotification();
    }
    // The wait is at most 5 × 0.5 s = 2.5 s, and it ends as soon as the root is gone or no longer
    // saving.
    for (int step = 0; step < kSaveWaitSteps; ++step) {
        CDerazIrovud* root = CDerazIrovud::PeekInstance();
        if (root == nullptr || !root->IsSavingPrefs()) {
            break;
        }
        plat::SleepNanos(plat::SecondsToNanos(kSaveWaitStepSeconds));
    }
    // Deleting the controller saves the preferences and stops the loop.
    mDriver.reset();
    plat::RunLoop::Main().Stop();
}
