/*
 * Tests CRawDataBuffer, which holds a queue of received frames and a pool of free buffers. Handing
 * a buffer in clears the caller's pointer. When a take finds three or more frames queued, it first
 * drops the oldest one unless that frame is a lift-off, so at most one frame is dropped per take.
 * The pool's buffer size is fixed by the first positive Init, and the pool keeps at most twenty
 * buffers.
 */
#include "Common/Driver/RawDataBuffer.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Frames are shared pointers to byte vectors, the buffer type the queue passes around.
CRawDataBuffer::Buffer Frame(Bytes bytes)
{
    return std::make_shared<Bytes>(std::move(bytes));
}

void Queue(CRawDataBuffer& queue, const std::vector<Bytes>& frames)
{
    for (const Bytes& bytes : frames) {
        auto buffer = Frame(bytes);
        queue.SetDataBuffer(buffer);
        // The queue takes the buffer over, leaving the caller's pointer null.
        EXPECT_EQ(buffer, nullptr);
    }
}

const Bytes kA{0xA, 0xA, 0xA, 0xA};
const Bytes kB{0xB, 0xB, 0xB, 0xB};
const Bytes kC{0xC, 0xC, 0xC, 0xC};
const Bytes kD{0xD, 0xD, 0xD, 0xD};
// Lift-off frames are three bytes or six bytes whose last byte is 0xFF.
const Bytes kLift3{0x02, 0x00, 0xFF};
const Bytes kLift6{1, 2, 3, 4, 5, 0xFF};

} // namespace

TEST(RawDataBuffer, TakesSkipAtMostOneStaleFrameAndNeverALiftOff)
{
    struct Case {
        const char* name;
        std::vector<Bytes> queued;
        std::vector<Bytes> taken;   // successive takes until the queue is empty
    };
    // Worked example: with A, B and C queued, the first take sees three frames, drops A and
    // returns B. One frame is left, so C follows. With four frames, the first take drops A, and
    // the remaining C and D are only two, so neither is dropped.
    const Case cases[] = {
        {"one", {kA}, {kA}},
        {"two: the oldest", {kA, kB}, {kA, kB}},
        {"three: skips A, leaves C", {kA, kB, kC}, {kB, kC}},
        {"four: one skip per take", {kA, kB, kC, kD}, {kB, kC, kD}},
        {"lift-off of 3 first", {kLift3, kB, kC}, {kLift3, kB, kC}},
        {"lift-off of 6 first", {kLift6, kB, kC}, {kLift6, kB, kC}},
        // Not lift-offs: a 3-byte frame without 0xFF last, a 6-byte one with
        // 0xFF elsewhere, and 0xFF third in a 4-byte frame.
        {"near lift-offs", {{2, 0, 0xFE}, kB, kC}, {kB, kC}},
        {"0xFF not last of 6", {{0, 0, 0xFF, 0, 0, 0}, kB, kC}, {kB, kC}},
        {"0xFF third of 4", {{0, 0, 0xFF, 0}, kB, kC}, {kB, kC}},
    };
    for (const Case& c : cases) {
        CRawDataBuffer queue;
        Queue(queue, c.queued);
        std::vector<Bytes> taken;
        while (queue.GetQueueDepth() > 0) {
            taken.push_back(*queue.GetDataBuffer());
        }
        EXPECT_EQ(taken, c.taken) << c.name;
        EXPECT_TRUE(queue.GetDataBuffer()->empty()) << c.name;   // nothing waits
    }

    // Depth reads 1 after the first take because A was dropped and B was taken.
    CRawDataBuffer queue;
    Queue(queue, {kA, kB, kC});
    EXPECT_EQ(*queue.GetDataBuffer(), kB);
    EXPECT_EQ(queue.GetQueueDepth(), 1);
    EXPECT_EQ(*queue.GetDataBuffer(), kC);
}

TEST(RawDataBuffer, EmptyAndShortFramesOnTheDataQueue)
{
    orveltest::DiagCapture diag;
    CRawDataBuffer queue;
    CRawDataBuffer::Buffer none;
    queue.SetDataBuffer(none);   // a null pointer is ignored
    auto empty = Frame({});
    queue.SetDataBuffer(empty);
    // An empty frame is released rather than queued, and it raises no assertion.
    EXPECT_EQ(empty, nullptr);
    EXPECT_EQ(queue.GetQueueDepth(), 0);
    EXPECT_TRUE(diag.Assertions().empty());

    // Two bytes are suspicious but still delivered.
    auto shortFrame = Frame({1, 2});
    queue.SetDataBuffer(shortFrame);
    EXPECT_TRUE(diag.HasAssertion("buffer_I->size() > 2"));
    EXPECT_EQ(queue.GetQueueDepth(), 1);
    EXPECT_EQ(*queue.GetDataBuffer(), (Bytes{1, 2}));
}

TEST(RawDataBuffer, FrameSizeIsSetOnceAndFreeBuffersAreRecycledUpToTwenty)
{
    CRawDataBuffer queue;
    // Zero and negative sizes are ignored. The first positive size sticks, and any later size is
    // ignored.
    queue.Init(0);
    queue.Init(-5);
    EXPECT_EQ(queue.GetFrameSize(), 0);
    // Before a size is set, a free buffer comes back empty.
    EXPECT_TRUE(queue.GetFreeBuffer()->empty());
    queue.Init(6048);
    queue.Init(17080);
    EXPECT_EQ(queue.GetFrameSize(), 6048);

    // A used buffer comes back zero-filled at the frame size, its storage
    // reused.
    auto buffer = queue.GetFreeBuffer();
    ASSERT_EQ(buffer->size(), 6048u);
    buffer->assign(3, 0x55);
    const uint8_t* storage = buffer->data();
    queue.SetFreeBuffer(buffer);
    EXPECT_EQ(buffer, nullptr);
    // The recycled buffer keeps the same storage but is resized to 6048 bytes and zero-filled.
    auto again = queue.GetFreeBuffer();
    EXPECT_EQ(again->data(), storage);
    EXPECT_EQ(*again, Bytes(6048, 0));

    // Empty buffers are not kept; the 21st buffer is freed.
    auto empty = Frame({});
    queue.SetFreeBuffer(empty);
    EXPECT_EQ(empty, nullptr);
    EXPECT_EQ(queue.GetFreeCount(), 0u);
    std::vector<std::weak_ptr<Bytes>> handedBack;
    // Twenty-one one-byte buffers are handed back. The pool keeps 20, and the 21st has no other
    // owner left, so its weak pointer expires.
    for (int i = 0; i < 21; ++i) {
        auto b = Frame({1});
        handedBack.push_back(b);
        queue.SetFreeBuffer(b);
        EXPECT_EQ(b, nullptr);
    }
    EXPECT_EQ(queue.GetFreeCount(), 20u);
    EXPECT_FALSE(handedBack[19].expired());
    EXPECT_TRUE(handedBack[20].expired());
}
