#include "Platform/VirtualSensor.h"

#include "Platform/Clock.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace plat {

namespace {

std::mutex sLiveMutex;

std::vector<const VirtualSensor*>& LiveSensors()
{
    static std::vector<const VirtualSensor*> sensors;
    return sensors;
}

} // namespace

VirtualSensor::VirtualSensor(Recording recording) : mRecording(std::move(recording))
{
    std::lock_guard<std::mutex> lock(sLiveMutex);
    LiveSensors().push_back(this);
}

size_t VirtualSensor::ActiveCount()
{
    std::lock_guard<std::mutex> lock(sLiveMutex);
    return static_cast<size_t>(
        std::count_if(LiveSensors().begin(), LiveSensors().end(), [](const VirtualSensor* s) { return s->IsActive(); }));
}

std::unique_ptr<VirtualSensor> VirtualSensor::Load(const std::string& path, std::string* error_O)
{
    Recording recording;
    if (!LoadRecording(path, &recording, error_O)) {
        return nullptr;
    }
    return std::make_unique<VirtualSensor>(std::move(recording));
}

VirtualSensor::~VirtualSensor()
{
    *mAlive = false;
    Stop();
    Unplug();
    std::lock_guard<std::mutex> lock(sLiveMutex);
    auto& sensors = LiveSensors();
    sensors.erase(std::remove(sensors.begin(), sensors.end(), this), sensors.end());
}

RegistryEntryRef VirtualSensor::Plug()
{
    if (mEntry) {
        return mEntry;
    }
    HidDeviceDescription description;
    description.vendorID = mRecording.vendorID;
    description.productID = mRecording.productID;
    description.locationID = mRecording.locationID;
    description.usagePairs = {{mRecording.usagePage, mRecording.usage}};
    description.maxInputReportSize = mRecording.maxInputReportSize;
    if (mRecording.versionNumber) {
        description.versionNumber = static_cast<int16_t>(*mRecording.versionNumber);
    }
    description.elements = mRecording.elements;
    mEntry = AddHidDevice(description, &mDevice);
    return mEntry;
}

void VirtualSensor::Unplug()
{
    if (!mEntry) {
        return;
    }
    mDevice->SetOnReportHandlerInstalled(nullptr);
    mPendingStart = false;
    RegistryEntryRef entry = std::move(mEntry);
    mEntry.reset();
    DeviceRegistry::Current().Terminate(entry);
}

bool VirtualSensor::Start(Pace pace, bool unplugAtEnd)
{
    if (!mEntry) {
        return false;
    }
    Stop();
    mPendingStart = false;
    mPace = pace;
    mUnplugAtEnd = unplugAtEnd;
    mStart = NowNanos();
    mNext = 0;
    ScheduleNext();
    return true;
}

void VirtualSensor::StartWhenOpened(Pace pace, bool unplugAtEnd)
{
    if (!mEntry) {
        Plug();
    }
    mPendingStart = true;
    std::weak_ptr<bool> alive = mAlive;
    mDevice->SetOnReportHandlerInstalled([this, alive, pace, unplugAtEnd] {
        auto flag = alive.lock();
        if (!flag || !*flag || IsReplaying()) {
            return;
        }
        // Start from the loop, not inside the driver's open.
        RunLoop::Main().Perform([this, alive, pace, unplugAtEnd] {
            auto still = alive.lock();
            if (still && *still && !IsReplaying()) {
                Start(pace, unplugAtEnd);
            }
        });
    });
}

void VirtualSensor::Stop()
{
    mPendingStart = false;
    if (mTimer) {
        mTimer->Invalidate();
        mTimer.reset();
    }
}

void VirtualSensor::ScheduleNext()
{
    if (mNext >= mRecording.reports.size()) {
        mTimer.reset();
        if (mUnplugAtEnd) {
            Unplug();
        }
        if (mOnFinished) {
            mOnFinished();
        }
        return;
    }
    const int64_t fireDate = mPace == Pace::Original
                                 ? AddNanos(mStart, mRecording.reports[mNext].offsetNanos)
                                 : NowNanos();
    std::weak_ptr<bool> alive = mAlive;
    mTimer = RunLoopTimer::Create(fireDate, 0, 0, [this, alive](RunLoopTimer&) {
        auto flag = alive.lock();
        if (flag && *flag) {
            Fire();
        }
    });
    RunLoop::Main().AddTimer(mTimer, kCommonRunLoopModes);
}

void VirtualSensor::Fire()
{
    if (mNext >= mRecording.reports.size() || !mDevice) {
        return;
    }
    mDevice->SendInputReport(mRecording.reports[mNext].bytes);
    ++mNext;
    ScheduleNext();
}

} // namespace plat
