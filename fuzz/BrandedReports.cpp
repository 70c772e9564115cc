// Reports of the branded absolute displays come from the device: any bytes,
// in any order, on any grid the sensor claims (none at all, or a pitch of
// 0), must decode or be dropped without reading or writing outside the
// report or the image, and no frame may hold two contacts with one ID.
#include "Common/Devices/BrandedAbsoluteTD.h"
#include "Common/Devices/VarrowTD.h"
#include "fuzz/FuzzSupport.h"

#include <cstdint>
#include <cstdlib>
#include <set>
#include <vector>

namespace {

void CheckBrandedFrame(const TouchData& frame)
{
    std::set<uint32_t> ids;
    for (uint32_t i = 0; i < frame.numFingers(); ++i) {
        if (!ids.insert(frame.finger(i).ID()).second) {
            std::abort();
        }
    }
}

} // namespace

// Byte 0 picks the decoder, bytes 1 to 3 the grid's rows, columns and
// pitch (each taken modulo 8); then reports follow, each a length byte and
// that many bytes (the last one takes what is left). A report of length 0
// restarts the composite decoder on the next grid, rows and columns swapped.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    orvelfuzz::RefuseAssertions("BrandedReports");
    if (size < 4) {
        return 0;
    }
    const uint16_t rows = data[1] % 8;
    const uint16_t columns = data[2] % 8;
    const uint16_t pitch = data[3] % 8;
    std::vector<std::vector<uint8_t>> reports;
    size_t at = 4;
    while (at < size) {
        const size_t length = data[at++];
        const size_t take = length < size - at ? length : size - at;
        reports.emplace_back(data + at, data + at + take);
        at += take;
    }

    const CChunkedDecoder::SGeometry geometry{SPoint(rows * 100, columns * 100), SPoint(pitch, pitch)};
    switch (data[0] % 3) {
    case 0:
    case 1: {
        CChunkedDecoder decoder(data[0] % 3 == 0 ? CChunkedDecoder::EFormat::ePindle
                                                 : CChunkedDecoder::EFormat::eDravin);
        for (const auto& report : reports) {
            TouchData frame;
            if (decoder.ConvertToTouchData(report, geometry, frame)) {
                CheckBrandedFrame(frame);
            }
        }
        break;
    }
    default: {
        CCompositeImageDecoder decoder;
        bool swapped = false;
        decoder.Start(rows, columns, pitch, 512);
        for (const auto& report : reports) {
            if (report.empty()) {
                swapped = !swapped;
                decoder.Start(swapped ? columns : rows, swapped ? rows : columns, pitch, 512);
                continue;
            }
            TouchData frame;
            if (decoder.ConvertToTouchData(report, frame)) {
                CheckBrandedFrame(frame);
                // The image the frame points into is the ring's, whole.
                if (frame.GetBitmap() != nullptr) {
                    volatile uint32_t sum = 0;
                    const size_t cells = size_t{frame.GetBitmapRows()} * frame.GetBitmapColumns();
                    for (size_t i = 0; i < cells; ++i) {
                        sum = sum + frame.GetBitmap()[i];
                    }
                }
            }
        }
        break;
    }
    }
    return 0;
}
