// A Quarrin pad's frames in a steady two-finger scroll allocate nothing, from
// the report's entry into the device through the chain its model builds to
// the events posted at its end, the event recorder's slot included. The main
// loop served between frames is not counted. Its own binary: it counts
// through a replaced operator new.
#include "tests/Support/CountingNew.h"

#include "Platform/EventSink.h"
#include "tests/Mac/DerazIrovud/Source/QuarrinPadRig.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(QuarrinFramePathAllocation, ASteadyTwoFingerScrollAllocatesNothingPerFrame)
{
    quarrinrig::CQuarrinPadDriver rig(ORVEL_TEST_FIXTURES "/../../resources/Glidewell.app");
    ASSERT_NE(rig.Device(), nullptr) << "no model took the Quarrin pad";
    const quarrinrig::SScroll scroll = quarrinrig::TwoFingerScroll();
    rig.Frame(scroll.landing);
    rig.Serve();
    // Two whole sweeps first: the scroll has begun and every buffer is grown.
    for (int pass = 0; pass < 2; ++pass) {
        for (const quarrinrig::Report& report : scroll.sweep) {
            rig.Frame(report);
            rig.Serve();
        }
    }
    plat::ClearPostedEvents();
    uint64_t allocations = 0;
    for (const quarrinrig::Report& report : scroll.sweep) {
        const uint64_t before = orveltest::HeapAllocations();
        rig.Frame(report);
        allocations += orveltest::HeapAllocations() - before;
        rig.Serve();
    }
    EXPECT_EQ(allocations, 0u);

    size_t scrolls = 0;
    for (const plat::PostedEvent& posted : plat::PostedEvents()) {
        scrolls += quarrinrig::PostedType(posted) == plat::kEventScrollWheel ? 1 : 0;
    }
    EXPECT_GT(scrolls, scroll.sweep.size() / 2) << "the frames kept scrolling";
}

} // namespace
