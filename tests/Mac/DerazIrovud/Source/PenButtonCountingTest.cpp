// Buttons held by the touch road and by the pen-tablet driver share one set
// of counters: the pen driver's reports arrive as packets at the system
// information node, which records them through the mouse state's recorder.

#include "Common/Commands/MouseState.h"
#include "Common/Driver/TabletDriverInterface.h"
#include "Common/Foundation/EventPacket.h"
#include "Common/Settings/SettingsMap.h"
#include "Mac/Common/MacHIDEvents.h"
#include "Mac/Common/MacSystemState.h"
#include "Mac/Common/TouchEventDriver.h"
#include "Mac/DerazIrovud/Source/GlidewellPlatform.h"
#include "Mac/DerazIrovud/Source/MacSystemInfo.h"
#include "Platform/EventSink.h"
#include "Platform/Users.h"
#include "tests/Mac/Common/PostingTeardown.h"
#include "tests/Support/DiagCapture.h"
#include "tests/Mac/Common/Communication/PenDriverStandIn.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

class PenButtonCountingTest : public ::testing::Test {
protected:
    PenButtonCountingTest()
    {
        InstallGlidewellPlatform();
        plat::ResetEventSink();
        plat::SetConsoleUser({"tester", 501, 20});
        CMacSystemState::SetOSType();
        mInfo = std::make_unique<CMacSystemInfo>(nullptr);
        mInfo->Init();
    }
    ~PenButtonCountingTest() override
    {
        mInfo.reset();
        orveltest::DisposePostingState();
    }

    void PenReport(int64_t button, int64_t state)
    {
        auto report = CSettingsMap::New();
        report->SetKeyAndInteger("buttonNumber", button);
        report->SetKeyAndInteger("buttonState", state);
        CEventPacket packet;
        packet.SetCommand(ECommandSet).AddKey(EParameterIDMouseState);
        packet.PackData_(report);
        mInfo->ProcessEvent(packet);
    }

    orveltest::PenDriverStandIn mPen;
    std::unique_ptr<CMacSystemInfo> mInfo;
};

TEST_F(PenButtonCountingTest, EitherDriverHoldingAButtonKeepsTheOtherFromReleasingIt)
{
    enum Actor { Pen, Touch };
    struct Step {
        Actor actor;
        EOrvelMouseState state;
        uint32_t postedType;   // 0: nothing posted
        int32_t countAfter;
        bool changes = true;   // a touch step that changes nothing is not reported
    };
    const Step steps[] = {
        {Pen, eOrvelMouseStateDown, 0, 1},
        {Touch, eOrvelMouseStateDown, 0, 2},    // the pen driver holds it
        {Touch, eOrvelMouseStateUp, 0, 1},      // and still does
        {Pen, eOrvelMouseStateUp, 0, 0},
        {Touch, eOrvelMouseStateDown, plat::kEventLeftMouseDown, 1},
        {Pen, eOrvelMouseStateDown, 0, 2},
        {Touch, eOrvelMouseStateUp, 0, 1},
        {Pen, eOrvelMouseStateUp, 0, 0},        // the pen driver's release let it go
        {Touch, eOrvelMouseStateUp, 0, 0, false},   // excess: nothing down to post an up for, stays 0
    };
    CTouchEventDriver& driver = *CTouchEventDriver::SharedInstance();
    int touchSteps = 0;
    for (size_t i = 0; i < std::size(steps); ++i) {
        const Step& s = steps[i];
        SCOPED_TRACE(testing::Message() << "step " << i);
        plat::ResetEventSink();
        if (s.actor == Pen) {
            PenReport(eButtonNumberLeft, s.state);
        } else {
            touchSteps += s.changes ? 1 : 0;
            EXPECT_EQ(driver.PostMouseClick(eButtonNumberLeft, s.state, eOrvelMouseClickSingle), 0);
        }
        const auto posted = plat::PostedEvents();
        ASSERT_EQ(posted.size(), s.postedType ? 1u : 0u);
        if (s.postedType) {
            EXPECT_EQ(posted[0].event.Type(), s.postedType);
        }
        EXPECT_EQ(CMouseState::SharedInstance()->GetLocalButtonDownCount(eButtonNumberLeft), s.countAfter);
    }
    // Every change of the touch road was reported, posted or not.
    EXPECT_EQ(mPen.Packets().size(), static_cast<size_t>(touchSteps));

    // The pen driver's middle button counts too; its sixth is not kept.
    PenReport(eButtonNumberMiddle, 1);
    PenReport(5, 1);
    EXPECT_EQ(CMouseState::ButtonStateAsBitmask(), 4u);
}

} // namespace
