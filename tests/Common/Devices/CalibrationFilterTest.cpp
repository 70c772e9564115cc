// Four-point calibration: the projective map, rounding and clipping, the
// quads per display orientation and their packets.

#include "tests/Common/Devices/TouchDeviceFixture.h"
#include "tests/Support/DiagCapture.h"

#include "Common/Devices/CalibrationFilter.h"
#include "Common/Driver/TabletDriverInterface.h"
#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Settings/SettingsMap.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tdtest;

namespace {

// The logical size the tests map onto: 1000 by 500 counts. It is the target rectangle of most
// quads here, and the fixture below gives it to the device as LogicalExtents.
constexpr SPoint kExtents(1000, 500);
// The sensor's rectangle measured 10 counts inside on every side.
const SMappingQuad kShrunk(SPoint(10, 10), SPoint(990, 490));

// Each case builds a projective map from one quad to another and checks that every corner of the
// first lands on the matching corner of the second to within 1e-6. The "back" case maps the full
// rectangle onto the skewed quad, the other way round.
TEST(FourPointMapping, TheMeasuredCornersMapOntoTheExpectedOnes)
{
    struct Case {
        const char* name;
        SMappingQuad from;
        SMappingQuad to;
    };
    // One corner lies past the extents (x 1010), so the map is checked for points outside the
    // sensor too.
    SMappingQuad skewed;
    skewed.upperLeft = SPoint(40, 25);
    skewed.upperRight = SPoint(970, 5);
    skewed.lowerLeft = SPoint(15, 480);
    skewed.lowerRight = SPoint(1010, 470);
    for (const Case& c : {Case{"shrunk", kShrunk, SMappingQuad(kExtents)},
                          Case{"skewed", skewed, SMappingQuad(kExtents)},
                          Case{"back", SMappingQuad(kExtents), skewed}}) {
        CFourPointMapping mapping(c.from, c.to);
        ASSERT_FALSE(mapping.IsIdentity()) << c.name;
        const SPoint from[4] = {c.from.upperLeft, c.from.upperRight, c.from.lowerLeft, c.from.lowerRight};
        const SPoint to[4] = {c.to.upperLeft, c.to.upperRight, c.to.lowerLeft, c.to.lowerRight};
        for (int i = 0; i < 4; ++i) {
            const SDoublePoint mapped = mapping.Map(SDoublePoint(from[i]));
            EXPECT_NEAR(mapped.x, to[i].x, 1e-6) << c.name << " corner " << i;
            EXPECT_NEAR(mapped.y, to[i].y, 1e-6) << c.name << " corner " << i;
        }
    }
}

// A default quad on either side, or the same quad on both, gives the identity, and Map then
// returns the point exactly, not just nearly.
TEST(FourPointMapping, ZeroOrEqualQuadsAreTheIdentity)
{
    EXPECT_TRUE(CFourPointMapping().IsIdentity());
    EXPECT_TRUE(CFourPointMapping(SMappingQuad(), kShrunk).IsIdentity());
    EXPECT_TRUE(CFourPointMapping(kShrunk, SMappingQuad()).IsIdentity());
    EXPECT_TRUE(CFourPointMapping(kShrunk, kShrunk).IsIdentity());
    const SDoublePoint p(12.25, -3.5);
    const SDoublePoint mapped = CFourPointMapping(kShrunk, kShrunk).Map(p);
    EXPECT_EQ(mapped.x, p.x);
    EXPECT_EQ(mapped.y, p.y);
}

// The first matrix has determinant 1*4 - 2*2 = 0, so InvertMatrix reports failure but still leaves
// a 2x2 identity in the output. The second has determinant 0*0 - 2*4 = -8, and its inverse is [0
// 0.25; 0.5 0].
TEST(FourPointMapping, InvertingASingularMatrixGivesTheIdentity)
{
    OrvMatrix a(2, 2);
    a(0, 0) = 1;
    a(0, 1) = 2;
    a(1, 0) = 2;
    a(1, 1) = 4;
    OrvMatrix inverse;
    EXPECT_FALSE(InvertMatrix(a, inverse));
    ASSERT_EQ(inverse.size1(), 2u);
    EXPECT_EQ(MatrixTrace(inverse), "1 0\n0 1\n");

    OrvMatrix b(2, 2);
    b(0, 0) = 0;
    b(0, 1) = 2;
    b(1, 0) = 4;
    b(1, 1) = 0;
    EXPECT_TRUE(InvertMatrix(b, inverse));
    EXPECT_EQ(MatrixTrace(inverse), "0 0.25\n0.5 0\n");
}

// Before Init, and after Init with no calibration set, points pass unchanged and unclipped. Init
// leaves the full extents as the expected quad.
TEST(FourPointCalibration, PositionsAreRoundedAndKeptOnTheSensor)
{
    CFourPointCalibration calibration;
    EXPECT_EQ(calibration.CalibratePoint(SPoint(-7, 9000)), SPoint(-7, 9000)); // nothing set yet
    calibration.Init(kExtents, SPoint(), SPoint());
    EXPECT_EQ(calibration.IntermidateExpectedQuad(), SMappingQuad(kExtents));
    EXPECT_FALSE(calibration.IsCalibrationSet());
    EXPECT_EQ(calibration.CalibratePoint(SPoint(-7, 9000)), SPoint(-7, 9000)); // identity: no clipping

    calibration.SetCalibration(kShrunk);
    ASSERT_TRUE(calibration.IsCalibrationSet());
    struct Case {
        SPoint in;
        SPoint out;
    };
    // With kShrunk the measured corners go to the extents' corners. (500,250) is the centre of
    // both rectangles and stays put. (5,5) maps to about (-5.1,-5.2) and clips to (0,0).
    // (-3000,4000) clips to (0,500).
    for (const Case& c : {Case{SPoint(10, 10), SPoint(0, 0)}, Case{SPoint(990, 10), SPoint(1000, 0)},
                          Case{SPoint(10, 490), SPoint(0, 500)}, Case{SPoint(990, 490), SPoint(1000, 500)},
                          Case{SPoint(500, 250), SPoint(500, 250)}, Case{SPoint(5, 5), SPoint(0, 0)},
                          Case{SPoint(995, 495), SPoint(1000, 500)}, Case{SPoint(-3000, 4000), SPoint(0, 500)}}) {
        EXPECT_EQ(calibration.CalibratePoint(c.in), c.out) << c.in.x << "," << c.in.y;
    }

    // Half a count rounds away from zero: x / 2 sends 21 to 10.5 and -1 to -0.5.
    calibration.SetCalibration(SMappingQuad(SPoint(0, 0), SPoint(2000, 1000)));
    EXPECT_EQ(calibration.CalibratePoint(SPoint(21, 21)), SPoint(11, 11));
    // The y value 1999 maps to 999.5, rounds to 1000, and is clipped to 500. The x value -0.5 is
    // clipped to 0.
    EXPECT_EQ(calibration.CalibratePoint(SPoint(-1, 1999)), SPoint(0, 500));
    // The values 999.5 and 499.5 round to exactly the upper bounds, so clipping does not change
    // them.
    EXPECT_EQ(calibration.CalibratePoint(SPoint(1999, 999)), SPoint(1000, 500));
}

// When the system cannot be solved, the mapping falls back to the identity, with diagonal entries
// of 1.0. Points then pass unchanged, but clipping to the extents still applies, so (-5,600)
// becomes (0,500).
TEST(FourPointCalibration, ASingularSystemKeepsPositionsButStillClipsThem)
{
    CFourPointCalibration calibration;
    calibration.Init(kExtents, SPoint(), SPoint());
    // Four corners measured at one place: no map can undo that.
    SMappingQuad point;
    point.upperLeft = point.upperRight = point.lowerLeft = point.lowerRight = SPoint(300, 200);
    calibration.SetCalibration(point);
    ASSERT_TRUE(calibration.IsCalibrationSet());
    EXPECT_EQ(calibration.Mapping().Entry(0, 0), 1.0);
    EXPECT_EQ(calibration.Mapping().Entry(1, 1), 1.0);
    EXPECT_EQ(calibration.CalibratePoint(SPoint(321, 123)), SPoint(321, 123));
    EXPECT_EQ(calibration.CalibratePoint(SPoint(-5, 600)), SPoint(0, 500));
}

} // namespace

namespace {

// ---- the stage in a device ---------------------------------------------------------------

std::vector<uint8_t> PacketImage(const CEventPacket& packet_I)
{
    const auto* data = static_cast<const uint8_t*>(packet_I.Buffer());
    // A packet with no buffer gives an empty vector, so the comparisons never read through a null
    // pointer.
    return data != nullptr ? std::vector<uint8_t>(data, data + packet_I.DataSize()) : std::vector<uint8_t>();
}

// A quad on the wire: upper left, upper right, lower left, lower right,
// each x then y as 32-bit little-endian integers.
std::vector<uint8_t> Wire(std::initializer_list<int32_t> words_I)
{
    std::vector<uint8_t> bytes;
    for (int32_t w : words_I) {
        // The word is cast to unsigned so that shifting negative values is well defined. Each word
        // gives four bytes, low byte first; for example 490 (0x1EA) becomes EA 01 00 00.
        const auto u = static_cast<uint32_t>(w);
        for (int shift = 0; shift < 32; shift += 8) {
            bytes.push_back(static_cast<uint8_t>(u >> shift));
        }
    }
    return bytes;
}

// Sets up a tree with two displays: "1" at orientation 0 and "2" at orientation 1. It creates a
// device for sensor 0xD0, sets its logical extents to kExtents and points it at display "1". The
// destructor deletes the devices before disposing of the driver interface.
class CalibrationFilterTest : public ::testing::Test {
protected:
    CalibrationFilterTest()
    {
        mTree.SystemInfo()->SetDisplays({{"1", DisplayOf(1920, 1080, true, 0)}, {"2", DisplayOf(1280, 800, false, 1)}});
        mDevice = mTree.CreateAndInit(Sid(0xD0));
        // The extents are set before any stage is appended, so a stage later takes its logical
        // quad from this 1000 by 500 rectangle.
        dynamic_cast<COrvVariant<SPoint, ThreadPolicySemaphore>*>(mDevice->FindChildX("LogicalExtents"))->SetVal(kExtents);
        mDevice->Set<std::string>("DisplayID", "1");
    }
    ~CalibrationFilterTest() override
    {
        mTree.DeleteDevices();
        CTabletDriverInterface::DisposeInstance();
    }

    // Appends a calibration stage to the device's filter chain, runs Init and keeps the stage in
    // mStage. Quad and Calibrated use mStage, so Append (or the same steps done by hand) must come
    // first.
    CCalibrationFilter* Append()
    {
        mStage = static_cast<CCalibrationFilter*>(
            mDevice->AppendFilter(std::make_unique<CCalibrationFilter>(mDevice->GetFilterList())));
        mStage->Init();
        return mStage;
    }
    // The stage keeps one quad node per orientation, named Calibration_0 to Calibration_3. The
    // dynamic_cast gives null for a name of another type.
    CCalibrationFilter::QuadNode* Quad(int i_I) const
    {
        return dynamic_cast<CCalibrationFilter::QuadNode*>(mStage->FindChildX("Calibration_" + std::to_string(i_I)));
    }
    // Runs one single-contact frame through the stage and returns the contact's position. The
    // stage must accept the frame.
    SPoint Calibrated(SPoint position_I)
    {
        TouchData frame = OneContact(position_I);
        EXPECT_TRUE(mStage->ProcessData(frame));
        return frame.finger(0).Position();
    }
    // Writes the display's whole info back with only the orientation changed. Setting the value is
    // what the stage reacts to in the tests below.
    void SetOrientation(const std::string& display_I, uint32_t orientation_I)
    {
        SDisplayInfo info = mTree.SystemInfo()->Display(display_I)->GetVal();
        info.displayOrient = static_cast<EDisplayOrientation>(orientation_I);
        mTree.SystemInfo()->Display(display_I)->SetVal(info);
    }
    // A packet for one of the stage's parameters, through the device.
    CEventPacket Send(ECommand command_I, EEventIdentifier id_I, const std::vector<uint8_t>& data_I = {})
    {
        CEventPacket packet;
        // The key path (filter list, calibration filter, parameter) routes the packet to the
        // stage's handler.
        packet.SetCommand(command_I).AddKey(EObjectIDFilterList).AddKey(EFilterIDCalibration).AddKey(id_I);
        // With empty data the packet carries no payload, which is how the set test gets
        // ORVSTATUS_PACKET_NO_DATA.
        if (!data_I.empty()) {
            packet.PackData(static_cast<uint32_t>(data_I.size()), data_I.data());
        }
        mDevice->ProcessEvent(packet);
        // Returns the processed packet so the caller can read its status and any reply bytes.
        return packet;
    }

    // mOS is declared first, so it is built before the tree and device and destroyed after them.
    ScopedOSType mOS{eOSX1012};
    CTreeStandIn mTree;
    CTestTD* mDevice = nullptr;
    CCalibrationFilter* mStage = nullptr;
};

// Halves every position: sends 21 to 10.5, so 11 after rounding.
const SMappingQuad kDoubled(SPoint(0, 0), SPoint(2000, 1000));

// Quads apply only while the device is connected. On connection the quad of the followed display's
// orientation applies. Setting any quad applies it at once, and an orientation change applies that
// orientation's quad again.
TEST_F(CalibrationFilterTest, TheQuadOfTheDisplayOrientationAppliesWhileConnected)
{
    Append();
    Quad(0)->SetVal(kShrunk);
    EXPECT_EQ(Calibrated(SPoint(10, 10)), SPoint(10, 10)); // not connected yet

    mDevice->Set<bool>("Connected", true);
    // On connection the logical quad comes from the device's LogicalExtents.
    EXPECT_EQ(mStage->Calibration().LogicalQuad(), SMappingQuad(kExtents));
    EXPECT_EQ(Calibrated(SPoint(10, 10)), SPoint(0, 0));

    // A quad that changes applies at once, whatever the orientation ...
    Quad(2)->SetVal(kDoubled);
    EXPECT_EQ(Calibrated(SPoint(21, 21)), SPoint(11, 11));
    // ... until the display changes and its orientation's quad applies again.
    SetOrientation("1", 0);
    EXPECT_EQ(Calibrated(SPoint(10, 10)), SPoint(0, 0));
    // Orientation 2 selects Quad(2), which holds kDoubled.
    SetOrientation("1", 2);
    EXPECT_EQ(Calibrated(SPoint(21, 21)), SPoint(11, 11));

    // Another display: its orientation (1) has no quad yet.
    mDevice->Set<std::string>("DisplayID", "2");
    // Display "2" is at orientation 1, and Quad(1) is still the default quad, which maps as the
    // identity.
    EXPECT_EQ(mStage->DisplayOrientation(), 1u);
    EXPECT_EQ(Calibrated(SPoint(10, 10)), SPoint(10, 10));
    SetOrientation("1", 0); // the display left behind is no longer followed
    EXPECT_EQ(mStage->DisplayOrientation(), 1u);

    // A disconnection keeps the map in place but stops applying quads.
    mDevice->Set<bool>("Connected", false);
    // Quad(1) is set while disconnected and does not apply. On reconnection, orientation 1's quad
    // (now kShrunk) applies.
    Quad(1)->SetVal(kShrunk);
    EXPECT_EQ(Calibrated(SPoint(10, 10)), SPoint(10, 10));
    mDevice->Set<bool>("Connected", true);
    EXPECT_EQ(Calibrated(SPoint(10, 10)), SPoint(0, 0));
}

TEST_F(CalibrationFilterTest, UnknownDisplaysAndOrientationsApplyNoQuad)
{
    Append();
    mDevice->Set<bool>("Connected", true);
    Quad(0)->SetVal(kShrunk);
    orveltest::DiagCapture diag;

    // Not in the display list, or a path rather than a name: the old display
    // is dropped, quietly, for the name may come from outside (a saved one
    // since unplugged). (The device itself moves on to the primary display.)
    for (const char* id : {"9", "../2", "2/../1"}) {
        mDevice->Set<std::string>("DisplayID", "2");
        ASSERT_FALSE(mStage->DisplayPath().empty());
        diag.Clear();
        Value<std::string> unknown(id, nullptr, "DisplayID", EParameterIDNothing);
        mStage->HandleDisplayID(&unknown);
        EXPECT_FALSE(diag.HasAssertion("currDisplay")) << id;
        EXPECT_TRUE(mStage->DisplayPath().empty()) << id;
    }
    // With no display followed, orientation changes on "2" are ignored and the orientation stays
    // at 1.
    SetOrientation("2", 2);
    EXPECT_EQ(mStage->DisplayOrientation(), 1u);

    // The followed display unplugged: let go of, without an assertion line.
    mDevice->Set<std::string>("DisplayID", "2");
    diag.Clear();
    // Taking "2" out of the display list drops the followed path. The list is then restored for
    // the rest of the test.
    mTree.SystemInfo()->SetDisplays({{"1", DisplayOf(1920, 1080, true, 0)}});
    EXPECT_TRUE(mStage->DisplayPath().empty());
    EXPECT_FALSE(diag.HasAssertion("pDisplayInfo"));
    mTree.SystemInfo()->SetDisplays({{"1", DisplayOf(1920, 1080, true, 0)}, {"2", DisplayOf(1280, 800, false, 1)}});

    SetOrientation("1", 2);
    mDevice->Set<std::string>("DisplayID", "1");
    EXPECT_EQ(mStage->DisplayOrientation(), 2u);
    // Orientation 7 is out of range and raises the "Bad orientation." assertion.
    SetOrientation("1", 7);
    EXPECT_TRUE(diag.HasAssertion("\"Bad orientation.\""));
    // With no valid orientation, each quad still applies when set, so kShrunk, set last, is in
    // force.
    Quad(2)->SetVal(kDoubled);
    Quad(0)->SetVal(kShrunk);
    EXPECT_EQ(Calibrated(SPoint(10, 10)), SPoint(0, 0)); // the last quad set stays

    // Nodes of the wrong type change nothing.
    Value<int> wrong(1, nullptr, "Wrong", EParameterIDNothing);
    diag.Clear();
    mStage->HandleConnected(&wrong);
    mStage->HandleDisplayID(&wrong);
    mStage->HandleCalibration(&wrong);
    EXPECT_TRUE(diag.AssertionsAre({"connected", "pDisplayID", "pCalibration"}));
    EXPECT_EQ(Calibrated(SPoint(10, 10)), SPoint(0, 0));
    mStage->HandleDisplayChange(&wrong);
    EXPECT_TRUE(diag.HasAssertion("pDisplayInfo"));
    EXPECT_TRUE(mStage->DisplayPath().empty());
}

// The quads are set on the stage before it joins a device that is already connected. Init applies
// the quad of display "1"'s orientation 0, which is kShrunk and not kDoubled.
TEST_F(CalibrationFilterTest, AStageJoiningAConnectedDeviceAppliesItsOrientationsQuad)
{
    mDevice->Set<bool>("Connected", true);
    auto stage = std::make_unique<CCalibrationFilter>(mDevice->GetFilterList());
    dynamic_cast<CCalibrationFilter::QuadNode*>(stage->FindChildX("Calibration_0"))->SetVal(kShrunk);
    dynamic_cast<CCalibrationFilter::QuadNode*>(stage->FindChildX("Calibration_3"))->SetVal(kDoubled);
    mStage = static_cast<CCalibrationFilter*>(mDevice->AppendFilter(std::move(stage)));
    mStage->Init();
    EXPECT_EQ(Calibrated(SPoint(10, 10)), SPoint(0, 0));
}

TEST_F(CalibrationFilterTest, PacketsReadAndWriteTheQuadOfTheCurrentOrientation)
{
    Append();
    mDevice->Set<bool>("Connected", true);
    const std::vector<uint8_t> shrunk = Wire({10, 10, 990, 10, 10, 490, 990, 490});

    // The 32-byte payload goes to the quad of the current orientation, 0.
    CEventPacket set = Send(ECommandSet, EParameterIDCalibrationQuad, shrunk);
    EXPECT_EQ(set.Status(), ORVSTATUS_SUCCESS);
    EXPECT_EQ(Quad(0)->GetVal(), kShrunk);
    // Setting the quad applies it at once, so (990,490) maps to (1000,500).
    EXPECT_EQ(Calibrated(SPoint(990, 490)), kExtents); // applied through the quad's subscribers
    // Get and GetDefault both return the stored quad as the same 32 bytes.
    for (ECommand command : {ECommandGet, ECommandGetDefault}) {
        CEventPacket get = Send(command, EParameterIDCalibrationQuad);
        EXPECT_EQ(get.Status(), ORVSTATUS_SUCCESS);
        EXPECT_EQ(PacketImage(get), shrunk);
    }

    // The expected quad reads back as the logical rectangle. Setting it reports success with no
    // reply data but leaves it unchanged.
    CEventPacket expected = Send(ECommandGet, EParameterIDCalibrationExpectedQuad);
    EXPECT_EQ(expected.Status(), ORVSTATUS_SUCCESS);
    EXPECT_EQ(PacketImage(expected), Wire({0, 0, 1000, 0, 0, 500, 1000, 500}));
    CEventPacket setExpected = Send(ECommandSet, EParameterIDCalibrationExpectedQuad, shrunk);
    EXPECT_EQ(setExpected.Status(), ORVSTATUS_SUCCESS);
    EXPECT_EQ(setExpected.DataSize(), 0u);
    EXPECT_EQ(mStage->Calibration().IntermidateExpectedQuad(), SMappingQuad(kExtents));

    // A quad that does not arrive whole is refused and the stored one stays.
    const std::vector<uint8_t> shortQuad(shrunk.begin(), shrunk.end() - 1);
    EXPECT_EQ(Send(ECommandSet, EParameterIDCalibrationQuad, shortQuad).Status(), ORVSTATUS_API_BAD_DATA_SIZE);
    EXPECT_EQ(Send(ECommandSet, EParameterIDCalibrationQuad).Status(), ORVSTATUS_PACKET_NO_DATA);
    EXPECT_EQ(Quad(0)->GetVal(), kShrunk);

    // The quads themselves answer as values; other parameters are not the stage's.
    CEventPacket value = Send(ECommandGet, EParameterIDCal0);
    EXPECT_EQ(value.Status(), ORVSTATUS_SUCCESS);
    EXPECT_EQ(PacketImage(value), shrunk);
    EXPECT_EQ(Send(ECommandGet, EParameterIDMultiCal).Status(), ORVSTATUS_METHOD_NOT_IMPLEMENTED);

    // With the display at an orientation that has no quad (the system's
    // displays give 0 to 3), the packet fails.
    {
        orveltest::DiagCapture diag;
        // At orientation 5 both set and get fail, and no quad changes, as the loop below checks.
        SetOrientation("1", 5);
        CEventPacket bad = Send(ECommandSet, EParameterIDCalibrationQuad, Wire({0, 0, 9, 0, 0, 9, 9, 9}));
        EXPECT_EQ(bad.Status(), ORVSTATUS_FAILURE);
        EXPECT_EQ(Send(ECommandGet, EParameterIDCalibrationQuad).Status(), ORVSTATUS_FAILURE);
        EXPECT_TRUE(diag.HasAssertion("\"Bad orientation.\""));
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(Quad(i)->GetVal(), i == 0 ? kShrunk : SMappingQuad()) << i;
    }

    // At orientation 3 the packet reaches the fourth quad.
    SetOrientation("1", 3);
    EXPECT_EQ(Send(ECommandSet, EParameterIDCalibrationQuad, shrunk).Status(), ORVSTATUS_SUCCESS);
    EXPECT_EQ(Quad(3)->GetVal(), kShrunk);
}

TEST_F(CalibrationFilterTest, StoredQuadsComeBackFromTheSettingsAndApply)
{
    Append();
    mDevice->Set<bool>("Connected", true);
    Quad(0)->SetVal(kShrunk);
    Quad(3)->SetVal(kDoubled);
    // The saved map holds a "CalibrationFilter" sub-map with an entry for each of quads 0 and 3.
    const std::shared_ptr<CSettingsMap> saved = mStage->ToSettings(false);
    auto own = saved->ObjectForKey<CSettingsMap>("CalibrationFilter");
    ASSERT_TRUE(own);
    EXPECT_TRUE(own->ObjectForKey<CSettingsMap>("Calibration_0"));
    EXPECT_TRUE(own->ObjectForKey<CSettingsMap>("Calibration_3"));

    // Each cleared quad applies at once, so the stage ends at the identity before the restore.
    for (int i = 0; i < 4; ++i) {
        Quad(i)->SetVal(SMappingQuad());
    }
    EXPECT_EQ(Calibrated(SPoint(10, 10)), SPoint(10, 10));
    mStage->FromSettings(saved);
    EXPECT_EQ(Quad(0)->GetVal(), kShrunk);
    EXPECT_EQ(Quad(3)->GetVal(), kDoubled);
    // The last quad restored was applied; the display's next change applies its own.
    SetOrientation("1", 0);
    // After the orientation change, quad 0 (kShrunk) applies, so (10,10) maps to (0,0).
    EXPECT_EQ(Calibrated(SPoint(10, 10)), SPoint(0, 0));
}

} // namespace
