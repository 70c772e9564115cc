/*
 * Replays a loaded recording as a HID device. Plug registers a HidDevice built from the
 * recording's identity, usage and elements. Start arms a single run-loop timer that calls Fire to
 * send reports; ScheduleNext re-arms it for each report, and at the end it stops, unplugs if
 * asked, and runs the finished callback. The shared mAlive flag is cleared in the destructor
 * before anything else, so timer and report-handler callbacks that outlive the object see it
 * cleared and leave the object alone.
 */
#include "Platform/VirtualSensor.h"

#include "Platform/Clock.h"

namespace plat {

VirtualSensor::VirtualSensor(Recording recording) : mRecording(std::move(recording)) {}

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
}

RegistryEntryRef VirtualSensor::Plug()
{
    // Plugging twice hands back the same entry and registers nothing new.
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
    // Drops any StartWhenOpened hook first, so a driver opening the device later cannot start a
    // replay.
    mDevice->SetOnReportHandlerInstalled(nullptr);
    // The entry is moved out and reset before Terminate runs, so IsPlugged is already false while
    // the termination is under way.
    RegistryEntryRef entry = std::move(mEntry);
    mEntry.reset();
    DeviceRegistry::Current().Terminate(entry);
}

bool VirtualSensor::Start(Pace pace, bool unplugAtEnd)
{
    if (!mEntry) {
        return false;
    }
    // Stopping first throws away the old timer, and ScheduleNext then makes a new one.
    Stop();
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
    std::weak_ptr<bool> alive = mAlive;
    mDevice->SetOnReportHandlerInstalled([this, alive, pace, unplugAtEnd] {
        auto flag = alive.lock();
        // A second handler install during a replay does not restart it.
        if (!flag || !*flag || IsReplaying()) {
            return;
        }
        // Start from the loop, not inside the driver's open.
        RunLoop::Main().Perform([this, alive, pace, unplugAtEnd] {
            auto still = alive.lock();
            // Checked again because the sensor may have been destroyed, or a replay started,
            // between the post and this run.
            if (still && *still && !IsReplaying()) {
                Start(pace, unplugAtEnd);
            }
        });
    });
}

void VirtualSensor::Stop()
{
    if (mTimer) {
        mTimer->Invalidate();
        mTimer.reset();
    }
}

void VirtualSensor::ScheduleNext()
{
    if (mNext >= mRecording.reports.size()) {
        Stop();
        if (mUnplugAtEnd) {
            Unplug();
        }
        if (mOnFinished) {
            mOnFinished();
        }
        return;
    }
    // Each date is absolute from the start, not from the previous report. For example, a start at
    // 1,000,000,000 ns and an offset of 250,000,000 ns give a fire date of 1,250,000,000 ns.
    // Virtual pace uses the same dates as Original.
    const int64_t fireDate = mPace == Pace::AsFastAsPossible
                                 ? NowNanos()
                                 : AddNanos(mStart, mRecording.reports[mNext].offsetNanos);
    if (!mTimer) {
        // One timer for the whole replay, armed for each report.
        std::weak_ptr<bool> alive = mAlive;
        // The first fire date of 0 is only a placeholder; SetNextFireDate below always replaces it
        // before the timer runs.
        mTimer = RunLoopTimer::CreateKept(0, [this, alive](RunLoopTimer&) {
            auto flag = alive.lock();
            if (flag && *flag) {
                Fire();
            }
        });
        RunLoop::Main().AddTimer(mTimer, kCommonRunLoopModes);
    }
    mTimer->SetNextFireDate(fireDate);
}

void VirtualSensor::Fire()
{
    // Covers a fire that comes after the last report or after the device has gone.
    if (mNext >= mRecording.reports.size() || !mDevice) {
        return;
    }
    if (mPace == Pace::AsFastAsPossible) {
        // At this pace each fire sends exactly one report, with no date attached.
        mDevice->SendInputReport(mRecording.reports[mNext].bytes);
        ++mNext;
        ScheduleNext();
        return;
    }
    // A loop held from running fires this late: the sensor made meanwhile
    // every report whose date has passed, each at its own date, and they
    // wait in the queue together, as a sensor's do.
    const int64_t now = NowNanos();
    // The do-while always sends the report this fire was armed for, then every later one whose
    // date has passed. For example, with offsets 0, 10 and 20 ms and the loop held until 25 ms,
    // one fire sends all three, each stamped with its own date.
    do {
        const int64_t made = AddNanos(mStart, mRecording.reports[mNext].offsetNanos);
        mDevice->SendInputReport(mRecording.reports[mNext].bytes, kIOSuccess, made);
        ++mNext;
    } while (mNext < mRecording.reports.size() && AddNanos(mStart, mRecording.reports[mNext].offsetNanos) <= now);
    ScheduleNext();
}

} // namespace plat
