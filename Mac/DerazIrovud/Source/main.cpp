// The touch driver process.

#include "Mac/Common/PlatformFile.h"
#include "Mac/DerazIrovud/Source/DerazIrovudApplication.h"
#include "Mac/DerazIrovud/Source/GlidewellPlatform.h"
#include "Platform/Clock.h"
#include "Platform/Diagnostics.h"
#include "Platform/RunLoop.h"
#include "Platform/VirtualSensor.h"

#include <cstdio>
#include <memory>
#include <string>

namespace {

// How often a scripted run looks whether its recordings have all played.
constexpr double kRecordingsCheckSeconds = 0.1;

int RunDriver()
{
    ODerazIrovudApplication application;
    application.applicationDidFinishLaunching();
    if (application.terminated()) {
        return ODerazIrovudApplication::exitStatus();
    }

    plat::RunLoop& loop = plat::RunLoop::Main();
    std::shared_ptr<plat::RunLoopTimer> recordingsWatch;
    loop.Perform([&application, &recordingsWatch, &loop] {
        PlatformFile::StartRecordings();
        if (!PlatformFile::QuitWhenRecordingsEnd()) {
            return;
        }
        const int64_t interval = plat::SecondsToNanos(kRecordingsCheckSeconds);
        recordingsWatch = plat::RunLoopTimer::Create(
            plat::AddNanos(plat::NowNanos(), interval), interval, 0, [&application](plat::RunLoopTimer& timer) {
                if (plat::VirtualSensor::ActiveCount() == 0 && !application.terminated()) {
                    timer.Invalidate();
                    // A scripted run that played to its end finishes cleanly.
                    application.stopApplicationWithStatus(0);
                }
            });
        loop.AddTimer(recordingsWatch, plat::kCommonRunLoopModes);
    });
    loop.Run();
    if (recordingsWatch) {
        recordingsWatch->Invalidate();
    }
    if (!application.terminated()) {
        application.terminate();
    }
    return ODerazIrovudApplication::exitStatus();
}

} // namespace

int main()
{
    InstallGlidewellPlatform();
    std::string error;
    if (!PlatformFile::ApplyFromEnvironment(error)) {
        std::fprintf(stderr, "glidewell: %s\n", error.c_str());
        return 1;
    }
    try {
        return RunDriver();
    } catch (...) {
        plat::Syslog(plat::LogLevel::Critical, "Touch Driver terminating due to totally unexpected exception");
    }
    return ODerazIrovudApplication::exitStatus();
}
