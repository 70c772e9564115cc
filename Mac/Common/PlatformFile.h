#pragma once

#include <functional>
#include <string>

// The platform file scripts the stand-ins for a whole run of the driver:
// displays, console user and sessions, power events, virtual sensors with
// their recordings, and where posted events go. It is named by
// ORVEL_PLATFORM_FILE; without it the stand-ins keep their defaults.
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

    // Reads and applies one platform file, as ApplyFromEnvironment does.
    bool ApplyFile(const std::string& path, std::string& outError);

    // Checks a platform file's text as if it were read from `path` (whose
    // folder the files it names resolve against, and whose name the
    // messages carry), applying nothing.
    bool Check(const std::string& text, const std::string& path, std::string& outError);

    // Where posted events go, as the applied file says ("-" for standard
    // output); "" when it names no place. Any thread.
    std::string EventLogPath();

    // Called on the main loop once every recording has played and every
    // timed event has happened, after StartRecordings (at once then when
    // the file scripts nothing). An apply keeps the handler.
    void SetRecordingsEndedHandler(std::function<void()> handler);
    bool RecordingsEnded();

    // Stops the replays and timed events, unplugs the file's sensors and
    // forgets the applied file and the handler. The stand-ins keep what was
    // applied to them.
    void Reset();
}
