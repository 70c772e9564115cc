// Sensor reports come from the device: any bytes, in any order, must decode
// or be dropped without reading past the report, and every frame must keep
// its contacts apart (no two share an ID) and within the decoder's bounds.
#include "Common/Devices/KelbinDecoder.h"
#include "Common/Devices/QuarrinDecoder.h"
#include "Common/Devices/TesselDecoder.h"
#include "fuzz/FuzzSupport.h"

#include <cstdint>
#include <cstdlib>
#include <set>
#include <vector>

namespace {

void CheckDecodedFrame(const TouchData& frame, uint32_t maxFingers)
{
    std::set<uint32_t> ids;
    for (uint32_t i = 0; i < frame.numFingers(); ++i) {
        if (!ids.insert(frame.finger(i).ID()).second) {
            std::abort();
        }
    }
    if (frame.numFingers() > maxFingers) {
        std::abort();
    }
}

template <class Decoder>
void RunDecoder(Decoder& decoder, const std::vector<std::vector<uint8_t>>& reports, uint32_t maxFingers)
{
    for (const auto& report : reports) {
        TouchData frame;
        if (decoder.ConvertToTouchData(report, frame)) {
            CheckDecodedFrame(frame, maxFingers);
        }
    }
}

SENSOR_ID_ Own(uint16_t product)
{
    return SensorIDFromVendorProduct(ORVEL_VENDOR_ID, product);
}

} // namespace

// Byte 0 picks the decoder; then reports follow, each a length byte and
// that many bytes (the last one takes what is left).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    orvelfuzz::RefuseAssertions("TouchReportDecoders");
    if (size == 0) {
        return 0;
    }
    const std::vector<std::vector<uint8_t>> reports = orvelfuzz::SplitReports(data + 1, size - 1);
    switch (data[0] % 7) {
    case 0: {
        // The canned records can land any of 254 firmware indexes.
        CQuarrinDecoder decoder(Own(0x0DE), SPoint(1472, 920), SPoint(14720, 9200), SPoint(420, 520));
        RunDecoder(decoder, reports, 254);
        break;
    }
    case 1: {
        CQuarrinDecoder::SHooks hooks;
        hooks.deviceId = [] { return uint16_t(3); };
        hooks.relaySidebuttons = [](uint8_t bits) {
            if (bits > 0x0F) {
                std::abort();
            }
        };
        CQuarrinDecoder decoder(Own(0x302), SPoint(4096, 4096), SPoint(0, 0), SPoint(500, 500), hooks);
        RunDecoder(decoder, reports, 254);
        break;
    }
    case 2: {
        CQuarrinDecoder decoder(Own(0x33B), SPoint(2000, 1000), SPoint(20000, 10000), SPoint(400, 500));
        RunDecoder(decoder, reports, 254);
        break;
    }
    case 3: {
        CKelbinDecoder decoder(Own(0x318));
        RunDecoder(decoder, reports, 4);
        break;
    }
    case 4: {
        CKelbinDecoder decoder(Own(0x319));
        RunDecoder(decoder, reports, 4);
        break;
    }
    case 5: {
        CTesselDecoder decoder;
        RunDecoder(decoder, reports, CTesselDecoder::kSlots);
        break;
    }
    default: {
        CTesselPlusDecoder decoder;
        RunDecoder(decoder, reports, CTesselPlusDecoder::kSlots);
        break;
    }
    }
    return 0;
}
