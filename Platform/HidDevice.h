#pragma once

#include "Platform/DeviceRegistry.h"
#include "Platform/RunLoop.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace plat {

enum class HidReportType : uint32_t { Input = 0, Output = 1, Feature = 2 };
enum class HidOpenMode { Shared, Seize };

// Steps of getting at a HID device that a stand-in can be told to fail.
// DeviceInterface: the plug-in is made but offers no device interface.
enum class HidStep { PlugIn, DeviceInterface, AsyncPort, EventSource, InterruptHandler };

// Element dictionary keys.
extern const char* const kHidElementUsageKey;         // "Usage"
extern const char* const kHidElementUsagePageKey;     // "UsagePage"
extern const char* const kHidElementMaxKey;           // "Max"
extern const char* const kHidElementScaledMaxKey;     // "ScaledMax"
extern const char* const kHidElementUnitKey;          // "Unit"
extern const char* const kHidElementUnitExponentKey;  // "UnitExponent"

// One element; the physical maximum, unit and exponent only when given.
PropertyDict HidElement(uint32_t usagePage, uint32_t usage, int64_t max,
                        std::optional<int64_t> scaledMax = std::nullopt,
                        std::optional<int64_t> unit = std::nullopt,
                        std::optional<int64_t> unitExponent = std::nullopt);

struct HidSentReport {
    HidReportType type;
    uint8_t reportID;
    std::vector<uint8_t> bytes;   // the whole buffer as sent, report id included

    bool operator==(const HidSentReport&) const = default;
};

struct HidOpenAttempt {
    HidOpenMode mode;
    IOResult result;
};

class HidDeviceInterface;

// A stand-in HID device (the sensor side). Tests and virtual sensors script
// it: its elements, how opens are answered, the input reports it sends and
// how output and feature reports are answered; it records what drivers did.
class HidDevice : public std::enable_shared_from_this<HidDevice> {
public:
    static std::shared_ptr<HidDevice> Create(std::vector<PropertyDict> elements = {});
    explicit HidDevice(std::vector<PropertyDict> elements);

    const std::vector<PropertyDict>& Elements() const { return mElements; }

    // Answers for the next opens, in order, before the normal rules apply.
    void QueueOpenResults(std::vector<IOResult> results);
    // Another client holds the device exclusively: every open is busy.
    void SetHeldByOtherClient(bool held);
    void SetReportResult(IOResult result);
    // Every later attempt at the step fails with the result.
    void FailStep(HidStep step, IOResult result = kIOErrorGeneral);
    // Called when a driver installs its report handler (main thread).
    void SetOnReportHandlerInstalled(std::function<void()> callback);

    // Sends an input report (report id as byte 0) to every client that has
    // the device open with a handler installed; it is delivered from the
    // client's event source on its run loop, at the moment it was made
    // (plat::MomentNanos while its handler runs): now, or `madeNanos` for a
    // sensor that sends late what it made before (a recording behind its
    // dates). Any thread.
    void SendInputReport(const std::vector<uint8_t>& bytes, IOResult result = kIOSuccess);
    void SendInputReport(const std::vector<uint8_t>& bytes, IOResult result, int64_t madeNanos);

    std::vector<HidSentReport> SentReports() const;
    void ClearSentReports();
    std::vector<HidOpenAttempt> OpenAttempts() const;
    int OpenClients() const;
    bool IsSeized() const;
    bool IsAttached() const;
    // What drivers still hold: client handles, asynchronous ports, event
    // sources (valid ones) and installed report handlers.
    int LiveInterfaces() const;
    int LiveAsyncPorts() const;
    int LiveEventSources() const;
    int InstalledHandlers() const;

    // The registry entry went away.
    void Detach();

private:
    friend class HidDeviceInterface;
    struct Client;

    std::optional<IOResult> StepFailure(HidStep step) const;
    template <typename Pred>
    int CountClients(Pred pred) const;

    const std::vector<PropertyDict> mElements;
    mutable std::mutex mLock;
    std::deque<IOResult> mOpenResults;
    bool mHeldByOther = false;
    bool mAttached = true;
    IOResult mReportResult = kIOSuccess;
    std::map<HidStep, IOResult> mStepFailures;
    std::function<void()> mOnHandlerInstalled;
    std::vector<HidSentReport> mSent;
    std::vector<HidOpenAttempt> mOpenAttempts;
    std::vector<std::weak_ptr<Client>> mClients;
};

// A driver's handle on one HID device, made from its registry entry.
class HidDeviceInterface {
public:
    // (result, report length). The report is in the handler's buffer, cut to
    // its size; the length is the device's, which may be longer.
    using ReportCallback = std::function<void(IOResult result, uint32_t length)>;

    // Null (and the reason in result_O) when the entry has no HID device;
    // failedStep_O tells whether the plug-in or its device interface failed.
    static std::unique_ptr<HidDeviceInterface> Create(const RegistryEntryRef& entry, IOResult* result_O = nullptr,
                                                      HidStep* failedStep_O = nullptr);
    ~HidDeviceInterface();
    HidDeviceInterface(const HidDeviceInterface&) = delete;
    HidDeviceInterface& operator=(const HidDeviceInterface&) = delete;

    IOResult Open(HidOpenMode mode);
    IOResult Close();
    bool IsOpen() const;
    std::vector<PropertyDict> CopyElements() const;

    IOResult CreateAsyncPort();
    void DeallocateAsyncPort();
    // Needs the asynchronous port. The source delivers the reports.
    IOResult CreateAsyncEventSource(std::shared_ptr<RunLoopSource>* source_O);
    // The buffer must stay valid while the handler is installed.
    IOResult SetInterruptReportHandler(uint8_t* buffer, uint32_t size, ReportCallback callback);
    void RemoveInterruptReportHandler();
    IOResult SetReport(HidReportType type, uint8_t reportID, const uint8_t* data, uint32_t length,
                       uint32_t timeoutMs);

    explicit HidDeviceInterface(std::shared_ptr<HidDevice> device);

private:
    std::shared_ptr<HidDevice> mDevice;
    std::shared_ptr<HidDevice::Client> mClient;
};

// A HID entry as drivers find it: vendor, product and location ids, one
// usage pair per top-level collection, the largest input report size and
// the firmware version.
struct HidDeviceDescription {
    uint32_t vendorID = 0;
    uint32_t productID = 0;
    uint32_t locationID = 0;
    std::vector<std::pair<uint32_t, uint32_t>> usagePairs;   // (usage page, usage)
    std::optional<int64_t> maxInputReportSize = 64;
    std::optional<int64_t> versionNumber;
    std::vector<PropertyDict> elements;
};

// The registry properties of a description (numbers stored as signed 32-bit
// values, so a location with the top bit set reads back negative).
PropertyDict HidEntryProperties(const HidDeviceDescription& description);

// Registers a HID entry with a stand-in device in the current registry.
RegistryEntryRef AddHidDevice(const HidDeviceDescription& description,
                              std::shared_ptr<HidDevice>* device_O = nullptr);

} // namespace plat
