// The branded displays' report decoders allocate nothing once they have run:
// chunked scans over one and two reports, and composite reports with runs,
// contacts, regions, lifts and canned contacts, into a reused frame. Nor do
// damaged reports, once each kind of damage has been said.
#include "Common/Devices/BrandedAbsoluteTD.h"
#include "Common/Devices/KelbinDecoder.h"
#include "Common/Devices/QuarrinDecoder.h"
#include "Common/Devices/VarrowTD.h"
#include "tests/Common/Devices/BrandedReportEncoders.h"
#include "tests/Common/Devices/CompositeRecordEncoders.h"
#include "tests/Common/Devices/TouchReportEncoders.h"
#include "tests/Common/Foundation/NoticeCapture.h"
#include "tests/Support/HeapCounter.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace TouchReports::Composite;

// Builds eight scans. In the Pindle format each scan spans two reports with seven contacts in all
// (ids 0–4, then 5 and 6). In the Dravin format each scan is one report with three contacts. The
// first contact's x moves by one per scan, so every scan differs from the last.
std::vector<std::vector<uint8_t>> ChunkedCycle(CChunkedDecoder::EFormat format_I)
{
    using namespace BrandedReports;
    std::vector<std::vector<uint8_t>> reports;
    for (uint16_t n = 0; n < 8; ++n) {
        // Only the first and last scans carry a status of their own (2 and 8); scans 1 to 6 carry
        // 0.
        const uint8_t status = n == 7 ? 8 : (n == 0 ? 2 : 0);
        // Scan times step by 100, so scan 3 is stamped 300.
        const uint16_t time = static_cast<uint16_t>(100 * n);
        if (format_I == CChunkedDecoder::EFormat::ePindle) {
            std::vector<Pindle::Record> first;
            for (uint8_t id = 0; id < 5; ++id) {
                first.push_back({id, status, static_cast<uint16_t>(1000 + n), 1000, 0x22, 0x8000});
            }
            reports.push_back(Pindle::Report(7, time, first));
            reports.push_back(Pindle::Report(7, time, {{5, status, 2000, 1000, 0x22, 0x8000},
                                                       {6, status, 2100, 1000, 0x22, 0x8000}}));
        } else {
            // The last scan drops the tip bit from all three contacts.
            const uint8_t tip = n == 7 ? 0 : Dravin::kTip;
            reports.push_back(Dravin::Report(3, time, {{tip, 1, static_cast<uint16_t>(1000 + n), 500, 2, 2},
                                                       {tip, 2, 1500, 500, 2, 2},
                                                       {tip, 3, 2000, 500, 2, 2}}));
        }
    }
    return reports;
}

// Lays out a type-5 composite report. It holds the leading 5, the 32-bit timestamp as two
// little-endian halves (low first), a 1, the start value, then 2, 40 and 50, the contact records
// and a trailing zero. For a timestamp of 1500, the halves are 1500 and 0.
std::vector<uint8_t> Report5(uint32_t timestamp, uint16_t start, std::initializer_list<ContactRecord> contacts)
{
    TouchReports::Bytes out{5};
    TouchReports::Quarrin::PutLe16(out, static_cast<uint16_t>(timestamp));
    TouchReports::Quarrin::PutLe16(out, static_cast<uint16_t>(timestamp >> 16));
    out.push_back(1);
    TouchReports::Quarrin::PutLe16(out, start);
    TouchReports::Quarrin::PutLe16(out, 2);
    TouchReports::Quarrin::PutLe16(out, 40);
    TouchReports::Quarrin::PutLe16(out, 50);
    const TouchReports::Bytes records = Contacts(contacts);
    out.insert(out.end(), records.begin(), records.end());
    out.push_back(0);
    return out;
}

// Builds nine reports per cycle. Six contact reports have start 20 to 25, with contact 1 moving
// from x 40 to 45. They are followed by a type-7 report carrying a region, a short type-5 report
// and a canned-contact report.
std::vector<std::vector<uint8_t>> CompositeCycle()
{
    std::vector<std::vector<uint8_t>> reports;
    for (uint32_t n = 0; n < 6; ++n) {
        reports.push_back(Report5(1000 + 100 * n, static_cast<uint16_t>(20 + n),
                                  {ContactRecord{kTip | kInRange, 1, static_cast<uint16_t>(40 + n), 12, 8, 8},
                                   ContactRecord{kTip | kInRange, 2, 80, 12, 8, 8}}));
    }
    TouchReports::Bytes seven{7, 0, 0x10, 0x27, 0, 0, 0, 0};
    const TouchReports::Bytes region = Region(RegionRecord{1, 2, 1, 4, 2, {{kTip | kInRange, 1, 44, 12, 8, 8}}, 4,
                                                           {1, 2, 3, 4, 5, 6}});
    // The region's bytes follow the eight-byte header of the type-7 report.
    seven.insert(seven.end(), region.begin(), region.end());
    reports.push_back(seven);
    reports.push_back({5, 0x20, 0x27, 0, 0, 0xFF});
    reports.push_back(TouchReports::Quarrin::Canned({{5, 2, 100, 200, 10, 12}}));
    return reports;
}

// Two uncounted passes let every buffer reach its size and every one-time notice be said before
// allocations are counted over 50 passes. The same frame is reset and reused for every report, so
// any growth in it happens during warm-up.
template <class Decode>
uint64_t AllocationsAfterWarmUp(const std::vector<std::vector<uint8_t>>& cycle_I, Decode decode_I)
{
    TouchData frame;
    for (int warm = 0; warm < 2; ++warm) {
        for (const auto& report : cycle_I) {
            frame.reset();
            decode_I(report, frame);
        }
    }
    const uint64_t before = orveltest::HeapAllocations();
    for (int n = 0; n < 50; ++n) {
        for (const auto& report : cycle_I) {
            frame.reset();
            decode_I(report, frame);
        }
    }
    return orveltest::HeapAllocations() - before;
}

TEST(BrandedDecodersAllocation, ChunkedAndCompositeReportsDecodeWithoutTheHeap)
{
    const CChunkedDecoder::SGeometry geometry{SPoint(4096, 3072), SPoint(40, 40)};
    for (const auto format : {CChunkedDecoder::EFormat::ePindle, CChunkedDecoder::EFormat::eDravin}) {
        // A fresh decoder is made for each format, so one format's warm-up does not serve the
        // other.
        CChunkedDecoder decoder(format);
        EXPECT_EQ(AllocationsAfterWarmUp(ChunkedCycle(format),
                                         [&](const std::vector<uint8_t>& report, TouchData& frame) {
                                             decoder.ConvertToTouchData(report, geometry, frame);
                                         }),
                  0u);
    }
    CCompositeImageDecoder composite;
    composite.Start(5, 20, 4, 512);
    uint32_t frames = 0;
    EXPECT_EQ(AllocationsAfterWarmUp(CompositeCycle(),
                                     [&](const std::vector<uint8_t>& report, TouchData& frame) {
                                         // Counts the reports for which the conversion returns
                                         // true.
                                         frames += composite.ConvertToTouchData(report, frame) ? 1 : 0;
                                     }),
              0u);
    // Every report in the cycle must yield a frame: 2 warm-up passes plus 50 counted passes, times
    // 9 reports, gives 468.
    EXPECT_EQ(frames, 52u * 9u);
}

// A damaged stream says each kind of damage once, the first time; the
// reports after that take no more from the heap than sound ones.
TEST(BrandedDecodersAllocation, DamagedReportsDecodeWithoutTheHeapOnceSaid)
{
    // Captures the assertions and syslog messages raised while the damaged reports are decoded,
    // for the checks at the end.
    orveltest::NoticeCapture said;
    using namespace TouchReports;
    CKelbinDecoder kelbin(SensorIDFromVendorProduct(ORVEL_VENDOR_ID, 0x318));
    const std::vector<std::vector<uint8_t>> kelbinCycle = {Kelbin::Report(0x01, {{1, 2}}, 32), Kelbin::Report(0x20),
                                                           Kelbin::Report(0x00)};
    EXPECT_EQ(AllocationsAfterWarmUp(kelbinCycle, [&](const std::vector<uint8_t>& report, TouchData& frame) {
                  kelbin.ConvertToTouchData(report, frame);
              }),
              0u);
    CQuarrinDecoder quarrin(SensorIDFromVendorProduct(ORVEL_VENDOR_ID, 0x0DE), SPoint(1472, 920),
                            SPoint(14720, 9200), SPoint(420, 520));
    const std::vector<std::vector<uint8_t>> quarrinCycle = {
        Quarrin::Canned({{0, 2, 5, 5, 0, 0}}), Quarrin::Report({Quarrin::Contact(3, 0x40, 100, 100)}),
        Quarrin::Report({Quarrin::Contact(3, 0xA0, 100, 100)}), Quarrin::Report({Quarrin::Contact(3, 0x20, 100, 100)})};
    EXPECT_EQ(AllocationsAfterWarmUp(quarrinCycle, [&](const std::vector<uint8_t>& report, TouchData& frame) {
                  quarrin.ConvertToTouchData(report, frame);
              }),
              0u);
    CCompositeImageDecoder composite;
    composite.Start(5, 20, 4, 512);
    std::vector<uint8_t> cut = Report5(1000, 20, {ContactRecord{kTip | kInRange, 1, 40, 12, 8, 8}});
    // Dropping four bytes removes the trailing zero and the last three bytes of the contact
    // record, so the report ends partway through it.
    cut.resize(cut.size() - 4);
    // Adds a five-byte type-5 report and a report with an unhandled leading byte to the truncated
    // one.
    const std::vector<std::vector<uint8_t>> compositeCycle = {cut, {5, 1, 0, 0, 0}, {9, 1, 2, 3}};
    EXPECT_EQ(AllocationsAfterWarmUp(compositeCycle, [&](const std::vector<uint8_t>& report, TouchData& frame) {
                  composite.ConvertToTouchData(report, frame);
              }),
              0u);
    // Damage must be reported as syslog messages, never as assertions. There must be at least five
    // of them, all said during warm-up, since the counted passes allocate nothing.
    EXPECT_EQ(said.Assertions(), std::vector<std::string>{});
    EXPECT_GE(said.SyslogMessages().size(), 5u);
}

} // namespace
