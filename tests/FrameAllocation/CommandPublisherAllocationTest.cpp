// The publisher's part of a pan step (lookup, posting rule, combined scroll)
// allocates nothing: a step costs no more allocations than the one scroll it
// posts costs the event sink on its own.
#include "tests/Support/HeapCounter.h"

#include "Mac/Common/MacCommandPublisher.h"
#include "Mac/Common/MacEventPoster.h"
#include "Mac/Common/MacHIDEvents.h"
#include "Mac/Common/MacSystemState.h"
#include "Mac/Common/ModifierManager.h"
#include "Platform/EventSink.h"
#include "tests/Common/Commands/AppGestureTable.h"

#include <gtest/gtest.h>

namespace {

TEST(CommandPublisherAllocation, PanStepAllocatesNoMoreThanItsScroll)
{
    orveltest::ScopedAppGestureTable table;
    table.Set(orveltest::MakeCommand(eAppGestureScrollUp, eGestureMethodWheelUp, 1));
    table.Set(orveltest::MakeCommand(eAppGestureScrollDown, eGestureMethodWheelDown, 1));
    plat::ResetEventSink();
    CMacSystemState::SetOSType();
    {
        CMacCommandPublisher publisher(CMacEventPoster::Shared());
        publisher.Init();
        // Warm-up: the table, the poster and the scroll gesture's begin.
        publisher.ProcessPanScroll(SDoublePoint(0, 3));
        publisher.ProcessPanScroll(SDoublePoint(0, -3));
        CMacHIDEvents* poster = CMacHIDEvents::SharedInstance();
        ASSERT_NE(poster, nullptr);

        constexpr int kSteps = 100;
        table.Lookups().reserve(4 * kSteps);   // the stand-in's own record
        // The recorder grown to hold a run, for both runs alike.
        for (int i = 0; i < kSteps; ++i) {
            poster->PostScroll(0, 1);
        }
        plat::ClearPostedEvents();
        uint64_t before = orveltest::HeapAllocations();
        for (int i = 0; i < kSteps; ++i) {
            publisher.ProcessPanScroll(SDoublePoint(0, (i & 1) ? 3 : -3));
        }
        const uint64_t pan = orveltest::HeapAllocations() - before;
        EXPECT_EQ(plat::PostedEventCount(), static_cast<size_t>(kSteps));

        plat::ClearPostedEvents();
        before = orveltest::HeapAllocations();
        for (int i = 0; i < kSteps; ++i) {
            poster->PostScroll(0, (i & 1) ? 3 : -3);
        }
        const uint64_t scroll = orveltest::HeapAllocations() - before;
        EXPECT_LE(pan, scroll) << "pan steps " << pan << ", bare scrolls " << scroll;
    }
    CModifierManager::DisposeInstance();
    CMacHIDEvents::DisposeInstance();
    CMacCommandPublisher::ScrollAccumulator() = SPoint();
    plat::ResetEventSink();
}

} // namespace
