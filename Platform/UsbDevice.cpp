/*
 * Simulates a USB device that tests configure and drive, together with the device and interface
 * handles a driver uses to reach it. All state lives in UsbDevice under its single mutex mLock.
 * Each UsbInterface owns a Client that the device lists only weakly; the Client queues the
 * driver's asynchronous reads and their finished completions. Interrupt packets sent by a test are
 * paired with the pending reads of the first open client. Each completion is handed over through
 * that client's run-loop source, outside the lock, by copying bytes into the driver's buffer and
 * calling its callback. Bulk reads are answered at once from a queue, and failures can be injected
 * per step, per read count or as queued open results.
 */
#include "Platform/UsbDevice.h"

#include "Platform/DeliverySource.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace plat {

// Per-handle state. The UsbInterface holds it strongly and the device weakly, and every field is
// read and written under the device's mLock.
struct UsbDevice::Client {
    // A read the driver has issued. The buffer stays the driver's and is written only when the
    // matching completion is delivered.
    struct Read {
        uint8_t pipeRef = 0;
        uint8_t* buffer = nullptr;
        uint32_t size = 0;
        UsbInterface::ReadCallback callback;
    };
    // A finished read. bytes may be longer than read.size and are cut to it on delivery.
    struct Completion {
        Read read;
        std::vector<uint8_t> bytes;
        IOResult result = kIOSuccess;
    };

    // Position of this interface's description in the device's mInterfaces. OpenSeize also uses it
    // to find other handles on the same interface.
    size_t index = 0;
    bool open = false;
    // Held weakly: when the source is gone, nothing is signaled and completions just wait in the
    // queue.
    std::weak_ptr<RunLoopSource> source;
    std::deque<Read> pending;
    std::deque<Completion> completions;

    // Every pending read ends with `result` and no data.
    void AbortPending(IOResult result, std::vector<std::shared_ptr<RunLoopSource>>& toSignal)
    {
        // With nothing pending no source is signaled, so closing an idle handle wakes nobody.
        if (pending.empty()) {
            return;
        }
        for (Read& read : pending) {
            // Each aborted read keeps its buffer and callback, and its empty bytes make the
            // delivered length 0.
            completions.push_back(Completion{std::move(read), {}, result});
        }
        pending.clear();
        // Only collected here: every caller signals after releasing mLock.
        if (auto s = source.lock()) {
            toSignal.push_back(s);
        }
    }
};

namespace {

// Every caller calls this after leaving its locked block, because the delivery function locks
// mLock itself.
void SignalAll(const std::vector<std::shared_ptr<RunLoopSource>>& sources)
{
    for (const auto& source : sources) {
        source->Signal();
    }
}

} // namespace

// ---------------------------------------------------------------- device

std::shared_ptr<UsbDevice> UsbDevice::Create(uint16_t vendorID, uint16_t productID, uint32_t locationID,
                                             uint16_t releaseNumber)
{
    return std::make_shared<UsbDevice>(vendorID, productID, locationID, releaseNumber);
}

UsbDevice::UsbDevice(uint16_t vendorID, uint16_t productID, uint32_t locationID, uint16_t releaseNumber)
    : mVendorID(vendorID), mProductID(productID), mLocationID(locationID), mReleaseNumber(releaseNumber)
{
}

void UsbDevice::FailQueries(bool fail)
{
    std::lock_guard<std::mutex> guard(mLock);
    mFailQueries = fail;
}

void UsbDevice::FailPlugIn(bool fail)
{
    std::lock_guard<std::mutex> guard(mLock);
    mFailPlugIn = fail;
}

bool UsbDevice::IsAttached() const
{
    std::lock_guard<std::mutex> guard(mLock);
    return mAttached;
}

void UsbDevice::Detach()
{
    std::vector<std::shared_ptr<RunLoopSource>> toSignal;
    {
        std::lock_guard<std::mutex> guard(mLock);
        // Pending reads of every live client end with kIOAborted. Completions already queued are
        // still delivered, and later calls through handles see the device as not attached.
        mAttached = false;
        for (const auto& weak : mClients) {
            if (auto client = weak.lock()) {
                client->AbortPending(kIOAborted, toSignal);
            }
        }
    }
    SignalAll(toSignal);
}

void UsbDevice::AddInterface(UsbInterfaceDescription description)
{
    std::lock_guard<std::mutex> guard(mLock);
    mInterfaces.push_back(std::move(description));
}

void UsbDevice::FailStep(UsbStep step, IOResult result)
{
    std::lock_guard<std::mutex> guard(mLock);
    // One injected result per step; a later call for the same step replaces it.
    mStepFailures[step] = result;
}

// Reads the map without locking; every caller shown already holds mLock.
std::optional<IOResult> UsbDevice::StepFailure(UsbStep step) const
{
    auto it = mStepFailures.find(step);
    if (it == mStepFailures.end()) {
        return std::nullopt;
    }
    return it->second;
}

void UsbDevice::QueueOpenResults(std::vector<IOResult> results)
{
    std::lock_guard<std::mutex> guard(mLock);
    // Appended results are used one per OpenSeize call, oldest first, ahead of the check for other
    // open handles.
    mOpenResults.insert(mOpenResults.end(), results.begin(), results.end());
}

void UsbDevice::SetControlHandler(UsbControlHandler handler)
{
    std::lock_guard<std::mutex> guard(mLock);
    mControlHandler = std::move(handler);
}

std::vector<UsbControlRequest> UsbDevice::ControlRequests() const
{
    std::lock_guard<std::mutex> guard(mLock);
    // Returns a copy, so the caller can inspect it without holding the lock.
    return mControlRequests;
}

void UsbDevice::ClearControlRequests()
{
    std::lock_guard<std::mutex> guard(mLock);
    mControlRequests.clear();
}

void UsbDevice::SendInterruptPacket(std::vector<uint8_t> bytes, IOResult result)
{
    std::vector<std::shared_ptr<RunLoopSource>> toSignal;
    {
        std::lock_guard<std::mutex> guard(mLock);
        // A packet sent to a detached device is dropped without any notice.
        if (!mAttached) {
            return;
        }
        mInterruptPackets.emplace_back(std::move(bytes), result);
        DeliverPacketsLocked(toSignal);
    }
    SignalAll(toSignal);
}

// Caller holds mLock. Each round pairs the oldest waiting packet with the oldest pending read of
// the first client in mClients that is open and has a read pending. When no such client exists,
// the remaining packets wait for a later ReadPipeAsync. For example, with two packets and one read
// pending on a single handle, the first packet completes that read and the second stays queued.
void UsbDevice::DeliverPacketsLocked(std::vector<std::shared_ptr<RunLoopSource>>& toSignal)
{
    while (!mInterruptPackets.empty()) {
        std::shared_ptr<Client> reader;
        for (const auto& weak : mClients) {
            auto client = weak.lock();
            if (client && client->open && !client->pending.empty()) {
                reader = client;
                break;
            }
        }
        if (!reader) {
            return;
        }
        auto [bytes, result] = std::move(mInterruptPackets.front());
        mInterruptPackets.pop_front();
        reader->completions.push_back(Client::Completion{std::move(reader->pending.front()), std::move(bytes), result});
        reader->pending.pop_front();
        if (auto source = reader->source.lock()) {
            toSignal.push_back(source);
        }
    }
}

void UsbDevice::QueueBulkData(std::vector<uint8_t> bytes)
{
    std::lock_guard<std::mutex> guard(mLock);
    mBulkData.push_back(std::move(bytes));
}

void UsbDevice::FailBulkReads(int count, IOResult result)
{
    std::lock_guard<std::mutex> guard(mLock);
    // The next `count` bulk reads return `result`; a count of 0 or less injects nothing.
    mFailBulkReads = count;
    mBulkFailure = result;
}

void UsbDevice::FailInterruptReads(int count, IOResult result)
{
    std::lock_guard<std::mutex> guard(mLock);
    mFailInterruptReads = count;
    mInterruptFailure = result;
}

int UsbDevice::PendingInterruptReads() const
{
    std::lock_guard<std::mutex> guard(mLock);
    int count = 0;
    for (const auto& weak : mClients) {
        if (auto client = weak.lock()) {
            // Closed handles add nothing, because Close and AbortPending empty their pending
            // queue.
            count += static_cast<int>(client->pending.size());
        }
    }
    return count;
}

// A pointer to a member lets the three counter getters share one locked read.
int UsbDevice::Counter(int UsbDevice::*counter) const
{
    std::lock_guard<std::mutex> guard(mLock);
    return this->*counter;
}

int UsbDevice::InterruptReadsIssued() const
{
    return Counter(&UsbDevice::mInterruptReadsIssued);
}

int UsbDevice::BulkReads() const
{
    return Counter(&UsbDevice::mBulkReads);
}

int UsbDevice::PipeStallsCleared() const
{
    return Counter(&UsbDevice::mPipeStallsCleared);
}

int UsbDevice::OpenInterfaces() const
{
    std::lock_guard<std::mutex> guard(mLock);
    // Counts live handles that are open, as opposed to LiveInterfaceHandles, which counts every
    // UsbInterface still alive whether open or not.
    return static_cast<int>(std::count_if(mClients.begin(), mClients.end(), [](const auto& weak) {
        auto client = weak.lock();
        return client && client->open;
    }));
}

int UsbDevice::LiveInterfaceHandles() const
{
    std::lock_guard<std::mutex> guard(mLock);
    return static_cast<int>(
        std::count_if(mClients.begin(), mClients.end(), [](const auto& weak) { return !weak.expired(); }));
}

// ---------------------------------------------------------------- device handle

std::unique_ptr<UsbDeviceInterface> UsbDeviceInterface::Create(const RegistryEntryRef& entry)
{
    // Gives no handle for an entry without a USB device, for a detached device, or while
    // FailPlugIn is set.
    std::shared_ptr<UsbDevice> device = entry ? entry->Usb() : nullptr;
    if (!device) {
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> guard(device->mLock);
        if (device->mFailPlugIn || !device->mAttached) {
            return nullptr;
        }
    }
    return std::make_unique<UsbDeviceInterface>(device);
}

// The checks run in this order: a null output gives kIOBadArgument, then a detached device gives
// kIONotAttached, then FailQueries gives kIOErrorGeneral. A detached device therefore reports
// kIONotAttached even with FailQueries set.
template <typename T>
IOResult UsbDeviceInterface::Query(T UsbDevice::*field, T* value_O) const
{
    if (value_O == nullptr) {
        return kIOBadArgument;
    }
    std::lock_guard<std::mutex> guard(mDevice->mLock);
    if (!mDevice->mAttached) {
        return kIONotAttached;
    }
    if (mDevice->mFailQueries) {
        return kIOErrorGeneral;
    }
    *value_O = (*mDevice).*field;
    return kIOSuccess;
}

IOResult UsbDeviceInterface::GetDeviceVendor(uint16_t* vendor_O) const
{
    return Query(&UsbDevice::mVendorID, vendor_O);
}

IOResult UsbDeviceInterface::GetDeviceProduct(uint16_t* product_O) const
{
    return Query(&UsbDevice::mProductID, product_O);
}

IOResult UsbDeviceInterface::GetDeviceReleaseNumber(uint16_t* release_O) const
{
    return Query(&UsbDevice::mReleaseNumber, release_O);
}

IOResult UsbDeviceInterface::GetLocationID(uint32_t* location_O) const
{
    return Query(&UsbDevice::mLocationID, location_O);
}

IOResult UsbDeviceInterface::DeviceRequest(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                                           uint16_t length, void* data, uint32_t* lengthDone_O)
{
    // Zeroed first, so it reads 0 on every failure.
    if (lengthDone_O != nullptr) {
        *lengthDone_O = 0;
    }
    // A zero length with null data is accepted.
    if (length > 0 && data == nullptr) {
        return kIOBadArgument;
    }
    UsbControlRequest sent{requestType, request, value, index, length, {}};
    // Host-to-device requests record their outgoing bytes. Device-to-host requests record none and
    // are filled from the handler's answer instead.
    if (!sent.IsDeviceToHost() && length > 0) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        sent.data.assign(bytes, bytes + length);
    }
    UsbControlHandler handler;
    {
        std::lock_guard<std::mutex> guard(mDevice->mLock);
        if (!mDevice->mAttached) {
            return kIONotAttached;
        }
        // Recorded before the handler runs, so requests the handler then fails also appear in
        // ControlRequests.
        mDevice->mControlRequests.push_back(sent);
        handler = mDevice->mControlHandler;
    }
    // The handler is the test's: called without the device's lock.
    std::vector<uint8_t> answer;
    IOResult result = kIOSuccess;
    if (handler) {
        result = handler(sent, &answer);
    } else if (sent.IsDeviceToHost()) {
        result = kIOUSBPipeStalled;
    }
    if (result != kIOSuccess) {
        return result;
    }
    // Host-to-device requests report the full length. Device-to-host requests report the shorter
    // of the answer and the buffer: with length 18, a 4-byte answer gives 4, and a 30-byte answer
    // is cut to 18.
    uint32_t done = length;
    if (sent.IsDeviceToHost()) {
        done = static_cast<uint32_t>(std::min<size_t>(answer.size(), length));
        if (done > 0) {
            std::memcpy(data, answer.data(), done);
        }
    }
    if (lengthDone_O != nullptr) {
        *lengthDone_O = done;
    }
    return kIOSuccess;
}

IOResult UsbDeviceInterface::CreateInterfaceIterator(const UsbFindInterfaceRequest& request,
                                                     std::vector<UsbInterfaceEntry>* interfaces_O) const
{
    if (interfaces_O == nullptr) {
        return kIOBadArgument;
    }
    std::lock_guard<std::mutex> guard(mDevice->mLock);
    if (!mDevice->mAttached) {
        return kIONotAttached;
    }
    if (auto failure = mDevice->StepFailure(UsbStep::InterfaceIterator)) {
        return *failure;
    }
    // Each of the four fields matches when it is kUsbDontCare or equals the description's value.
    auto matches = [](uint16_t wanted, uint8_t actual) { return wanted == kUsbDontCare || wanted == actual; };
    // Cleared only once the checks have passed, so on failure the output is left as it was.
    interfaces_O->clear();
    for (size_t i = 0; i < mDevice->mInterfaces.size(); ++i) {
        const UsbInterfaceDescription& d = mDevice->mInterfaces[i];
        if (matches(request.interfaceClass, d.interfaceClass) &&
            matches(request.interfaceSubClass, d.interfaceSubClass) &&
            matches(request.interfaceProtocol, d.interfaceProtocol) &&
            matches(request.alternateSetting, d.alternateSetting)) {
            interfaces_O->push_back(UsbInterfaceEntry{mDevice, i});
        }
    }
    return kIOSuccess;
}

// ---------------------------------------------------------------- interface handle

std::unique_ptr<UsbInterface> UsbInterface::Create(const UsbInterfaceEntry& entry, IOResult* result_O,
                                                   UsbStep* failedStep_O)
{
    // The checks run in this order: an injected PlugIn failure, then kIONoDevice for a detached
    // device or an index past mInterfaces, then an injected QueryInterface failure. The first two,
    // like a null device, are reported as the PlugIn step. result_O is always written;
    // failedStep_O only on failure.
    IOResult result = kIOSuccess;
    UsbStep failedStep = UsbStep::PlugIn;
    if (!entry.device) {
        result = kIOBadArgument;
    } else {
        std::lock_guard<std::mutex> guard(entry.device->mLock);
        if (auto failure = entry.device->StepFailure(UsbStep::PlugIn)) {
            result = *failure;
        } else if (!entry.device->mAttached || entry.index >= entry.device->mInterfaces.size()) {
            result = kIONoDevice;
        } else if (auto noInterface = entry.device->StepFailure(UsbStep::QueryInterface)) {
            result = *noInterface;
            failedStep = UsbStep::QueryInterface;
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
    return std::make_unique<UsbInterface>(entry.device, entry.index);
}

UsbInterface::UsbInterface(std::shared_ptr<UsbDevice> device, size_t index)
    : mDevice(std::move(device)), mClient(std::make_shared<UsbDevice::Client>())
{
    mClient->index = index;
    std::lock_guard<std::mutex> guard(mDevice->mLock);
    // Expired entries are pruned before this one is added, so the list does not grow with
    // destroyed handles. A new client starts closed.
    std::erase_if(mDevice->mClients, [](const auto& weak) { return weak.expired(); });
    mDevice->mClients.push_back(mClient);
}

UsbInterface::~UsbInterface()
{
    // Nothing is written into the driver's buffers once its handle is gone.
    std::lock_guard<std::mutex> guard(mDevice->mLock);
    // Emptying both queues means a source signaled later finds nothing to deliver. The client's
    // entry stays in mClients until a later constructor prunes it.
    mClient->open = false;
    mClient->pending.clear();
    mClient->completions.clear();
}

IOResult UsbInterface::OpenSeize()
{
    std::lock_guard<std::mutex> guard(mDevice->mLock);
    if (!mDevice->mAttached) {
        return kIONoDevice;
    }
    // A second open on the same handle is refused; another handle's open is checked below.
    if (mClient->open) {
        return kIOExclusiveAccess;
    }
    IOResult result = kIOSuccess;
    // A queued result takes precedence over the exclusivity scan. For example, queuing kIOSuccess
    // lets a second handle open an interface that is already open elsewhere.
    if (!mDevice->mOpenResults.empty()) {
        result = mDevice->mOpenResults.front();
        mDevice->mOpenResults.pop_front();
    } else {
        for (const auto& weak : mDevice->mClients) {
            auto other = weak.lock();
            if (other && other != mClient && other->open && other->index == mClient->index) {
                result = kIOExclusiveAccess;
            }
        }
    }
    // The handle is marked open only on success, so a queued failure leaves it closed.
    if (result == kIOSuccess) {
        mClient->open = true;
    }
    return result;
}

IOResult UsbInterface::Close()
{
    std::vector<std::shared_ptr<RunLoopSource>> toSignal;
    {
        std::lock_guard<std::mutex> guard(mDevice->mLock);
        if (!mClient->open) {
            return kIONotOpen;
        }
        // Pending reads end with kIOAborted through the source. Completions already queued remain
        // and are still delivered.
        mClient->open = false;
        mClient->AbortPending(kIOAborted, toSignal);
    }
    SignalAll(toSignal);
    return kIOSuccess;
}

bool UsbInterface::IsOpen() const
{
    std::lock_guard<std::mutex> guard(mDevice->mLock);
    return mClient->open;
}

IOResult UsbInterface::GetNumEndpoints(uint8_t* count_O) const
{
    if (count_O == nullptr) {
        return kIOBadArgument;
    }
    std::lock_guard<std::mutex> guard(mDevice->mLock);
    if (auto failure = mDevice->StepFailure(UsbStep::NumEndpoints)) {
        return *failure;
    }
    *count_O = static_cast<uint8_t>(mDevice->mInterfaces[mClient->index].pipes.size());
    return kIOSuccess;
}

// Pipe references start at 1. With two pipes, 1 and 2 give pipes[0] and pipes[1], while 0 and 3
// give null.
const UsbPipeProperties* UsbInterface::PipeLocked(uint8_t pipeRef) const
{
    const auto& pipes = mDevice->mInterfaces[mClient->index].pipes;
    if (pipeRef == 0 || pipeRef > pipes.size()) {
        return nullptr;
    }
    return &pipes[pipeRef - 1];
}

// The checks run in this order: detached, not open, unknown pipe or bad arguments, then a pipe of
// another transfer type, which gives kIOUnsupported.
IOResult UsbInterface::CheckReadLocked(uint8_t pipeRef, uint8_t transferType, bool argumentsValid) const
{
    if (!mDevice->mAttached) {
        return kIONotAttached;
    }
    if (!mClient->open) {
        return kIONotOpen;
    }
    const UsbPipeProperties* pipe = PipeLocked(pipeRef);
    if (pipe == nullptr || !argumentsValid) {
        return kIOBadArgument;
    }
    return pipe->transferType == transferType ? kIOSuccess : kIOUnsupported;
}

IOResult UsbInterface::GetPipeProperties(uint8_t pipeRef, UsbPipeProperties* properties_O) const
{
    if (properties_O == nullptr) {
        return kIOBadArgument;
    }
    std::lock_guard<std::mutex> guard(mDevice->mLock);
    if (auto failure = mDevice->StepFailure(UsbStep::PipeProperties)) {
        return *failure;
    }
    const UsbPipeProperties* pipe = PipeLocked(pipeRef);
    if (pipe == nullptr) {
        return kIOBadArgument;
    }
    *properties_O = *pipe;
    return kIOSuccess;
}

IOResult UsbInterface::CreateInterfaceAsyncEventSource(std::shared_ptr<RunLoopSource>* source_O)
{
    if (source_O == nullptr) {
        return kIOBadArgument;
    }
    std::lock_guard<std::mutex> guard(mDevice->mLock);
    if (auto failure = mDevice->StepFailure(UsbStep::EventSource)) {
        return *failure;
    }
    // One completion at a time: the driver's callback may close or delete
    // its interface.
    auto source = MakeDeliverySource(std::weak_ptr<UsbDevice>(mDevice), std::weak_ptr<UsbDevice::Client>(mClient),
                                     [](UsbDevice& device, UsbDevice::Client& client) {
                                         // Delivers the oldest completion and returns true, or
                                         // returns false when none is queued. The copy happens
                                         // under mLock, but the callback runs after it is
                                         // released: the callback may Close or destroy the handle,
                                         // and both lock the non-recursive mutex.
                                         UsbInterface::ReadCallback callback;
                                         IOResult result = kIOSuccess;
                                         uint32_t length = 0;
                                         {
                                             std::lock_guard<std::mutex> completionGuard(device.mLock);
                                             if (client.completions.empty()) {
                                                 return false;
                                             }
                                             UsbDevice::Client::Completion completion =
                                                 std::move(client.completions.front());
                                             client.completions.pop_front();
                                             // A 64-byte packet into an 8-byte buffer copies 8
                                             // bytes and reports 8.
                                             length = static_cast<uint32_t>(
                                                 std::min<size_t>(completion.bytes.size(), completion.read.size));
                                             if (length > 0) {
                                                 std::memcpy(completion.read.buffer, completion.bytes.data(), length);
                                             }
                                             result = completion.result;
                                             callback = std::move(completion.read.callback);
                                         }
                                         if (callback) {
                                             callback(result, length);
                                         }
                                         return true;
                                     });
    mClient->source = source;
    *source_O = source;
    return kIOSuccess;
}

IOResult UsbInterface::ReadPipeAsync(uint8_t pipeRef, uint8_t* buffer, uint32_t size, ReadCallback callback)
{
    std::vector<std::shared_ptr<RunLoopSource>> toSignal;
    {
        std::lock_guard<std::mutex> guard(mDevice->mLock);
        // Needs a buffer, a size above 0 and a callback, on an open interrupt pipe.
        if (const IOResult refused = CheckReadLocked(pipeRef, kUsbInterrupt, buffer != nullptr && size > 0 && callback);
            refused != kIOSuccess) {
            return refused;
        }
        // An injected failure is used up before the read counts as issued, unlike bulk reads,
        // which count failures too.
        if (mDevice->mFailInterruptReads > 0) {
            --mDevice->mFailInterruptReads;
            return mDevice->mInterruptFailure;
        }
        ++mDevice->mInterruptReadsIssued;
        mClient->pending.push_back(UsbDevice::Client::Read{pipeRef, buffer, size, std::move(callback)});
        // Packets already waiting are handed over at once, so the read may complete before this
        // call returns.
        mDevice->DeliverPacketsLocked(toSignal);
    }
    SignalAll(toSignal);
    return kIOSuccess;
}

// The timeouts are ignored, and an empty queue gives kIOTimeout at once. On entry *size_IO is the
// room in the buffer; on return it is the number of bytes copied, 0 on any failure. A null buffer
// is accepted only with no room.
IOResult UsbInterface::ReadPipeTO(uint8_t pipeRef, uint8_t* buffer, uint32_t* size_IO, uint32_t, uint32_t)
{
    if (size_IO == nullptr) {
        return kIOBadArgument;
    }
    const uint32_t room = *size_IO;
    *size_IO = 0;
    std::lock_guard<std::mutex> guard(mDevice->mLock);
    if (const IOResult refused = CheckReadLocked(pipeRef, kUsbBulk, buffer != nullptr || room == 0);
        refused != kIOSuccess) {
        return refused;
    }
    ++mDevice->mBulkReads;
    if (mDevice->mFailBulkReads > 0) {
        --mDevice->mFailBulkReads;
        return mDevice->mBulkFailure;
    }
    if (mDevice->mBulkData.empty()) {
        return kIOTimeout;
    }
    std::vector<uint8_t> data = std::move(mDevice->mBulkData.front());
    mDevice->mBulkData.pop_front();
    // A queued chunk longer than the room is cut, and its rest is dropped with it.
    const uint32_t length = static_cast<uint32_t>(std::min<size_t>(data.size(), room));
    if (length > 0) {
        std::memcpy(buffer, data.data(), length);
    }
    *size_IO = length;
    return kIOSuccess;
}

// Only counts the clear. It checks the pipe number but needs no open handle.
IOResult UsbInterface::ClearPipeStall(uint8_t pipeRef)
{
    std::lock_guard<std::mutex> guard(mDevice->mLock);
    if (!mDevice->mAttached) {
        return kIONotAttached;
    }
    if (PipeLocked(pipeRef) == nullptr) {
        return kIOBadArgument;
    }
    ++mDevice->mPipeStallsCleared;
    return kIOSuccess;
}

// ---------------------------------------------------------------- entries

RegistryEntryRef RegisterUsbDevice(const std::shared_ptr<UsbDevice>& device)
{
    // Up to eight hex digits and the terminator fit in 16 bytes.
    char location[16];
    std::snprintf(location, sizeof location, "%x", device->LocationID());
    RegistryEntryDescription spec;
    spec.className = kIOUSBDeviceClass;
    spec.properties =
        PropertyDict{{"idVendor", int64_t{device->VendorID()}}, {"idProduct", int64_t{device->ProductID()}}};
    spec.locations[kIOServicePlane] = location;
    spec.usbDevice = device;
    return DeviceRegistry::Current().Register(std::move(spec));
}

RegistryEntryRef AddUsbDevice(uint16_t vendorID, uint16_t productID, uint32_t locationID,
                              std::shared_ptr<UsbDevice>* device_O)
{
    // device_O receives the device, so the caller can drive it after it is registered.
    auto device = UsbDevice::Create(vendorID, productID, locationID);
    if (device_O != nullptr) {
        *device_O = device;
    }
    return RegisterUsbDevice(device);
}

} // namespace plat
