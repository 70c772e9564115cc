// Reports of the display-integrated multi-contact sensors come from the
// device: any bytes must decode or be dropped without reading past the
// report, every contact put into a frame has a state, the slot models keep
// their contacts apart and a scan never holds more than its sensor can see.
#include "Common/Devices/HVXContactDecoders.h"
#include "fuzz/FuzzSupport.h"

#include <cstdint>
#include <cstdlib>
#include <set>
#include <vector>

namespace {

void CheckAbsoluteFrame(const TouchData& frame, uint32_t realFingers, uint32_t maxFingers, bool distinctIDs)
{
    if (frame.numFingers() > maxFingers) {
        std::abort();
    }
    std::set<uint32_t> ids;
    for (uint32_t i = 0; i < frame.numFingers(); ++i) {
        const Finger& finger = frame.finger(i);
        if (distinctIDs && !ids.insert(finger.ID()).second) {
            std::abort();
        }
        if (i < realFingers && finger.HasNoState()) {
            std::abort();
        }
    }
}

template <class Decoder>
void RunAbsolute(Decoder& decoder, const std::vector<std::vector<uint8_t>>& reports, uint32_t maxFingers,
                 bool distinctIDs, bool synthetic = false)
{
    for (const auto& report : reports) {
        TouchData frame;
        if (decoder.ConvertToTouchData(report, frame)) {
            uint32_t real = frame.numFingers();
            if (synthetic) {
                real = 0;
                while (real < frame.numFingers() && frame.finger(real).ID() < 2) {
                    ++real;
                }
            }
            CheckAbsoluteFrame(frame, real, maxFingers, distinctIDs);
        }
    }
}

} // namespace

// Byte 0 picks the decoder; then reports follow, each a length byte and
// that many bytes (the last one takes what is left).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    orvelfuzz::RefuseAssertions("AbsoluteContactReports");
    if (size == 0) {
        return 0;
    }
    const std::vector<std::vector<uint8_t>> reports = orvelfuzz::SplitReports(data + 1, size - 1);
    switch (data[0] % 5) {
    case 0: {
        CHVX2FingerDecoder decoder(false);
        RunAbsolute(decoder, reports, 2, true);
        break;
    }
    case 1: {
        CHVX2FingerDecoder decoder(true);
        RunAbsolute(decoder, reports, 5, true, true);
        break;
    }
    case 2: {
        CHVXSerial2FingerDecoder decoder;
        RunAbsolute(decoder, reports, 2, true);
        break;
    }
    case 3: {
        // A scan may name one contact twice: only its size is bounded.
        CHVXK4Decoder decoder(false);
        RunAbsolute(decoder, reports, HVXReport::kK4MaxContacts, false);
        break;
    }
    default: {
        CHVXK4Decoder decoder(true);
        RunAbsolute(decoder, reports, HVXReport::kK4MaxContacts, false);
        break;
    }
    }
    return 0;
}
