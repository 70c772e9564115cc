#pragma once

#include "Mac/Common/DeviceInfo.h"

#include <functional>
#include <string>
#include <vector>

// The platform file scripts the stand-ins for a whole run of the driver:
// displays, console user and sessions, power events, virtual sensors with
// their recordings, and where posted events go. It is named by
// ORVEL_PLATFORM_FILE; without it the stand-ins keep their defaults.
//
// A settings tree in the XML form under <root type="map">; every key is
// optional, an empty file sets nothing, and unknown keys are refused.
//   Displays (array of maps): Width, Height (integer, required), ID (integer,
//     default its place from 1), Left, Top (integer), Rotation (0, 90, 180,
//     270), ProductName (string). The first is the main display.
//   ConsoleUser: "self", "nobody", or a map Name, UID (required), GID.
//   SessionActive (bool), OSVersionCode (1000, 1010, ... 1080),
//   DoubleClickInterval (double, seconds), KeyboardType (integer),
//   KeyboardLayout ("US", "DeadKey" or a layout file).
//   FrontmostApplication (map): PID (required), BundleIdentifier,
//     BundlePath, ExecutablePath, Active (bool, default true).
//   Sensors (array of maps): Recording (a recording file, required), Pace
//     ("Original"; "Virtual": the recorded times drive the platform clock,
//     which the whole run then follows, jumping over the waits; or
//     "AsFastAsPossible"), UnplugAtEnd (bool, default true),
//     PlugAt (seconds after the start; default plugged from the outset; a
//     sensor plugged late replays once the driver has opened it, at any
//     pace from its first report, or to nobody once nothing can have it
//     opened: its plug handled or never heard of, no timed event to come),
//     VendorID, ProductID, LocationID, VersionNumber (the firmware version
//     the device reports; all four replace the recording's), TabletSystemID
//     (0 to 32767: the id a pen-tablet driver would give the sensor's tablet,
//     set on the driver's device each time the driver opens the sensor;
//     without it the device has none and multi-touch clients get nothing).
//   Events (array of maps): At (seconds after the start), Event (one of
//     ConsoleUser, SessionDidBecomeActive, SessionDidResignActive,
//     CanSystemSleep, SystemWillSleep, SystemHasPoweredOn,
//     FrontmostApplication), ConsoleUser (set first; for the first three),
//     Application (for FrontmostApplication). Same-time events keep the
//     file's order.
//   EventLog (string: a path, or "-" for standard output).
//   WindowSnapshots (string: a folder where every window that comes to the
//     front writes a PNG of itself).
//   QuitWhenRecordingsEnd (bool).
// Numbers are decimal or 0x-hexadecimal; files named in it resolve against
// its folder and are read as data only (regular files of bounded size).
namespace PlatformFile
{
    // Reads the file named by the environment, if any, and applies it to the
    // stand-ins. False with a message naming the line when it is malformed;
    // nothing is applied then.
    bool ApplyFromEnvironment(std::string& outError);

    // True when the applied file asks the driver to quit once the last
    // recording has played.
    bool QuitWhenRecordingsEnd();

    // Starts the virtual sensors' recordings; called once the driver's main
    // loop runs, so the first reports find the devices open. The file's
    // timed events (sessions, power, console user, frontmost application)
    // and late plugs count their time from here too. Only the first call
    // after an apply starts anything.
    void StartRecordings();

    // The recordings wait to be started (for a client): until they are, a
    // run at virtual time goes on at real pace, as one whose recordings have
    // ended, rather than jump from timer to timer.
    void AwaitStart();

    // Reads and applies one platform file, as ApplyFromEnvironment does.
    bool ApplyFile(const std::string& path, std::string& outError);

    // Checks a platform file's text as if it were read from `path` (whose
    // folder the files it names resolve against, and whose name the
    // messages carry), applying nothing.
    bool Check(const std::string& text, const std::string& path, std::string& outError);

    // Where posted events go, as the applied file says ("-" for standard
    // output); "" when it names no place. Any thread.
    std::string EventLogPath();

    // The driver's discovery takes the notice of a plugged device that shows
    // it `records`, to open it or pass it over once it has settled; and is
    // done with it (opened, passed over, or dropped). A sensor plugged late
    // waits while its notice is on the way or settling, so that it plays
    // only once it is open or can no longer be opened. Main thread.
    void PlugNoticeTaken(const std::vector<DeviceInfo>& records);
    void PlugNoticeDone(const std::vector<DeviceInfo>& records);

    // Called on the main loop once every recording has played and every
    // timed event has happened, after StartRecordings (at once then when
    // the file scripts nothing). An apply keeps the handler.
    void SetRecordingsEndedHandler(std::function<void()> handler);
    bool RecordingsEnded();

    // Stops the replays and timed events, unplugs the file's sensors and
    // forgets the applied file and the handler. The stand-ins keep what was
    // applied to them.
    void Reset();

    // Owns the applied file for the length of a program's main: made before
    // the file is applied, it resets it when it goes (after the program's
    // own objects, before main returns), so the file's sensors go away
    // while everything they reach is alive, on every way out of main.
    class RunScope {
    public:
        RunScope() = default;
        ~RunScope() { Reset(); }
        RunScope(const RunScope&) = delete;
        RunScope& operator=(const RunScope&) = delete;
    };
}
