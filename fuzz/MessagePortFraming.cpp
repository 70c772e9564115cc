#include "Platform/MessagePortFraming.h"
#include "fuzz/FuzzSupport.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// The stream as a socket hands it out: runs whose lengths follow from the
// seed, "would block" between runs, the end of the stream after the last.
class SplitReader {
public:
    SplitReader(const uint8_t* data, size_t size, uint8_t seed) : mData(data), mSize(size), mState(seed | 1u) {}

    ssize_t operator()(uint8_t* into, size_t room)
    {
        if (mPos == mSize) {
            return 0;
        }
        if (mRunLeft == 0) {
            if (mBlock) {
                mBlock = false;
                errno = EAGAIN;
                return -1;
            }
            mState = mState * 1103515245u + 12345u;
            mRunLeft = 1 + (mState >> 16) % 24;
            mBlock = true;
        }
        const size_t n = std::min({room, mRunLeft, mSize - mPos});
        std::memcpy(into, mData + mPos, n);
        mPos += n;
        mRunLeft -= n;
        return static_cast<ssize_t>(n);
    }

private:
    const uint8_t* mData;
    size_t mSize;
    size_t mPos = 0;
    size_t mRunLeft = 0;
    bool mBlock = false;
    uint32_t mState;
};

void ServeRequests(const uint8_t* data, size_t size, uint8_t seed)
{
    using Status = plat::RequestStream::Status;
    SplitReader reader(data, size, seed);
    plat::RequestStream in;
    int32_t id = 0;
    plat::MessagePortBytes frame;
    size_t taken = 0;
    // A seed with the top bit set reads under a small allowance, as a
    // server near its limit of buffered bytes does.
    const size_t most = (seed & 0x80) != 0 ? 1 + (seed & 0x0F) : SIZE_MAX;
    for (size_t reads = 0; reads <= 2 * size + 4; ++reads) {
        const size_t before = in.Size();
        const Status status = in.Receive(reader, most);
        if (in.Size() > before && in.Size() - before > most) {
            std::abort();
        }
        if (status == Status::Closed || status == Status::Refused) {
            return;
        }
        while (in.TakeFrame(id, frame)) {
            taken += plat::kMessagePortRequestHeaderSize + frame.size();
        }
        // What is held is part of one frame (and one read before its
        // length is known), never more.
        if (in.Size() > 16384 + plat::kMessagePortMaxFrame || taken + in.Size() > size) {
            std::abort();
        }
    }
}

void AwaitReply(const uint8_t* data, size_t size, uint8_t seed)
{
    using State = plat::ReplyStream::State;
    SplitReader reader(data, size, seed);
    // Some replies are read into a buffer an earlier one left.
    plat::ReplyStream in((seed & 0x40) != 0 ? plat::MessagePortBytes(37, 0xEE) : plat::MessagePortBytes());
    State state = State::More;
    for (size_t reads = 0; reads <= 2 * size + 4 && state == State::More; ++reads) {
        state = in.Receive(reader);
    }
    // A reply taken is the start of the stream, byte for byte.
    const plat::MessagePortReply reply = in.Reply();
    if (state == State::Done && reply &&
        (reply->size() + plat::kMessagePortReplyHeaderSize > size ||
         !std::equal(reply->begin(), reply->end(), data + plat::kMessagePortReplyHeaderSize))) {
        std::abort();
    }
}

} // namespace

// The first byte picks the end, the second how the stream is cut; the rest
// is the stream as a peer may send it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    orvelfuzz::RefuseAssertions("MessagePortFraming");
    if (size < 2) {
        return 0;
    }
    if (data[0] & 1) {
        ServeRequests(data + 2, size - 2, data[1]);
    } else {
        AwaitReply(data + 2, size - 2, data[1]);
    }
    return 0;
}
