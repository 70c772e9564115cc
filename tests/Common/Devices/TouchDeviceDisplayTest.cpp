// Which display a touch device follows and what it takes from it.

#include "tests/Common/Devices/TouchDeviceFixture.h"

#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

using namespace tdtest;

namespace {

class TouchDeviceDisplayTest : public ::testing::Test {
protected:
    CStandInSystemInfo& Info() { return *mTree.SystemInfo(); }
    static SDoubleRect Rect(double width, double height) { return SDoubleRect(SDoublePoint(0, 0), width, height, 0); }

    // Declared before mTree so the OS type is in place while the tree and its devices are built,
    // and is restored only after they are destroyed.
    ScopedOSType mOS{eOSX1012};
    CTreeStandIn mTree;
};

constexpr uint16_t kTouchPad = 0xD0;
constexpr uint16_t kVeltra1200 = 0xF6;
constexpr uint16_t kVeltraWithoutScreen = 0x343;

} // namespace

// The cases below show the order of choice: for the Veltra product a display matching its screen
// size wins over the primary; otherwise the primary wins, then the first in list order, and an
// empty list gives an empty name.
TEST_F(TouchDeviceDisplayTest, InitialDisplayByPrimaryFlagOrScreenSize)
{
    struct Case {
        const char* what;
        uint16_t product;
        std::vector<std::pair<std::string, SDisplayInfo>> displays;
        const char* expected;
    };
    const Case cases[] = {
        {"touch pad: the primary", kTouchPad, {{"1", DisplayOf(1920, 1200)}, {"2", DisplayOf(800, 600, true)}}, "2"},
        {"no primary: the first", kTouchPad, {{"4", DisplayOf(800, 600)}, {"5", DisplayOf(800, 600)}}, "4"},
        {"Veltra: its screen size, first in list order, even when another is primary",
         kVeltra1200,
         {{"1", DisplayOf(1024, 768)}, {"2", DisplayOf(1920, 1200)}, {"3", DisplayOf(1920, 1200, true)}},
         "2"},
        {"Veltra without a screen size: the primary", kVeltraWithoutScreen,
         {{"1", DisplayOf(1920, 1080)}, {"2", DisplayOf(2560, 1440, true)}}, "2"},
        {"Veltra, no match, no primary: the first", kVeltra1200,
         {{"7", DisplayOf(800, 600)}, {"8", DisplayOf(1024, 768)}}, "7"},
        // A system without a display is no fault: nothing is followed.
        {"no display: none", kTouchPad, {}, ""},
        {"Veltra, no display: none", kVeltra1200, {}, ""},
    };
    // Each case gets its own diagnostics capture and a fresh display list, and its device is
    // deleted at the end, so the next case starts with an empty device list.
    for (const Case& c : cases) {
        orveltest::DiagCapture diag;
        Info().SetDisplays(c.displays);
        CTestTD* device = mTree.CreateAndInit(Sid(c.product));
        // Get throws std::logic_error if the device has no "DisplayID" text value, which would end
        // the loop rather than fail one case.
        EXPECT_EQ(device->Get<std::string>("DisplayID"), c.expected) << c.what;
        EXPECT_EQ(diag.Assertions(), std::vector<std::string>{}) << c.what;
        mTree.DeleteDevices();
    }
}

TEST_F(TouchDeviceDisplayTest, OrientationFollowsTheDisplay)
{
    Info().SetDisplays({{"1", DisplayOf(1920, 1080, true, 0)},
                        {"2", DisplayOf(1080, 1920, false, 1)},
                        {"3", DisplayOf(1920, 1080, false, 2)},
                        {"4", DisplayOf(1080, 1920, false, 3)},
                        {"5", DisplayOf(1920, 1080, false, 7)}});
    CTestTD* device = mTree.CreateAndInit(Sid(kTouchPad));
    struct Case {
        const char* display;
        uint16_t tabletOrientation;
    };
    orveltest::DiagCapture diag;
    // Display "5" carries orientation 7 in its display info; the device writes 1 for it, and this
    // case alone raises the one assertion checked after the loop.
    for (const Case& c : {Case{"2", 0}, Case{"1", 1}, Case{"4", 2}, Case{"3", 3}, Case{"5", 1}}) {
        // The orientation is first set to (expected + 1) % 4, for example 1 when 0 is expected, so
        // a matching value afterwards can only come from the display switch.
        device->Set<uint16_t>("TabletOrientation", static_cast<uint16_t>((c.tabletOrientation + 1) % 4));
        device->Set<std::string>("DisplayID", c.display);
        EXPECT_EQ(device->Get<uint16_t>("TabletOrientation"), c.tabletOrientation) << c.display;
    }
    EXPECT_EQ(diag.Assertions(), std::vector<std::string>{"\"Oops - bad display orientation\""});

    // The display already followed: no re-subscription, no orientation write.
    device->Set<uint16_t>("TabletOrientation", 3);
    // Taken before re-selecting the display already followed, so an extra subscription would show
    // as a higher count.
    const size_t subscribers = Info().Display("5")->SubscriberCount();
    device->Set<std::string>("DisplayID", "5");
    EXPECT_EQ(device->Get<uint16_t>("TabletOrientation"), 3);
    EXPECT_EQ(Info().Display("5")->SubscriberCount(), subscribers);
    // Display "1" was followed first and left on the switch to "4", so no subscription from this
    // device may remain on it.
    EXPECT_EQ(Info().Display("1")->SubscriberCount(), 0u) << "the earlier display was left";
}

TEST_F(TouchDeviceDisplayTest, IntegratedSensorsMapToTheirDisplaysBounds)
{
    Info().SetDisplays({{"1", DisplayOf(1920, 1080, true)}, {"2", DisplayOf(1920, 1200)}});
    CTestTD* pad = mTree.CreateAndInit(Sid(kTouchPad));
    CTestTD* veltra = mTree.CreateAndInit(Sid(kVeltra1200));
    // The Veltra device follows "2" by its screen size although "1" is primary, and its output
    // rectangle takes that display's size.
    EXPECT_EQ(veltra->Get<std::string>("DisplayID"), "2");
    EXPECT_EQ(veltra->GetOutputRect(), Rect(1920, 1200));
    EXPECT_FALSE(veltra->IsPrimary());
    EXPECT_TRUE(pad->IsPrimary());

    // Moving the Veltra device to the primary display makes it primary and gives it that display's
    // bounds.
    veltra->Set<std::string>("DisplayID", "1");
    EXPECT_EQ(veltra->GetOutputRect(), Rect(1920, 1080));
    EXPECT_TRUE(veltra->IsPrimary());

    // The followed display changes: the output rectangle with it; a touch
    // pad keeps the unit rectangle whatever it follows.
    Info().Display("1")->SetVal(DisplayOf(2560, 1440, true));
    EXPECT_EQ(veltra->GetOutputRect(), Rect(2560, 1440));
    // The touch pad follows the changed primary display too, but its output rectangle stays 1 x 1.
    EXPECT_EQ(pad->GetOutputRect(), Rect(1, 1));
}

TEST_F(TouchDeviceDisplayTest, UnknownDisplaysFallBackToThePrimaryOnce)
{
    Info().SetDisplays({{"1", DisplayOf(800, 600)}, {"2", DisplayOf(1920, 1080, true)}});
    CTestTD* device = mTree.CreateAndInit(Sid(kTouchPad));
    device->Set<std::string>("DisplayID", "1");
    // "9" is not in the list, so the device falls back to the primary "2" instead of keeping "1"
    // or taking "9".
    device->Set<std::string>("DisplayID", "9");
    EXPECT_EQ(device->Get<std::string>("DisplayID"), "2");

    // The followed display goes away (unplugged): the device is told without
    // a node and lets its display go, an ordinary turn with no assertion
    // line; an empty list gives an empty name, and no loop.
    orveltest::DiagCapture diag;
    Info().SetDisplays({});
    EXPECT_FALSE(diag.HasAssertion("\"displayInfo_I\""));
    EXPECT_EQ(device->Get<std::string>("DisplayID"), "");
    diag.Clear();
    // With no displays, an explicit name cannot be followed either; the value stays empty and no
    // assertion or fallback loop results.
    device->Set<std::string>("DisplayID", "3");
    EXPECT_EQ(device->Get<std::string>("DisplayID"), "");
    EXPECT_EQ(diag.Assertions(), std::vector<std::string>{}) << "no display is no fault";
    EXPECT_FALSE(device->IsPrimary());
}

TEST_F(TouchDeviceDisplayTest, ASavedDisplayThatDoesNotFitLeavesTheFollowedOneNamed)
{
    Info().SetDisplays({{"1", DisplayOf(800, 600)}, {"2", DisplayOf(1920, 1080, true)}});
    CTestTD* device = mTree.CreateAndInit(Sid(kTouchPad));
    device->Set<std::string>("DisplayID", "1");
    orveltest::DiagCapture diag;
    auto own = CSettingsMap::New();
    // An integer is saved where the device keeps text, so loading rejects it and writes one syslog
    // line naming the currently followed display as the default.
    own->SetKeyAndInteger("DisplayID", 3);
    auto saved = CSettingsMap::New();
    saved->SetKeyAndObject(device->GetName(), own);
    device->FromSettings(saved);
    EXPECT_EQ(diag.SyslogMessages(),
              std::vector<std::string>{"The saved value 3 of DisplayID does not fit (text); its default 1 is used."});
    // Still following "1", and saying so, the line too: a save keeps it.
    EXPECT_EQ(device->Get<std::string>("DisplayID"), "1");
    // ToSettings keys the device's own map by its name; the saved "DisplayID" is still "1", so the
    // rejected value does not reach the next save.
    EXPECT_EQ(device->ToSettings(false)->ObjectForKey<CSettingsMap>(device->GetName())->StringForKeyWithDefault(
                  "DisplayID", ""),
              "1");
}
