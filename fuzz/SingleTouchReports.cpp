// A single-touch sensor's bytes come from outside: any stream must frame
// without reading past the bound, and every report must decode or be
// dropped, with contact states and pressures the chain knows.
#include "Common/Devices/HVXSingleTouchTD.h"
#include "fuzz/FuzzSupport.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace {

void CheckState(uint32_t state)
{
    using namespace HVXSingleTouch;
    orvelfuzz::Check(state == eNone || state == eDown || state == eUp || state == (eDown | eHover));
}

void CheckSample(const HVXSingleTouch::SSample& sample)
{
    orvelfuzz::Check(sample.pressure >= 0 && sample.pressure <= CAbsoluteTD::kNoPressureReading);
    orvelfuzz::Check(sample.position.x >= 0 && sample.position.y >= 0);
}

// Each report is a length byte and that many bytes; the framer reads on
// from the bytes that follow, as from the line.
void RunSerial(const uint8_t* data, size_t size)
{
    using namespace HVXSingleTouch;
    size_t at = 0;
    uint32_t state = eNone;
    while (at < size) {
        const size_t declared = data[at++];
        const size_t length = std::min(declared, size - at);
        const std::vector<uint8_t> report(data + at, data + at + length);
        at += length;
        size_t read = 0;
        const auto packet = FrameSerialPacket(report, [&](unsigned short count) {
            orvelfuzz::Check(count >= 1 && count < kSerialPacketSize);
            const size_t take = std::min<size_t>(count, size - at);
            std::vector<uint8_t> bytes(data + at, data + at + take);
            at += take;
            read += take;
            return bytes;
        });
        orvelfuzz::Check(read <= kSerialReadBound);
        if (!packet) {
            continue;
        }
        orvelfuzz::Check(IsSerialHeader((*packet)[0]));
        for (size_t i = 1; i < kSerialPacketSize; ++i) {
            orvelfuzz::Check(!IsSerialHeader((*packet)[i]));
        }
        const SSample sample = DecodeSerialPacket(*packet);
        CheckSample(sample);
        orvelfuzz::Check(sample.position.x < 0x8000 && sample.position.y < 0x8000);
        state = SerialState(sample.touching, state);
        CheckState(state);
    }
}

} // namespace

// Byte 0 picks the sensor; for the panels, reports follow, each a length
// byte and that many bytes (the last one takes what is left).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace HVXSingleTouch;
    orvelfuzz::RefuseAssertions("SingleTouchReports");
    if (size == 0) {
        return 0;
    }
    const uint8_t sensor = data[0] % 4;
    if (sensor == 0) {
        RunSerial(data + 1, size - 1);
        return 0;
    }
    uint32_t state = eNone;
    size_t at = 1;
    while (at < size) {
        const size_t declared = data[at++];
        const size_t length = std::min(declared, size - at);
        const std::vector<uint8_t> report(data + at, data + at + length);
        at += length;
        std::optional<SSample> sample;
        uint32_t next = state;
        if (sensor == 1) {
            // Every other report as a seven-bit sensor.
            const uint16_t product = (at & 1) != 0 ? 0x1010 : 0x1001;
            sample = DecodeResistive(report, SensorIDFromVendorProduct(ORVEL_VENDOR_ID, product));
            next = sample ? PanelState(sample->touching, state) : state;
        } else if (sensor == 2) {
            sample = DecodeCapacitive(report, report.empty() ? 0 : report[0] * 97u);
            next = sample ? PanelState(sample->touching, state) : state;
        } else {
            uint8_t code = 0;
            sample = DecodeUSB(report, code);
            next = sample ? ContactCodeState(code, state) : state;
        }
        if (sample) {
            CheckSample(*sample);
        }
        CheckState(next);
        state = next;
    }
    return 0;
}
