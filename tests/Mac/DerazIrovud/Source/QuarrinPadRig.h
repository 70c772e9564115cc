#pragma once

// The driver in this process with one Quarrin pad (0x0DE) plugged, opened by
// the hot plug and running the chain its model builds, on the manual clock;
// and the reports of a steady two-finger scroll. The frame-path benchmark
// and its allocation test share both.

#include "Common/Commands/ApplicationGestures.h"
#include "Common/DerazIrovud/DerazIrovud.h"
#include "Common/Devices/TDManager.h"
#include "Common/Devices/TouchDevice.h"
#include "Common/Foundation/VendorID.h"
#include "Mac/DerazIrovud/Source/DriverMain.h"
#include "Platform/Clock.h"
#include "Platform/DeviceRegistry.h"
#include "Platform/EventSink.h"
#include "Platform/HidDevice.h"
#include "Platform/RunLoop.h"
#include "Platform/Users.h"
#include "Platform/VirtualSensor.h"
#include "tests/Common/Devices/TouchReportEncoders.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quarrinrig {

using Report = std::vector<uint8_t>;

constexpr uint16_t kProduct = 0x0DE;
constexpr int64_t kReportNanos = plat::kNanosPerSecond / 100;

// Two fingers side by side: both land, then one report per step of a sweep
// down the pad and back up, `steps` each way. Played over and over, the
// sweep is a scroll that never ends: every report moves both fingers.
struct SScroll {
    Report landing;
    std::vector<Report> sweep;
};

inline SScroll TwoFingerScroll(int steps = 100)
{
    using namespace TouchReports;
    auto at = [](Phase phase, int y) {
        return Quarrin::FromStep({Touch{0, phase, 1500, y}, Touch{1, phase, 2300, y + 40}});
    };
    constexpr int kTop = 800;
    constexpr int kStride = 12;
    SScroll scroll;
    scroll.landing = at(Phase::Land, kTop);
    for (int i = 1; i <= steps; ++i) {
        scroll.sweep.push_back(at(Phase::Move, kTop + kStride * i));
    }
    for (int i = steps - 1; i >= 0; --i) {
        scroll.sweep.push_back(at(Phase::Move, kTop + kStride * i));
    }
    return scroll;
}

// Sets an environment variable for the life of the object.
class CEnv {
public:
    CEnv(const char* name_I, const std::string& value_I) : mName(name_I)
    {
        if (const char* old = std::getenv(name_I)) {
            mOld = old;
        }
        ::setenv(name_I, value_I.c_str(), 1);
    }
    ~CEnv()
    {
        if (mOld) {
            ::setenv(mName, mOld->c_str(), 1);
        } else {
            ::unsetenv(mName);
        }
    }
    CEnv(const CEnv&) = delete;
    CEnv& operator=(const CEnv&) = delete;

private:
    const char* mName;
    std::optional<std::string> mOld;
};

// Preference and runtime folders of the rig's own, removed after.
class CScratch {
public:
    CScratch()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "quarrin-rig.XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            mRoot = pattern;
        }
    }
    ~CScratch()
    {
        std::error_code ignored;
        std::filesystem::remove_all(mRoot, ignored);
    }
    CScratch(const CScratch&) = delete;
    CScratch& operator=(const CScratch&) = delete;
    std::string Path(const char* name_I) const { return (mRoot / name_I).string(); }

private:
    std::filesystem::path mRoot;
};

// A driver's preference and runtime folders of its own, and its bundle,
// named by the environment for the life of the object.
class CDriverFolders {
public:
    // The gesture table is read from the bundle once per process: one an
    // earlier test loaded from another bundle (or none) is dropped.
    explicit CDriverFolders(const std::string& bundle_I) : mBundle("ORVEL_MAIN_BUNDLE", bundle_I)
    {
        CApplicationGestures::DisposeInstance();
    }
    ~CDriverFolders() { CApplicationGestures::DisposeInstance(); }
    CDriverFolders(const CDriverFolders&) = delete;
    CDriverFolders& operator=(const CDriverFolders&) = delete;

private:
    CScratch mScratch;
    CEnv mUser{"ORVEL_USER_LIBRARY", mScratch.Path("user")};
    CEnv mLocal{"ORVEL_LOCAL_LIBRARY", mScratch.Path("local")};
    CEnv mRuntime{"ORVEL_RUNTIME_DIR", mScratch.Path("runtime")};
    CEnv mBundle;
};

// A started driver with nobody at the console, on every machine alike, so
// that events take the HID-system post whoever runs the rig. The driver
// starts its devices only for the user at the console: it starts with the
// one who runs it there (nobody, for root), who then leaves.
inline std::unique_ptr<CDriverMain> StartDriverWithNobodyAtTheConsole()
{
    plat::SetConsoleUser(plat::ProcessUser());
    auto driver = std::make_unique<CDriverMain>();
    driver->Start();
    plat::SetNoConsoleUser();
    return driver;
}

// Plugs the sensor, starts a driver with nobody at the console and, once
// the driver has had its first pass of the main loop, the sensor's replay
// at virtual time; null when the replay could not start.
inline std::unique_ptr<CDriverMain> StartDriverOnVirtualReplay(plat::VirtualSensor& sensor_I)
{
    sensor_I.Plug();
    auto driver = StartDriverWithNobodyAtTheConsole();
    plat::RunLoop::Main().RunInMode(plat::kDefaultRunLoopMode, 0, false);
    if (!sensor_I.Start(plat::VirtualSensor::Pace::Virtual, false)) {
        return nullptr;
    }
    return driver;
}

// A pad plugged and the driver started with nobody at the console, on a
// clock the test moves by hand: Pass moves it and runs one pass of the main
// loop; moving the clock alone holds the loop meanwhile.
struct SPadOnAHandMovedClock {
    explicit SPadOnAHandMovedClock(plat::Recording recording_I)
    {
        plat::ResetEventSink();
        pads.push_back(std::make_unique<plat::VirtualSensor>(std::move(recording_I)));
        pads.back()->Plug();
        driver = StartDriverWithNobodyAtTheConsole();
    }
    void Pass(int64_t nanos_I)
    {
        clock.Advance(nanos_I);
        plat::RunLoop::Main().RunInMode(plat::kDefaultRunLoopMode, 0, false);
    }
    plat::VirtualSensor& Pad() { return *pads.front(); }

    plat::ScopedManualClock clock;
    plat::ScopedDeviceRegistry registry;
    std::vector<std::unique_ptr<plat::VirtualSensor>> pads;
    std::unique_ptr<CDriverMain> driver;
};

// The window server's type of a posted event; 0 for a key.
inline uint32_t PostedType(const plat::PostedEvent& posted_I)
{
    switch (posted_I.kind) {
    case plat::PostKind::Tap: return posted_I.event.Type();
    case plat::PostKind::Legacy: return posted_I.legacyType;
    case plat::PostKind::Keyboard: break;
    }
    return 0;
}

class CQuarrinPadDriver {
public:
    // `bundle_I` is the driver's bundle, whose resources (the gesture
    // table) the chain reads.
    explicit CQuarrinPadDriver(const std::string& bundle_I) : mFolders(bundle_I)
    {
        plat::ResetEventSink();
        plat::HidDeviceDescription d;
        d.vendorID = ORVEL_VENDOR_ID;
        d.productID = kProduct;
        d.locationID = 0x14300000;
        d.usagePairs = {{0xFF00, 0x0080}};
        d.maxInputReportSize = 64;
        mEntry = plat::AddHidDevice(d, &mSensor);
        mDriver = StartDriverWithNobodyAtTheConsole();
        Serve();
        COrvContainer* list = mDriver->GetDriver()->GetTDManager()->GetTDList();
        mDevice = list->GetChildCount() > 0 ? list->GetChildT<CTouchDevice>(0) : nullptr;
    }
    ~CQuarrinPadDriver()
    {
        mDriver.reset();
        plat::ResetEventSink();
        plat::ResetConsoleUser();
        // Deleting the port's server asked the main loop to stop: take that
        // request here.
        Serve();
    }
    CQuarrinPadDriver(const CQuarrinPadDriver&) = delete;
    CQuarrinPadDriver& operator=(const CQuarrinPadDriver&) = delete;

    // The pad's device, as the class factory made it; null when no model
    // took the sensor.
    CTouchDevice* Device() const { return mDevice; }

    // One report through the device's frame path, 10 ms after the last.
    // The main loop is the caller's to serve between frames, as the loop
    // that delivers reports would.
    void Frame(const Report& report_I)
    {
        mClock.Advance(kReportNanos);
        mDevice->ProcessData(report_I);
    }

    static void Serve() { plat::RunLoop::Main().RunInMode(plat::kDefaultRunLoopMode, 0, false); }

private:
    CDriverFolders mFolders;
    plat::ScopedManualClock mClock;
    plat::ScopedDeviceRegistry mRegistry;
    std::shared_ptr<plat::HidDevice> mSensor;
    plat::RegistryEntryRef mEntry;
    std::unique_ptr<CDriverMain> mDriver;
    CTouchDevice* mDevice = nullptr;
};

} // namespace quarrinrig
