// The base of the display-mapped models: its marker value, its chain, where
// models' stages land in it, and the order the device goes in.

#include "tests/Common/Devices/AbsoluteTDFixture.h"
#include "tests/Support/DiagCapture.h"

#include "Common/Devices/ClickFeedbackFilters.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace abstest;
using tdtest::Sid;

namespace {

// A minimal concrete model of the absolute base. Start goes straight to CTouchDevice::Start and
// skips whatever CAbsoluteTD::Start does, no report ever decodes, and every packet claims 0.01 s.
// The tests therefore see only the chain and the values the base sets up.
class CBareAbsoluteTD : public CAbsoluteTD {
public:
    using CAbsoluteTD::CAbsoluteTD;
    void Start() override { CTouchDevice::Start(); }
    bool ConvertToTouchData(const std::vector<uint8_t>&, TouchData&) override { return false; }
    double GetDurationForCurrentPacket() override { return 0.01; }
};

// Notes, when it goes, whether the device was still whole.
class CWitnessStage : public CDataFilter {
public:
    CWitnessStage(COrvObservable* parent_I, EEventIdentifier id_I, std::vector<std::string>* log_I,
                  const CTouchDevice* device_I)
        : CDataFilter(parent_I, "Witness" + std::to_string(static_cast<int>(id_I)), id_I),
          mLog(log_I),
          mDevice(device_I)
    {
    }
    // Runs when the filter list deletes the stage. It counts as "whole" only while the device is
    // not yet marked as going away and both its "Absolute" and "Connected" values can still be
    // found. A stage freed after the device began its own teardown logs the second wording.
    ~CWitnessStage() override
    {
        const bool whole = !mDevice->IsGoingAway() && mDevice->FindChildX("Absolute") != nullptr &&
                           mDevice->FindChildX("Connected") != nullptr;
        mLog->push_back(GetName() + (whole ? " before the device" : " after the device started going"));
    }

private:
    std::vector<std::string>* mLog;
    const CTouchDevice* mDevice;
};

class AbsoluteTDTest : public ::testing::Test {
protected:
    std::unique_ptr<CDataFilter> Witness(CTouchDevice* device_I, EEventIdentifier id_I)
    {
        // The witness is parented to the device's filter list but handed back to the caller. The
        // insert or append call it is passed to decides where it lands, or whether it lands at
        // all.
        return std::make_unique<CWitnessStage>(device_I->GetFilterList(), id_I, &mLog, device_I);
    }

    // Outlives the tree, whose stages write to it as they go.
    std::vector<std::string> mLog;
    // Built before the tree, so the OS type is in place while models are made, and destroyed only
    // after the tree has gone.
    tdtest::ScopedOSType mOS{eOSX1012};
    CAbsoluteTree mTree;
};

} // namespace

TEST_F(AbsoluteTDTest, IsMarkedAbsoluteAndEndsInTheAbsolutePublisher)
{
    auto* device = mTree.CreateModelAndInit<CBareAbsoluteTD>(Sid(0x1001));
    // ValueOf throws std::logic_error when the device has no bool "Absolute" value, so a missing
    // marker fails with that message instead of a null dereference.
    auto* absolute = ValueOf<bool>(*device, "Absolute");
    EXPECT_TRUE(absolute->GetVal());
    EXPECT_TRUE(absolute->GetDefault());
    EXPECT_EQ(absolute->MyEventId(), EParameterIDAbsolute);

    // ChainOf reads the filter list child by child, so this checks the order of the stages as well
    // as which ones are present.
    EXPECT_EQ(ChainOf(*device), kBaseChain);
    const std::vector<std::string> names = {
        "AbortWhenDeviceDisabledFilter", "TouchRegionFilter", "ArbitrationFilter", "MultiCalFilter",
        "DoubleClickFilter",             "RingFingerFilter",  "TapModeFilter",     "PHRCFilter",
        "CalibrationFilter",             "MappingFilter",     "TouchSoundFilter",  "PublisherFilter"};
    for (size_t i = 0; i < names.size(); ++i) {
        auto* stage = device->GetFilterList()->GetChildT<CDataFilter>(static_cast<unsigned>(i));
        // Streaming the index names the chain position that held no CDataFilter.
        ASSERT_NE(stage, nullptr) << i;
        EXPECT_EQ(stage->GetName(), names[i]);
    }
    // The press-and-hold stage starts in its first mode and reads the marker.
    auto* phrcMode = dynamic_cast<tdtest::Value<bool>*>(device->FindFilter(EFilterIDPHRC)->FindChildX("AlternatePHRCMode"));
    ASSERT_NE(phrcMode, nullptr);
    EXPECT_FALSE(phrcMode->GetVal());
}

TEST_F(AbsoluteTDTest, ModelsStagesLandByTheirAnchorsTheLastNearest)
{
    auto* device = mTree.CreateModel<CBareAbsoluteTD>(Sid(0x1001));
    // Made-up ids 900 to 903 tell each witness apart from the base stages; 999 below is an anchor
    // that no stage has.
    const auto first = static_cast<EEventIdentifier>(900);
    const auto second = static_cast<EEventIdentifier>(901);
    const auto front = static_cast<EEventIdentifier>(902);
    const auto tail = static_cast<EEventIdentifier>(903);
    ASSERT_NE(device->InsertFilterAfter(Witness(device, first), EFilterIDMultiCal), nullptr);
    // Inserted after the same anchor, the second witness lands directly after MultiCal, ahead of
    // the first; this is the "last nearest" of the test name.
    ASSERT_NE(device->InsertFilterAfter(Witness(device, second), EFilterIDMultiCal), nullptr);
    ASSERT_NE(device->InsertFilterBefore(Witness(device, front), EFilterIDAbortWhenDeviceDisabled), nullptr);
    // No anchor: after appends, before places nothing.
    ASSERT_NE(device->InsertFilterAfter(Witness(device, tail), static_cast<EEventIdentifier>(999)), nullptr);
    {
        orveltest::DiagCapture diag;
        // The rejected call returns nullptr and raises exactly one assertion, which the capture
        // keeps from failing the test and checks word for word.
        EXPECT_EQ(device->InsertFilterBefore(Witness(device, tail), static_cast<EEventIdentifier>(999)), nullptr);
        EXPECT_TRUE(diag.AssertionsAre({"\"InsertBefore failed -- target not found\""}));
    }

    std::vector<EEventIdentifier> expected = kBaseChain;
    // MultiCal is at index 3 of kBaseChain, so index 4 is just after it and gets second, then
    // first. Inserting front shifts everything by one, and tail ends the list.
    expected.insert(expected.begin() + 4, {second, first});
    expected.insert(expected.begin(), front);
    expected.push_back(tail);
    EXPECT_EQ(ChainOf(*device), expected);
}

TEST_F(AbsoluteTDTest, TheChainGoesBeforeAnythingOfTheDevice)
{
    auto* device = mTree.CreateModelAndInit<CBareAbsoluteTD>(Sid(0x1001));
    // One witness goes at the very end and one just before the publisher, both after Init, so both
    // are in the filter list when the tree deletes the devices.
    device->AppendFilter(Witness(device, static_cast<EEventIdentifier>(900)));
    device->InsertFilterBefore(Witness(device, static_cast<EEventIdentifier>(901)), EFilterIDHIDPub);
    mTree.DeleteDevices();
    // Unordered because the test checks only that each stage went while the device was whole, not
    // which of the two went first.
    EXPECT_THAT(mLog, ::testing::UnorderedElementsAre("Witness901 before the device", "Witness900 before the device"));
}

TEST(AbsoluteTDState, GenerateStateFollowsTheContactThroughItsLife)
{
    // Each row gives a previous state and what GenerateState returns for it with the contact
    // touching (true) and lifted (false).
    struct Case {
        uint32_t previous;
        uint32_t touching;
        uint32_t lifted;
    };
    // Traced: a contact that was none or up comes back as down when touching and none when lifted.
    // One that was down, with or without hover, becomes down|hover while touching and up when
    // lifted.
    const Case cases[] = {
        {eNone, eDown, eNone},
        {eUp, eDown, eNone},
        {eDown, eDown | eHover, eUp},
        {eDown | eHover, eDown | eHover, eUp},
        // Anything else is no known life: the contact is dropped.
        {eHover, eNone, eNone},
        {eDown | eUp, eNone, eNone},
        {eDown | kTouchStateHeld, eNone, eNone},
        {0xFFFFFFFF, eNone, eNone},
    };
    for (const Case& c : cases) {
        // The previous state is streamed so that a failing row names itself.
        EXPECT_EQ(CAbsoluteTD::GenerateState(true, c.previous), c.touching) << c.previous;
        EXPECT_EQ(CAbsoluteTD::GenerateState(false, c.previous), c.lifted) << c.previous;
    }
}
