#pragma once

#include "Platform/MessagePort.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sys/types.h>

namespace plat {

// The frames of a message port stream, apart from the socket so that both
// ends read them the same way and they can be fed any bytes. A reader is
// called as recv would be: (into, room) -> bytes read, 0 at the end of the
// stream, -1 with errno set.

inline void PutPortLE32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

inline uint32_t GetPortLE32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Adds one request, framed as a port reads it, to `out_IO`: requests framed
// one after the other go to a port in one write.
inline void AppendRequestFrame(MessagePortBytes& out_IO, int32_t messageId, const uint8_t* data, size_t size)
{
    // The header is made apart and appended: written in place after a
    // resize, GCC 12 takes the vector for one that may hold nothing.
    uint8_t header[kMessagePortRequestHeaderSize];
    PutPortLE32(header, static_cast<uint32_t>(messageId));
    PutPortLE32(header + 4, static_cast<uint32_t>(size));
    out_IO.insert(out_IO.end(), header, header + kMessagePortRequestHeaderSize);
    if (size > 0) {
        out_IO.insert(out_IO.end(), data, data + size);
    }
}

enum class FrameScan {
    Partial,   // more bytes are needed
    Whole,     // the first frame is complete
    Refused,   // the header is not one a port accepts
};

// Looks at the start of a buffered request stream. Reads no length field
// before the whole header is in; `frameSize` is set once it is.
inline FrameScan ScanRequestFrame(const uint8_t* bytes, size_t size, size_t* frameSize)
{
    if (size < kMessagePortRequestHeaderSize) {
        return FrameScan::Partial;
    }
    const uint32_t length = GetPortLE32(bytes + 4);
    if (length > kMessagePortMaxFrame) {
        return FrameScan::Refused;
    }
    *frameSize = kMessagePortRequestHeaderSize + length;
    return size >= *frameSize ? FrameScan::Whole : FrameScan::Partial;
}

inline FrameScan ScanReplyFrame(const uint8_t* bytes, size_t size, size_t* frameSize)
{
    if (size < kMessagePortReplyHeaderSize) {
        return FrameScan::Partial;
    }
    const uint32_t length = GetPortLE32(bytes + 1);
    if (bytes[0] > 1 || length > kMessagePortMaxFrame) {
        return FrameScan::Refused;
    }
    *frameSize = kMessagePortReplyHeaderSize + length;
    return size >= *frameSize ? FrameScan::Whole : FrameScan::Partial;
}

// The server's side of one connection: requests as they arrive. Once a
// frame's length is known it takes no more than that frame and the next
// header, so a peer that floods a busy connection is held back by the
// socket; before that one read takes what is there. What it holds is what
// came (Size), never what a header promises.
class RequestStream {
public:
    enum class Status {
        More,       // nothing whole yet; wait for the socket
        Frame,      // a whole request is buffered
        Closed,     // the peer went away
        Refused,    // a frame over the size limit
    };

    // Reads what the stream has for the frame being filled, no more than
    // `most` bytes, then tells where the stream stands. A read that leaves
    // room ends it: the socket had no more, and asking again would only
    // hear so.
    template <class Read>
    Status Receive(Read&& read, size_t most = SIZE_MAX)
    {
        uint8_t chunk[16384];
        size_t taken = 0;
        for (;;) {
            const size_t room = std::min(Room(sizeof chunk), most - taken);
            if (room == 0) {
                break;
            }
            const ssize_t n = read(chunk, room);
            if (n > 0) {
                Append(chunk, static_cast<size_t>(n));
                taken += static_cast<size_t>(n);
                if (static_cast<size_t>(n) < room) {
                    break;
                }
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                break;
            }
            return Status::Closed;
        }
        return Check();
    }

    Status Check() const
    {
        size_t frameSize = 0;
        switch (ScanRequestFrame(Data(), Size(), &frameSize)) {
        case FrameScan::Partial: return Status::More;
        case FrameScan::Whole: return Status::Frame;
        case FrameScan::Refused: break;
        }
        return Status::Refused;
    }

    // Takes the first request when it is whole.
    bool TakeFrame(int32_t& messageId, MessagePortBytes& data)
    {
        size_t frameSize = 0;
        if (ScanRequestFrame(Data(), Size(), &frameSize) != FrameScan::Whole) {
            return false;
        }
        messageId = static_cast<int32_t>(GetPortLE32(Data()));
        data.assign(Data() + kMessagePortRequestHeaderSize, Data() + frameSize);
        mPos += frameSize;
        if (mPos == mBytes.size()) {
            // A large frame's room goes back rather than waiting idle.
            if (mBytes.capacity() > kKeptCapacity) {
                MessagePortBytes().swap(mBytes);
            }
            mBytes.clear();
            mPos = 0;
        }
        return true;
    }

    size_t Size() const { return mBytes.size() - mPos; }

    static constexpr size_t kKeptCapacity = 65536;

private:
    const uint8_t* Data() const { return mBytes.data() + mPos; }

    // How much the next read may take: up to the end of the frame being
    // filled and the header after it.
    size_t Room(size_t most) const
    {
        size_t frameSize = 0;
        const FrameScan scan = ScanRequestFrame(Data(), Size(), &frameSize);
        if (scan == FrameScan::Partial && Size() < kMessagePortRequestHeaderSize) {
            return most;
        }
        if (scan == FrameScan::Refused) {
            return 0;   // nothing more is taken from such a peer
        }
        const size_t limit = frameSize + kMessagePortRequestHeaderSize;
        return Size() >= limit ? 0 : std::min(most, limit - Size());
    }

    void Append(const uint8_t* bytes, size_t size)
    {
        if (mPos != 0) {
            mBytes.erase(mBytes.begin(), mBytes.begin() + static_cast<ptrdiff_t>(mPos));
            mPos = 0;
        }
        mBytes.insert(mBytes.end(), bytes, bytes + size);
    }

    MessagePortBytes mBytes;
    size_t mPos = 0;
};

// The client's side: the one reply to the request just sent. Anything past
// that reply breaks the stream (a request gets exactly one answer).
class ReplyStream {
public:
    enum class State { More, Done, PeerGone, Broken };

    ReplyStream() = default;
    // Reads into `buffer`'s room, what it held dropped.
    explicit ReplyStream(MessagePortBytes buffer) : mBytes(std::move(buffer)) { mBytes.clear(); }

    // Reads until the reply is whole or the socket has no more for now.
    template <class Read>
    State Receive(Read&& read)
    {
        for (;;) {
            size_t frameSize = 0;
            FrameScan scan = ScanReplyFrame(mBytes.data(), mBytes.size(), &frameSize);
            if (scan == FrameScan::Refused) {
                return State::Broken;
            }
            if (scan == FrameScan::Whole) {
                return mBytes.size() == frameSize ? State::Done : State::Broken;
            }
            uint8_t chunk[4096];
            // Whole small replies in one read; a large body straight into
            // its place, the buffer growing as the bytes come rather than
            // as far as the header claims.
            uint8_t* into = chunk;
            size_t room = sizeof chunk;
            const size_t old = mBytes.size();
            if (old >= kMessagePortReplyHeaderSize && frameSize - old > sizeof chunk) {
                mBytes.resize(std::min(frameSize, std::max(old * 2, old + size_t{65536})));
                into = mBytes.data() + old;
                room = mBytes.size() - old;
            }
            const ssize_t n = read(into, room);
            if (n > 0) {
                if (into == chunk) {
                    mBytes.insert(mBytes.end(), chunk, chunk + n);
                } else {
                    mBytes.resize(old + static_cast<size_t>(n));
                }
                continue;
            }
            if (into != chunk) {
                mBytes.resize(old);
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return State::More;
            }
            return State::PeerGone;
        }
    }

    // The reply once Done; none when the server sent none.
    MessagePortReply Reply() const
    {
        if (mBytes.size() < kMessagePortReplyHeaderSize || mBytes[0] == 0) {
            return std::nullopt;
        }
        return MessagePortBytes(mBytes.begin() + kMessagePortReplyHeaderSize, mBytes.end());
    }

    // The same, handing over the buffer it arrived in.
    MessagePortReply TakeReply()
    {
        if (mBytes.size() < kMessagePortReplyHeaderSize || mBytes[0] == 0) {
            return std::nullopt;
        }
        mBytes.erase(mBytes.begin(), mBytes.begin() + kMessagePortReplyHeaderSize);
        return std::move(mBytes);
    }

private:
    MessagePortBytes mBytes;
};

} // namespace plat
