/*
 * Drives a sensor reached through a USB vendor-specific interface. Opening takes the frame grid
 * from the product table, claims the first usable interface with its interrupt and bulk pipes,
 * sets the encoding, and may resize the grid from the sensor's own answers. The read thread arms
 * an asynchronous interrupt read; each packet that announces a frame triggers a synchronous bulk
 * read into mRawFrames; the process thread posts one main-thread delivery per queued frame; and
 * the main thread hands each frame to the parent. mPipeLock guards the interface and pipe members
 * shared by these threads, and a weak token held by every queued callback lets them do nothing
 * once the interface is gone.
 */
#include "Mac/DerazIrovud/Source/MacBulkInterface.h"

#include "Common/Foundation/HelperThread.h"
#include "Common/Foundation/NotificationManager.h"
#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Foundation/OrvVariant.h"
#include "Common/Foundation/Saturate.h"
#include "Common/Foundation/TimeStamp.h"
#include "Mac/Common/IOUtils.h"
#include "Mac/DerazIrovud/Source/MacHIDInterface.h"
#include "Mac/DerazIrovud/Source/SensorOpenFailure.h"
#include "Platform/Clock.h"
#include "Platform/RunLoop.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <span>
#include <string>

// Every live instance is here: the constructor adds it and the destructor removes it, and
// GetBulkInterfaceForDevice searches the list by path.
std::vector<CCompositeInterface*> CMacBulkInterface::sHIDInterfaces;

// The order in which GetSensorInfo asks for sensor items and ApplySensorInfo copies them; each
// entry is also the index its answer is stored at.
const uint8_t CMacBulkInterface::kSensorInfoOrder[kSensorInfoItems] = {0, 1, 2, 3, 5, 7, 6, 8};

namespace {

// Products in kConfiguredProducts always take vendor requests; those in kGatedProducts take them
// only from kFirstConfigurableFirmware on, as SendsVendorRequests decides.
constexpr uint16_t kGatedProducts[] = {0xF4, 0xF6, 0xF8, 0xFA};
constexpr uint16_t kConfiguredProducts[] = {0x57, 0x59, 0x5B, 0x5D, 0x5E, 0x307, 0x309, 0x325, 0x326, 0x333, 0x335};
// The gated products take requests from this firmware version on.
constexpr uint16_t kFirstConfigurableFirmware = 39;

template <size_t N>
bool Contains(const uint16_t (&list)[N], uint16_t value)
{
    return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

// Joins the worker while the pointer its body reads still holds it (a
// reset would clear the pointer before a worker that is only starting has
// read it), then lets go of it.
void StopAndDelete(std::unique_ptr<CHelperThread>& thread)
{
    if (thread) {
        delete thread.get();
        static_cast<void>(thread.release());
    }
}

} // namespace

// ---------------------------------------------------------------- tables and arithmetic

bool CMacBulkInterface::GridForProduct(uint16_t productID_I, Grid* grid_O)
{
    Grid grid;
    // Each entry gives rows, columns, pitch and frame bytes, the order in which GetSensorInfo
    // fills a Grid. In every entry the frame bytes equal rows*columns*2, for example 70*122*2 =
    // 17080, the same product that ApplySensorInfo checks against kMaxFrameBytes.
    switch (productID_I) {
    case 0x5D:
    case 0x5E:
        grid = Grid{70, 122, 40, 17080};
        break;
    case 0xF6:
        grid = Grid{83, 129, 42, 21414};
        break;
    case 0x309:
    case 0x326:
    case 0x335:
        grid = Grid{42, 72, 42, 6048};
        break;
    // An unknown product gives false and leaves grid_O untouched; passing a null grid_O only asks
    // whether the product is known.
    default:
        return false;
    }
    if (grid_O != nullptr) {
        *grid_O = grid;
    }
    return true;
}

bool CMacBulkInterface::SendsVendorRequests(uint16_t productID_I, uint16_t firmwareVersion_I)
{
    // Example: 0xF6 with firmware 38 is refused and with firmware 39 accepted; a product in
    // neither list is always refused.
    if (Contains(kConfiguredProducts, productID_I)) {
        return true;
    }
    return Contains(kGatedProducts, productID_I) && firmwareVersion_I >= kFirstConfigurableFirmware;
}

bool CMacBulkInterface::ApplySensorInfo(const uint16_t (&items_I)[9], int itemsRead_I, SensorGeometry& geometry_IO)
{
    // Items that were not answered count as 0.
    int64_t item[9] = {};
    // Only the first itemsRead_I entries of kSensorInfoOrder are copied, with the count capped at
    // kSensorInfoItems, so after 3 reads only items 0, 1 and 2 can be non-zero.
    for (int i = 0; i < std::min(itemsRead_I, kSensorInfoItems); ++i) {
        item[kSensorInfoOrder[i]] = items_I[kSensorInfoOrder[i]];
    }
    Grid grid = geometry_IO.grid;
    // With fewer than three items, or a zero column count, the table's grid is kept, and only the
    // lengths below are derived from whatever items were read.
    if (itemsRead_I >= 3 && item[0] != 0) {
        const int64_t rows = item[1];
        const int64_t columns = item[0];
        // The grid describes the frames: never one of no cells or of more
        // than a frame can hold, nor cells of no width.
        if (rows == 0 || rows * columns * 2 > kMaxFrameBytes || item[2] == 0) {
            return false;
        }
        grid.rows = static_cast<uint16_t>(rows);
        grid.columns = static_cast<uint16_t>(columns);
        // The pitch is item 2 divided by the columns and rounded up: a width of 4001 over 100
        // columns gives 41.
        grid.pitch = static_cast<uint16_t>((item[2] + columns - 1) / columns);
    }
    // Lengths and margins are tenths of a millimetre; sizes are hundredths.
    geometry_IO.grid = grid;
    // Example with items 0..2 = 100, 50, 4001 and the rest unread: physicalX = 40010, physicalY =
    // 0, logicalX = 99*41 = 4059, logicalY = 49*41 = 2009. Margins larger than the length make
    // these negative, and the int64 arithmetic keeps the products of the uint16 fields from
    // wrapping.
    geometry_IO.physicalX = SaturateInt64ToInt32((item[2] - item[5] - item[7]) * 10);
    geometry_IO.physicalY = SaturateInt64ToInt32((item[3] - item[6] - item[8]) * 10);
    geometry_IO.logicalX = SaturateInt64ToInt32((int64_t{grid.columns} - 1) * grid.pitch - item[5] - item[7]);
    geometry_IO.logicalY = SaturateInt64ToInt32((int64_t{grid.rows} - 1) * grid.pitch - item[6] - item[8]);
    return true;
}

// ---------------------------------------------------------------- life

CMacBulkInterface::CMacBulkInterface()
{
    // Registered so that GetBulkInterfaceForDevice can find this instance by its path.
    sHIDInterfaces.push_back(this);
}

CMacBulkInterface::~CMacBulkInterface()
{
    std::erase(sHIDInterfaces, this);
    // Cleared before the stop requests, so that every worker loop, which tests mRunning as well as
    // its stop request, ends after its current step.
    mRunning = false;
    // Every worker is told first; the zero-report thread wakes the process
    // thread, so it goes before it.
    for (CHelperThread* thread : {mReadThread.get(), mProcessThread.get(), mZeroReportThread.get()}) {
        if (thread != nullptr) {
            thread->RequestStop();
        }
    }
    // The workers are joined before ReleaseAll, so none of them is still using the interface or
    // pipes that it closes.
    StopAndDelete(mZeroReportThread);
    StopAndDelete(mReadThread);
    StopAndDelete(mProcessThread);
    // Deliveries still queued for the main thread find the token gone.
    mAlive.reset();
    ReleaseAll();
    // ReleaseAll leaves the interrupt buffer alone, so it is freed separately here.
    mInterruptBuffer.reset();
}

std::vector<CCompositeInterface*> CMacBulkInterface::GetBulkInterfaces()
{
    // Returns a copy of the list, so a caller iterating it is unaffected by instances created or
    // deleted meanwhile.
    return sHIDInterfaces;
}

CMacBulkInterface* CMacBulkInterface::GetBulkInterfaceForDevice(const DeviceInfo& info_I)
{
    // Matches on the path string derived from the device info; the first instance with that path
    // wins, and null means none matched.
    const std::string path = IOUtils::DevicePathFromInfo(info_I);
    for (CCompositeInterface* hidInterface : sHIDInterfaces) {
        ORV_ASSERT(hidInterface);
        if (hidInterface != nullptr && hidInterface->GetDevicePath() == path) {
            // The list is filled by this class's constructor, so the downcast matches the objects
            // it adds.
            return static_cast<CMacBulkInterface*>(hidInterface);
        }
    }
    return nullptr;
}

std::unique_ptr<CMacBulkInterface> CMacBulkInterface::NewHIDIF()
{
    auto bulkInterface = std::make_unique<CMacBulkInterface>();
    bulkInterface->Init();
    return bulkInterface;
}

std::string CMacBulkInterface::GetDevicePath()
{
    return IOUtils::DevicePathFromInfo(mDeviceInfo);
}

void CMacBulkInterface::SetParent(CDeviceParent* parent_I)
{
    CCompositeInterface::SetParent(parent_I);
    // Kept separately from the base's parent as an atomic, because the process thread reads it
    // through DeliveriesNeeded and PostDeliveries.
    mBulkParent = parent_I;
}

uint8_t CMacBulkInterface::GetReportID()
{
    ORV_ASSERT_MSG("GetReportID not implemented for CMacBulkInterface.");
    return 0;
}

int32_t CMacBulkInterface::ConvertToStandardPhysicalSize(int32_t value_I, uint32_t unit_I, uint32_t exponent_I)
{
    return CMacHIDInterface::ConvertToStandardPhysicalSize(value_I, unit_I, exponent_I);
}

void CMacBulkInterface::Write(const std::vector<uint8_t>&)
{
    ORV_ASSERT_MSG("Write not implemented for CMacBulkInterface");
}

bool CMacBulkInterface::SharesLocationWithDevicePath(const std::string& path_I)
{
    return CMacHIDInterface::DeviceSharesLocationWithPath(mDeviceInfo, path_I);
}

bool CMacBulkInterface::Test(std::string path_I)
{
    // Opens and closes at once; only whether the open succeeded is reported.
    const bool opened = OpenDevice(path_I);
    CloseDevice();
    return opened;
}

// ---------------------------------------------------------------- open and close

bool CMacBulkInterface::OpenDevice(const std::string& path_I)
{
    DeviceInfo info;
    // A path that resolves to no device fails the open without touching any state.
    if (!IOUtils::DeviceInfoFromPath(path_I, info)) {
        return false;
    }
    return OpenDevice(info);
}

bool CMacBulkInterface::OpenDevice(const DeviceInfo& info_I)
{
    // A second open while already open is refused and leaves the current session as it is.
    if (mOpened) {
        return false;
    }
    // Stored before the checks, so that failure messages and GetDevicePath describe this device
    // even when the open fails.
    mDeviceInfo = info_I;
    Grid grid;
    if (!GridForProduct(static_cast<uint16_t>(info_I.productID), &grid)) {
        // Without a frame size no frame can be read. The sensor's product,
        // not a fault of ours.
        SensorOpenFailure::Say(info_I, "its product has no known frame size");
        mOpened = false;
        return false;
    }
    mNumberOfRows = grid.rows;
    mNumberOfColumns = grid.columns;
    mPitch = grid.pitch;
    // The raw frame buffers are sized from the table's frame bytes, and mDataBufferSize takes the
    // size mRawFrames actually reports.
    mRawFrames.Init(static_cast<int32_t>(grid.frameBytes));
    mDataBufferSize = static_cast<uint32_t>(mRawFrames.GetFrameSize());

    plat::RegistryEntryRef entry = IOUtils::CopyDeviceIORegEntryBulk(info_I);
    if (!entry) {
        mOpened = false;
        return false;
    }
    mOpened = OpenInterface(entry);
    return mOpened;
}

std::unique_ptr<plat::UsbInterface> CMacBulkInterface::SetUpInterface(const plat::UsbInterfaceEntry& entry_I,
                                                                      PipeRecord* interrupt_O, PipeRecord* bulk_O)
{
    // Starts at PlugIn, so a failure that reports no step is treated as a plug-in failure.
    plat::UsbStep failedStep = plat::UsbStep::PlugIn;
    std::unique_ptr<plat::UsbInterface> usbInterface = plat::UsbInterface::Create(entry_I, nullptr, &failedStep);
    if (!usbInterface) {
        if (failedStep == plat::UsbStep::QueryInterface) {
            ORV_ASSERT_MSG("QueryInterface kIOUSBInterfaceInterfaceID220 failed!");
        } else {
            ORV_ASSERT_MSG("IOCreatePlugInInterfaceForService failed!");
        }
        return nullptr;
    }

    // Another client may hold the interface for a moment.
    plat::IOResult kr = usbInterface->OpenSeize();
    // Makes up to 1 + kOpenRetries attempts, sleeping kOpenRetryInterval seconds between them; the
    // calling thread blocks for that time.
    for (int retry = 0; kr != plat::kIOSuccess && retry < kOpenRetries; ++retry) {
        plat::SleepNanos(plat::SecondsToNanos(kOpenRetryInterval));
        kr = usbInterface->OpenSeize();
    }
    if (kr != plat::kIOSuccess) {
        ORV_ASSERT_MSG("USBInterfaceOpen Unable to open interface!");
        return nullptr;
    }

    bool setUp = true;
    uint8_t endpoints = 0;
    if (usbInterface->GetNumEndpoints(&endpoints) != plat::kIOSuccess) {
        ORV_ASSERT_MSG("GetNumEndpoints failed!");
        setUp = false;
    }
    PipeRecord interrupt;
    PipeRecord bulk;
    // Pipe references run from 1 up to the endpoint count; OpenInterface treats pipe reference 0
    // as no pipe.
    for (int pipeRef = 1; setUp && pipeRef <= endpoints; ++pipeRef) {
        plat::UsbPipeProperties properties;
        if (usbInterface->GetPipeProperties(static_cast<uint8_t>(pipeRef), &properties) != plat::kIOSuccess) {
            ORV_ASSERT_MSG("GetPipeProperties failed!");
            setUp = false;
            break;
        }
        // The direction is not checked; a later pipe of a type wins.
        if (properties.transferType == plat::kUsbInterrupt) {
            interrupt = PipeRecord{static_cast<uint8_t>(pipeRef), properties};
        } else if (properties.transferType == plat::kUsbBulk) {
            bulk = PipeRecord{static_cast<uint8_t>(pipeRef), properties};
        }
    }
    // On failure the outputs are left untouched, so only the candidate that succeeds fills
    // interrupt and bulk.
    if (!setUp) {
        usbInterface->Close();
        return nullptr;
    }
    *interrupt_O = interrupt;
    *bulk_O = bulk;
    return usbInterface;
}

bool CMacBulkInterface::OpenInterface(const plat::RegistryEntryRef& entry_I)
{
    if (!entry_I) {
        ORV_ASSERT_MSG("Could not open interface");
        return false;
    }
    std::unique_ptr<plat::UsbDeviceInterface> deviceInterface = IOUtils::GetUSBInterfaceForBulkDevice(entry_I);
    if (!deviceInterface) {
        ORV_ASSERT_MSG("Could not get interface");
        return false;
    }
    uint16_t release = 0;
    // If the query fails, mFirmwareVersion keeps its previous value, and SendsVendorRequests
    // judges the product by that value.
    if (deviceInterface->GetDeviceReleaseNumber(&release) == plat::kIOSuccess) {
        mFirmwareVersion = release;
    }

    // Everything this attempt obtains is held here until it succeeds, and
    // released with these locals when it fails.
    plat::RunLoop& currentLoop = plat::RunLoop::Current();
    // Removal notices come through a notification port whose source runs on the current loop in
    // the default mode; without a port, the open goes on with no removal notice.
    std::shared_ptr<plat::NotificationPort> port = plat::NotificationPort::Create();
    std::shared_ptr<plat::InterestNotification> removal;
    if (port) {
        currentLoop.AddSource(port->GetRunLoopSource(), plat::kDefaultRunLoopMode);
        // The callback holds only a weak token, so a notice that arrives after deletion does
        // nothing.
        std::weak_ptr<int> alive = mAliveToken;
        const plat::IOResult kr = plat::DeviceRegistry::Current().AddInterestNotification(
            *port, entry_I,
            [this, alive](const plat::RegistryEntryRef& service, uint32_t message) {
                if (!alive.expired()) {
                    DeviceNotification(this, service, message, nullptr);
                }
            },
            &removal);
        ORV_ASSERT_TEXT(kr == plat::kIOSuccess, "kr == KERN_SUCCESS");
    } else {
        ORV_ASSERT_TEXT(false, "kr == KERN_SUCCESS");
    }
    // Undoes only the notice registration and the port source; it is used on every failure before
    // the members are committed.
    auto releasePort = [&] {
        if (removal) {
            removal->Release();
        }
        if (port) {
            currentLoop.RemoveSource(port->GetRunLoopSource(), plat::kDefaultRunLoopMode);
        }
    };

    std::vector<plat::UsbInterfaceEntry> interfaces;
    // Only vendor-specific interfaces are listed, and the first one that SetUpInterface can open
    // is kept.
    const plat::UsbFindInterfaceRequest request{plat::kUsbVendorSpecificClass, plat::kUsbDontCare,
                                                plat::kUsbDontCare, plat::kUsbDontCare};
    if (deviceInterface->CreateInterfaceIterator(request, &interfaces) != plat::kIOSuccess) {
        ORV_ASSERT_MSG("CreateInterfaceIterator failed!");
        releasePort();
        return false;
    }
    std::unique_ptr<plat::UsbInterface> usbInterface;
    PipeRecord interrupt;
    PipeRecord bulk;
    for (const plat::UsbInterfaceEntry& candidate : interfaces) {
        usbInterface = SetUpInterface(candidate, &interrupt, &bulk);
        if (usbInterface) {
            break;
        }
    }
    if (!usbInterface) {
        releasePort();
        return false;
    }

    // The packet size is the pipe's whole 16-bit maximum; a pipe that is
    // missing or carries no bytes gives no buffer to read a packet into.
    const uint32_t bufferSize = interrupt.pipeRef != 0 ? interrupt.properties.maxPacketSize : 0;
    std::unique_ptr<uint8_t[]> buffer;
    if (bufferSize > 0) {
        // The buffer is zero-filled; nothrow turns an allocation failure into a null buffer and a
        // failed open instead of an exception.
        buffer.reset(new (std::nothrow) uint8_t[bufferSize]());
    }
    if (!buffer) {
        ORV_ASSERT_TEXT(false, "mpInterruptBuffer");
        ORV_ASSERT_MSG("Interrupt Buffer not created!");
        usbInterface->Close();
        releasePort();
        return false;
    }

    std::shared_ptr<plat::RunLoopSource> source;
    // The source is only stored here; the read thread adds it to this loop, in the common modes,
    // on its next pass.
    if (usbInterface->CreateInterfaceAsyncEventSource(&source) != plat::kIOSuccess || !source) {
        usbInterface->Close();
        releasePort();
        return false;
    }

    {
        // Committed under mPipeLock because the read thread and the read callbacks test mInterface
        // and the pipes under the same lock. mArmNeeded is set so that the next read-thread pass
        // arms the first interrupt read.
        std::lock_guard<std::mutex> guard(mPipeLock);
        mInterruptBuffer = std::move(buffer);
        mInterruptBufferSize = bufferSize;
        mInterruptPipe = interrupt;
        mBulkPipe = bulk;
        mDeviceInterface = std::move(deviceInterface);
        mInterface = std::move(usbInterface);
        mNotificationPort = port;
        mRemovalNotification = removal;
        mCFRunLoop = currentLoop.shared_from_this();
        mReportSource = source;
        mReportSourceAdded = false;
        mArmNeeded = true;
    }
    // Both calls run after the commit because they send requests through mDeviceInterface; a
    // refused encoding does not fail the open.
    SetEncodingMode();
    mSensorGridUnusable = false;
    GetSensorInfo();
    // An unusable sensor grid undoes the whole open, and the caller then records the device as not
    // opened.
    if (mSensorGridUnusable) {
        ReleaseAll();
        return false;
    }
    return true;
}

void CMacBulkInterface::ReleaseAll()
{
    // Each member is released only if it is held, so a second call, or a call after a failed open,
    // does nothing more; the interrupt buffer and mOpened are left as they are.
    std::lock_guard<std::mutex> guard(mPipeLock);
    if (mInterface) {
        mInterface->Close();
    }
    mInterface.reset();
    mDeviceInterface.reset();
    if (mRemovalNotification) {
        mRemovalNotification->Release();
        mRemovalNotification.reset();
    }
    if (mReportSource) {
        if (mCFRunLoop) {
            // The report source is removed from the loop it was saved with, in the common modes
            // where the read thread added it, and is then invalidated.
            mCFRunLoop->RemoveSource(mReportSource, plat::kCommonRunLoopModes);
        }
        mReportSource->Invalidate();
        mReportSource.reset();
    }
    if (mNotificationPort) {
        // Here the port's source is only invalidated; on the early failure paths of OpenInterface,
        // releasePort removes it from the loop instead.
        mNotificationPort->GetRunLoopSource()->Invalidate();
        mNotificationPort.reset();
    }
    mCFRunLoop.reset();
    // A later open adds the source and arms the read again.
    mReportSourceAdded = false;
    mArmNeeded = true;
}

void CMacBulkInterface::CloseDevice()
{
    ORV_ASSERT_TEXT(!mReportSource || mCFRunLoop, "mpCFRunLoop");
    // mOpened is cleared before the members are released.
    mOpened = false;
    ReleaseAll();
}

// ---------------------------------------------------------------- vendor requests

bool CMacBulkInterface::SendControlRequest(uint8_t requestType_I, uint8_t request_I, uint16_t value_I,
                                           uint16_t index_I, uint16_t length_I, uint8_t* data_IO,
                                           uint32_t* lengthDone_O)
{
    // A request is refused, and nothing is sent, when there is no device interface (closed or not
    // yet opened) or when SendsVendorRequests excludes the product.
    if (!mDeviceInterface ||
        !SendsVendorRequests(static_cast<uint16_t>(mDeviceInfo.productID), mFirmwareVersion)) {
        return false;
    }
    return mDeviceInterface->DeviceRequest(requestType_I, request_I, value_I, index_I, length_I, data_IO,
                                           lengthDone_O) == plat::kIOSuccess;
}

bool CMacBulkInterface::SetEncodingMode()
{
    // The sensor's encoding, or the older one where it is refused.
    for (uint16_t mode : {kEncodingMode, kFallbackEncodingMode}) {
        // The mode is sent low byte first: a mode of 0x0102 goes out as 0x02, 0x01.
        uint8_t data[2] = {static_cast<uint8_t>(mode & 0xFF), static_cast<uint8_t>(mode >> 8)};
        // Returns at the first mode accepted; the result is false when both are refused or the
        // product takes no requests.
        if (SendControlRequest(kRequestTypeOut, kRequestSensor, kEncodingModeValue, 0, sizeof data, data)) {
            return true;
        }
    }
    return false;
}

void CMacBulkInterface::SendEnable(uint16_t value_I, bool enable_I)
{
    // One byte, 1 to enable and 0 to disable; the result of the request is ignored.
    uint8_t data = enable_I ? 1 : 0;
    SendControlRequest(kRequestTypeOut, kRequestEnable, value_I, 0, 1, &data);
}

void CMacBulkInterface::SetTouchEnableDisable(bool enable_I)
{
    SendEnable(kEnableTouchValue, enable_I);
}

void CMacBulkInterface::SetHidEnableDisable(bool enable_I)
{
    SendEnable(kEnableHidValue, enable_I);
}

bool CMacBulkInterface::ReadSensorItem(uint8_t item_I, uint16_t* value_O)
{
    uint8_t answer[2] = {};
    uint32_t received = 0;
    // A short answer is no answer.
    if (!SendControlRequest(kRequestTypeIn, kRequestSensor, 0, static_cast<uint16_t>(item_I << 8), sizeof answer,
                            answer, &received) ||
        received != sizeof answer) {
        return false;
    }
    *value_O = static_cast<uint16_t>(answer[0] | (answer[1] << 8));
    return true;
}

void CMacBulkInterface::GetSensorInfo()
{
    if (!mDeviceInterface) {
        return;
    }
    // Products that take no requests get fixed default lengths and keep the table's grid.
    if (!SendsVendorRequests(static_cast<uint16_t>(mDeviceInfo.productID), mFirmwareVersion)) {
        mLogicalX = kDefaultLogicalX;
        mLogicalY = kDefaultLogicalY;
        mPhysicalX = kDefaultPhysicalX;
        mPhysicalY = kDefaultPhysicalY;
        return;
    }
    uint16_t items[9] = {};
    int read = 0;
    // Reading stops at the first item that fails, so read counts consecutive successes in
    // kSensorInfoOrder: if the fourth read fails, read is 3 and only the first three items in that
    // order are set.
    while (read < kSensorInfoItems && ReadSensorItem(kSensorInfoOrder[read], &items[kSensorInfoOrder[read]])) {
        ++read;
    }
    SensorGeometry geometry;
    // Starts from the grid the open took from the product table, so ApplySensorInfo keeps that
    // grid when the sensor gives too little.
    geometry.grid = Grid{mNumberOfRows, mNumberOfColumns, mPitch, mDataBufferSize};
    if (!ApplySensorInfo(items, read, geometry)) {
        // The open fails rather than size anything from it.
        SensorOpenFailure::Say(mDeviceInfo, "it describes a grid no frame can carry (" + std::to_string(items[0]) +
                                      " columns, " + std::to_string(items[1]) + " rows, width " +
                                      std::to_string(items[2]) + ")");
        mSensorGridUnusable = true;
        return;
    }
    mNumberOfRows = geometry.grid.rows;
    mNumberOfColumns = geometry.grid.columns;
    mPitch = geometry.grid.pitch;
    mLogicalX = geometry.logicalX;
    mLogicalY = geometry.logicalY;
    mPhysicalX = geometry.physicalX;
    mPhysicalY = geometry.physicalY;
}

// ---------------------------------------------------------------- removal

void CMacBulkInterface::DeviceNotification(void* refCon, const plat::RegistryEntryRef&, uint32_t messageType_I,
                                           void*)
{
    // Only termination notices act; refCon is the interface that OpenInterface registered.
    if (messageType_I != plat::kIOMessageServiceIsTerminated || refCon == nullptr) {
        return;
    }
    auto* bulkInterface = static_cast<CMacBulkInterface*>(refCon);
    // The receivers may close and delete the interface: the path is copied
    // first and nothing of it is touched afterwards.
    COrvVariant<std::string, ThreadPolicyUnsafeAccess> path(bulkInterface->GetDevicePath(), nullptr, "",
                                                            static_cast<EEventIdentifier>(0));
    CNotificationManager::GetInstance()->Notify(eNotifyTDUnplugged, &path);
}

// ---------------------------------------------------------------- threads

bool CMacBulkInterface::StartThread(std::unique_ptr<CHelperThread>& thread_IO, bool& started_IO,
                                    void (*body_I)(void*), const char* failure_I)
{
    // A thread that has already started counts as success, without a second thread being made.
    if (started_IO) {
        return true;
    }
    // The flag is set first and reset on failure, so a later call can try again.
    started_IO = true;
    // Set before the worker runs: its body reads it.
    thread_IO = std::make_unique<CHelperThread>();
    if (thread_IO->Init(body_I, this) != ORVSTATUS_SUCCESS) {
        ORV_ASSERT_TEXT(false, failure_I);
        thread_IO.reset();
        started_IO = false;
        return false;
    }
    return true;
}

void CMacBulkInterface::StartAsyncRead()
{
    // The read thread finds mArmNeeded, which ReleaseAll set, and arms the new open.
    if (mReadThreadStarted) {
        // Reopened after a close: the read thread adds the source and arms
        // the read again.
        Wake(mReadThread.get());
    } else {
        // Set before the thread starts so that its first pass arms the read; cleared again if the
        // thread cannot be made.
        mArmNeeded = true;
        if (!StartThread(mReadThread, mReadThreadStarted, &CMacBulkInterface::ReadThread,
                         "\"Failed to create interrupt interface thread.\"")) {
            mArmNeeded = false;
            return;
        }
    }
    if (!mProcessThreadStarted) {
        // Deliveries count as idle before the process thread's first pass; otherwise
        // DeliveriesNeeded and PostDeliveries would never post.
        mMainDeliveryIdle = true;
        if (!StartThread(mProcessThread, mProcessThreadStarted, &CMacBulkInterface::ProcessThread,
                         "\"Failed to create bulk interface thread.\"")) {
            mMainDeliveryIdle = false;
            return;
        }
    }
    // If the zero-report thread cannot be made, only the assertion marks it; reading and delivery
    // go on.
    StartThread(mZeroReportThread, mZeroReportThreadStarted, &CMacBulkInterface::ZeroReportThread,
                "\"Failed to create zero report thread.\"");
}

void CMacBulkInterface::Wake(CHelperThread* thread_I)
{
    if (thread_I != nullptr) {
        // The signal is given under the worker's lock, which the workers hold while they decide
        // whether to wait, so the signal cannot fall between that check and the wait.
        thread_I->Lock();
        thread_I->Signal();
        thread_I->Unlock();
    }
}

void CMacBulkInterface::WakeProcessThreadIfIdle()
{
    // Skipped while the process thread is posting, because it checks DeliveriesNeeded again under
    // its lock before it waits, so the new frame is still covered.
    if (!mProcessThreadBusy) {
        Wake(mProcessThread.get());
    }
}

plat::IOResult CMacBulkInterface::IssueInterruptRead()
{
    std::lock_guard<std::mutex> guard(mPipeLock);
    // kIONotOpen means closed or without a buffer, and ArmFromReadThread takes it as a request to
    // arm at the next open.
    if (!mInterface || !mInterruptBuffer) {
        return plat::kIONotOpen;
    }
    std::weak_ptr<int> alive = mAliveToken;
    // The read fills mInterruptBuffer; its completion calls IOBulkInterruptPacketCallBack only
    // while the token lives.
    return mInterface->ReadPipeAsync(mInterruptPipe.pipeRef, mInterruptBuffer.get(), mInterruptBufferSize,
                                     [this, alive](plat::IOResult result, uint32_t length) {
                                         if (!alive.expired()) {
                                             IOBulkInterruptPacketCallBack(this, result, length);
                                         }
                                     });
}

void CMacBulkInterface::ArmFromReadThread(CHelperThread& thread_I)
{
    {
        std::lock_guard<std::mutex> guard(mPipeLock);
        if (!mInterface) {
            return;   // closed: nothing to read until the next open
        }
        // The report source is added once per open, on the loop that OpenInterface saved;
        // ReleaseAll clears the flag.
        if (!mReportSourceAdded && mReportSource && mCFRunLoop) {
            mCFRunLoop->AddSource(mReportSource, plat::kCommonRunLoopModes);
            mReportSourceAdded = true;
        }
    }
    // exchange consumes the request, so one arming runs per request even when wake-ups pile up.
    if (!mArmNeeded.exchange(false)) {
        return;
    }
    plat::IOResult kr = IssueInterruptRead();
    // Each retry clears a stall on the interrupt pipe and pauses for kArmRetryInterval, for up to
    // 1 + kArmRetries attempts; a close meanwhile ends the retries.
    for (int retry = 0; kr != plat::kIOSuccess && retry < kArmRetries; ++retry) {
        {
            std::lock_guard<std::mutex> guard(mPipeLock);
            if (!mInterface) {
                break;
            }
            mInterface->ClearPipeStall(mInterruptPipe.pipeRef);
        }
        // A pause the destructor's stop request ends at once.
        thread_I.PauseLocked(kArmRetryInterval);
        if (!mRunning || thread_I.StopRequested()) {
            return;
        }
        kr = IssueInterruptRead();
    }
    // A close during arming puts the request back for the next open; other failures leave the
    // request cleared.
    if (kr == plat::kIONotOpen) {
        mArmNeeded = true;   // armed by the next open
    }
}

void CMacBulkInterface::ReadThread(void* refCon)
{
    auto* self = static_cast<CMacBulkInterface*>(refCon);
    CHelperThread& thread = *self->mReadThread;
    thread.Lock();
    // Each pass arms the read if asked, then sleeps until Wake; StartAsyncRead and a failed
    // re-issue in ProcessDataSynchronously both wake it.
    while (self->mRunning && !thread.StopRequested()) {
        self->ArmFromReadThread(thread);
        if (!self->mRunning || thread.StopRequested()) {
            break;
        }
        thread.WaitForSignalThenLock();
    }
    thread.Unlock();
}

void CMacBulkInterface::IOBulkInterruptPacketCallBack(void* refCon, plat::IOResult result_I, uint32_t length_I)
{
    auto* pUSBCommIF = static_cast<CMacBulkInterface*>(refCon);
    ORV_ASSERT(pUSBCommIF);
    if (pUSBCommIF != nullptr) {
        pUSBCommIF->ProcessDataSynchronously(result_I, length_I);
    }
}

void CMacBulkInterface::ProcessDataSynchronously(plat::IOResult result_I, uint32_t length_I)
{
    // A failed or aborted read left nothing to look at in the buffer.
    if (result_I == plat::kIOSuccess && length_I > 0 && mInterruptBuffer) {
        switch (mInterruptBuffer[0]) {
        case kFrameReady:
            // The bulk frame is read synchronously inside the completion, so the next interrupt
            // read is issued only after that read.
            ReadFrame();
            break;
        case kDeviceWantsData:
            ORV_ASSERT_MSG("Device is asking us for data - NOT HANDLED YET\n");
            break;
        default:
            break;
        }
    }
    // Re-arms straight from the completion. If that fails, the read thread takes over with its
    // stall-clearing retries, and exchange wakes it only once until it clears the flag.
    if (IssueInterruptRead() != plat::kIOSuccess && !mArmNeeded.exchange(true)) {
        Wake(mReadThread.get());
    }
}

void CMacBulkInterface::ReadFrame()
{
    CRawDataBuffer::Buffer frame = mRawFrames.GetFreeBuffer();
    // size goes in as the buffer's capacity and comes back as the number of bytes read.
    uint32_t size = static_cast<uint32_t>(frame->size());
    plat::IOResult kr = plat::kIONotOpen;
    {
        std::lock_guard<std::mutex> guard(mPipeLock);
        if (mInterface) {
            // The read holds mPipeLock for as long as the bulk timeout allows, so a close from
            // another thread waits for it.
            kr = mInterface->ReadPipeTO(mBulkPipe.pipeRef, frame->data(), &size, kBulkTimeoutMs, kBulkTimeoutMs);
        }
    }
    if (kr != plat::kIOSuccess) {
        mRawFrames.SetFreeBuffer(frame);   // this frame is lost; the next announcement reads the next
        return;
    }
    // Records the time of the last good frame, from which the zero-report thread measures quiet
    // time.
    mLastFrameTime = CTimeStamp::CurrentTimeInSeconds();
    // The buffer is trimmed to the bytes received, so the parent sees only those.
    frame->resize(std::min<size_t>(size, frame->size()));
    mRawFrames.SetDataBuffer(frame);
    WakeProcessThreadIfIdle();
}

bool CMacBulkInterface::DeliveriesNeeded() const
{
    // True when a parent exists, no delivery is running on the main thread, and more frames are
    // queued than deliveries posted: 3 frames queued with 1 delivery posted needs more.
    return mBulkParent.load() != nullptr && mMainDeliveryIdle &&
           mRawFrames.GetQueueDepth() > mPendingDeliveries.load();
}

void CMacBulkInterface::PostDeliveries()
{
    if (mBulkParent.load() == nullptr || !mMainDeliveryIdle) {
        return;
    }
    // One call per frame not yet covered; a call that finds the queue
    // empty does nothing.
    const int32_t toPost = mRawFrames.GetQueueDepth() - mPendingDeliveries.load();
    for (int32_t i = 0; i < toPost; ++i) {
        ++mPendingDeliveries;
        std::weak_ptr<int> alive = mAliveToken;
        // Each call carries this as refCon along with the weak token, so a call that runs after
        // deletion does nothing.
        CHelperThread::CallFunctionOnMainThread(
            [alive](void* refCon) {
                if (!alive.expired()) {
                    ThreadProcessDataMain(refCon);
                }
            },
            this, false);
    }
}

void CMacBulkInterface::ProcessThread(void* refCon)
{
    auto* self = static_cast<CMacBulkInterface*>(refCon);
    CHelperThread& thread = *self->mProcessThread;
    thread.Lock();
    while (self->mRunning && !thread.StopRequested()) {
        // Busy is set under the wake-up lock, and the lock is dropped while posting, so a Wake
        // from the read callback or the main thread does not wait on the posts.
        self->mProcessThreadBusy = true;
        thread.Unlock();
        self->PostDeliveries();
        thread.Lock();
        self->mProcessThreadBusy = false;
        // Checked again under the wake-up lock: a frame queued while the
        // posts went out is not left for the next wake-up.
        if (!self->mRunning || thread.StopRequested() || self->DeliveriesNeeded()) {
            continue;
        }
        const int threadErr = thread.WaitForSignalThenLock();
        ORV_ASSERT(!threadErr);
    }
    thread.Unlock();
}

void CMacBulkInterface::ThreadProcessDataMain(void* refCon)
{
    static_cast<CMacBulkInterface*>(refCon)->DeliverOneFrame();
}

void CMacBulkInterface::DeliverOneFrame()
{
    // The pending count never goes below zero.
    if (mPendingDeliveries.load() > 0) {
        --mPendingDeliveries;
    }
    // Marked busy so the process thread posts nothing more while a frame is with the parent.
    mMainDeliveryIdle = false;
    // A frame that comes back empty is not delivered, only returned to the free list.
    CRawDataBuffer::Buffer frame = mRawFrames.GetDataBuffer();
    CDeviceParent* parent = mBulkParent.load();
    if (!frame->empty() && parent != nullptr) {
        // The frame is held, not copied, while the device reads it: if the
        // parent deletes this interface meanwhile, the buffer goes with
        // this last hold instead of back to a queue that is gone.
        std::weak_ptr<int> alive = mAliveToken;
        parent->ProcessData(std::span<const uint8_t>(*frame));
        if (alive.expired()) {
            return;   // the parent closed and deleted this interface
        }
    }
    // The buffer goes back to the free list for ReadFrame to reuse, and delivery is then idle
    // again.
    mRawFrames.SetFreeBuffer(frame);
    mMainDeliveryIdle = true;
    // Frames that came while this one was delivered were not posted.
    if (DeliveriesNeeded()) {
        // The process thread is woken to post those frames.
        Wake(mProcessThread.get());
    }
}

void CMacBulkInterface::QueueZeroReports()
{
    // Three identical short frames go through the same queue as real ones and reach the parent
    // through the normal deliveries.
    for (int i = 0; i < 3; ++i) {
        CRawDataBuffer::Buffer frame = mRawFrames.GetFreeBuffer();
        frame->assign({0x02, 0x00, 0xFF});
        mRawFrames.SetDataBuffer(frame);
    }
    // Cleared so the zero-report thread queues no further batch until the flag is set again.
    mZeroReportPending = false;
    WakeProcessThreadIfIdle();
}

void CMacBulkInterface::ZeroReportThread(void* refCon)
{
    auto* self = static_cast<CMacBulkInterface*>(refCon);
    CHelperThread& thread = *self->mZeroReportThread;
    thread.Lock();
    while (self->mRunning && !thread.StopRequested()) {
        // Checks once per kZeroReportInterval; the destructor's stop request ends the pause at
        // once.
        thread.PauseLocked(kZeroReportInterval);
        if (!self->mRunning || thread.StopRequested()) {
            break;
        }
        const double last = self->mLastFrameTime;
        // Queues only after at least one frame has been read, the stream has been silent for
        // kZeroReportQuietTime seconds, a batch is pending and nothing is waiting in the queue.
        if (last != 0 && CTimeStamp::CurrentTimeInSeconds() - last >= kZeroReportQuietTime &&
            self->mZeroReportPending && self->mRawFrames.GetQueueDepth() == 0) {
            self->QueueZeroReports();
        }
    }
    thread.Unlock();
}
