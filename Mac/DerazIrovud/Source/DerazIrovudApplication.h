#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CDriverMain;
namespace plat {
class SignalWatch;
}

// The run states of the driver application.
enum ERunStatus : int {
    eRunStatusStarting = 1,
    eRunStatusRunning = 2,
    eRunStatusStopping = 4,
};

// The time-constraint policy of the main thread, in clock ticks.
struct STimeConstraintPolicy {
    uint32_t period = 0;
    uint32_t computation = 0;
    uint32_t constraint = 0;
    bool preemptible = true;
};

// The driver application: creates and starts the controller once launching
// has finished, turns the stop signals into a stop on the main loop, and
// runs the termination sequence that deletes the controller and leaves the
// process with the stored exit status. Main thread.
class ODerazIrovudApplication {
public:
    static constexpr const char* kQuitNotification = "OrvelApplicationQuitNotification";
    static constexpr const char* kBaseFrequencyKey = "CFThreadBaseFrequency";
    static constexpr int kSaveWaitSteps = 5;
    static constexpr double kSaveWaitStepSeconds = 0.5;

    // Run status 1, the console-user watch, the signal handling.
    ODerazIrovudApplication();
    ~ODerazIrovudApplication();
    ODerazIrovudApplication(const ODerazIrovudApplication&) = delete;
    ODerazIrovudApplication& operator=(const ODerazIrovudApplication&) = delete;

    // The status byte the process ends with; 1 until a stop sets it.
    // The signals the driver stops on (and ignores, for SIGHUP), held from
    // the start of main so that none is lost before the loop runs.
    static const std::vector<int>& watchedSignals();
    // Those of them that stop it with status 255.
    static const std::vector<int>& stopSignals();
    static int8_t exitStatus();
    static void setExitStatus(int status);

    void applicationDidFinishLaunching();
    uint16_t createDriver();
    void makeDriverRealtime();
    // The policy for a base frequency in Hz, converted with the clock's
    // timebase (ticks = ns × denom / numer) and clamped to 32 bits.
    static STimeConstraintPolicy TimeConstraintPolicy(double frequency, uint32_t numer, uint32_t denom);

    int runStatus() const { return mRunStatus; }
    void setRunStatus(int status) { mRunStatus = status; }

    // The one way to stop the driver from inside: run status 4, the exit
    // status, then the termination.
    void stopApplicationWithStatus(int status);
    // A quit the system asks for (log-out): terminates without a stop.
    void terminate();
    // Another driver took the runtime folder over: its clients and the
    // preferences are that one's now. This one lets go of its devices (a
    // press it holds is released) but saves nothing over the other's
    // preferences and posts no quit notice (for the clients no driver
    // quit), and ends with status 1.
    void stopForAnotherDriver();

    // Console-user hooks: nothing to do.
    void loginUser(const std::string&, uint32_t, uint32_t) {}
    void userloggedOut() {}

    // The termination sequence; the main loop ends with it.
    void applicationWillTerminate();
    void respondToSignal(int signal);

    CDriverMain* driver() const { return mDriver.get(); }
    bool terminated() const { return mTerminated; }

private:
    void installLoginLogoutNotifiers();
    void installSigHandlers();
    void postQuitNotification();

    static int8_t sExitStatus;
    std::unique_ptr<CDriverMain> mDriver;
    int mRunStatus = 0;
    bool mTerminated = false;
    bool mGaveWay = false;
    std::unique_ptr<plat::SignalWatch> mSignals;
};
