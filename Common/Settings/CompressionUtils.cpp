#include "Common/Settings/CompressionUtils.h"

#include <zlib.h>

#include <algorithm>
#include <new>
#include <stdexcept>

namespace CompressionUtils {

namespace {

// Runs a zlib call into a buffer of `capacity` bytes, growing the buffer by
// `grow` while zlib finds it too small; `grow` returning no more than the
// current size gives up. Any failure, memory included, gives empty.
template <class ZlibCall, class Grow>
std::vector<unsigned char> RunWithGrowingBuffer(size_t capacity, ZlibCall call, Grow grow)
{
    try {
        std::vector<unsigned char> buffer(capacity);
        for (;;) {
            uLongf length = buffer.size();
            const int result = call(buffer.data(), &length);
            if (result == Z_OK) {
                buffer.resize(length);
                return buffer;
            }
            const size_t next = grow(buffer.size());
            if (result != Z_BUF_ERROR || next <= buffer.size()) {
                return {};
            }
            buffer.resize(next);
        }
    } catch (const std::bad_alloc&) {
        return {};
    } catch (const std::length_error&) {
        return {};
    }
}

} // namespace

size_t AdjustedBufferSize(size_t n)
{
    return static_cast<size_t>(static_cast<double>(n) * 1.01 + 12.0);
}

std::vector<unsigned char> Compress(const std::vector<unsigned char>& data)
{
    if (data.empty()) {
        return {};
    }
    return RunWithGrowingBuffer(
        AdjustedBufferSize(data.size()),
        [&](Bytef* out, uLongf* length) { return compress(out, length, data.data(), data.size()); },
        AdjustedBufferSize);
}

std::vector<unsigned char> Expand(const std::vector<unsigned char>& data, size_t expectedSize)
{
    if (expectedSize == 0 || expectedSize > kMaxExpandedSize || data.empty()) {
        return {};
    }
    return RunWithGrowingBuffer(
        expectedSize,
        [&](Bytef* out, uLongf* length) { return uncompress(out, length, data.data(), data.size()); },
        [](size_t size) {
            // The stated size was too small. Grow at least twofold so that a
            // lying size costs a few passes, not thousands, and stop at the cap.
            return std::min(std::max(AdjustedBufferSize(size), size * 2), kMaxExpandedSize);
        });
}

} // namespace CompressionUtils
