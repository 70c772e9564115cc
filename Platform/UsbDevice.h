#pragma once

#include "Platform/DeviceRegistry.h"
#include "Platform/RunLoop.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace plat {

// Further results of USB operations.
constexpr IOResult kIOAborted = 0xE00002EB;
constexpr IOResult kIOUSBPipeStalled = 0xE000404F;

// Transfer types and directions of a pipe, as the pipe properties give them.
constexpr uint8_t kUsbControl = 0;
constexpr uint8_t kUsbIsochronous = 1;
constexpr uint8_t kUsbBulk = 2;
constexpr uint8_t kUsbInterrupt = 3;
constexpr uint8_t kUsbOut = 0;
constexpr uint8_t kUsbIn = 1;

// Class, subclass, protocol or alternate setting that matches any.
constexpr uint16_t kUsbDontCare = 0xFFFF;
constexpr uint8_t kUsbVendorSpecificClass = 0xFF;

struct UsbPipeProperties {
    uint8_t direction = kUsbIn;
    uint8_t number = 0;
    uint8_t transferType = kUsbBulk;
    uint16_t maxPacketSize = 0;
    uint8_t interval = 0;
};

// One interface of a device, its pipes numbered from 1 in this order.
struct UsbInterfaceDescription {
    uint8_t interfaceClass = kUsbVendorSpecificClass;
    uint8_t interfaceSubClass = 0;
    uint8_t interfaceProtocol = 0;
    uint8_t alternateSetting = 0;
    std::vector<UsbPipeProperties> pipes;
};

// A request on the default control pipe as the device saw it: the setup
// fields and, for host-to-device requests, the bytes sent.
struct UsbControlRequest {
    uint8_t requestType = 0;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    uint16_t length = 0;
    std::vector<uint8_t> data;

    bool IsDeviceToHost() const { return (requestType & 0x80) != 0; }
    bool operator==(const UsbControlRequest&) const = default;
};

// How the stand-in answers a control request: the result and, for a
// device-to-host request, the answer (cut to the request's length).
using UsbControlHandler = std::function<IOResult(const UsbControlRequest& request, std::vector<uint8_t>* answer_O)>;

// Steps of getting at a USB interface that a stand-in can be told to fail.
enum class UsbStep { InterfaceIterator, PlugIn, QueryInterface, NumEndpoints, PipeProperties, EventSource };

// Which interfaces an iterator lists; kUsbDontCare matches any.
struct UsbFindInterfaceRequest {
    uint16_t interfaceClass = kUsbDontCare;
    uint16_t interfaceSubClass = kUsbDontCare;
    uint16_t interfaceProtocol = kUsbDontCare;
    uint16_t alternateSetting = kUsbDontCare;
};

class UsbInterface;

// A stand-in USB device (the sensor side): its identity as the device
// descriptor and the bus report it, its interfaces and pipes, how it answers
// control requests, and the packets it sends on its interrupt and bulk
// pipes. It records every control request byte for byte. Any thread.
class UsbDevice {
public:
    static std::shared_ptr<UsbDevice> Create(uint16_t vendorID, uint16_t productID, uint32_t locationID,
                                             uint16_t releaseNumber = 0);
    UsbDevice(uint16_t vendorID, uint16_t productID, uint32_t locationID, uint16_t releaseNumber);

    uint16_t VendorID() const { return mVendorID; }
    uint16_t ProductID() const { return mProductID; }
    uint32_t LocationID() const { return mLocationID; }

    void FailQueries(bool fail);
    // Whether a driver handle can be made for it at all.
    void FailPlugIn(bool fail);

    bool IsAttached() const;
    // The registry entry went away: pending reads end aborted, nothing
    // else succeeds.
    void Detach();

    // ---- interfaces and pipes
    void AddInterface(UsbInterfaceDescription description);
    // Every later attempt at the step fails with the result.
    void FailStep(UsbStep step, IOResult result = kIOErrorGeneral);
    // Answers for the next interface opens, in order, before the normal rules.
    void QueueOpenResults(std::vector<IOResult> results);

    // ---- control requests. Without a handler, host-to-device requests
    // succeed and device-to-host requests stall.
    void SetControlHandler(UsbControlHandler handler);
    std::vector<UsbControlRequest> ControlRequests() const;
    void ClearControlRequests();

    // ---- data the sensor sends
    // An interrupt packet: completes the oldest pending read of an interrupt
    // pipe (on the reader's run loop), or waits for the next one.
    void SendInterruptPacket(std::vector<uint8_t> bytes, IOResult result = kIOSuccess);
    // Data for the next synchronous bulk read; with no data waiting a bulk
    // read times out.
    void QueueBulkData(std::vector<uint8_t> bytes);
    // The next `count` bulk reads fail.
    void FailBulkReads(int count, IOResult result = kIOUSBPipeStalled);
    // The next `count` interrupt reads cannot be issued.
    void FailInterruptReads(int count, IOResult result = kIOUSBPipeStalled);

    // ---- what drivers did and still hold
    int PendingInterruptReads() const;
    int InterruptReadsIssued() const;
    int BulkReads() const;
    int PipeStallsCleared() const;
    int OpenInterfaces() const;
    int LiveInterfaceHandles() const;

private:
    friend class UsbDeviceInterface;
    friend class UsbInterface;
    struct Client;

    std::optional<IOResult> StepFailure(UsbStep step) const;
    int Counter(int UsbDevice::*counter) const;
    // Callers hold mLock.
    void DeliverPacketsLocked(std::vector<std::shared_ptr<RunLoopSource>>& toSignal);

    uint16_t mVendorID;
    uint16_t mProductID;
    uint32_t mLocationID;
    uint16_t mReleaseNumber;
    mutable std::mutex mLock;
    bool mFailQueries = false;
    bool mFailPlugIn = false;
    bool mAttached = true;
    std::vector<UsbInterfaceDescription> mInterfaces;
    std::map<UsbStep, IOResult> mStepFailures;
    std::deque<IOResult> mOpenResults;
    UsbControlHandler mControlHandler;
    std::vector<UsbControlRequest> mControlRequests;
    std::deque<std::pair<std::vector<uint8_t>, IOResult>> mInterruptPackets;
    std::deque<std::vector<uint8_t>> mBulkData;
    int mFailBulkReads = 0;
    IOResult mBulkFailure = kIOUSBPipeStalled;
    int mFailInterruptReads = 0;
    IOResult mInterruptFailure = kIOUSBPipeStalled;
    int mInterruptReadsIssued = 0;
    int mBulkReads = 0;
    int mPipeStallsCleared = 0;
    std::vector<std::weak_ptr<Client>> mClients;
};

// One interface of a device as an iterator lists it.
struct UsbInterfaceEntry {
    std::shared_ptr<UsbDevice> device;
    size_t index = 0;
};

// A driver's handle on one USB device, made from its registry entry.
class UsbDeviceInterface {
public:
    // Null when the entry has no USB device behind it.
    static std::unique_ptr<UsbDeviceInterface> Create(const RegistryEntryRef& entry);
    explicit UsbDeviceInterface(std::shared_ptr<UsbDevice> device) : mDevice(std::move(device)) {}

    IOResult GetDeviceVendor(uint16_t* vendor_O) const;
    IOResult GetDeviceProduct(uint16_t* product_O) const;
    IOResult GetDeviceReleaseNumber(uint16_t* release_O) const;
    IOResult GetLocationID(uint32_t* location_O) const;

    // A request on the default control pipe. `data` holds `length` bytes to
    // send, or room for `length` bytes of answer; lengthDone_O (optional)
    // receives how many were moved.
    IOResult DeviceRequest(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                           uint16_t length, void* data, uint32_t* lengthDone_O);
    // The device's interfaces that match, in their order.
    IOResult CreateInterfaceIterator(const UsbFindInterfaceRequest& request,
                                     std::vector<UsbInterfaceEntry>* interfaces_O) const;

    const std::shared_ptr<UsbDevice>& Device() const { return mDevice; }

private:
    template <typename T>
    IOResult Query(T UsbDevice::*field, T* value_O) const;
    std::shared_ptr<UsbDevice> mDevice;
};

// A driver's handle on one interface: open, pipes, reads.
class UsbInterface {
public:
    // (result, bytes received) of an asynchronous read, on the run loop of
    // the interface's event source.
    using ReadCallback = std::function<void(IOResult result, uint32_t length)>;

    // Null (and the reason in result_O) when the plug-in or its interface
    // cannot be made; failedStep_O tells which.
    static std::unique_ptr<UsbInterface> Create(const UsbInterfaceEntry& entry, IOResult* result_O = nullptr,
                                                UsbStep* failedStep_O = nullptr);
    UsbInterface(std::shared_ptr<UsbDevice> device, size_t index);
    ~UsbInterface();
    UsbInterface(const UsbInterface&) = delete;
    UsbInterface& operator=(const UsbInterface&) = delete;

    // Exclusive: busy while another handle has the interface open.
    IOResult OpenSeize();
    IOResult Close();
    bool IsOpen() const;
    IOResult GetNumEndpoints(uint8_t* count_O) const;
    IOResult GetPipeProperties(uint8_t pipeRef, UsbPipeProperties* properties_O) const;
    // The source that runs read completions; whoever adds it to a run loop
    // gets them there.
    IOResult CreateInterfaceAsyncEventSource(std::shared_ptr<RunLoopSource>* source_O);
    // Reads one packet of an interrupt pipe into `buffer` (which must stay
    // valid until the completion ran or the handle is gone).
    IOResult ReadPipeAsync(uint8_t pipeRef, uint8_t* buffer, uint32_t size, ReadCallback callback);
    // Reads a bulk pipe; size_IO gives the room and receives the length.
    IOResult ReadPipeTO(uint8_t pipeRef, uint8_t* buffer, uint32_t* size_IO, uint32_t noDataTimeoutMs,
                        uint32_t completionTimeoutMs);
    IOResult ClearPipeStall(uint8_t pipeRef);

private:
    // The pipe's properties when the reference names one; callers hold the
    // device's lock.
    const UsbPipeProperties* PipeLocked(uint8_t pipeRef) const;
    // Whether a read of the pipe may go ahead; callers hold the device's lock.
    IOResult CheckReadLocked(uint8_t pipeRef, uint8_t transferType, bool argumentsValid) const;

    std::shared_ptr<UsbDevice> mDevice;
    std::shared_ptr<UsbDevice::Client> mClient;
};

// Registers a USB device entry ("idVendor", "idProduct", location text in
// hexadecimal in the IOService plane) in the current registry.
RegistryEntryRef AddUsbDevice(uint16_t vendorID, uint16_t productID, uint32_t locationID,
                              std::shared_ptr<UsbDevice>* device_O = nullptr);
// The same for a device made beforehand (with its release number and
// interfaces).
RegistryEntryRef RegisterUsbDevice(const std::shared_ptr<UsbDevice>& device);

} // namespace plat
