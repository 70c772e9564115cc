/*
 * Connects a touch sensor that the system presents as a HID device, and passes its input reports
 * to the parent. Each instance joins a static registry when constructed and leaves it when
 * destroyed, so sensors can be looked up by device path. OpenDevice turns a path into a registry
 * entry. OpenInterface then sizes the report buffer, creates the HID device interface, attaches
 * its event source to the calling thread's run loop, opens the device with retries and installs
 * the report handler. Each report flows from that handler through ProcessDataSynchronously and
 * CompleteAsyncRead to the parent, and then StartAsyncRead re-arms the read. The mAlive flag,
 * cleared in the destructor, lets pending callbacks find out that the interface is gone.
 */
#include "Mac/DerazIrovud/Source/MacHIDInterface.h"

#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/OrvNotice.h"
#include "Mac/Common/IOUtils.h"
#include "Mac/DerazIrovud/Source/SensorOpenFailure.h"
#include "Platform/Clock.h"
#include "Platform/Diagnostics.h"
#include "Platform/RunLoop.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <span>

// Raw pointers to live interfaces in construction order. The constructor adds entries and the
// destructor erases them; nothing here locks the list.
std::vector<CMacHIDInterface*> CMacHIDInterface::sHIDInterfaces;

namespace {

// No HID report comes near this; a larger claim is not a buffer to trust.
constexpr int32_t kLargestReportBuffer = 1 << 20;

// Usage page and usage numbers from the HID usage tables: X, Y and Z of the generic desktop page,
// and the first vendor-defined page. GetHIDProperties also treats usage 0 on that vendor page as a
// Z element.
constexpr uint32_t kUsagePageGenericDesktop = 0x01;
constexpr uint32_t kUsagePageVendorDefined = 0xFF00;
constexpr uint32_t kUsageX = 0x30;
constexpr uint32_t kUsageY = 0x31;
constexpr uint32_t kUsageZ = 0x32;

// Timeout passed to SetReport by Write and SetFeature, one second.
constexpr uint32_t kReportTimeoutMs = 1000;

// Opened without seizing: the system keeps seeing these sensors.
bool OpensShared(uint16_t productID)
{
    // Every other product is opened with Seize in OpenInterface.
    return productID == 0x84 || productID == 0x318 || productID == 0x319;
}

// Results that OpenInterface takes to mean the device is held elsewhere. It retries the open on
// them, and reports them as another program holding the device once the retries run out.
bool IsBusy(plat::IOResult result)
{
    return result == plat::kIOExclusiveAccess || result == plat::kIONotPrivileged;
}

} // namespace

// Registers the instance before anything else, so path lookups can find it even before it is
// opened.
CMacHIDInterface::CMacHIDInterface()
{
    sHIDInterfaces.push_back(this);
    SetHidEnableDisable(false);
}

// Clears the shared alive flag first, so a report handler or CompleteAsyncRead still running on
// this object returns without touching it. It then leaves the registry and closes an open device.
CMacHIDInterface::~CMacHIDInterface()
{
    *mAlive = false;
    std::erase(sHIDInterfaces, this);
    if (Opened()) {
        CloseDevice();
    }
}

// Copies the registry into a vector of the base type; the copy does not follow later constructions
// or destructions.
std::vector<CHIDInterface*> CMacHIDInterface::GetHIDInterfaces()
{
    return {sHIDInterfaces.begin(), sHIDInterfaces.end()};
}

// Both paths are built by the same IOUtils function. If two interfaces have the same path, the one
// constructed earlier is returned.
CMacHIDInterface* CMacHIDInterface::GetHIDInterfaceForDevice(const DeviceInfo& info_I)
{
    const std::string path = IOUtils::DevicePathFromInfo(info_I);
    for (CMacHIDInterface* hidInterface : sHIDInterfaces) {
        ORV_ASSERT(hidInterface);
        if (hidInterface != nullptr && hidInterface->GetDevicePath() == path) {
            return hidInterface;
        }
    }
    return nullptr;
}

uint8_t CMacHIDInterface::GetReportID()
{
    ORV_ASSERT_MSG("GetReportID not implemented for CMacHIDInterface.");
    return 0;
}

std::string CMacHIDInterface::GetDevicePath()
{
    return IOUtils::DevicePathFromInfo(mDeviceInfo);
}

// A path that IOUtils cannot parse fails without changing the interface.
bool CMacHIDInterface::OpenDevice(const std::string& path_I)
{
    DeviceInfo info;
    if (!IOUtils::DeviceInfoFromPath(path_I, info)) {
        return false;
    }
    return OpenDevice(info);
}

// Refuses a second open while one is active, and leaves the current device alone. The record is
// stored before the registry lookup, so after a failed lookup GetDevicePath already reports the
// new device.
bool CMacHIDInterface::OpenDevice(const DeviceInfo& info_I)
{
    if (mOpened) {
        return false;
    }
    mDeviceInfo = info_I;
    plat::RegistryEntryRef entry = IOUtils::CopyDeviceIORegEntry(info_I, IOUtils::kDeviceInfoAll);
    if (!entry) {
        mOpened = false;
        return false;
    }
    mOpened = OpenInterface(entry, static_cast<uint16_t>(info_I.productID));
    return mOpened;
}

bool CMacHIDInterface::CreatePacketBuffer(const plat::RegistryEntryRef& devIOService_I)
{
    // The size is the sensor's to give: one it leaves out, or that no
    // report could need, opens nothing.
    int32_t size = 0;
    if (!IOUtils::GetNumericValueForDeviceProperty(devIOService_I, "MaxInputReportSize", &size) || size <= 0) {
        SensorOpenFailure::Say(mDeviceInfo, "it gives no size for its input reports");
        return false;
    }
    if (size > kLargestReportBuffer) {
        SensorOpenFailure::Say(mDeviceInfo, "it claims input reports of " + std::to_string(size) +
                                                " bytes, more than any touch sensor sends");
        return false;
    }
    // The parentheses zero the buffer. With nothrow, an allocation failure reaches the null check
    // below instead of throwing.
    mPacketBuffer.reset(new (std::nothrow) uint8_t[static_cast<size_t>(size)]());
    if (!mPacketBuffer) {
        SensorOpenFailure::Say(mDeviceInfo, "no memory for its input reports of " + std::to_string(size) + " bytes");
        return false;
    }
    // Set only once the buffer exists, so the size matches it; it bounds every later report.
    mMaxInputReportSize = static_cast<uint32_t>(size);
    return true;
}

void CMacHIDInterface::GetFirmwareVersionFromTablet(const plat::RegistryEntryRef& devIOService_I)
{
    // The property is read as a signed 16-bit number and stored by bit pattern, so a version such
    // as 0x8001 survives the cast.
    int16_t version = 0;
    if (IOUtils::GetNumericValueForDeviceProperty(devIOService_I, "VersionNumber", &version)) {
        mFirmwareVersion = static_cast<uint16_t>(version);
        return;
    }
    // A recorded sensor may leave its version out; nothing here depends on
    // it beyond what the pad reports, so 0 stands for it.
    char sensor[32];
    // Masking each ID to 16 bits keeps the text at nine characters, well inside the buffer. When
    // the property is missing, mFirmwareVersion keeps whatever value it had.
    std::snprintf(sensor, sizeof sensor, "%04X:%04X", static_cast<unsigned>(mDeviceInfo.vendorID & 0xFFFF),
                  static_cast<unsigned>(mDeviceInfo.productID & 0xFFFF));
    OrvNotice::Once(std::string("The touch sensor ") + sensor +
                    " reports no firmware version; version 0 is taken for it.");
}

// Each step that fails after the device interface exists undoes what was built, through
// ReleaseInterfaceResources. Only the handler failure also closes the device, because only then
// has Open succeeded.
bool CMacHIDInterface::OpenInterface(const plat::RegistryEntryRef& devIOService_I, uint16_t productID_I)
{
    ORV_ASSERT(devIOService_I);
    if (!devIOService_I) {
        return false;
    }
    // A buffer from an earlier open is kept and reused, and its size is not read again.
    if (!mPacketBuffer && !CreatePacketBuffer(devIOService_I)) {
        return false;
    }
    GetFirmwareVersionFromTablet(devIOService_I);

    plat::IOResult kr = plat::kIOSuccess;
    plat::HidStep failedStep = plat::HidStep::PlugIn;
    // failedStep tells which of the two creation stages failed and picks the message below; kr is
    // reported only for the device-interface stage.
    mhDevice = plat::HidDeviceInterface::Create(devIOService_I, &kr, &failedStep);
    if (!mhDevice) {
        SensorOpenFailure::Say(mDeviceInfo, failedStep == plat::HidStep::DeviceInterface
                                                ? "the system gives no HID interface for it (" +
                                                      SensorOpenFailure::Result(kr) + ")"
                                                : "the system gives no plug-in for it");
        return false;
    }

    kr = mhDevice->CreateAsyncPort();
    if (kr != plat::kIOSuccess) {
        SensorOpenFailure::Say(mDeviceInfo, "no port for its reports (" + SensorOpenFailure::Result(kr) + ")");
        ReleaseInterfaceResources();
        return false;
    }
    mAsyncPort = true;
    kr = mhDevice->CreateAsyncEventSource(&mCFSource);
    if (kr != plat::kIOSuccess) {
        SensorOpenFailure::Say(mDeviceInfo,
                               "no event source for its reports (" + SensorOpenFailure::Result(kr) + ")");
        ReleaseInterfaceResources();
        return false;
    }
    // The event source joins the run loop of the thread that opens, so reports are handled on that
    // thread. The loop is kept so the source can be removed later.
    mCFRunLoop = plat::RunLoop::Current().shared_from_this();
    mCFRunLoop->AddSource(mCFSource, plat::kCommonRunLoopModes);

    // Another client (often the system's own driver, briefly) may hold the
    // device; it usually lets go within seconds.
    const plat::HidOpenMode mode = OpensShared(productID_I) ? plat::HidOpenMode::Shared : plat::HidOpenMode::Seize;
    kr = mhDevice->Open(mode);
    // Only busy results are retried, at most kOpenRetries times after the first attempt, with a
    // sleep of kOpenRetryInterval seconds before each; the calling thread blocks throughout. Any
    // other failure ends the loop at once.
    for (int retry = 0; IsBusy(kr) && retry < kOpenRetries; ++retry) {
        plat::SleepNanos(plat::SecondsToNanos(kOpenRetryInterval));
        kr = mhDevice->Open(mode);
    }
    if (kr != plat::kIOSuccess) {
        SensorOpenFailure::Say(mDeviceInfo, IsBusy(kr) ? "another program holds it"
                                                       : "the system refuses to open it (" +
                                                             SensorOpenFailure::Result(kr) + ")");
        ReleaseInterfaceResources();
        return false;
    }

    // The handler holds a weak copy of the alive flag. Once the destructor clears the flag, or the
    // flag is freed, a late report is dropped instead of reaching a deleted object.
    std::weak_ptr<bool> alive = mAlive;
    kr = mhDevice->SetInterruptReportHandler(
        mPacketBuffer.get(), mMaxInputReportSize, [this, alive](plat::IOResult result, uint32_t length) {
            auto flag = alive.lock();
            if (flag && *flag) {
                IOHIDInterruptPacketCallBack(this, result, mPacketBuffer.get(), nullptr, length);
            }
        });
    if (kr != plat::kIOSuccess) {
        SensorOpenFailure::Say(mDeviceInfo, "its reports cannot be read (" + SensorOpenFailure::Result(kr) + ")");
        mhDevice->Close();
        ReleaseInterfaceResources();
        return false;
    }
    // The extents and the Z maximum are read from the device's elements only after the open
    // succeeds.
    GetHIDProperties(*mhDevice);
    return true;
}

// Undoes OpenInterface in reverse. The source leaves the run loop before it is invalidated, and
// the port is freed only if CreateAsyncPort succeeded. Each step checks what exists, so the same
// call serves partial opens and repeated closes.
void CMacHIDInterface::ReleaseInterfaceResources()
{
    if (mCFSource) {
        if (mCFRunLoop) {
            mCFRunLoop->RemoveSource(mCFSource, plat::kCommonRunLoopModes);
        }
        mCFSource->Invalidate();
        mCFSource.reset();
    }
    mCFRunLoop.reset();
    if (mhDevice && mAsyncPort) {
        mhDevice->DeallocateAsyncPort();
    }
    mAsyncPort = false;
    mhDevice.reset();
}

bool CMacHIDInterface::GetNumericValueFromElement(const plat::PropertyDict* element_I, const char* key_I,
                                                  uint32_t* value_O)
{
    ORV_ASSERT(element_I);
    ORV_ASSERT(key_I);
    ORV_ASSERT(value_O);
    if (element_I == nullptr || key_I == nullptr || value_O == nullptr) {
        return false;
    }
    auto value = plat::DictNumber(*element_I, key_I);
    // Numbers outside the signed 32-bit range are refused. Negatives are kept by bit pattern, so
    // -1 is returned as 0xFFFFFFFF.
    if (!value || *value < INT32_MIN || *value > INT32_MAX) {
        return false;
    }
    *value_O = static_cast<uint32_t>(static_cast<int32_t>(*value));
    return true;
}

// Scans every element and skips any that lacks a usage or a usage page. When several elements
// carry the same usage, the last one read wins.
void CMacHIDInterface::GetHIDProperties(const plat::HidDeviceInterface& device_I)
{
    for (const plat::PropertyDict& element : device_I.CopyElements()) {
        uint32_t usage = 0;
        uint32_t usagePage = 0;
        if (!GetNumericValueFromElement(&element, plat::kHidElementUsageKey, &usage) ||
            !GetNumericValueFromElement(&element, plat::kHidElementUsagePageKey, &usagePage)) {
            continue;
        }
        uint32_t max = 0;
        const bool haveMax = GetNumericValueFromElement(&element, plat::kHidElementMaxKey, &max);
        if (usagePage == kUsagePageGenericDesktop && (usage == kUsageX || usage == kUsageY)) {
            // X and Y share one path by binding references to the matching pair of fields. A
            // missing maximum, or missing scale data, leaves that field as it was.
            int32_t& logical = usage == kUsageX ? mLogicalX : mLogicalY;
            int32_t& physical = usage == kUsageX ? mPhysicalX : mPhysicalY;
            if (haveMax) {
                logical = static_cast<int32_t>(max);
            }
            uint32_t scaledMax = 0;
            uint32_t unit = 0;
            uint32_t exponent = 0;
            if (GetNumericValueFromElement(&element, plat::kHidElementScaledMaxKey, &scaledMax) &&
                GetNumericValueFromElement(&element, plat::kHidElementUnitKey, &unit) &&
                GetNumericValueFromElement(&element, plat::kHidElementUnitExponentKey, &exponent)) {
                physical = ConvertToStandardPhysicalSize(static_cast<int32_t>(scaledMax), unit, exponent);
            }
        } else if ((usagePage == kUsagePageGenericDesktop && usage == kUsageZ) ||
                   (usagePage == kUsagePageVendorDefined && usage == 0)) {
            // Only the pressure-like elements set the Z maximum; X does not.
            if (haveMax) {
                mZMax = max;
            }
        }
    }
}

// Scales the value by ten to the power of the unit exponent plus three; inch units are first
// multiplied by 2.54 and truncated. Example: value 250, unit 0x13, exponent 0x0E gives
// trunc(635.0)=635 and power -2+3=1, so the result is 6350. With unit 0 and exponent 0 the power
// is 0, and the value comes back unchanged.
int32_t CMacHIDInterface::ConvertToStandardPhysicalSize(int32_t value_I, uint32_t unit_I, uint32_t exponent_I)
{
    uint32_t exponent = exponent_I;
    if (unit_I == 0 && exponent_I == 0) {
        exponent = 13;   // -3: millimetres
    }
    // The value is read as unsigned, so a negative input becomes a large number and ends at the
    // INT32_MAX cap below.
    double value = static_cast<uint32_t>(value_I);
    if ((unit_I & 0xF) == 3 && (unit_I != 0 || exponent_I != 0)) {
        value = std::trunc(value * 2.54);   // inches
    }
    // The exponent is a four-bit two's-complement field: 0x0E is -2 and 0x07 is 7.
    int power = static_cast<int>(exponent & 0xF);
    if (power > 7) {
        power -= 16;
    }
    power += 3;
    const double scale = std::pow(10.0, std::abs(power));
    value = power >= 0 ? value * scale : value / scale;
    // A size beyond the integer range is no size; never convert out of range.
    return static_cast<int32_t>(std::min(std::trunc(value), static_cast<double>(INT32_MAX)));
}

// Only the target is used; the buffer pointer and the sender are ignored, since the report is
// already in mPacketBuffer.
void CMacHIDInterface::IOHIDInterruptPacketCallBack(void* target_I, plat::IOResult result_I, void* refcon_I,
                                                    void* sender_I, uint32_t bufferSize_I)
{
    auto* pUSBCommIF = static_cast<CMacHIDInterface*>(target_I);
    ORV_ASSERT(pUSBCommIF);
    if (pUSBCommIF != nullptr) {
        pUSBCommIF->ProcessDataSynchronously(result_I, bufferSize_I);
    }
}

void CMacHIDInterface::ProcessDataSynchronously(plat::IOResult result_I, uint32_t size_I)
{
    // A report longer than the buffer arrived cut short: what is left of
    // it is no report of this sensor's, so it goes no further.
    if (result_I == plat::kIOSuccess && size_I != 0 && size_I <= mMaxInputReportSize) {
        // The length is kept for CompleteAsyncRead, which hands that many bytes to the parent. A
        // rejected report neither stores a length nor re-arms the read.
        mLastReportLength = size_I;
        CompleteAsyncRead();
    }
}

// With no parent or no buffer, the report is dropped but the read is still re-armed.
void CMacHIDInterface::CompleteAsyncRead()
{
    if (mParent != nullptr && mPacketBuffer) {
        // Never read past the buffer.
        const uint32_t length = std::min(mLastReportLength, mMaxInputReportSize);
        std::weak_ptr<bool> alive = mAlive;
        // The alive flag is copied before this call because the parent may destroy this object
        // during it, after which no member may be read.
        mParent->ProcessData(std::span<const uint8_t>(mPacketBuffer.get(), length));
        // The parent may have closed and deleted this interface.
        auto flag = alive.lock();
        if (!flag || !*flag) {
            return;
        }
    }
    StartAsyncRead();
}

// The first byte is the report ID and is also sent as part of the data. A failure is only logged;
// the caller gets no result.
void CMacHIDInterface::Write(const std::vector<uint8_t>& buffer_I)
{
    if (!mhDevice || buffer_I.empty()) {
        ORV_ASSERT_MSG(NULL != mhDevice && !buffer_I.empty());
        return;
    }
    const plat::IOResult result =
        mhDevice->SetReport(plat::HidReportType::Output, buffer_I[0], buffer_I.data(),
                            static_cast<uint32_t>(buffer_I.size()), kReportTimeoutMs);
    if (result != plat::kIOSuccess) {
        char message[96];
        std::snprintf(message, sizeof message, "CMacHIDInterface::Write failed. ReportID: 0x%hhx. Error: 0x%x)",
                      buffer_I[0], result);
        plat::Syslog(plat::LogLevel::Error, message);
    }
}

// Works like Write but sends a feature report, and returns false on failure.
bool CMacHIDInterface::SetFeature(const std::vector<uint8_t>& buffer_I)
{
    if (!mhDevice || buffer_I.empty()) {
        ORV_ASSERT_MSG(NULL != mhDevice && !buffer_I.empty());
        return false;
    }
    const plat::IOResult result =
        mhDevice->SetReport(plat::HidReportType::Feature, buffer_I[0], buffer_I.data(),
                            static_cast<uint32_t>(buffer_I.size()), kReportTimeoutMs);
    if (result != plat::kIOSuccess) {
        ORV_ASSERT_MSG("MacHIDInterface::SetFeature failed.");
        return false;
    }
    return true;
}

// Close is called only when an open succeeded. The resources are released in every case, so this
// also tidies up after a failed open.
void CMacHIDInterface::CloseDevice()
{
    if (mOpened && mhDevice) {
        mhDevice->Close();
    }
    mOpened = false;
    ORV_ASSERT_TEXT(mCFRunLoop, "mpCFRunLoop");
    ReleaseInterfaceResources();
}

// Opens and closes at once; the result tells only whether the open worked.
bool CMacHIDInterface::Test(std::string path_I)
{
    const bool opened = OpenDevice(path_I);
    CloseDevice();
    return opened;
}

bool CMacHIDInterface::SharesLocationWithDevicePath(const std::string& path_I)
{
    return DeviceSharesLocationWithPath(mDeviceInfo, path_I);
}

// A matching location and product ID means the same device. Otherwise both records are looked up
// in the USB plane and the locations of their parents there are compared. A missing entry, parent
// or location, or an empty location, gives false.
bool CMacHIDInterface::DeviceSharesLocationWithPath(const DeviceInfo& info_I, const std::string& path_I)
{
    DeviceInfo other;
    if (!IOUtils::DeviceInfoFromPath(path_I, other)) {
        return false;
    }
    if (other.locationID == info_I.locationID && other.productID == info_I.productID) {
        return true;
    }
    auto hubLocation = [](const DeviceInfo& info) -> std::optional<std::string> {
        plat::RegistryEntryRef entry = IOUtils::CopyDeviceIORegEntryBulk(info);
        plat::RegistryEntryRef parent = entry ? entry->Parent(plat::kIOUSBPlane) : nullptr;
        return parent ? parent->Location(plat::kIOUSBPlane) : std::nullopt;
    };
    const std::optional<std::string> mine = hubLocation(info_I);
    const std::optional<std::string> theirs = hubLocation(other);
    // Two units whose hubs cannot be told are not known to be one.
    return mine && theirs && !mine->empty() && *mine == *theirs;
}
