#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace plat {

// A serial line in place of a real port: the bytes the sensor sends are
// queued by whoever plays the sensor (a test); reads take at most what is
// queued and never wait; every write is kept, in order. Any thread.
class SerialStream {
public:
    // Bytes the sensor sends next, after those already queued.
    void Queue(const std::vector<uint8_t>& bytes_I);
    // At most max_I of the next bytes; none when nothing is queued.
    std::vector<uint8_t> Read(size_t max_I);
    size_t Pending() const;

    void Write(const std::vector<uint8_t>& bytes_I);
    // Every write so far, one entry per call.
    std::vector<std::vector<uint8_t>> Written() const;

private:
    mutable std::mutex mLock;
    std::deque<uint8_t> mQueued;
    std::vector<std::vector<uint8_t>> mWritten;
};

} // namespace plat
