// A measured calibration quad as a peer sets it, then positions calibrated
// by it. Bytes: the 32-byte quad, the sensor's extents (two 32-bit values),
// then any number of positions (x, y as 32-bit values).
#include "Common/Devices/FourPointCalibration.h"
#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/OrvStatus.h"
#include "fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    orvelfuzz::RefuseAssertions("CalibrationQuad");
    constexpr size_t kQuadSize = sizeof(SMappingQuad);
    CEventPacket packet;
    packet.SetCommand(ECommandSet);
    packet.PackData(static_cast<uint32_t>(size < kQuadSize ? size : kQuadSize), data);
    SMappingQuad measured;
    packet.MapToData_(measured, SMappingQuad());
    if (packet.Status() != ORVSTATUS_SUCCESS) {
        return 0;
    }
    data += kQuadSize;
    size -= kQuadSize;

    SPoint extents(1000, 500);
    if (size >= sizeof extents) {
        std::memcpy(&extents, data, sizeof extents);
        data += sizeof extents;
        size -= sizeof extents;
    }
    CFourPointCalibration calibration;
    calibration.Init(extents, SPoint(), SPoint());
    calibration.SetCalibration(measured);
    const bool set = calibration.IsCalibrationSet();
    for (; size >= sizeof(SPoint); data += sizeof(SPoint), size -= sizeof(SPoint)) {
        SPoint p;
        std::memcpy(&p, data, sizeof p);
        const SPoint out = calibration.CalibratePoint(p);
        // A set calibration keeps every position on a sensor of positive extents.
        if (set && extents.x >= 0 && extents.y >= 0 &&
            (out.x < 0 || out.y < 0 || out.x > extents.x || out.y > extents.y)) {
            std::abort();
        }
    }
    return 0;
}
