#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

class COrvSemaphore;

// The frame queue of one image sensor: the reader takes an empty buffer
// from the free list, fills it and queues it; the consumer takes frames,
// oldest first, and hands their buffers back. A consumer that falls behind
// skips at most one frame per take, never a lift-off frame and never one
// of the last two frames.
class CRawDataBuffer {
public:
    using Buffer = std::shared_ptr<std::vector<uint8_t>>;

    // Buffers kept for reuse; more handed back are freed.
    static constexpr size_t kMaxFreeBuffers = 20;

    CRawDataBuffer();
    ~CRawDataBuffer();
    CRawDataBuffer(const CRawDataBuffer&) = delete;
    CRawDataBuffer& operator=(const CRawDataBuffer&) = delete;

    // Sets the frame size once, to a positive size; later calls change nothing.
    void Init(int32_t size_I);
    int32_t GetFrameSize() const;

    // A buffer of the frame size, zero-filled; reused when one is free.
    Buffer GetFreeBuffer();
    // Keeps a non-empty buffer for reuse while fewer than the maximum are
    // kept. The caller's pointer is reset in every case.
    void SetFreeBuffer(Buffer& buffer_IO);
    // Queues a non-empty frame. The caller's pointer is reset.
    void SetDataBuffer(Buffer& buffer_IO);
    // The next frame to deliver; an empty buffer when none waits.
    Buffer GetDataBuffer();
    int32_t GetQueueDepth() const;
    size_t GetFreeCount() const;

    // Exactly 3 bytes ending in 0xFF, or exactly 6 bytes ending in 0xFF.
    static bool IsLiftOffFrame(const std::vector<uint8_t>& frame_I);

private:
    std::shared_ptr<COrvSemaphore> mDataLock;
    std::shared_ptr<COrvSemaphore> mFreeLock;
    int32_t mFrameSize = 0;   // guarded by the free lock
    std::deque<Buffer> mFreeList;
    std::deque<Buffer> mDataQueue;
};
