// Every display family on the platform's HID interface, fed seeded garbage
// shaped into its reports and cut by a pause, a disable and an unplug, on
// the tap and the legacy post paths: nothing is left held.

#include "Common/DerazIrovud/HVXK4TD.h"
#include "Common/Devices/BrandedAbsoluteTD.h"
#include "Common/Devices/HVX2FingerTD.h"
#include "Common/Devices/HVXSingleTouchTD.h"
#include "tests/Mac/DerazIrovud/Source/DisplaySensorOnHID.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

using namespace abstest;

namespace {

// Runs one parameterized case for each family and post path. Start picks the family's model,
// started through StartMapped, and fills an SReportStream with two numbers and a shaping function
// that bends the random bytes into that family's layout. The case then switches to the legacy path
// when its flag is set and hands the device and stream to
// ExpectRandomReportsThenCutsLeaveNothingDown. Case names come from FamilyName, so each enumerator
// needs its own distinct text there.
enum class EFamily { Serial2Finger, TwoFingerPlus, K4, K4Demo, Pindle, Dravin, Capacitive, TactrixUSB, TactrixSerial };

const char* FamilyName(EFamily family_I)
{
    switch (family_I) {
    case EFamily::Serial2Finger: return "Serial2Finger";
    case EFamily::TwoFingerPlus: return "TwoFingerPlus";
    case EFamily::K4: return "K4";
    case EFamily::K4Demo: return "K4Demo";
    case EFamily::Pindle: return "Pindle";
    case EFamily::Dravin: return "Dravin";
    case EFamily::Capacitive: return "Capacitive";
    case EFamily::TactrixUSB: return "TactrixUSB";
    case EFamily::TactrixSerial: return "TactrixSerial";
    }
    // Reached only for a value outside the enumerators; it would make an empty name prefix.
    return "";
}

// Chunked records from the first at the given offset, nine bytes each.
template <class Record>
void ShapeChunked(std::vector<uint8_t>& report_IO, size_t first_I, Record&& record_I)
{
    // The bound `at + 9 <= size` leaves a trailing partial record untouched: Pindle's 55 bytes
    // from offset 10 give records at 10, 19, 28, 37 and 46 (46 + 9 = 55), and Dravin's 50 from 3
    // give five as well, ending at 39.
    for (size_t at = first_I; at + 9 <= report_IO.size(); at += 9) {
        record_I(&report_IO[at]);
    }
}

class DisplayFamiliesLetGoTest : public DisplaySensorOnHIDTest,
                                 public ::testing::WithParamInterface<std::tuple<EFamily, bool>> {
protected:
    // Contact records of a multi-contact report: a count that opens a scan of
    // at most six, and four contact keys, so that contacts last from report to
    // report.
    static void ShapeK4(std::vector<uint8_t>& report_IO, size_t stride_I, size_t x_I)
    {
        // Modulo 7 keeps the count at 0 to 6.
        report_IO[2] %= 7;
        // Five records fit either way: stride 7 over 40 bytes starts them at 3, 10, 17, 24 and 31;
        // stride 11 over 62 at 3, 14, 25, 36 and 47.
        for (size_t at = 3; at + stride_I <= report_IO.size(); at += stride_I) {
            // Modulo 4 leaves keys 0 to 3, so the same key recurs across reports.
            report_IO[at + 1] %= 4;
            report_IO[at + 2] = 0;
            // OnSensor gets the record's offset at x_I and the offset two bytes past it.
            OnSensor(report_IO, {at + x_I}, {at + x_I + 2});
        }
    }

    // The family's model, started, and the stream its decoder reads.
    CTouchDevice* Start(EFamily family_I, SReportStream& stream_O)
    {
        switch (family_I) {
        case EFamily::Serial2Finger:
            // Seven-bit coordinates, the upper seven bits first.
            stream_O = {0x00, 14, [](std::vector<uint8_t>& r) {
                            for (size_t at : {2, 8}) {
                                // Bytes 2 and 8 are reduced modulo 31, and bytes 4 and 10 modulo
                                // 15.
                                r[at] %= 31;
                                r[at + 2] %= 15;
                            }
                        }};
            return StartMapped<CHVXSerial2FingerTD>();
        case EFamily::TwoFingerPlus:
            stream_O = {0x00, 14, [](std::vector<uint8_t>& r) { OnSensor(r, {2, 4}, {6, 8}); }};
            return StartMapped<CHVX2FingerPlusTD>();
        case EFamily::K4:
            stream_O = {0x01, 40, [](std::vector<uint8_t>& r) { ShapeK4(r, 7, 3); }};
            return StartMapped<CHVXK4TD>(64);
        case EFamily::K4Demo:
            stream_O = {0x01, 62, [](std::vector<uint8_t>& r) { ShapeK4(r, 11, 7); }};
            return StartMapped<CHVXK4DemoTD>(64);
        case EFamily::Pindle:
            stream_O = {0x01, 55, [](std::vector<uint8_t>& r) {
                            // Mostly one contact, now and then up to five.
                            r[2] = static_cast<uint8_t>(r[2] % 4 == 0 ? 1 + r[2] % 5 : 1);
                            r[3] = r[2];
                            ShapeChunked(r, 10, [](uint8_t* record) {
                                constexpr uint8_t kStatuses[] = {2, 3, 3, 8};
                                record[0] %= 4;
                                // Only statuses 2, 3 and 8 occur, with 3 drawn twice as often.
                                record[1] = kStatuses[record[1] % 4];
                            });
                        }};
            return StartMapped<CPindleTD>(64);
        case EFamily::Dravin:
            stream_O = {0x20, 50, [](std::vector<uint8_t>& r) {
                            r[2] %= 11;
                            ShapeChunked(r, 3, [](uint8_t* record) {
                                // Only bits 0 and 2 survive; the next byte is 1 to 4.
                                record[0] &= 0x05;
                                record[1] = static_cast<uint8_t>(1 + record[1] % 4);
                                record[2] = 0;
                            });
                        }};
            return StartMapped<CDravinTD>(64);
        case EFamily::Capacitive:
            stream_O = {0x01, 8, [](std::vector<uint8_t>& r) { OnSensor(r, {2}, {4}); }};
            return StartMapped<CHVXCapacitiveTD>();
        case EFamily::TactrixUSB:
            // Contact codes 1 to 3.
            stream_O = {0x01, 8, [](std::vector<uint8_t>& r) {
                            r[1] = static_cast<uint8_t>(1 + r[1] % 3);
                            OnSensor(r, {2}, {4});
                        }};
            return StartMapped<CHVXTactrixUSBTD>();
        case EFamily::TactrixSerial:
            // A header (bit 0 touching), then the packet's six data bytes
            // whole.
            stream_O = {0x80, 16, [](std::vector<uint8_t>& r) {
                            for (size_t i = 1; i < 7; ++i) {
                                // Bytes 1 to 6 lose bit 7, so only byte 0 carries it; the mask
                                // runs before byte 0 is set, and byte 7 stays raw to seed bit 0.
                                r[i] &= 0x7F;
                            }
                            r[0] = static_cast<uint8_t>(0x80 | (r[7] & 0x01));
                            r[1] %= 31;
                            r[3] %= 15;
                        }};
            return StartMapped<CHVXTactrixSerialTD>();
        }
        // Reached only for an out-of-range family; the case's ASSERT_NE then stops it.
        return nullptr;
    }
};

} // namespace

TEST_P(DisplayFamiliesLetGoTest, RandomReportsCutByPauseDisableOrUnplugLeaveNothingDown)
{
    const auto& [family, legacy] = GetParam();
    SReportStream stream;
    CTouchDevice* device = Start(family, stream);
    ASSERT_NE(device, nullptr);
    // The legacy path is chosen before any report is fed.
    if (legacy) {
        PostAsNobodyAtTheConsole();
    }
    ExpectRandomReportsThenCutsLeaveNothingDown(*device, stream);
}

// Combine gives 9 × 2 = 18 cases, named like "K4DemoLegacy" or "PindleTap".
INSTANTIATE_TEST_SUITE_P(Families, DisplayFamiliesLetGoTest,
                         ::testing::Combine(::testing::Values(EFamily::Serial2Finger, EFamily::TwoFingerPlus,
                                                              EFamily::K4, EFamily::K4Demo, EFamily::Pindle,
                                                              EFamily::Dravin, EFamily::Capacitive,
                                                              EFamily::TactrixUSB, EFamily::TactrixSerial),
                                            ::testing::Bool()),
                         [](const auto& param) {
                             return std::string(FamilyName(std::get<0>(param.param))) +
                                    (std::get<1>(param.param) ? "Legacy" : "Tap");
                         });
