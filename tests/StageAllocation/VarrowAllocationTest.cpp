// The Varrow gesture stage allocates nothing on the frames of a touch once
// it is under way: its contacts and their histories are kept in place. The
// counting operator new comes from StageAllocationTest.cpp.
#include "tests/Support/HeapCounter.h"

#include "tests/Common/Devices/TouchDeviceFixture.h"

#include "Common/Devices/VarrowGestureFilter.h"
#include "Common/Driver/TabletDriverInterface.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A touch of `fingers` contacts 30 mm apart on a 4096 x 3072 count sensor of
// 200 x 150 mm, all moving down by 1 mm a frame.
std::vector<TouchData> MovingTouch(uint32_t fingers, int frames)
{
    std::vector<TouchData> touch;
    for (int n = 0; n < frames; ++n) {
        TouchData frame;
        frame.setTimestamp(100.0 + 0.01 * n);
        for (uint32_t i = 0; i < fingers; ++i) {
            Finger finger;
            finger.SetID(i + 1);
            finger.SetState(n == 0 ? eDown : eDown | eHover);
            finger.SetPosition(SPoint(1000 + 600 * static_cast<int32_t>(i), 400 + 20 * n));
            finger.SetConfidenceLite();
            frame.addFinger(finger);
        }
        touch.push_back(frame);
    }
    return touch;
}

TEST(VarrowAllocation, TouchesUnderWayAllocateNothing)
{
    tdtest::ScopedOSType os{eOSX1012};
    // Two fingers scroll; five move the centre of gravity.
    for (const uint32_t fingers : {2u, 5u}) {
        SCOPED_TRACE(fingers);
        tdtest::CTreeStandIn tree;
        tdtest::CTestTD* device = tree.CreateAndInit(tdtest::Sid(0xD0));
        for (const auto& [name, value] : {std::pair{"LogicalExtents", SPoint(4096, 3072)},
                                          std::pair{"PhysicalExtents", SPoint(20000, 15000)}}) {
            dynamic_cast<COrvVariant<SPoint, ThreadPolicySemaphore>*>(device->FindChildX(name))->SetVal(value);
        }
        for (const char* name : {"UseOrvelGestures", "GestureScrollEnabled"}) {
            device->Set<bool>(name, true);
        }
        device->Set<std::string>("DisplayID", "1");
        auto* stage = dynamic_cast<CVarrowGestureFilter*>(
            device->AppendFilter(std::make_unique<CVarrowGestureFilter>(device->GetFilterList())));
        ASSERT_NE(stage, nullptr);
        stage->Init();
        device->Set<bool>("Connected", true);
        ASSERT_EQ(stage->CountsPerMM(), 20u);

        const std::vector<TouchData> touch = MovingTouch(fingers, 100);
        constexpr size_t kUnderWay = 40;
        TouchData frame;
        uint64_t allocations = 0;
        uint32_t followed = 0;
        for (size_t n = 0; n < touch.size(); ++n) {
            frame = touch[n];
            const uint64_t before = orveltest::HeapAllocations();
            stage->ProcessData(frame);
            if (n >= kUnderWay) {
                allocations += orveltest::HeapAllocations() - before;
                followed += fingers == 2 ? frame.eventCount(TouchEvents::pan_publish)
                                         : static_cast<uint32_t>(frame.centerOfGravityProvided());
            }
        }
        EXPECT_EQ(allocations, 0u);
        EXPECT_GT(followed, 0u);
        tree.DeleteDevices();
    }
    CTabletDriverInterface::DisposeInstance();
}

} // namespace
