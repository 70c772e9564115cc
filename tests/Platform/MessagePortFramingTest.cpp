#include "Platform/MessagePortFraming.h"

#include "Platform/Folders.h"
#include "Platform/MessagePort.h"
#include "Platform/RunLoop.h"
#include "Platform/UniqueFd.h"
#include "tests/Platform/LoopThread.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using plat::FrameScan;
using plat::MessagePortBytes;
using plat::MessagePortResult;
using plat::ReplyStream;
using plat::RequestStream;
using plat::UniqueFd;

// Hands out byte runs as a socket would: a run at a time (or less when the
// room is smaller), "would block" between runs, then the end of the stream.
class ChunkReader {
public:
    explicit ChunkReader(const std::deque<MessagePortBytes>& runs, bool ends) : mEnds(ends)
    {
        for (const auto& run : runs) {
            if (!run.empty()) {
                mRuns.push_back(run);
            }
        }
    }

    ssize_t operator()(uint8_t* into, size_t room)
    {
        if (mRuns.empty()) {
            if (mEnds) {
                return 0;
            }
            errno = EAGAIN;
            return -1;
        }
        MessagePortBytes& run = mRuns.front();
        if (mBlockNext) {
            mBlockNext = false;
            errno = EAGAIN;
            return -1;
        }
        const size_t n = std::min(room, run.size());
        std::memcpy(into, run.data(), n);
        run.erase(run.begin(), run.begin() + static_cast<ptrdiff_t>(n));
        if (run.empty()) {
            mRuns.pop_front();
            mBlockNext = true;
        }
        return static_cast<ssize_t>(n);
    }

private:
    std::deque<MessagePortBytes> mRuns;
    bool mEnds;
    bool mBlockNext = false;
};

MessagePortBytes Slice(const MessagePortBytes& bytes, size_t from, size_t to)
{
    return MessagePortBytes(bytes.begin() + static_cast<ptrdiff_t>(from), bytes.begin() + static_cast<ptrdiff_t>(to));
}

// Each scan sees a heap block of exactly the bytes that arrived, so a read
// past them stops a sanitized build.
FrameScan ScanExact(FrameScan (*scan)(const uint8_t*, size_t, size_t*), const MessagePortBytes& bytes,
                    size_t cut, size_t* frameSize)
{
    std::unique_ptr<uint8_t[]> exact(new uint8_t[cut == 0 ? 1 : cut]);
    std::memcpy(exact.get(), bytes.data(), cut);
    return scan(exact.get(), cut, frameSize);
}

TEST(MessagePortFraming, HeaderCutAtEveryOffsetIsReadOnlyOnceWhole)
{
    struct Case {
        const char* what;
        FrameScan (*scan)(const uint8_t*, size_t, size_t*);
        MessagePortBytes frame;
        size_t header;
    };
    const Case cases[] = {
        {"request", plat::ScanRequestFrame, {0x07, 0, 0, 0, 0x03, 0, 0, 0, 0xA1, 0xA2, 0xA3}, 8},
        {"empty request", plat::ScanRequestFrame, {0x07, 0, 0, 0, 0, 0, 0, 0}, 8},
        {"reply", plat::ScanReplyFrame, {0x01, 0x02, 0, 0, 0, 0xB1, 0xB2}, 5},
        {"no reply", plat::ScanReplyFrame, {0x00, 0, 0, 0, 0}, 5},
    };
    for (const auto& c : cases) {
        for (size_t cut = 0; cut <= c.frame.size(); ++cut) {
            size_t frameSize = 0;
            const FrameScan scan = ScanExact(c.scan, c.frame, cut, &frameSize);
            EXPECT_EQ(scan, cut == c.frame.size() ? FrameScan::Whole : FrameScan::Partial) << c.what << " at " << cut;
            EXPECT_EQ(frameSize, cut >= c.header ? c.frame.size() : 0u) << c.what << " at " << cut;
        }
    }
}

TEST(MessagePortFraming, HeadersNoPortAcceptsAreRefusedOnceWhole)
{
    const uint32_t over = plat::kMessagePortMaxFrame + 1;
    MessagePortBytes request = {0x07, 0, 0, 0, 0, 0, 0, 0};
    plat::PutPortLE32(request.data() + 4, over);
    MessagePortBytes reply = {0x01, 0, 0, 0, 0};
    plat::PutPortLE32(reply.data() + 1, over);
    const MessagePortBytes badFlag = {0x02, 0, 0, 0, 0};
    size_t frameSize = 0;
    EXPECT_EQ(ScanExact(plat::ScanRequestFrame, request, 7, &frameSize), FrameScan::Partial);
    EXPECT_EQ(ScanExact(plat::ScanRequestFrame, request, 8, &frameSize), FrameScan::Refused);
    EXPECT_EQ(ScanExact(plat::ScanReplyFrame, reply, 4, &frameSize), FrameScan::Partial);
    EXPECT_EQ(ScanExact(plat::ScanReplyFrame, reply, 5, &frameSize), FrameScan::Refused);
    EXPECT_EQ(ScanExact(plat::ScanReplyFrame, badFlag, 5, &frameSize), FrameScan::Refused);
}

TEST(MessagePortFraming, RequestsSplitAtEveryPointComeOutWholeAndInOrder)
{
    // Two requests back to back, the second with its length field last.
    const MessagePortBytes stream = {0x05, 0, 0, 0, 0x02, 0, 0, 0, 0xC1, 0xC2, 0x06, 0, 0, 0, 0, 0, 0, 0};
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        ChunkReader reader({Slice(stream, 0, cut), Slice(stream, cut, stream.size())}, false);
        RequestStream in;
        std::vector<std::pair<int32_t, MessagePortBytes>> frames;
        for (int reads = 0; reads < 8; ++reads) {
            auto status = in.Receive(reader);
            ASSERT_NE(status, RequestStream::Status::Closed) << cut;
            ASSERT_NE(status, RequestStream::Status::Refused) << cut;
            int32_t id = 0;
            MessagePortBytes data;
            while (in.TakeFrame(id, data)) {
                frames.emplace_back(id, data);
            }
        }
        ASSERT_EQ(frames.size(), 2u) << cut;
        EXPECT_EQ(frames[0], (std::pair<int32_t, MessagePortBytes>{5, {0xC1, 0xC2}})) << cut;
        EXPECT_EQ(frames[1], (std::pair<int32_t, MessagePortBytes>{6, {}})) << cut;
        EXPECT_EQ(in.Size(), 0u);
    }
}

TEST(MessagePortFraming, RequestStreamHoldsOneFrameAndTheNextHeaderAtMost)
{
    MessagePortBytes flood = {0x05, 0, 0, 0, 0x02, 0, 0, 0, 0xC1, 0xC2};
    for (int i = 0; i < 3; ++i) {
        flood.insert(flood.end(), flood.begin(), flood.begin() + 10);
    }
    ChunkReader reader({Slice(flood, 0, 8), Slice(flood, 8, flood.size())}, false);
    RequestStream in;
    int reads = 0;
    while (in.Receive(reader) != RequestStream::Status::Frame && ++reads < 8) {
    }
    EXPECT_EQ(in.Size(), 10u + 8u);
    // Full: nothing more is taken until the frame is.
    EXPECT_EQ(in.Receive(reader), RequestStream::Status::Frame);
    EXPECT_EQ(in.Size(), 18u);
}

TEST(MessagePortFraming, StreamEndsAndOversizedFramesAreReported)
{
    {
        ChunkReader reader({{0x05, 0, 0}}, true);   // three bytes, then the end
        RequestStream in;
        EXPECT_EQ(in.Receive(reader), RequestStream::Status::More);
        EXPECT_EQ(in.Receive(reader), RequestStream::Status::Closed);
        int32_t id = 0;
        MessagePortBytes data;
        EXPECT_FALSE(in.TakeFrame(id, data));
    }
    {
        MessagePortBytes header = {0x05, 0, 0, 0, 0, 0, 0, 0};
        plat::PutPortLE32(header.data() + 4, plat::kMessagePortMaxFrame + 1);
        ChunkReader reader({header}, false);
        RequestStream in;
        EXPECT_EQ(in.Receive(reader), RequestStream::Status::Refused);
    }
}

TEST(MessagePortFraming, ReplySplitAtEveryPointIsTakenWhole)
{
    MessagePortBytes big(9000);
    for (size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<uint8_t>(i * 13);
    }
    MessagePortBytes bigFrame = {0x01, 0, 0, 0, 0};
    plat::PutPortLE32(bigFrame.data() + 1, static_cast<uint32_t>(big.size()));
    bigFrame.insert(bigFrame.end(), big.begin(), big.end());
    struct Case {
        MessagePortBytes frame;
        plat::MessagePortReply reply;
    };
    const Case cases[] = {
        {{0x01, 0x02, 0, 0, 0, 0xB1, 0xB2}, MessagePortBytes{0xB1, 0xB2}},
        {{0x01, 0, 0, 0, 0}, MessagePortBytes{}},
        {{0x00, 0, 0, 0, 0}, std::nullopt},
        {bigFrame, big},
    };
    for (const auto& c : cases) {
        const size_t step = c.frame.size() > 100 ? 997 : 1;
        for (size_t cut = 0; cut <= c.frame.size(); cut += step) {
            ChunkReader reader({Slice(c.frame, 0, cut), Slice(c.frame, cut, c.frame.size())}, false);
            ReplyStream in;
            ReplyStream::State state = ReplyStream::State::More;
            for (int reads = 0; reads < 4 && state == ReplyStream::State::More; ++reads) {
                state = in.Receive(reader);
            }
            ASSERT_EQ(state, ReplyStream::State::Done) << c.frame.size() << " cut at " << cut;
            EXPECT_EQ(in.Reply(), c.reply) << cut;
        }
    }
}

TEST(MessagePortFraming, BrokenAndCutRepliesAreTold)
{
    struct Case {
        const char* what;
        MessagePortBytes bytes;
        bool ends;
        ReplyStream::State state;
    };
    const Case cases[] = {
        {"more than one reply", {0x01, 0x01, 0, 0, 0, 0xB1, 0x00}, false, ReplyStream::State::Broken},
        {"flag neither 0 nor 1", {0x02, 0, 0, 0, 0}, false, ReplyStream::State::Broken},
        {"header cut by the end", {0x01, 0x02}, true, ReplyStream::State::PeerGone},
        {"body cut by the end", {0x01, 0x04, 0, 0, 0, 0xB1}, true, ReplyStream::State::PeerGone},
        {"header still coming", {0x01, 0x02}, false, ReplyStream::State::More},
    };
    for (const auto& c : cases) {
        ChunkReader reader({c.bytes}, c.ends);
        ReplyStream in;
        ReplyStream::State state = in.Receive(reader);
        if (state == ReplyStream::State::More) {
            state = in.Receive(reader);
        }
        EXPECT_EQ(state, c.state) << c.what;
    }
}

// ---- over real sockets ---------------------------------------------------

std::string FramingPortName(const char* stem)
{
    static int counter = 0;
    return std::string("com.orvel.test.framing.") + stem + "." + std::to_string(::getpid()) + "." +
           std::to_string(++counter);
}

UniqueFd ConnectRaw(const std::string& path)
{
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        fd.Reset();
    }
    return fd;
}

void SendAll(int fd, const MessagePortBytes& bytes)
{
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// An echo port on a thread of its own.
class EchoPort {
public:
    explicit EchoPort(const std::string& name)
    {
        mPort = mThread.Call([&] {
            auto port = plat::LocalMessagePort::Create(name, [this](int32_t id, const MessagePortBytes& data) {
                ++calls;
                MessagePortBytes reply = data;
                reply.push_back(static_cast<uint8_t>(id));
                return plat::MessagePortReply(reply);
            });
            if (port) {
                port->AddToRunLoop(plat::RunLoop::Current(), plat::kCommonRunLoopModes);
            }
            return port;
        });
    }
    ~EchoPort()
    {
        mThread.Call([this] { mPort.reset(); });
    }
    bool Valid() const { return mPort != nullptr; }

    std::atomic<int> calls{0};

private:
    orveltest::LoopThread mThread;
    std::shared_ptr<plat::LocalMessagePort> mPort;
};

void ExpectEchoRoundTrip(const std::string& name)
{
    auto remote = plat::RemoteMessagePort::Lookup(name);
    ASSERT_NE(remote, nullptr);
    plat::MessagePortReply reply;
    EXPECT_EQ(remote->SendRequest(9, {1, 2, 3}, 5, 5, "", &reply), MessagePortResult::Success);
    EXPECT_EQ(reply, (MessagePortBytes{1, 2, 3, 9}));
}

MessagePortBytes ReadReply(int fd, size_t count)
{
    MessagePortBytes bytes(count);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::recv(fd, bytes.data() + done, count - done, 0);
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

TEST(MessagePortFraming, ServerTakesNoLengthBeforeItArrivesAndServesOthers)
{
    const std::string name = FramingPortName("server");
    EchoPort port(name);
    ASSERT_TRUE(port.Valid());
    const std::string path = plat::MessagePortPath(name);

    // Three bytes, then gone: the port forgets the connection.
    for (size_t cut = 1; cut < 8; ++cut) {
        UniqueFd fd = ConnectRaw(path);
        ASSERT_TRUE(fd);
        SendAll(fd.Get(), MessagePortBytes(cut, 0x05));
    }
    ExpectEchoRoundTrip(name);

    // The length field last, a byte at a time, with the others served between.
    UniqueFd slow = ConnectRaw(path);
    ASSERT_TRUE(slow);
    SendAll(slow.Get(), {0x04, 0, 0, 0});
    for (uint8_t b : {0x00, 0x00, 0x00, 0x00}) {
        ExpectEchoRoundTrip(name);
        SendAll(slow.Get(), {b});
    }
    EXPECT_EQ(ReadReply(slow.Get(), 6), (MessagePortBytes{0x01, 0x01, 0, 0, 0, 0x04}));
    EXPECT_EQ(port.calls.load(), 6);
}

TEST(MessagePortFraming, ClientTakesACutOrSurplusReplyAsAFailure)
{
    struct Case {
        const char* what;
        MessagePortBytes reply;
        MessagePortResult result;
    };
    const Case cases[] = {
        {"three bytes then close", {0x01, 0x04, 0}, MessagePortResult::Invalid},
        {"body cut by close", {0x01, 0x04, 0, 0, 0, 0xAA}, MessagePortResult::Invalid},
        {"surplus after the reply", {0x01, 0x01, 0, 0, 0, 0xAA, 0x01}, MessagePortResult::TransportError},
        {"whole", {0x01, 0x01, 0, 0, 0, 0xAA}, MessagePortResult::Success},
    };
    for (const auto& c : cases) {
        const std::string name = FramingPortName("client");
        const std::string path = plat::MessagePortPath(name);
        UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        ASSERT_EQ(::bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ASSERT_EQ(::listen(listener.Get(), 4), 0);
        auto remote = plat::RemoteMessagePort::Lookup(name);
        ASSERT_NE(remote, nullptr);
        // The peer answers in two writes, then closes.
        std::thread peer([&] {
            UniqueFd fd(::accept(listener.Get(), nullptr, nullptr));
            ReadReply(fd.Get(), 8);
            const size_t half = c.reply.size() / 2;
            ::send(fd.Get(), c.reply.data(), half, MSG_NOSIGNAL);
            ::usleep(1000);
            ::send(fd.Get(), c.reply.data() + half, c.reply.size() - half, MSG_NOSIGNAL);
            ::shutdown(fd.Get(), SHUT_WR);
            ReadReply(fd.Get(), 1);   // until the client closes
        });
        plat::MessagePortReply reply;
        const MessagePortResult result = remote->SendRequest(3, {}, 5, 5, "", &reply);
        EXPECT_EQ(result, c.result) << c.what;
        if (c.result == MessagePortResult::Success) {
            EXPECT_EQ(reply, (MessagePortBytes{0xAA}));
        }
        remote->Invalidate();
        remote.reset();
        peer.join();
        ::unlink(path.c_str());
    }
}

} // namespace
