// The stages between the sensor frame and the pointer tail allocate nothing
// once they have seen a two-finger touch. Its own binary: it counts through a
// replaced operator new.
#include "tests/Support/CountingNew.h"

#include "tests/Common/Devices/RejectionRig.h"
#include "tests/Common/Devices/TwoFingerChain.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

TEST(StageAllocation, ASteadyStateTwoFingerSequenceAllocatesNothing)
{
    // The stages from sensor frame to pointer output, run on one frame by each call to Run.
    stagechain::CTwoFingerChain chain;
    const std::vector<TouchData> recorded = stagechain::RecordedTwoFingerSequence();
    TouchData frame;
    uint32_t moves = 0;
    // Twice to warm up: averages for both fingers, the frame's pools.
    for (int pass = 0; pass < 2; ++pass) {
        for (const TouchData& input : recorded) {
            frame = input;
            // Each warm-up frame must pass through the whole chain.
            EXPECT_TRUE(chain.Run(frame));
        }
    }

    // The count starts only after both warm-up passes and covers one full pass over the recording.
    const uint64_t before = orveltest::HeapAllocations();
    for (const TouchData& input : recorded) {
        frame = input;
        chain.Run(frame);
        moves += frame.eventCount(TouchEvents::cursormove_publish);
    }
    // Any call to the replaced operator new during the pass, in any stage, fails this check.
    EXPECT_EQ(orveltest::HeapAllocations() - before, 0u);
    EXPECT_GT(moves, 0u); // the chain did turn fingers into pointer moves
}

} // namespace

namespace {

TEST(StageAllocation, TouchRejectionOfAPalmAndFourFingersBesideThePenAllocatesNothing)
{
    // Held in an optional so it can be built inside the capture's scope below and still used after
    // that scope ends.
    std::optional<rejectionrig::CRejectionRig> made;
    {
        // The stage notes a tree without a touch device; the rig needs none
        // (no simulated fingers).
        orveltest::DiagCapture diag;
        // Building the rig prints an assertion line about mTouchDevice; the capture catches it and
        // the test names it, so it fails nothing.
        made.emplace();
        EXPECT_TRUE(diag.HasAssertion("mTouchDevice"));
    }
    rejectionrig::CRejectionRig& rig = *made;
    const std::vector<TouchData> recorded = rejectionrig::FiveContactTouch();
    TouchData frame;
    // A single warm-up pass over the recording before the count starts.
    for (const TouchData& input : recorded) {
        frame = input;
        rig.Stage().ProcessData(frame);
    }
    uint32_t confident = 0;
    const uint64_t before = orveltest::HeapAllocations();
    for (const TouchData& input : recorded) {
        frame = input;
        rig.Stage().ProcessData(frame);
        // Sums the confident fingers of every frame in the measured pass.
        confident += frame.NumConfidentFingers();
    }
    EXPECT_EQ(orveltest::HeapAllocations() - before, 0u);
    // The palm and the hand beside the pen are out, the two fingers in.
    EXPECT_EQ(confident, 2 * recorded.size());
}

} // namespace

#include "Common/Devices/CalibrationFilter.h"
#include "Common/Devices/MappingFilters.h"
#include "Common/Devices/MultiCalFilter.h"
#include "Common/Foundation/OrvVariantRecordTypes.h"
#include "tests/Common/Filters/StageTree.h"

namespace {

TEST(StageAllocation, CalibratingAnAbsoluteTouchAllocatesNothing)
{
    // Device values the stages read: connected, logical extents of 1000 by 500, and an empty
    // display ID.
    stagetest::StageTree tree;
    tree.AddDeviceValue<bool>("Connected", EParameterIDNothing, true);
    tree.AddDeviceValue<SPoint>("LogicalExtents", EParameterIDLogicalExtents, SPoint(1000, 500));
    tree.AddDeviceValue<std::string>("DisplayID", EParameterIDDisplayID, std::string());
    // The touch region, multi-point calibration and calibration stages, added in that order.
    tree.Add<CTouchRegionFilter>();
    auto* grid = tree.Add<CMultiCalFilter>();
    auto* calibration = tree.Add<CCalibrationFilter>();
    // A 3x3 grid in which every point has the same error of (5, -2).
    SMultiCal errors;
    errors.rows = 3;
    errors.cols = 3;
    errors.data.assign(9, SPoint(5, -2));
    // Values are set through the stages' child nodes by name. dynamic_cast yields null if a node
    // has another type, so these types must match what the stages create.
    dynamic_cast<COrvVariant<SMultiCal, ThreadPolicySemaphore>*>(grid->FindChildX("MultiCal"))->SetVal(errors);
    dynamic_cast<CCalibrationFilter::QuadNode*>(calibration->FindChildX("Calibration_0"))
        ->SetVal(SMappingQuad(SPoint(10, 10), SPoint(990, 490)));
    ASSERT_TRUE(calibration->Calibration().IsCalibrationSet());

    std::vector<TouchData> touch;
    for (int step = 0; step < 20; ++step) {
        // Step 0 lands, step 19 lifts, and every step between is down with hover.
        const uint32_t state = step == 0 ? eDown : step == 19 ? eUp : eDown | eHover;
        // Finger 1 moves 10 along x per step from (100,200), while finger 2's y falls by 5 per
        // step from (600,300).
        touch.push_back(stagetest::FrameOf({stagetest::Contact(1, state, 100 + 10 * step, 200),
                                            stagetest::Contact(2, state, 600, 300 - 5 * step)}));
    }
    TouchData frame;
    // A warm-up pass over the whole touch, landing and lift included.
    for (const TouchData& input : touch) {
        frame = input;
        tree.Run(frame);
    }
    int32_t sumX = 0;
    const uint64_t before = orveltest::HeapAllocations();
    for (const TouchData& input : touch) {
        frame = input;
        EXPECT_TRUE(tree.Run(frame));
        // Summing the first finger's x uses the output and shows it is nonzero.
        sumX += frame.finger(0).Position().x;
    }
    EXPECT_EQ(orveltest::HeapAllocations() - before, 0u);
    EXPECT_NE(sumX, 0);
    // The stages go first: they are subscribed to the device's values.
    for (EEventIdentifier id : {EFilterIDCalibration, EFilterIDMultiCal, EFilterIDTouchRegion}) {
        tree.FilterList()->DeleteChild(id);
    }
}

} // namespace

#include "Common/Devices/TDManager.h"
#include "Common/Devices/TwoFingerFilters.h"
#include "Common/Driver/TabletDriverInterface.h"

namespace {

TEST(StageAllocation, TheTwoFingerStagesOnARestingTouchAllocateNothing)
{
    // Sets the OS type for the test's length. The inner braces end the tree before the driver
    // instance is disposed.
    tdtest::ScopedOSType os{eOSX1012};
    {
        tdtest::CTreeStandIn tree;
        // Manager values the two-finger stages read: a click timeout of 500 and both gesture
        // switches on.
        tree.AddManagerValue<uint16_t>("TAFClickF1F2TimeoutMS", EParameterIDTAFClickF1F2TimeoutMS, 500);
        tree.AddManagerValue<bool>("GesturesEnabled", EParameterIDGesturesEnabled, true);
        tree.AddManagerValue<bool>("AdvancedGesturesEnabled", CTDManager::kAdvancedGesturesEnabledID, true);
        tdtest::CTestTD* device = tree.CreateAndInit(tdtest::Sid(0xD0));
        for (const auto& [name, value] : {std::pair{"LogicalExtents", SPoint(4096, 3072)},
                                          std::pair{"PhysicalExtents", SPoint(20000, 15000)}}) {
            // Extents are set through the device's child nodes; the cast yields null if a node is
            // not an SPoint variant.
            dynamic_cast<COrvVariant<SPoint, ThreadPolicySemaphore>*>(device->FindChildX(name))->SetVal(value);
        }
        std::vector<CDataFilter*> stages;
        // Each stage is appended to the device's filter list and initialised at once, and its
        // pointer is kept so the stages can be run directly, in order.
        auto add = [&stages, device](std::unique_ptr<CDataFilter> stage) {
            stages.push_back(device->AppendFilter(std::move(stage)));
            stages.back()->Init();
        };
        add(std::make_unique<C2FingerClickFilter>(device->GetFilterList()));
        add(std::make_unique<C2FingerGestureFilter>(device->GetFilterList()));
        add(std::make_unique<C2FingerPlusGestureFilter>(device->GetFilterList()));
        // Connected only after all three stages are in place.
        device->Set<bool>("Connected", true);

        // Two fingers, with IDs 1 and 2 and firmware indices 0 and 1, 800 apart on x at y 1000,
        // sharing the given state and timestamp.
        auto frame = [](uint32_t state, double t) {
            TouchData data;
            data.setTimestamp(t);
            for (uint32_t i = 0; i < 2; ++i) {
                Finger finger;
                finger.SetID(i + 1);
                finger.SetFirmwareIndex(i);
                finger.SetState(state);
                finger.SetPosition(SPoint(1000 + 800 * static_cast<int32_t>(i), 1000));
                data.addFinger(finger);
            }
            return data;
        };
        auto run = [&stages](TouchData& data) {
            for (CDataFilter* stage : stages) {
                // Stops at the first stage that returns false, so later stages see no frame.
                if (!stage->ProcessData(data)) {
                    return false;
                }
            }
            return true;
        };
        // Landing at t = 1.0, then 20 resting frames at t = 1.5 to warm up; the timestamp never
        // advances, so every resting frame is the same.
        const TouchData landing = frame(eDown, 1.0);
        const TouchData resting = frame(eDown | eHover, 1.5);
        TouchData data = landing;
        run(data);
        for (int n = 0; n < 20; ++n) {
            data = resting;
            run(data);
        }
        const uint64_t before = orveltest::HeapAllocations();
        // Fifty more identical resting frames are measured.
        for (int n = 0; n < 50; ++n) {
            data = resting;
            run(data);
        }
        EXPECT_EQ(orveltest::HeapAllocations() - before, 0u);
        EXPECT_EQ(dynamic_cast<C2FingerGestureFilter*>(stages[1])->TwoFingerState(), 2); // still searching
        // Devices are deleted while the tree still exists, before the closing brace destroys it.
        tree.DeleteDevices();
    }
    // Disposed after the tree's scope, once nothing uses the driver instance any more.
    CTabletDriverInterface::DisposeInstance();
}

} // namespace
