/*
 * Helpers for decoder tests. Fingers flattens a frame's fingers into tuples that compare in one
 * expectation. Decode runs a decoder on one report and gives nullopt when ConvertToTouchData
 * returns false.
 */
#pragma once

#include "Common/Foundation/TouchData.h"

#include <optional>
#include <tuple>
#include <vector>

namespace DecoderTest {

// id, firmware index, state, x, y
using Seen = std::tuple<uint32_t, uint32_t, uint32_t, int, int>;

inline std::vector<Seen> Fingers(const TouchData& frame)
{
    std::vector<Seen> out;
    for (uint32_t i = 0; i < frame.numFingers(); ++i) {
        const Finger& f = frame.finger(i);
        // Order follows the frame's finger order.
        out.emplace_back(f.ID(), f.FirmwareIndex(), f.State(), f.Position().x, f.Position().y);
    }
    return out;
}

template <class Decoder>
std::optional<TouchData> Decode(Decoder& decoder, const std::vector<uint8_t>& report)
{
    TouchData frame;
    if (!decoder.ConvertToTouchData(report, frame)) {
        return std::nullopt;
    }
    return frame;
}

} // namespace DecoderTest
