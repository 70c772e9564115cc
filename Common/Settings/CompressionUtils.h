#pragma once

#include <cstddef>
#include <vector>

// zlib (zlib format: header, deflate data, Adler-32).
namespace CompressionUtils {

// Expansion never yields more than this: the sizes come from archives that
// other processes send, and no real payload comes near it.
constexpr size_t kMaxExpandedSize = size_t{64} * 1024 * 1024;

// zlib's compress at the default level; empty for empty input or an error.
std::vector<unsigned char> Compress(const std::vector<unsigned char>& data);
// zlib's uncompress, starting from a buffer of expectedSize bytes and
// growing it up to kMaxExpandedSize; empty when expectedSize is 0 or above
// the cap, the input is empty, zlib reports an error or memory runs out.
std::vector<unsigned char> Expand(const std::vector<unsigned char>& data, size_t expectedSize);
// n × 1.01 + 12, cut to a whole number.
size_t AdjustedBufferSize(size_t n);

} // namespace CompressionUtils
