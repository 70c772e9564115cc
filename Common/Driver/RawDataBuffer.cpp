/*
 * Pools frame buffers and queues filled frames between a reader and a consumer, each side under
 * its own semaphore: mFreeLock guards the frame size and the free list, mDataLock guards the data
 * queue. A buffer cycles through GetFreeBuffer, filling, SetDataBuffer, GetDataBuffer and then
 * SetFreeBuffer. Both setters take ownership by moving from the caller's pointer and resetting it.
 * Init must set the frame size before GetFreeBuffer hands out anything non-empty.
 */
#include "Common/Driver/RawDataBuffer.h"

#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/OrvSemaphore.h"

CRawDataBuffer::CRawDataBuffer()
    : mDataLock(COrvSemaphore::New("CRawDataBuffer:Data")), mFreeLock(COrvSemaphore::New("CRawDataBuffer:Free"))
{
}

CRawDataBuffer::~CRawDataBuffer() = default;

void CRawDataBuffer::Init(int32_t size_I)
{
    STSemaphoreLock lock(mFreeLock, true);
    if (size_I > 0 && mFrameSize == 0) {
        mFrameSize = size_I;
    }
}

int32_t CRawDataBuffer::GetFrameSize() const
{
    STSemaphoreLock lock(mFreeLock, true);
    return mFrameSize;
}

CRawDataBuffer::Buffer CRawDataBuffer::GetFreeBuffer()
{
    STSemaphoreLock lock(mFreeLock, true);
    const auto size = static_cast<size_t>(mFrameSize);
    if (mFreeList.empty()) {
        // Before Init the size is 0, so this is an empty vector, which SetFreeBuffer later refuses
        // to pool.
        return std::make_shared<std::vector<uint8_t>>(size, uint8_t{0});
    }
    Buffer buffer = std::move(mFreeList.front());
    mFreeList.pop_front();
    // Keeps the capacity: a steady stream allocates nothing.
    buffer->clear();
    buffer->resize(size, 0);
    return buffer;
}

void CRawDataBuffer::SetFreeBuffer(Buffer& buffer_IO)
{
    if (!buffer_IO) {
        return;
    }
    if (!buffer_IO->empty()) {
        STSemaphoreLock lock(mFreeLock, true);
        // Past kMaxFreeBuffers the buffer is not kept and goes away with the reset below.
        if (mFreeList.size() < kMaxFreeBuffers) {
            mFreeList.push_back(std::move(buffer_IO));
        }
    }
    buffer_IO.reset();
}

void CRawDataBuffer::SetDataBuffer(Buffer& buffer_IO)
{
    if (!buffer_IO) {
        return;
    }
    if (!buffer_IO->empty()) {
        STSemaphoreLock lock(mDataLock, true);
        ORV_ASSERT_TEXT(buffer_IO->size() > 2, "buffer_I->size() > 2");
        mDataQueue.push_back(std::move(buffer_IO));
    }
    buffer_IO.reset();
}

CRawDataBuffer::Buffer CRawDataBuffer::GetDataBuffer()
{
    STSemaphoreLock lock(mDataLock, true);
    if (mDataQueue.empty()) {
        return std::make_shared<std::vector<uint8_t>>();
    }
    Buffer frame = std::move(mDataQueue.front());
    mDataQueue.pop_front();
    // Example: with A, B, C queued, A is popped and two remain, so unless A is a lift-off frame B
    // is returned and C stays; with only A, B queued, A is returned.
    if (mDataQueue.size() > 1 && !IsLiftOffFrame(*frame)) {
        // Behind by two or more: this frame is stale. It is freed, not kept.
        frame = std::move(mDataQueue.front());
        mDataQueue.pop_front();
    }
    return frame;
}

int32_t CRawDataBuffer::GetQueueDepth() const
{
    STSemaphoreLock lock(mDataLock, true);
    return static_cast<int32_t>(mDataQueue.size());
}

size_t CRawDataBuffer::GetFreeCount() const
{
    STSemaphoreLock lock(mFreeLock, true);
    return mFreeList.size();
}

bool CRawDataBuffer::IsLiftOffFrame(const std::vector<uint8_t>& frame_I)
{
    return (frame_I.size() == 3 && frame_I[2] == 0xFF) || (frame_I.size() == 6 && frame_I[5] == 0xFF);
}
