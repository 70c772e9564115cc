// The frame path allocates nothing once a reused frame has held its largest
// contents. Its own binary: it counts through a replaced operator new.
#include "tests/Support/CountingNew.h"

#include "Common/Foundation/TouchData.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace TouchEvents;

// What a chain pass does to a typical frame: fingers in, five moves, a pan
// and a tap appended, a machine walking a snapshot while a later stage
// appends, a publisher taking its events out.
uint32_t OneFrame(TouchData& frame, uint32_t n)
{
    frame.clear();
    frame.setFrameCount(n);
    for (uint32_t i = 0; i < 5; ++i) {
        Finger f;
        f.SetID(i + 1);
        f.SetState(eDown);
        f.SetPosition(static_cast<int>(10 * i), static_cast<int>(n % 100));
        frame.addFinger(f);
        frame.addEvent<stdMove>(MoveData(i + 1, 0.5, -0.25));
    }
    frame.addEvent<pan>(PanData(2, SSpaceTime(1.0, 2.0, 0.008)));
    frame.addEvent<tap>(1u);

    uint32_t seen = 0;
    for (const TouchData::EventPos& pos : frame.allEvents()) {
        if (pos->first == stdMove) {
            seen += TouchData::Extract<stdMove>(pos).id;
            frame.addEvent<cursormove_publish>(SSpaceTime(0.5, 0.5, 0.008));
        }
    }
    for (const TouchData::EventPos& pos : frame.allEventsOfType(pan)) {
        seen += TouchData::Extract<pan>(pos).fingerCount;
    }
    while (frame.hasEvent(cursormove_publish)) {
        seen += static_cast<uint32_t>(frame.popEvent<cursormove_publish>().duration > 0.0);
    }
    return seen + frame.popEvent<tap>();
}

TEST(TouchDataAllocation, ASteadyStateFrameAllocatesNothing)
{
    TouchData frame;
    TouchData published;
    uint32_t seen = 0;
    for (uint32_t n = 0; n < 3; ++n) {
        seen += OneFrame(frame, n);
        published = frame;
    }

    const uint64_t before = orveltest::HeapAllocations();
    for (uint32_t n = 3; n < 103; ++n) {
        seen += OneFrame(frame, n);
        // A published copy assigned over the last one reuses its storage.
        published = frame;
    }
    const uint64_t during = orveltest::HeapAllocations() - before;

    EXPECT_EQ(during, 0u);
    EXPECT_EQ(seen, 103u * (15 + 2 + 5 + 1));
    EXPECT_EQ(published.eventCount(), 6u);
    EXPECT_EQ(published.eventCount(stdMove), 5u);
}

TEST(TouchDataAllocation, TheCounterSeesAllocations)
{
    // Guards the test above against a counter that never counts.
    const uint64_t before = orveltest::HeapAllocations();
    auto value = std::make_unique<int>(7);
    TouchData fresh;
    fresh.addEvent<tap>(1u);
    EXPECT_GE(orveltest::HeapAllocations() - before, 3u);
    EXPECT_EQ(*value, 7);
}

} // namespace
