/*
 * Tests the process-wide link from the driver to the pen-tablet driver through
 * CTabletDriverInterface. Each test sends the same Get packet for the driver's save-all-prefs
 * parameter. A QuillmarkStandIn object answers it while alive, and its fields set the reply
 * status, a hook run before each reply, a reply delay and a clock. The tests cover no driver at
 * startup, the bounded retry and its delay, stopping at the first success, a slow reply, and a
 * request from the other side served while the driver waits. The fixture disposes the shared
 * instance after each test, so the next test makes its own link.
 */
#include "Common/Driver/TabletDriverInterface.h"

#include "Common/Driver/DriverMessageSendPort.h"
#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/OrvNotice.h"
#include "Common/Foundation/OrvStatus.h"
#include "Mac/Common/Communication/MacMessagingClient.h"
#include "Platform/Clock.h"
#include "Platform/RunLoop.h"
#include "tests/Mac/Common/Communication/CommunicationTestSupport.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

namespace {

using orveltest::DiagCapture;
using orveltest::QuillmarkStandIn;

// Returned by value, so each send carries and reports its own status.
CEventPacket GetDriverPacket()
{
    CEventPacket packet;
    packet.SetCommand(ECommandGet).AddKey(EObjectIDDriver).AddKey(EParameterIDSaveAllPrefs);
    return packet;
}

class TabletDriverLink : public ::testing::Test {
protected:
    ~TabletDriverLink() override { CTabletDriverInterface::DisposeInstance(); }
};

TEST_F(TabletDriverLink, PenDriverAbsentAtStartThenReached)
{
    // ForgetSaid clears what OrvNotice has already said, so the once-only message is logged again
    // in this test.
    OrvNotice::ForgetSaid();
    DiagCapture diag;
    auto link = CTabletDriverInterface::Instance();
    ASSERT_NE(link, nullptr);
    // An expected condition: said once in plain words, no assertion line.
    EXPECT_TRUE(diag.Assertions().empty());
    ASSERT_EQ(diag.SyslogMessages().size(), 1u);
    EXPECT_NE(diag.SyslogMessages()[0].find("No pen-tablet driver answers"), std::string::npos);
    EXPECT_EQ(link->GetMessageSendPort(), nullptr);
    EXPECT_FALSE(CTabletDriverInterface::PenDriverAnswers());
    EXPECT_EQ(CTabletDriverInterface::Instance(), link);   // one link per process

    // With nothing answering, the send fails, and FailedWithPenDriver is false for it.
    CEventPacket first = GetDriverPacket();
    link->SendEvent(first, false);
    EXPECT_EQ(first.Status(), ORVSTATUS_FAILURE);
    EXPECT_FALSE(CTabletDriverInterface::FailedWithPenDriver(first));

    // Once a QuillmarkStandIn exists, the same link reaches it on the next send without being made
    // again, and its send port becomes non-null.
    QuillmarkStandIn quillmark;
    CEventPacket second = GetDriverPacket();
    link->SendEvent(second, false);
    EXPECT_EQ(second.Status(), ORVSTATUS_SUCCESS);
    EXPECT_EQ(second.UnPackData_<uint32_t>(0), 0xC0FFEEu);
    EXPECT_NE(link->GetMessageSendPort(), nullptr);
    EXPECT_TRUE(CTabletDriverInterface::PenDriverAnswers());

    // Disposing lets the process make a new link; one still held lives on.
    CTabletDriverInterface::DisposeInstance();
    // Instance now returns a new link while the old shared pointer still holds its port. The
    // second DisposeInstance drops the new link.
    EXPECT_NE(CTabletDriverInterface::Instance(), link);
    EXPECT_NE(link->GetMessageSendPort(), nullptr);
    CTabletDriverInterface::DisposeInstance();
}

// With every reply failing and retry requested, the send is made 1 + kSendRetryLimit times. Each
// retry moves the manual clock by 0.25 s instead of sleeping, so a limit of 3 would give 4 packets
// and 0.75 s.
TEST_F(TabletDriverLink, RetryIsBoundedWhenThePenDriverKeepsFailing)
{
    plat::ScopedManualClock clock;
    QuillmarkStandIn quillmark;
    quillmark.replyStatus = ORVSTATUS_FAILURE;
    auto link = CTabletDriverInterface::Instance();
    ASSERT_NE(link->GetMessageSendPort(), nullptr);

    const int64_t start = clock.Now();
    CEventPacket packet = GetDriverPacket();
    link->SendEvent(packet, true);
    EXPECT_EQ(packet.Status(), ORVSTATUS_FAILURE);
    EXPECT_EQ(quillmark.packets.load(), 1 + CDriverInterface::kSendRetryLimit);
    EXPECT_EQ(clock.Now() - start, CDriverInterface::kSendRetryLimit * plat::SecondsToNanos(0.25));

    // Gone altogether: still bounded, and the caller goes on.
    quillmark.Quit();
    // After Quit nothing answers, yet the retried send still returns with failure.
    CEventPacket gone = GetDriverPacket();
    link->SendEvent(gone, true);
    EXPECT_EQ(gone.Status(), ORVSTATUS_FAILURE);
}

// beforeReply runs before each reply and reads the packet count, so the first two replies fail and
// the third succeeds, and the send stops at 3 packets.
TEST_F(TabletDriverLink, RetryStopsAtTheFirstSuccess)
{
    plat::ScopedManualClock clock;
    QuillmarkStandIn quillmark;
    quillmark.beforeReply = [&] {
        quillmark.replyStatus = quillmark.packets.load() < 3 ? ORVSTATUS_FAILURE : ORVSTATUS_SUCCESS;
    };
    CEventPacket packet = GetDriverPacket();
    CTabletDriverInterface::Instance()->SendEvent(packet, true);
    EXPECT_EQ(packet.Status(), ORVSTATUS_SUCCESS);
    EXPECT_EQ(quillmark.packets.load(), 3);

    // Without retry one failure is final.
    quillmark.beforeReply = [&] { quillmark.replyStatus = ORVSTATUS_FAILURE; };
    // The packet count rises from 3 to exactly 4.
    CEventPacket once = GetDriverPacket();
    CTabletDriverInterface::Instance()->SendEvent(once, false);
    EXPECT_EQ(once.Status(), ORVSTATUS_FAILURE);
    EXPECT_EQ(quillmark.packets.load(), 4);
}

// The reply is delayed 501 seconds on the shared manual clock. The send then fails after a single
// packet, with no retry, and Release lets the held reply finish.
TEST_F(TabletDriverLink, SlowPenDriverUsesUpTheRetryWindowAtOnce)
{
    plat::ScopedManualClock clock;
    QuillmarkStandIn quillmark;
    quillmark.clock = &clock.Clock();
    auto link = CTabletDriverInterface::Instance();
    quillmark.slowSeconds = 501;
    CEventPacket packet = GetDriverPacket();
    link->SendEvent(packet, true);
    quillmark.Release();
    EXPECT_EQ(packet.Status(), ORVSTATUS_FAILURE);
    EXPECT_EQ(quillmark.packets.load(), 1);
}

// While the driver waits for the pen driver, the pen driver asks the driver
// something: the question is answered at once, device input and timers wait.
TEST_F(TabletDriverLink, RequestArrivingWhileWaitingIsAnsweredReentrantly)
{
    // DriverPort serves the driver's own message server. A signalled device source and a timer due
    // now are both added in the common modes, so both would run at the next ordinary loop pass.
    orveltest::DriverPort driver;
    ASSERT_EQ(driver.status, ORVSTATUS_SUCCESS);
    plat::RunLoop& loop = plat::RunLoop::Current();

    int deviceReports = 0;
    int timerFirings = 0;
    auto device = plat::RunLoopSource::Create([&] { ++deviceReports; });
    auto timer = plat::RunLoopTimer::Create(plat::NowNanos(), 0, 0, [&](plat::RunLoopTimer&) { ++timerFirings; });
    loop.AddSource(device, plat::kCommonRunLoopModes);
    loop.AddTimer(timer, plat::kCommonRunLoopModes);
    device->Signal();

    int reportsWhileServing = -1;
    int timersWhileServing = -1;
    // Records the counts at the moment the driver serves the request, to show that device input
    // and timers had not yet run.
    driver.tree.duringRequest = [&] {
        reportsWhileServing = deviceReports;
        timersWhileServing = timerFirings;
    };

    QuillmarkStandIn quillmark;
    uint16_t askedStatus = 0xBEEF;
    uint32_t askedValue = 0;
    // Before replying, the other side sends a Get packet to the driver's server by name as a
    // serialized raw block. The answer is read only if both the send and the decoding succeed;
    // otherwise askedStatus keeps 0xBEEF and the check fails.
    quillmark.beforeReply = [&] {
        CMacMessagingClient client;
        client.Init(kGlidewellMessageServerName, 5, 5);
        CEventPacket question = GetDriverPacket();
        MessagePortData block(question.GetSerializedSize());
        question.SerializeToBuffer(block.data(), static_cast<uint32_t>(block.size()));
        MessagePortReply reply;
        if (client.SendRawRequest(kMessageIDEventPacket, block, &reply) == ORVSTATUS_SUCCESS && reply) {
            CEventPacket answer;
            if (answer.DeserializeFromBuffer(reply->data(), reply->size()) == ORVSTATUS_SUCCESS) {
                askedStatus = answer.Status();
                askedValue = answer.UnPackData_<uint32_t>(0);
            }
        }
    };

    CEventPacket packet = GetDriverPacket();
    CTabletDriverInterface::Instance()->SendEvent(packet, false);
    EXPECT_EQ(packet.Status(), ORVSTATUS_SUCCESS);
    EXPECT_EQ(packet.UnPackData_<uint32_t>(0), 0xC0FFEEu);

    EXPECT_EQ(driver.tree.calls, 1);
    EXPECT_EQ(askedStatus, ORVSTATUS_SUCCESS);
    EXPECT_EQ(askedValue, 0x11223344u);
    EXPECT_EQ(reportsWhileServing, 0);
    EXPECT_EQ(timersWhileServing, 0);
    EXPECT_EQ(deviceReports, 0);
    EXPECT_EQ(timerFirings, 0);

    // Only an ordinary pass after the send runs the waiting source and timer, once each.
    loop.RunInMode(plat::kDefaultRunLoopMode, 0, false);
    EXPECT_EQ(deviceReports, 1);
    EXPECT_EQ(timerFirings, 1);
    device->Invalidate();
}

} // namespace
