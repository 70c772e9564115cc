// Display mapping by the display's orientation, and the touch region.

#include "tests/Common/Devices/TouchDeviceFixture.h"
#include "tests/Support/DiagCapture.h"

#include "Common/Devices/MappingFilters.h"
#include "Common/Driver/TabletDriverInterface.h"

#include <gtest/gtest.h>

using namespace tdtest;

namespace {

// The fixture places a primary 1920 x 1080 display "1" and display "2" to its right at x 1920. It
// sets the device's LogicalExtents to 1000 x 500, the sensor range that the mapping and region
// stages work from. The destructor deletes the tree's devices and disposes the driver interface
// instance.
class MappingFiltersTest : public ::testing::Test {
protected:
    MappingFiltersTest()
    {
        mTree.SystemInfo()->SetDisplays({{"1", DisplayOf(1920, 1080, true)}, {"2", mDisplay}});
        mDevice = mTree.CreateAndInit(Sid(0xD0));
        dynamic_cast<COrvVariant<SPoint, ThreadPolicySemaphore>*>(mDevice->FindChildX("LogicalExtents"))
            ->SetVal(SPoint(1000, 500));
    }
    ~MappingFiltersTest() override
    {
        mTree.DeleteDevices();
        CTabletDriverInterface::DisposeInstance();
    }

    // Appends a stage to the device's own filter list, initialises it, then sends Connected =
    // true, in that order. The connection gives the region stage its whole-sensor default.
    template <class Stage>
    Stage* AppendConnected()
    {
        auto* stage = static_cast<Stage*>(
            mDevice->AppendFilter(std::make_unique<Stage>(mDevice->GetFilterList())));
        stage->Init();
        COrvVariant<bool, ThreadPolicyUnsafeAccess> connected(true, nullptr, "Connected", EParameterIDNothing);
        stage->HandleConnected(&connected);
        return stage;
    }

    // Contacts get IDs 1, 2, ... in list order, each with its given state and position.
    static TouchData Frame(std::initializer_list<std::pair<SPoint, uint32_t>> contacts_I)
    {
        TouchData frame;
        uint32_t id = 1;
        for (const auto& [position, state] : contacts_I) {
            Finger finger;
            finger.SetID(id++);
            finger.SetState(state);
            finger.SetPosition(position);
            frame.addFinger(finger);
        }
        return frame;
    }

    // Display "2" is not primary and sits at origin (1920,0) with size 1920 x 1080.
    SDisplayInfo mDisplay{"2", false, EDisplayType{}, EDisplayOrientation{}, SRect(SPoint(1920, 0), 1920, 1080, 0)};
    ScopedOSType mOS{eOSX1012};
    CTreeStandIn mTree;
    CTestTD* mDevice = nullptr;
};

TEST_F(MappingFiltersTest, ContactsMapOntoTheDisplayByItsOrientation)
{
    SDisplayInfo display = mDisplay;
    auto* mapping = AppendConnected<CMappingFilter>();
    mDevice->Set<std::string>("DisplayID", "2");
    struct Case {
        uint32_t orientation;
        SPoint in;
        SPoint out;
    };
    // Orientation 0 maps (500,250), the middle of 1000 x 500, to 1920 + 960 = 2880 and 540.
    // Orientation 2 flips both axes, so the middle stays put and (0,0) lands at (3840,1080).
    // Orientations 1, 3 and 7 each send their own sensor corner to that same corner.
    for (const Case& c : {Case{0, SPoint(500, 250), SPoint(2880, 540)}, Case{2, SPoint(500, 250), SPoint(2880, 540)},
                          Case{2, SPoint(0, 0), SPoint(3840, 1080)}, Case{1, SPoint(1000, 0), SPoint(3840, 1080)},
                          Case{3, SPoint(0, 500), SPoint(3840, 1080)}, Case{7, SPoint(1000, 500), SPoint(3840, 1080)}}) {
        display.displayOrient = static_cast<EDisplayOrientation>(c.orientation);
        // The display record is replaced in each round so the stage sees the new orientation.
        mTree.SystemInfo()->Display("2")->SetVal(display);
        TouchData frame = Frame({{c.in, eDown}});
        ASSERT_TRUE(mapping->ProcessData(frame));
        EXPECT_EQ(frame.finger(0).Position(), c.out) << c.orientation;
    }

    // Ink output leaves positions alone; an identifier that is a path is not followed.
    mDevice->Set<std::string>("DisplayID", "../2");
    COrvVariant<bool, ThreadPolicyUnsafeAccess> ink(true, nullptr, "InkOutput", EParameterIDNothing);
    // Ink output is switched on through its handler, as the connection was.
    mapping->HandleInkOutput(&ink);
    TouchData inked = Frame({{SPoint(10, 20), eDown}});
    mapping->ProcessData(inked);
    EXPECT_EQ(inked.finger(0).Position(), SPoint(10, 20));
}

// The mapped display unplugged: the stage lets it go without an assertion
// line and maps onto the last record it had until the device names another.
TEST_F(MappingFiltersTest, AnUnpluggedDisplayIsLetGoOfQuietly)
{
    auto* mapping = AppendConnected<CMappingFilter>();
    mDevice->Set<std::string>("DisplayID", "2");
    orveltest::DiagCapture diag;
    // Display "2" drops out of the list while it is the mapped display.
    mTree.SystemInfo()->SetDisplays({{"1", DisplayOf(1920, 1080, true)}});
    EXPECT_FALSE(diag.HasAssertion("pDisplayInfo"));
    TouchData frame = Frame({{SPoint(500, 250), eDown}});
    ASSERT_TRUE(mapping->ProcessData(frame));
    // The result matches the one with the display present, because the last record for "2" still
    // applies.
    EXPECT_EQ(frame.finger(0).Position(), SPoint(2880, 540));
}

// The publisher places the pointer from the frame's centre of gravity in
// sensor counts and clicks by its state: the mapping stage supplies it
// before the contacts move onto the desktop.
TEST_F(MappingFiltersTest, TheFrameCarriesItsPointerInSensorCounts)
{
    auto* mapping = AppendConnected<CMappingFilter>();
    mDevice->Set<std::string>("DisplayID", "2");
    // Frames in order: an undecided contact (bit 256) only points and
    // presses once decided; a finished click loses the press it carries.
    struct Case {
        const char* what;
        TouchData frame;
        SPoint position;
        uint32_t state;
    };
    // Centres stay in sensor counts, (500,250) rather than the desktop (2880,540). "two resting"
    // averages (100,100) and (300,200) to (200,150), and "one lifted beside one resting" takes
    // only the resting contact.
    const Case cases[] = {
        {"landing", Frame({{SPoint(500, 250), eDown}}), SPoint(500, 250), eDown},
        {"lifted", Frame({{SPoint(700, 300), eUp}}), SPoint(700, 300), eUp},
        {"undecided landing", Frame({{SPoint(400, 200), eDown | 256u}}), SPoint(400, 200), eHover},
        {"undecided resting", Frame({{SPoint(410, 200), eDown | eHover | 256u}}), SPoint(410, 200), eHover},
        {"decided: press now", Frame({{SPoint(420, 200), eDown | eHover}}), SPoint(420, 200), eDown},
        {"dragging", Frame({{SPoint(430, 200), eDown | eHover}}), SPoint(430, 200), eDown | eHover},
        {"lifted with stray bits", Frame({{SPoint(700, 300), eUp | eDown | eHover}}), SPoint(700, 300), eUp},
        {"tap in the making", Frame({{SPoint(12, 22), eDown | 256u}}), SPoint(12, 22), eHover},
        {"tap at the landing point", Frame({{SPoint(10, 20), eDown | eFullClick}}), SPoint(10, 20), eFullClick},
        {"right click", Frame({{SPoint(10, 20), eFullClick | eRight}}), SPoint(10, 20), eFullClick | eRight},
        {"one lifted beside one resting", Frame({{SPoint(10, 20), eUp}, {SPoint(300, 100), eDown | eHover}}),
         SPoint(300, 100), eDown | eHover},
        {"two resting: no press, no move", Frame({{SPoint(100, 100), eDown | eHover}, {SPoint(300, 200), eDown}}),
         SPoint(200, 150), eNone},
    };
    // The cases run through one stage in order. "decided: press now" gives eDown because undecided
    // frames came just before it, and "dragging" follows that press.
    for (const Case& c : cases) {
        // The frame is copied because ProcessData changes the frame it is given.
        TouchData frame = c.frame;
        ASSERT_TRUE(mapping->ProcessData(frame));
        ASSERT_TRUE(frame.centerOfGravityProvided()) << c.what;
        EXPECT_EQ(frame.centerOfGravity().Position(), c.position) << c.what;
        EXPECT_EQ(frame.centerOfGravity().State(), c.state) << c.what;
    }

    // The lift-all frame releases; an empty frame and one whose contacts
    // have no state point nowhere; a centre given upstream stands.
    TouchData all = Frame({{SPoint(500, 250), eDown | eHover}});
    // Lifting every contact gives the centre the state eUp.
    all.setAllFingersUp();
    ASSERT_TRUE(mapping->ProcessData(all));
    EXPECT_EQ(all.centerOfGravity().State(), static_cast<uint32_t>(eUp));
    // Both the empty frame and the frame with an eNone contact leave no centre at all.
    for (TouchData none : {TouchData(), Frame({{SPoint(5, 5), eNone}})}) {
        ASSERT_TRUE(mapping->ProcessData(none));
        EXPECT_FALSE(none.centerOfGravityProvided());
    }
    TouchData given = Frame({{SPoint(500, 250), eDown}});
    Finger upstream;
    upstream.SetPosition(SPoint(1, 2));
    upstream.SetState(eHover);
    // A centre added upstream is kept as it is, in both position and state.
    given.addCenterOfGravity(upstream);
    ASSERT_TRUE(mapping->ProcessData(given));
    EXPECT_EQ(given.centerOfGravity().Position(), SPoint(1, 2));
    EXPECT_EQ(given.centerOfGravity().State(), static_cast<uint32_t>(eHover));
}

TEST_F(MappingFiltersTest, TheRegionPassesFramesWithAContactInsideAndReleasesPressesThatSlideOut)
{
    auto* region = AppendConnected<CTouchRegionFilter>();
    auto* node = dynamic_cast<COrvVariant<SRegion, ThreadPolicySemaphore>*>(region->FindChildX("TouchRegion"));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->GetVal(), SRegion(0, 0, 1000, 500)); // a connection takes the whole sensor
    TouchData none;
    // An empty frame does not pass.
    EXPECT_FALSE(region->ProcessData(none));

    // The edges are inclusive: x 200 lies inside the 100..200 square, and 201 does not.
    node->SetVal(SRegion(100, 100, 200, 200));
    TouchData edge = Frame({{SPoint(200, 150), eDown}});
    EXPECT_TRUE(region->ProcessData(edge));
    TouchData edgeUp = Frame({{SPoint(200, 150), eUp}});
    EXPECT_TRUE(region->ProcessData(edgeUp));
    TouchData outside = Frame({{SPoint(201, 150), eDown}});
    EXPECT_FALSE(region->ProcessData(outside));
    TouchData outsideUp = Frame({{SPoint(201, 150), eUp}});
    EXPECT_FALSE(region->ProcessData(outsideUp));
    TouchData both = Frame({{SPoint(201, 150), eDown}, {SPoint(150, 150), eDown}});
    // One contact inside lets the whole frame pass, and the outside contact is kept too.
    EXPECT_TRUE(region->ProcessData(both));
    EXPECT_EQ(both.numFingers(), 2u);

    // Contact 2 passed: sliding out and lifting still reaches the chain.
    TouchData slid = Frame({{SPoint(201, 150), eUp}, {SPoint(400, 150), eDown | eHover}});
    EXPECT_TRUE(region->ProcessData(slid));
    // With both contacts lifted, contact 2's release passes as well.
    TouchData lifted = Frame({{SPoint(400, 150), eUp}, {SPoint(400, 150), eUp}});
    EXPECT_TRUE(region->ProcessData(lifted));
    TouchData after = Frame({{SPoint(400, 150), eDown}, {SPoint(400, 150), eDown}});
    // After the lift, new presses outside the region are blocked again.
    EXPECT_FALSE(region->ProcessData(after));

    // A region of all -1 lets even the empty frame pass.
    node->SetVal(SRegion(-1, -1, -1, -1));
    TouchData any;
    EXPECT_TRUE(region->ProcessData(any));
}

} // namespace
