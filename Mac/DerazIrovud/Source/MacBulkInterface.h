#pragma once

#include "Common/Driver/CompositeInterface.h"
#include "Common/Driver/RawDataBuffer.h"
#include "Mac/Common/DeviceInfo.h"
#include "Platform/DeviceRegistry.h"
#include "Platform/UsbDevice.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CHelperThread;

namespace plat {
class RunLoop;
class RunLoopSource;
}

// The vendor USB interface of an image sensor that is not a HID device: the
// sensor announces a frame on its interrupt pipe, and the whole capacitive
// image is read from its bulk pipe. Frames pass through the raw frame queue
// from the interrupt completion to the touch device on the main thread; a
// read thread keeps the interrupt read armed, a process thread posts the
// deliveries and a zero-report thread watches for a silent sensor.
class CMacBulkInterface : public CCompositeInterface {
public:
    // Opens of an interface another client holds are retried this often,
    // this far apart; so are interrupt reads that cannot be issued.
    static constexpr int kOpenRetries = 15;
    static constexpr double kOpenRetryInterval = 2.0;
    static constexpr int kArmRetries = 15;
    static constexpr double kArmRetryInterval = 2.0;
    static constexpr double kZeroReportInterval = 0.5;
    static constexpr double kZeroReportQuietTime = 0.4;
    static constexpr uint32_t kBulkTimeoutMs = 100;
    // The largest frame a composite interface can describe.
    static constexpr int64_t kMaxFrameBytes = UINT16_MAX;

    // Interrupt packet codes.
    static constexpr uint8_t kFrameReady = 1;
    static constexpr uint8_t kDeviceWantsData = 2;

    // Vendor control requests.
    static constexpr uint8_t kRequestTypeOut = 0x41;   // host to device, vendor, interface
    static constexpr uint8_t kRequestTypeIn = 0xC1;    // device to host, vendor, interface
    static constexpr uint8_t kRequestEnable = 4;
    static constexpr uint8_t kRequestSensor = 5;
    static constexpr uint16_t kEnableTouchValue = 1;
    static constexpr uint16_t kEnableHidValue = 4;
    static constexpr uint16_t kEncodingModeValue = 3;
    static constexpr uint16_t kEncodingMode = 7;
    static constexpr uint16_t kFallbackEncodingMode = 5;

    // Extents of a sensor that is not asked.
    static constexpr int32_t kDefaultLogicalX = 5184;
    static constexpr int32_t kDefaultLogicalY = 3240;
    static constexpr int32_t kDefaultPhysicalX = 51840;
    static constexpr int32_t kDefaultPhysicalY = 32400;

    // The grid a product is known to have; false (and nothing set) for a
    // product without one.
    struct Grid {
        uint16_t rows = 0;
        uint16_t columns = 0;
        uint16_t pitch = 0;
        uint32_t frameBytes = 0;
    };
    static bool GridForProduct(uint16_t productID_I, Grid* grid_O);
    // Whether the sensor takes vendor control requests.
    static bool SendsVendorRequests(uint16_t productID_I, uint16_t firmwareVersion_I);

    // What the sensor's description answers set. `items` holds items 0 to
    // 8 by number; `itemsRead` counts the answers, in the order 0, 1, 2, 3,
    // 5, 7, 6, 8. False when the sensor's grid cannot be a frame (a zero
    // side or width, or more cells than a frame can hold); nothing is
    // changed then.
    struct SensorGeometry {
        Grid grid;
        int32_t logicalX = 0;
        int32_t logicalY = 0;
        int32_t physicalX = 0;
        int32_t physicalY = 0;
    };
    static constexpr int kSensorInfoItems = 8;
    static const uint8_t kSensorInfoOrder[kSensorInfoItems];
    static bool ApplySensorInfo(const uint16_t (&items_I)[9], int itemsRead_I, SensorGeometry& geometry_IO);

    CMacBulkInterface();
    ~CMacBulkInterface() override;

    // Every live bulk interface, in creation order.
    static std::vector<CCompositeInterface*> GetBulkInterfaces();
    // The first live interface whose device path is the record's.
    static CMacBulkInterface* GetBulkInterfaceForDevice(const DeviceInfo& info_I);
    // A new interface, initialised.
    static std::unique_ptr<CMacBulkInterface> NewHIDIF();

    void Init() override {}
    uint16_t GetProductID() override { return static_cast<uint16_t>(mDeviceInfo.productID); }
    uint16_t GetVendorID() override { return static_cast<uint16_t>(mDeviceInfo.vendorID); }
    uint16_t GetVersion() override { return mFirmwareVersion; }
    std::string GetDevicePath() override;
    void SetParent(CDeviceParent* parent_I) override;
    bool SharesLocationWithDevicePath(const std::string& path_I) override;
    bool OpenDevice(const std::string& path_I) override;
    bool OpenDevice(const DeviceInfo& info_I);
    void SetOverrideName(const std::string&, const std::string&) override {}
    void CloseDevice() override;
    void StartAsyncRead() override;
    void CompleteAsyncRead() override {}
    void Write(const std::vector<uint8_t>& buffer_I) override;
    SPoint GetLogicalXY() override { return SPoint(mLogicalX, mLogicalY); }
    SPoint GetPhysicalXY() override { return SPoint(mPhysicalX, mPhysicalY); }
    SPoint GetPitchXY() override { return SPoint(mPitch, mPitch); }
    uint32_t GetZMax() override { return 0; }
    bool Opened() override { return mOpened; }
    void SyncRead() override {}
    void SetTimeout(double seconds_I) override { mTimeout = seconds_I; }
    bool SetFeature(const std::vector<uint8_t>&) override { return false; }
    bool Test(std::string path_I) override;
    void SetTouchEnableDisable(bool enable_I) override;
    void SetHidEnableDisable(bool enable_I) override;

    uint16_t GetUsage() const { return static_cast<uint16_t>(mDeviceInfo.usage); }
    uint16_t GetUsagePage() const { return static_cast<uint16_t>(mDeviceInfo.usagePage); }
    uint8_t GetReportID();
    static int32_t ConvertToStandardPhysicalSize(int32_t value_I, uint32_t unit_I, uint32_t exponent_I);

    // Configuration steps of the open.
    bool SetEncodingMode();
    void GetSensorInfo();

    // The removal notice; `refCon` is the interface.
    static void DeviceNotification(void* refCon, const plat::RegistryEntryRef& service_I, uint32_t messageType_I,
                                   void* messageArgument_I);
    // The interrupt read's completion; `refCon` is the interface.
    static void IOBulkInterruptPacketCallBack(void* refCon, plat::IOResult result_I, uint32_t length_I);

    // Thread bodies and the main-thread delivery; each takes the interface.
    static void ReadThread(void* refCon);
    static void ProcessThread(void* refCon);
    static void ZeroReportThread(void* refCon);
    static void ThreadProcessDataMain(void* refCon);

    CRawDataBuffer& RawFrames() { return mRawFrames; }
    double GetLastFrameTime() const { return mLastFrameTime.load(); }
    uint32_t GetInterruptBufferSize() const { return mInterruptBufferSize; }
    // Deliveries posted to the main thread that have not run yet.
    int32_t GetPendingDeliveries() const { return mPendingDeliveries.load(); }

private:
    struct PipeRecord {
        uint8_t pipeRef = 0;
        plat::UsbPipeProperties properties;
    };

    bool OpenInterface(const plat::RegistryEntryRef& entry_I);
    // Opens and reads the pipes of one interface; null when it will not do.
    std::unique_ptr<plat::UsbInterface> SetUpInterface(const plat::UsbInterfaceEntry& entry_I,
                                                       PipeRecord* interrupt_O, PipeRecord* bulk_O);
    void ReleaseAll();
    bool SendControlRequest(uint8_t requestType_I, uint8_t request_I, uint16_t value_I, uint16_t index_I,
                            uint16_t length_I, uint8_t* data_IO, uint32_t* lengthDone_O = nullptr);
    void SendEnable(uint16_t value_I, bool enable_I);
    bool ReadSensorItem(uint8_t item_I, uint16_t* value_O);

    plat::IOResult IssueInterruptRead();
    void ArmFromReadThread(CHelperThread& thread_I);
    void ProcessDataSynchronously(plat::IOResult result_I, uint32_t length_I);
    void ReadFrame();
    void QueueZeroReports();
    bool DeliveriesNeeded() const;
    void PostDeliveries();
    void DeliverOneFrame();
    // Starts a worker unless started; false (with the message) on failure.
    bool StartThread(std::unique_ptr<CHelperThread>& thread_IO, bool& started_IO, void (*body_I)(void*),
                     const char* failure_I);
    static void Wake(CHelperThread* thread_I);
    void WakeProcessThreadIfIdle();

    static std::vector<CCompositeInterface*> sHIDInterfaces;

    bool mOpened = false;
    DeviceInfo mDeviceInfo;
    uint16_t mFirmwareVersion = 0;
    int32_t mLogicalX = 0;
    int32_t mLogicalY = 0;
    int32_t mPhysicalX = 0;
    int32_t mPhysicalY = 0;
    std::unique_ptr<uint8_t[]> mInterruptBuffer;
    uint32_t mInterruptBufferSize = 0;
    std::atomic<double> mLastFrameTime{0};
    std::atomic<CDeviceParent*> mBulkParent{nullptr};
    std::atomic<bool> mZeroReportPending{false};
    double mTimeout = 0;
    bool mSensorGridUnusable = false;

    // Guards the USB handles and the run-loop objects between the main
    // thread and the read thread.
    mutable std::mutex mPipeLock;
    std::unique_ptr<plat::UsbDeviceInterface> mDeviceInterface;
    std::unique_ptr<plat::UsbInterface> mInterface;
    std::shared_ptr<plat::NotificationPort> mNotificationPort;
    std::shared_ptr<plat::RunLoop> mCFRunLoop;
    std::shared_ptr<plat::RunLoopSource> mReportSource;
    std::shared_ptr<plat::InterestNotification> mRemovalNotification;
    PipeRecord mInterruptPipe;
    PipeRecord mBulkPipe;

    CRawDataBuffer mRawFrames;
    std::unique_ptr<CHelperThread> mReadThread;
    std::unique_ptr<CHelperThread> mProcessThread;
    std::unique_ptr<CHelperThread> mZeroReportThread;
    bool mZeroReportThreadStarted = false;
    bool mProcessThreadStarted = false;
    bool mReadThreadStarted = false;
    std::atomic<bool> mMainDeliveryIdle{true};
    std::atomic<bool> mProcessThreadBusy{false};
    std::atomic<bool> mRunning{true};
    std::atomic<bool> mReportSourceAdded{false};
    std::atomic<bool> mArmNeeded{true};
    // Deliveries posted to the main thread that have not run yet.
    std::atomic<int32_t> mPendingDeliveries{0};

    // Queued deliveries and callbacks hold the weak half: once this
    // interface is gone they do nothing.
    std::shared_ptr<int> mAlive = std::make_shared<int>(0);
    const std::weak_ptr<int> mAliveToken = mAlive;
};
