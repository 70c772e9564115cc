// The class factory: a model only for a sensor whose touch model is built
// (asked for another, the caller's fault), and the pass-through
// palm-rejection stand-in.

#include "Common/Devices/ClassFactory.h"
#include "Common/Driver/APIInterface.h"
#include "Common/Driver/CPLInterface.h"
#include "Common/Filters/DataFilter.h"
#include "tests/Common/Devices/TouchDeviceFixture.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

using namespace tdtest;

// Installs a maker for touch type 1, then checks for each sensor id that HasModel and
// GetTouchDevice agree. Each refusal must raise the "Unknown SID provided." assertion, and each
// device made must carry the given id and name.
TEST(ClassFactory, MakesOnlyTheModelsThatAreBuilt)
{
    ScopedOSType os(eOSX1012);
    COrvContainer list(nullptr, "TDList", EObjectIDTDList);
    CClassFactory::InstallModel(1, &MakeTestTD);
    struct SCase {
        SENSOR_ID_ sid;
        bool made;
    };
    for (const SCase& c : {SCase{Sid(0xD0), true},          // touch type 1: the installed model
                           SCase{Sid(0xD6), false},         // touch type 2: not built
                           SCase{Sid(0xD4), false},         // pen only
                           SCase{SID_INVALID, false},       // no sensor
                           SCase{Sid(0x7777), false}}) {    // not in the table
        EXPECT_EQ(CClassFactory::HasModel(c.sid), c.made) << std::hex << c.sid;
        // A fresh capture for each case, so one case's assertion cannot count for the next.
        orveltest::DiagCapture diag;
        std::unique_ptr<CTouchDevice> device = CClassFactory::GetTouchDevice(c.sid, &list, "TD_0", EObjectIDTD);
        EXPECT_EQ(device != nullptr, c.made) << std::hex << c.sid;
        EXPECT_EQ(diag.HasAssertion("\"Unknown SID provided.\""), !c.made);
        if (device) {
            EXPECT_EQ(device->GetSensorID(), c.sid);
            EXPECT_EQ(device->GetName(), "TD_0");
        }
    }
    // Installing null removes the model, so even 0xD0 is then refused, with the same assertion.
    CClassFactory::InstallModel(1, nullptr);
    EXPECT_FALSE(CClassFactory::HasModel(Sid(0xD0)));
    orveltest::DiagCapture diag;
    EXPECT_EQ(CClassFactory::GetTouchDevice(Sid(0xD0), &list, "TD_0", EObjectIDTD), nullptr);
    EXPECT_TRUE(diag.HasAssertion("\"Unknown SID provided.\""));
}

// GetPHRCFilter with false gives a stage named PHRCFilter, with event id 0, that passes a frame
// through with its position unchanged. The mapping filter is refused with a "not implemented"
// assertion. Both interface getters return null.
TEST(ClassFactory, TheDisabledPalmStagePassesFramesOn)
{
    COrvContainer chain(nullptr, "FilterList", EObjectIDFilterList);
    std::unique_ptr<CDataFilter> stage = CClassFactory::GetPHRCFilter(&chain, false);
    ASSERT_TRUE(stage);
    EXPECT_EQ(stage->GetName(), "PHRCFilter");
    EXPECT_EQ(stage->MyEventId(), static_cast<EEventIdentifier>(0));
    TouchData frame;
    Finger finger;
    finger.SetPosition(3, 4);
    frame.addFinger(finger);
    const TouchData before = frame;
    EXPECT_TRUE(stage->ProcessData(frame));
    EXPECT_EQ(frame.finger(0).Position(), before.finger(0).Position());
    {
        orveltest::DiagCapture diag;
        EXPECT_EQ(CClassFactory::GetMappingFilter(&chain), nullptr);
        EXPECT_TRUE(diag.HasAssertion("\"GetMappingFilter not implemented in ClassFact_Mac\\n\""));
    }
    EXPECT_EQ(CClassFactory::GetAPIInterface(nullptr), nullptr);
    EXPECT_EQ(CClassFactory::GetCPLInterface(nullptr), nullptr);
}
