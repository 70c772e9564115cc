#pragma once

#include "Common/Devices/BrandedAbsoluteTD.h"
#include "Common/Devices/CompositeRecords.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// The composite image sensor's reports: report 5 (runs of cell values and
// contact records), report 7 (contact and region records) and canned
// reports. Each image frame is rebuilt in one buffer of a ring of twenty,
// which the frame points into; a buffer is reused twenty report-5 frames
// later, so the chain must read the image while the frame is in it.
class CCompositeImageDecoder {
public:
    static constexpr size_t kBitmapBuffers = 20;
    static constexpr uint8_t kReport5 = 5;
    static constexpr uint16_t kReport7 = 7;
    static constexpr uint8_t kAllLifted = 0xFF;
    static constexpr uint8_t kRunRecord = 1;
    static constexpr uint8_t kRegionRecord = 1;
    static constexpr size_t kReport7RecordsAt = 8;
    static constexpr size_t kReport5RecordsAt = 6;
    // Report timestamps count in units of 100 us.
    static constexpr double kTicksPerSecond = 10000.0;
    static constexpr uint32_t kTicksPerFrameCount = 100;
    static constexpr double kDefaultDuration = 0.01;
    // Top-level contacts of report 7 carry this bit until matched.
    static constexpr uint32_t kTopLevelBit = 0x100;

    // What canned commands ask of the device.
    struct SHooks {
        std::function<void(bool)> penInRange;
        std::function<void(const SDeviceOrientation&)> tilt;
        std::function<void(const SPoint&)> penPoint;
    };

    explicit CCompositeImageDecoder(SHooks hooks_I = SHooks());

    // The grid, pitch and largest report the interface gives. The first
    // start makes the ring; a start with another grid makes a new one and
    // keeps the old buffers, which delivered frames may still point into.
    void Start(uint16_t rows_I, uint16_t columns_I, uint16_t pitch_I, uint16_t maxReportSize_I);

    // True when the report made a frame, built in frame_O.
    bool ConvertToTouchData(const std::vector<uint8_t>& report_I, TouchData& frame_O);
    // The last frame's contacts and their history: the next report's land.
    void ForgetContacts();

    double Duration() const { return mDuration; }
    size_t CurrentBitmap() const { return mCurrentBitmap; }
    const uint16_t* Bitmap(size_t index_I) const;
    size_t BitmapCells() const { return mCells; }
    const TouchData& LastFrame() const { return mLastFrame; }
    uint8_t ReportState() const { return mReportState; }
    const CCompositeRecordDecoder& Records() const { return mRecords; }

private:
    bool ConvertRepID5ToTouchData(const std::vector<uint8_t>& report_I, TouchData& frame_O);
    bool ConvertRepID7ToTouchData(const std::vector<uint8_t>& report_I, TouchData& frame_O);
    bool ConvertCannedDataToTouchData(const std::vector<uint8_t>& report_I, TouchData& frame_O);
    // Run records from the position on; false when a cut or oversized run
    // ends the report's records.
    bool ReadRuns(const std::vector<uint8_t>& report_I, size_t& at_IO, uint16_t* image_I);
    uint16_t* TakeBitmap(bool advance_I);
    void AttachBitmap(TouchData& frame_IO, uint16_t* image_I) const;

    SHooks mHooks;
    CCompositeRecordDecoder mRecords;
    uint16_t mRows = 0;
    uint16_t mColumns = 0;
    uint16_t mPitch = 0;
    uint16_t mMaxReportSize = 0;
    // rows x columns of the ring's grid.
    size_t mCells = 0;
    std::vector<std::unique_ptr<uint16_t[]>> mBitmapBuffers;
    // Buffers of an earlier grid: kept until the device goes.
    std::vector<std::unique_ptr<uint16_t[]>> mRetiredBuffers;
    size_t mCurrentBitmap = 0;
    TouchData mLastFrame;
    uint32_t mTimestamp = 0;
    uint32_t mPrevTimestamp = 0;
    uint8_t mReportState = 0;
    double mDuration = 0.0;
    // Run rectangles and regions of the current report, storage kept.
    std::vector<SRect> mRuns;
    std::vector<SRect> mRegions;
};

// The branded display with a composite image sensor, read through a
// composite device interface.
class CVarrowTD : public CBrandedAbsoluteTD {
public:
    static constexpr uint32_t kBlobsSupported = 10;

    CVarrowTD(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I);
    ~CVarrowTD() override;

    bool IsComposite() override { return true; }
    void Start() override;
    bool ConvertToTouchData(const std::vector<uint8_t>& report_I, TouchData& frame_O) override;
    void ForgetContacts() override { mDecoder.ForgetContacts(); }
    // The extents and pitch come from the interface, not the sensor table.
    void PostConstructPreInit(SENSOR_ID_ sid_I) override;
    double GetDurationForCurrentPacket() override { return mDecoder.Duration(); }

    const CCompositeImageDecoder& Decoder() const { return mDecoder; }

private:
    CCompositeImageDecoder mDecoder;
};
