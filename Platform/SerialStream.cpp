/*
 * Holds a byte queue and a write log behind one mutex: Queue appends bytes that Read later takes
 * from the front without waiting, and each Write is kept whole for Written to copy out.
 */
#include "Platform/SerialStream.h"

#include <algorithm>

namespace plat {

void SerialStream::Queue(const std::vector<uint8_t>& bytes_I)
{
    std::lock_guard<std::mutex> hold(mLock);
    mQueued.insert(mQueued.end(), bytes_I.begin(), bytes_I.end());
}

std::vector<uint8_t> SerialStream::Read(size_t max_I)
{
    std::lock_guard<std::mutex> hold(mLock);
    // Takes no more than is queued: with 10 bytes queued, Read(4) returns the first four and
    // leaves six; Read(0) returns none.
    const size_t count = std::min(max_I, mQueued.size());
    std::vector<uint8_t> bytes(mQueued.begin(), mQueued.begin() + static_cast<std::ptrdiff_t>(count));
    mQueued.erase(mQueued.begin(), mQueued.begin() + static_cast<std::ptrdiff_t>(count));
    return bytes;
}

size_t SerialStream::Pending() const
{
    std::lock_guard<std::mutex> hold(mLock);
    return mQueued.size();
}

void SerialStream::Write(const std::vector<uint8_t>& bytes_I)
{
    std::lock_guard<std::mutex> hold(mLock);
    mWritten.push_back(bytes_I);
}

std::vector<std::vector<uint8_t>> SerialStream::Written() const
{
    std::lock_guard<std::mutex> hold(mLock);
    return mWritten;
}

} // namespace plat
