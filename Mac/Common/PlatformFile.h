#pragma once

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
    // loop runs, so the first reports find the devices open.
    void StartRecordings();
}
