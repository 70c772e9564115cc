#include "Platform/HidDevice.h"

#include "Platform/Clock.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

namespace plat {

const char* const kHidElementUsageKey = "Usage";
const char* const kHidElementUsagePageKey = "UsagePage";
const char* const kHidElementMaxKey = "Max";
const char* const kHidElementScaledMaxKey = "ScaledMax";
const char* const kHidElementUnitKey = "Unit";
const char* const kHidElementUnitExponentKey = "UnitExponent";

PropertyDict HidElement(uint32_t usagePage, uint32_t usage, int64_t max, std::optional<int64_t> scaledMax,
                        std::optional<int64_t> unit, std::optional<int64_t> unitExponent)
{
    PropertyDict element{
        {kHidElementUsagePageKey, int64_t{usagePage}},
        {kHidElementUsageKey, int64_t{usage}},
        {kHidElementMaxKey, max},
    };
    if (scaledMax) {
        element[kHidElementScaledMaxKey] = *scaledMax;
    }
    if (unit) {
        element[kHidElementUnitKey] = *unit;
    }
    if (unitExponent) {
        element[kHidElementUnitExponentKey] = *unitExponent;
    }
    return element;
}

struct HidDevice::Client {
    // Reports waiting for their delivery, first in first out; the slots keep
    // their buffers, so a steady stream of reports allocates nothing. Changed
    // under the device's lock only; the count may also be read without it.
    class ReportQueue {
    public:
        bool empty() const { return count() == 0; }
        // Without the device's lock: a delivery that finds nothing waiting
        // leaves the lock alone (a report sent later signals its source again).
        bool SeemsEmpty() const { return mCount.load(std::memory_order_acquire) == 0; }
        void clear()
        {
            mHead = 0;
            mCount.store(0, std::memory_order_relaxed);
        }
        void push(const std::vector<uint8_t>& bytes, IOResult result, int64_t made)
        {
            const size_t n = count();
            if (n == mSlots.size()) {
                std::rotate(mSlots.begin(), mSlots.begin() + static_cast<std::ptrdiff_t>(mHead), mSlots.end());
                mHead = 0;
                mSlots.emplace_back();
            }
            Slot& slot = mSlots[(mHead + n) % mSlots.size()];
            slot.bytes.assign(bytes.begin(), bytes.end());
            slot.result = result;
            slot.made = made;
            mCount.store(n + 1, std::memory_order_release);
        }
        const std::vector<uint8_t>& frontBytes() const { return mSlots[mHead].bytes; }
        IOResult frontResult() const { return mSlots[mHead].result; }
        int64_t frontMade() const { return mSlots[mHead].made; }
        void pop()
        {
            mHead = (mHead + 1) % mSlots.size();
            mCount.store(count() - 1, std::memory_order_relaxed);
        }

    private:
        struct Slot {
            std::vector<uint8_t> bytes;
            IOResult result = kIOSuccess;
            int64_t made = 0;   // when the sensor made it
        };
        // Under the device's lock.
        size_t count() const { return mCount.load(std::memory_order_relaxed); }

        std::vector<Slot> mSlots;
        size_t mHead = 0;
        std::atomic<size_t> mCount{0};
    };

    bool open = false;
    HidOpenMode mode = HidOpenMode::Shared;
    bool asyncPort = false;
    std::weak_ptr<RunLoopSource> source;
    uint8_t* buffer = nullptr;
    uint32_t size = 0;
    // Shared, so that a delivery holds it without copying it.
    std::shared_ptr<const HidDeviceInterface::ReportCallback> callback;
    ReportQueue queue;
};

// ---------------------------------------------------------------- device

std::shared_ptr<HidDevice> HidDevice::Create(std::vector<PropertyDict> elements)
{
    return std::make_shared<HidDevice>(std::move(elements));
}

HidDevice::HidDevice(std::vector<PropertyDict> elements) : mElements(std::move(elements)) {}

void HidDevice::QueueOpenResults(std::vector<IOResult> results)
{
    std::lock_guard<std::mutex> guard(mLock);
    mOpenResults.insert(mOpenResults.end(), results.begin(), results.end());
}

void HidDevice::SetHeldByOtherClient(bool held)
{
    std::lock_guard<std::mutex> guard(mLock);
    mHeldByOther = held;
}

void HidDevice::SetReportResult(IOResult result)
{
    std::lock_guard<std::mutex> guard(mLock);
    mReportResult = result;
}

void HidDevice::FailStep(HidStep step, IOResult result)
{
    std::lock_guard<std::mutex> guard(mLock);
    mStepFailures[step] = result;
}

void HidDevice::SetOnReportHandlerInstalled(std::function<void()> callback)
{
    std::lock_guard<std::mutex> guard(mLock);
    mOnHandlerInstalled = std::move(callback);
}

std::optional<IOResult> HidDevice::StepFailure(HidStep step) const
{
    auto it = mStepFailures.find(step);
    if (it == mStepFailures.end()) {
        return std::nullopt;
    }
    return it->second;
}

void HidDevice::SendInputReport(const std::vector<uint8_t>& bytes, IOResult result)
{
    SendInputReport(bytes, result, NowNanos());
}

void HidDevice::SendInputReport(const std::vector<uint8_t>& bytes, IOResult result, int64_t madeNanos)
{
    // Signalled after the lock; a device seldom has more clients than this.
    std::array<std::shared_ptr<RunLoopSource>, 4> toSignal;
    std::vector<std::shared_ptr<RunLoopSource>> moreToSignal;
    size_t signalled = 0;
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (!mAttached) {
            return;
        }
        for (const auto& weak : mClients) {
            auto client = weak.lock();
            if (!client || !client->open || !client->callback) {
                continue;
            }
            client->queue.push(bytes, result, madeNanos);
            if (auto source = client->source.lock()) {
                if (signalled < toSignal.size()) {
                    toSignal[signalled++] = std::move(source);
                } else {
                    moreToSignal.push_back(std::move(source));
                }
            }
        }
    }
    for (size_t i = 0; i < signalled; ++i) {
        toSignal[i]->Signal();
    }
    for (const auto& source : moreToSignal) {
        source->Signal();
    }
}

std::vector<HidSentReport> HidDevice::SentReports() const
{
    std::lock_guard<std::mutex> guard(mLock);
    return mSent;
}

void HidDevice::ClearSentReports()
{
    std::lock_guard<std::mutex> guard(mLock);
    mSent.clear();
}

std::vector<HidOpenAttempt> HidDevice::OpenAttempts() const
{
    std::lock_guard<std::mutex> guard(mLock);
    return mOpenAttempts;
}

template <typename Pred>
int HidDevice::CountClients(Pred pred) const
{
    std::lock_guard<std::mutex> guard(mLock);
    return static_cast<int>(std::count_if(mClients.begin(), mClients.end(), [&](const auto& weak) {
        auto client = weak.lock();
        return client && pred(*client);
    }));
}

int HidDevice::OpenClients() const
{
    return CountClients([](const Client& c) { return c.open; });
}

bool HidDevice::IsSeized() const
{
    return CountClients([](const Client& c) { return c.open && c.mode == HidOpenMode::Seize; }) > 0;
}

bool HidDevice::IsAttached() const
{
    std::lock_guard<std::mutex> guard(mLock);
    return mAttached;
}

int HidDevice::LiveInterfaces() const
{
    return CountClients([](const Client&) { return true; });
}

int HidDevice::LiveAsyncPorts() const
{
    return CountClients([](const Client& c) { return c.asyncPort; });
}

int HidDevice::LiveEventSources() const
{
    return CountClients([](const Client& c) {
        auto source = c.source.lock();
        return source && source->IsValid();
    });
}

int HidDevice::InstalledHandlers() const
{
    return CountClients([](const Client& c) { return static_cast<bool>(c.callback); });
}

void HidDevice::Detach()
{
    // Reports sent before the removal are still delivered; nothing after.
    std::lock_guard<std::mutex> guard(mLock);
    mAttached = false;
}

// ---------------------------------------------------------------- client handle

std::unique_ptr<HidDeviceInterface> HidDeviceInterface::Create(const RegistryEntryRef& entry, IOResult* result_O,
                                                               HidStep* failedStep_O)
{
    IOResult result = kIOSuccess;
    HidStep failedStep = HidStep::PlugIn;
    std::shared_ptr<HidDevice> device = entry ? entry->Hid() : nullptr;
    if (!device) {
        result = kIOUnsupported;
    } else {
        std::lock_guard<std::mutex> guard(device->mLock);
        if (auto failure = device->StepFailure(HidStep::PlugIn)) {
            result = *failure;
        } else if (!device->mAttached) {
            result = kIONoDevice;
        } else if (auto noInterface = device->StepFailure(HidStep::DeviceInterface)) {
            result = *noInterface;
            failedStep = HidStep::DeviceInterface;
        }
    }
    if (result_O != nullptr) {
        *result_O = result;
    }
    if (failedStep_O != nullptr && result != kIOSuccess) {
        *failedStep_O = failedStep;
    }
    if (result != kIOSuccess) {
        return nullptr;
    }
    return std::make_unique<HidDeviceInterface>(device);
}

HidDeviceInterface::HidDeviceInterface(std::shared_ptr<HidDevice> device)
    : mDevice(std::move(device)), mClient(std::make_shared<HidDevice::Client>())
{
    std::lock_guard<std::mutex> guard(mDevice->mLock);
    std::erase_if(mDevice->mClients, [](const auto& weak) { return weak.expired(); });
    mDevice->mClients.push_back(mClient);
}

HidDeviceInterface::~HidDeviceInterface()
{
    std::lock_guard<std::mutex> guard(mDevice->mLock);
    mClient->open = false;
    mClient->asyncPort = false;
    mClient->callback = nullptr;
    mClient->buffer = nullptr;
    mClient->queue.clear();
}

IOResult HidDeviceInterface::Open(HidOpenMode mode)
{
    std::lock_guard<std::mutex> guard(mDevice->mLock);
    IOResult result = kIOSuccess;
    if (!mDevice->mAttached) {
        result = kIONoDevice;
    } else if (mClient->open) {
        result = kIOExclusiveAccess;
    } else if (!mDevice->mOpenResults.empty()) {
        result = mDevice->mOpenResults.front();
        mDevice->mOpenResults.pop_front();
    } else if (mDevice->mHeldByOther) {
        result = kIOExclusiveAccess;
    } else {
        for (const auto& weak : mDevice->mClients) {
            auto other = weak.lock();
            if (other && other != mClient && other->open &&
                (other->mode == HidOpenMode::Seize || mode == HidOpenMode::Seize)) {
                result = kIOExclusiveAccess;
            }
        }
    }
    mDevice->mOpenAttempts.push_back(HidOpenAttempt{mode, result});
    if (result == kIOSuccess) {
        mClient->open = true;
        mClient->mode = mode;
    }
    return result;
}

IOResult HidDeviceInterface::Close()
{
    std::lock_guard<std::mutex> guard(mDevice->mLock);
    if (!mClient->open) {
        return kIONotOpen;
    }
    mClient->open = false;
    mClient->queue.clear();
    return kIOSuccess;
}

bool HidDeviceInterface::IsOpen() const
{
    std::lock_guard<std::mutex> guard(mDevice->mLock);
    return mClient->open;
}

std::vector<PropertyDict> HidDeviceInterface::CopyElements() const
{
    return mDevice->Elements();
}

IOResult HidDeviceInterface::CreateAsyncPort()
{
    std::lock_guard<std::mutex> guard(mDevice->mLock);
    if (auto failure = mDevice->StepFailure(HidStep::AsyncPort)) {
        return *failure;
    }
    mClient->asyncPort = true;
    return kIOSuccess;
}

void HidDeviceInterface::DeallocateAsyncPort()
{
    std::lock_guard<std::mutex> guard(mDevice->mLock);
    mClient->asyncPort = false;
}

IOResult HidDeviceInterface::CreateAsyncEventSource(std::shared_ptr<RunLoopSource>* source_O)
{
    if (source_O == nullptr) {
        return kIOBadArgument;
    }
    std::lock_guard<std::mutex> guard(mDevice->mLock);
    if (!mClient->asyncPort) {
        return kIONoResources;
    }
    if (auto failure = mDevice->StepFailure(HidStep::EventSource)) {
        return *failure;
    }
    // One report, served at the moment the sensor made it.
    auto deliverOne = [](HidDevice& device, HidDevice::Client& client) {
        std::shared_ptr<const HidDeviceInterface::ReportCallback> callback;
        IOResult result = kIOSuccess;
        uint32_t length = 0;
        int64_t made = 0;
        if (client.queue.SeemsEmpty()) {
            return false;
        }
        {
            std::lock_guard<std::mutex> reportGuard(device.mLock);
            if (!client.open || !client.callback || client.queue.empty()) {
                return false;
            }
            const std::vector<uint8_t>& bytes = client.queue.frontBytes();
            const size_t copied = std::min<size_t>(bytes.size(), client.size);
            if (copied > 0) {
                std::memcpy(client.buffer, bytes.data(), copied);
            }
            length = static_cast<uint32_t>(bytes.size());
            result = client.queue.frontResult();
            made = client.queue.frontMade();
            client.queue.pop();
            callback = client.callback;
        }
        const ScopedMoment moment(made);
        (*callback)(result, length);
        return true;
    };
    std::weak_ptr<HidDevice> weakDevice(mDevice);
    std::weak_ptr<HidDevice::Client> weakClient(mClient);
    auto source = RunLoopSource::CreateDated(
        [weakDevice, weakClient, deliverOne] {
            for (;;) {
                auto device = weakDevice.lock();
                auto client = weakClient.lock();
                if (!device || !client || !deliverOne(*device, *client)) {
                    return;
                }
            }
        },
        [weakDevice, weakClient] {
            auto device = weakDevice.lock();
            auto client = weakClient.lock();
            if (!device || !client || client->queue.SeemsEmpty()) {
                return RunLoopTimer::kNever;
            }
            std::lock_guard<std::mutex> queueGuard(device->mLock);
            return client->open && client->callback && !client->queue.empty() ? client->queue.frontMade()
                                                                               : RunLoopTimer::kNever;
        },
        [weakDevice, weakClient, deliverOne] {
            auto device = weakDevice.lock();
            auto client = weakClient.lock();
            return device && client && deliverOne(*device, *client);
        });
    mClient->source = source;
    *source_O = source;
    return kIOSuccess;
}

IOResult HidDeviceInterface::SetInterruptReportHandler(uint8_t* buffer, uint32_t size, ReportCallback callback)
{
    std::function<void()> installed;
    {
        std::lock_guard<std::mutex> guard(mDevice->mLock);
        if (buffer == nullptr || size == 0 || !callback) {
            return kIOBadArgument;
        }
        if (auto failure = mDevice->StepFailure(HidStep::InterruptHandler)) {
            return *failure;
        }
        mClient->buffer = buffer;
        mClient->size = size;
        mClient->callback = std::make_shared<const ReportCallback>(std::move(callback));
        installed = mDevice->mOnHandlerInstalled;
    }
    if (installed) {
        installed();
    }
    return kIOSuccess;
}

void HidDeviceInterface::RemoveInterruptReportHandler()
{
    std::lock_guard<std::mutex> guard(mDevice->mLock);
    mClient->callback = nullptr;
    mClient->buffer = nullptr;
    mClient->size = 0;
    mClient->queue.clear();
}

IOResult HidDeviceInterface::SetReport(HidReportType type, uint8_t reportID, const uint8_t* data,
                                       uint32_t length, uint32_t timeoutMs)
{
    std::lock_guard<std::mutex> guard(mDevice->mLock);
    if (!mDevice->mAttached) {
        return kIONotAttached;
    }
    if (!mClient->open) {
        return kIONotOpen;
    }
    if (data == nullptr || length == 0) {
        return kIOBadArgument;
    }
    if (mDevice->mReportResult != kIOSuccess) {
        return mDevice->mReportResult;
    }
    mDevice->mSent.push_back(HidSentReport{type, reportID, std::vector<uint8_t>(data, data + length)});
    return kIOSuccess;
}

// ---------------------------------------------------------------- entries

PropertyDict HidEntryProperties(const HidDeviceDescription& description)
{
    auto int32 = [](uint32_t value) { return int64_t{static_cast<int32_t>(value)}; };
    PropertyArray pairs;
    pairs.reserve(description.usagePairs.size());
    for (const auto& [page, usage] : description.usagePairs) {
        PropertyDict pair;
        pair["DeviceUsagePage"] = int32(page);
        pair["DeviceUsage"] = int32(usage);
        pairs.emplace_back(std::move(pair));
    }
    PropertyDict properties{
        {"VendorID", int32(description.vendorID)},
        {"ProductID", int32(description.productID)},
        {"LocationID", int32(description.locationID)},
        {"DeviceUsagePairs", std::move(pairs)},
    };
    if (!description.usagePairs.empty()) {
        properties["PrimaryUsagePage"] = int32(description.usagePairs.front().first);
        properties["PrimaryUsage"] = int32(description.usagePairs.front().second);
    }
    if (description.maxInputReportSize) {
        properties["MaxInputReportSize"] = *description.maxInputReportSize;
    }
    if (description.versionNumber) {
        properties["VersionNumber"] = *description.versionNumber;
    }
    return properties;
}

RegistryEntryRef AddHidDevice(const HidDeviceDescription& description, std::shared_ptr<HidDevice>* device_O)
{
    auto device = HidDevice::Create(description.elements);
    RegistryEntryDescription spec;
    spec.className = kIOHIDDeviceClass;
    spec.properties = HidEntryProperties(description);
    spec.hidDevice = device;
    if (device_O != nullptr) {
        *device_O = device;
    }
    return DeviceRegistry::Current().Register(std::move(spec));
}

} // namespace plat
