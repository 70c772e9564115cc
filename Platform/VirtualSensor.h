#pragma once

#include "Platform/DeviceRegistry.h"
#include "Platform/HidDevice.h"
#include "Platform/Recording.h"
#include "Platform/RunLoop.h"

#include <functional>
#include <memory>
#include <string>

namespace plat {

// A HID sensor made from a recording: plugged into the current registry,
// it replays the recorded input reports on the main run loop (common
// modes), at their original pace or as fast as the loop runs.
class VirtualSensor {
public:
    // Virtual: the recorded times, on a clock that does not wait for them
    // (the platform file installs it); to the sensor it is Original.
    enum class Pace { Original, Virtual, AsFastAsPossible };

    explicit VirtualSensor(Recording recording);
    // Null with a message when the file is not a recording.
    static std::unique_ptr<VirtualSensor> Load(const std::string& path, std::string* error_O);
    ~VirtualSensor();
    VirtualSensor(const VirtualSensor&) = delete;
    VirtualSensor& operator=(const VirtualSensor&) = delete;

    // Registers the device; a second plug while plugged does nothing.
    RegistryEntryRef Plug();
    void Unplug();
    bool IsPlugged() const { return mEntry != nullptr; }

    // Replays from the first report, starting now. Reports go to whoever
    // has the device open; with `unplugAtEnd` the device goes away after
    // the last one. False when not plugged.
    bool Start(Pace pace = Pace::Original, bool unplugAtEnd = false);
    // Starts the replay as soon as a driver installs its report handler.
    void StartWhenOpened(Pace pace = Pace::Original, bool unplugAtEnd = false);
    void Stop();
    bool IsReplaying() const { return mTimer != nullptr; }
    size_t ReportsSent() const { return mNext; }
    void SetOnFinished(std::function<void()> callback) { mOnFinished = std::move(callback); }

    const Recording& GetRecording() const { return mRecording; }
    const std::shared_ptr<HidDevice>& Device() const { return mDevice; }
    const RegistryEntryRef& Entry() const { return mEntry; }

private:
    void ScheduleNext();
    void Fire();

    const Recording mRecording;
    std::shared_ptr<HidDevice> mDevice;
    RegistryEntryRef mEntry;
    std::shared_ptr<RunLoopTimer> mTimer;
    std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);
    Pace mPace = Pace::Original;
    bool mUnplugAtEnd = false;
    int64_t mStart = 0;
    size_t mNext = 0;
    std::function<void()> mOnFinished;
};

} // namespace plat
