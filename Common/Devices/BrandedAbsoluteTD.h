#pragma once

#include "Common/Devices/TouchDevice.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The chunked multi-touch reports of the branded displays: up to five
// contact records per report, a contact count for the whole scan and a scan
// time in units of 100 us. A scan of more than five contacts may span two
// reports; the contacts persist from report to report, a lifted one is
// reported once and dropped at the start of the next scan.
namespace ChunkedReport {
constexpr size_t kRecords = 5;
constexpr size_t kRecordSize = 9;
constexpr size_t kPindleSize = 55;
constexpr size_t kPindleRecords = 10;
constexpr size_t kDravinSize = 50;
constexpr size_t kDravinRecords = 3;
constexpr uint8_t kDravinReportID = 0x20;
// Scan times count in units of 100 us.
constexpr double kScanTimeUnitsPerSecond = 10000.0;
constexpr double kInitialDuration = 1.0 / 190.0;
// Cells to position units, per family.
constexpr double kPindleCellScale = 0.75;
constexpr double kDravinCellScale = 0.45;
constexpr int32_t kPindleEdge = 250;
constexpr int32_t kFullPressure = 1024;
} // namespace ChunkedReport

class CChunkedDecoder {
public:
    enum class EFormat { ePindle, eDravin };

    // What the positions and sizes are scaled and clamped to.
    struct SGeometry {
        SPoint logical;
        SPoint pitch;
    };

    explicit CChunkedDecoder(EFormat format_I);

    // True when the report completed a frame, copied into frame_O. A
    // malformed report changes nothing.
    bool ConvertToTouchData(const std::vector<uint8_t>& report_I, const SGeometry& geometry_I, TouchData& frame_O);

    // Every contact and the scan in progress (see ContactLifeCycle::Forget).
    void ForgetContacts();

    double Duration() const { return mDuration; }
    bool ScanPending() const { return mScanPending; }

private:
    struct SRecord {
        uint32_t id = 0;
        uint32_t state = 0;
        SPoint position;
        SPoint size;
        int32_t pressure = 0;
        bool confident = false;
    };

    bool Accepts(const std::vector<uint8_t>& report_I) const;
    void StartScan(uint32_t previousCount_I);
    SRecord PindleRecord(const uint8_t* record_I, const SGeometry& geometry_I) const;
    SRecord DravinRecord(const uint8_t* record_I, const SGeometry& geometry_I) const;
    void Apply(const SRecord& record_I);

    EFormat mFormat;
    TouchData mTouchData;
    double mDuration = ChunkedReport::kInitialDuration;
    uint16_t mScanTime = 0;
    bool mScanPending = false;
};

// The absolute models of the branded touch displays: the device is marked
// "Absolute" and its chain is built for palm rejection, the multi-touch API
// and the Varrow gesture stage in front of the absolute publisher.
class CBrandedAbsoluteTD : public CTouchDevice {
public:
    CBrandedAbsoluteTD(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I);
    ~CBrandedAbsoluteTD() override;

    bool IsMTCapable() override { return true; }
    uint32_t GetMaxNumOfFingers() override { return 10; }

    // The sensor forgets its touch switch while the machine sleeps.
    uint16_t HandleWakeup(COrvGeneric* node_I);
    uint16_t HandleDriverQuit(COrvGeneric* node_I);

protected:
    // The stages the models add around the Varrow gesture stage.
    void AddModelStages();
    // Base PostConstructPreInit and the four-finger switches by OS type.
    void PreInitModel(SENSOR_ID_ sid_I);
    // Base Start, then wake-up and driver-quit on the bus.
    void StartModel();
    void SubscribeWakeup();
    // The sensor row's logical size, else the interface's.
    SPoint DecodeLogicalSize() const;

private:
    void LeaveWakeupBus();

    bool mOnWakeupBus = false;
};

// The chunked multi-touch models: the sensor table gives their sizes and
// pitch, their reports are decoded in the format of the family.
class CChunkedAbsoluteTD : public CBrandedAbsoluteTD {
public:
    CChunkedAbsoluteTD(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I,
                       CChunkedDecoder::EFormat format_I);
    ~CChunkedAbsoluteTD() override;

    void Start() override;
    bool ConvertToTouchData(const std::vector<uint8_t>& report_I, TouchData& frame_O) override;
    void ForgetContacts() override { mDecoder.ForgetContacts(); }
    void PostConstructPreInit(SENSOR_ID_ sid_I) override;
    double GetDurationForCurrentPacket() override { return mDecoder.Duration(); }

private:
    CChunkedDecoder mDecoder;
};

// Chunked reports of 55 bytes, a scan of more than five contacts spread over
// two reports.
class CPindleTD : public CChunkedAbsoluteTD {
public:
    CPindleTD(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I);
};

// Chunked reports of 50 bytes with report id 0x20; every report is a frame.
class CDravinTD : public CChunkedAbsoluteTD {
public:
    CDravinTD(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I);
};
