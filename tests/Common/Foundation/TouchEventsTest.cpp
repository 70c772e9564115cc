/*
 * Compile-time checks pin enum numbers, enum sizes and the payload type bound to each event kind,
 * and runtime tests check the small value types of the TouchEvents header. The tests cover the
 * finger-index mask, the swipe-direction flag operators, timer key ordering and movement speed.
 * They also cover SAccumulator step and block removal, including zero and overflowing divisors,
 * and the byte image of XtraTouchEventData. DiagCapture records the assertions raised by the
 * zero-divisor paths.
 */
#include "Common/Foundation/TouchEvents.h"

#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>

#include "tests/Support/DiagCapture.h"

namespace {

using namespace TouchEvents;

// The pen-tablet driver knows five gestures by these numbers, and the event
// queue's clients see the rest; renumbering breaks both.
static_assert(swipe_publish == 40 && swipePan_publish == 41 && swipePanEnd_publish == 42 &&
              tap_publish == 43 && pinch_publish == 45);
// Pins values at both ends of the range and some in between, so inserting a member before them
// fails to compile.
static_assert(up == 0 && timer == 7 && updateCachedPositions == 29 && show_desktop == 61 && noEvent == 62);
// Each of these enums must stay four bytes wide.
static_assert(sizeof(EventType) == 4 && sizeof(SwipeDirection) == 4 && sizeof(MouseButton) == 4 &&
              sizeof(MouseAction) == 4 && sizeof(AddedFingerPosition) == 4 && sizeof(JumpDirection) == 4);

// Payload types that stages on both sides of an event must agree on.
static_assert(std::is_same_v<payload_t<tap>, uint32_t>);
static_assert(std::is_same_v<payload_t<zoom_publish>, int32_t>);
static_assert(std::is_same_v<payload_t<throw_publish>, std::shared_ptr<CThrowData>>);
static_assert(std::is_same_v<payload_t<sidebuttonDown_publish>, CCommand>);
static_assert(std::is_same_v<payload_t<navigationcommand_publish>, ECommandType>);
static_assert(std::is_same_v<payload_t<cursormove_publish>, SSpaceTime>);
static_assert(!has_payload_v<gestureStart> && !has_payload_v<noMove> && !has_payload_v<throwStop>);

// Finger indices are taken modulo 64: adding 65 sets bit 1 and removing 69 clears bit 5, so 0x21
// (bits 0 and 5) drops to 0x01.
TEST(TouchEventsTest, FingerIdxMaskWrapsAt64) {
    EXPECT_TRUE(FingerIdxMask().AddMask(65).Has(1));
    EXPECT_EQ(FingerIdxMask::Mask(63), uint64_t{1} << 63);

    FingerIdxMask m;
    EXPECT_TRUE(m.Empty());
    m.AddMask(0).AddMask(5);
    EXPECT_EQ(m, FingerIdxMask(0x21));
    m.RemoveMask(69);
    EXPECT_EQ(m, FingerIdxMask(0x01));
    EXPECT_FALSE(m.Has(5));
}

// 3 & eSwipeLeft keeps eSwipeLeft and eSwipeLeft | eSwipeUp gives 5, so eSwipeLeft is bit 0 and
// eSwipeUp is bit 2; x & ~x must give eSwipeNone.
TEST(TouchEventsTest, SwipeDirectionIsAFlagSet) {
    EXPECT_EQ(static_cast<SwipeDirection>(3) & eSwipeLeft, eSwipeLeft);
    EXPECT_EQ(~static_cast<SwipeDirection>(15) & static_cast<SwipeDirection>(15), eSwipeNone);
    SwipeDirection d = eSwipeLeft;
    d |= eSwipeUp;
    EXPECT_EQ(static_cast<uint32_t>(d), 5u);
    d &= ~eSwipeLeft;
    EXPECT_EQ(d, eSwipeUp);
}

TEST(TouchEventsTest, TimerDataOrdersByOwnerThenId) {
    // Both owners sit in one array, so p compares below q with a defined pointer order.
    int owners[2] = {};
    void* p = &owners[0];
    void* q = &owners[1];
    EXPECT_TRUE(TimerData(p, 2) < TimerData(p, 3));
    EXPECT_FALSE(TimerData(p, 3) < TimerData(p, 2));
    // The owner decides before the id, so the larger owner loses even with id 1 against 9.
    EXPECT_FALSE(TimerData(q, 1) < TimerData(p, 9));
    EXPECT_TRUE(TimerData(p, 9) < TimerData(q, 1));
    EXPECT_TRUE(TimerData(p, ULONG_MAX) == TimerData(p, ULONG_MAX));
    EXPECT_FALSE(TimerData(p, 1) == TimerData(q, 1));
    EXPECT_TRUE(TimerData() == TimerData(nullptr, 0));
}

TEST(TouchEventsTest, SpaceTimeSpeedAndSum) {
    // Speed is path length over duration: the 3-4 move has length 5, and 5 / 0.5 gives 10.
    EXPECT_DOUBLE_EQ(SSpaceTime(3, 4, 0.5).Speed(), 10.0);
    EXPECT_EQ(SSpaceTime(3, 4, 0).Speed(), 0.0);
    // A zero or denormal duration must give speed 0, not an overflowing quotient.
    EXPECT_EQ(SSpaceTime(3, 4, std::numeric_limits<double>::denorm_min() * 8).Speed(), 0.0);

    SSpaceTime sum(SDoublePoint(1, 2), 0.25);
    sum += SSpaceTime(2, 2, 0.25);
    EXPECT_EQ(sum.movement, SDoublePoint(3, 4));
    EXPECT_DOUBLE_EQ(sum.duration, 0.5);
}

TEST(TouchEventsTest, AccumulatorRemovesWholeSteps) {
    struct Case {
        double value;
        double step;
        double threshold; // NaN: plain removeSteps
        int removed;
        double left;
        bool crossed;
    };
    const double plain = std::numeric_limits<double>::quiet_NaN();
    // 37 over step 15 removes 2 and leaves 7. A negative value counts steps by magnitude but keeps
    // its sign in the remainder. With a threshold, the smaller of step and threshold is used: 12
    // over 5 removes 2 and leaves 2, and 12 over 4 removes 3 and leaves 0. A zero threshold
    // removes nothing.
    const Case cases[] = {
        {37, 15, plain, 2, 7, true},
        {-37, 15, plain, 2, -7, true},
        {14, 15, plain, 0, 14, false},
        {15, 15, plain, 1, 0, true},
        {12, 15, 5, 2, 2, true},  // threshold smaller than the step wins
        {12, 15, 0, 0, 12, false}, // no threshold
        {12, 4, 5, 3, 0, true},   // threshold larger: the step
    };
    for (const Case& c : cases) {
        SAccumulator acc;
        acc = c.value;
        // A NaN threshold marks the plain rows, and isnan is needed because NaN never compares
        // equal.
        const int n = std::isnan(c.threshold) ? acc.removeSteps(c.step)
                                              : acc.removeStepsUsingThreshold(c.step, c.threshold);
        EXPECT_EQ(n, c.removed) << c.value << " / " << c.step;
        EXPECT_DOUBLE_EQ(static_cast<double>(acc), c.left) << c.value << " / " << c.step;
        // The rows expect boundaryCrossed to be true exactly when at least one step was removed.
        EXPECT_EQ(acc.boundaryCrossed(), c.crossed) << c.value << " / " << c.step;
    }
}

TEST(TouchEventsTest, AccumulatorBasics) {
    SAccumulator acc;
    EXPECT_TRUE(acc.isZero());
    EXPECT_TRUE(acc.isPositive());
    acc += 37;
    acc.removeSteps(15);
    EXPECT_TRUE(acc.boundaryCrossed());
    acc -= 9;
    EXPECT_FALSE(acc.isPositive());
    EXPECT_TRUE(acc.boundaryCrossed()); // += and -= leave the flag
    // Plain assignment clears the flag that removeSteps set.
    acc = 4.0;
    EXPECT_FALSE(acc.boundaryCrossed());
    EXPECT_EQ(static_cast<double>(acc), 4.0);
}

TEST(TouchEventsTest, AccumulatorRemovesSignedBlocks) {
    SAccumulator acc;
    acc = -31;
    // removeBlocks returns the signed amount taken: -31 in blocks of 15 gives -30 and leaves -1,
    // without setting boundaryCrossed.
    EXPECT_DOUBLE_EQ(acc.removeBlocks(15), -30);
    EXPECT_DOUBLE_EQ(static_cast<double>(acc), -1);
    EXPECT_FALSE(acc.boundaryCrossed());
    EXPECT_EQ(acc.removeBlocks(15), 0.0);
    EXPECT_DOUBLE_EQ(static_cast<double>(acc), -1);
}

TEST(TouchEventsTest, ZeroStepOrBlockRemovesNothing) {
    // DiagCapture collects the assertion messages raised while it is in scope.
    orveltest::DiagCapture diag;
    SAccumulator acc;
    acc = 7.5;
    EXPECT_EQ(acc.removeSteps(0.0), 0);
    EXPECT_TRUE(diag.HasAssertion("\"Zero modulo value\""));
    diag.Clear();
    // A zero block once turned the sum into NaN for good.
    EXPECT_EQ(acc.removeBlocks(0.0), 0.0);
    EXPECT_TRUE(diag.HasAssertion("\"Zero modulo value\""));
    // Neither zero-divisor call may change the value or set the crossed flag.
    EXPECT_EQ(static_cast<double>(acc), 7.5);
    EXPECT_FALSE(acc.boundaryCrossed());
}

TEST(TouchEventsTest, HugeQuotientIsClampedNotUndefined) {
    SAccumulator acc;
    acc = 1e300;
    // 1e300 / 1e-3 is about 1e303, far past the int range, so the count is clamped to INT_MAX. The
    // negative value also returns INT_MAX because steps are counted by magnitude.
    EXPECT_EQ(acc.removeSteps(1e-3), INT_MAX);
    EXPECT_TRUE(acc.boundaryCrossed());
    acc = -1e300;
    EXPECT_EQ(acc.removeSteps(1e-3), INT_MAX);
}

TEST(TouchEventsTest, XtraTouchEventDataBytes) {
    XtraTouchEventData zero;
    const uint8_t zeros[18] = {};
    EXPECT_EQ(std::memcmp(&zero, zeros, 18), 0);

    XtraTouchEventData e;
    e.code = 2;
    e.x = 1.5;
    e.y = -2.0;
    uint8_t bytes[sizeof(e)];
    std::memcpy(bytes, &e, sizeof(e));
    // The expected bytes are listed in little-endian order, so the comparison runs only on such
    // hosts.
    if constexpr (std::endian::native == std::endian::little) {
        const uint8_t expected[18] = {0x02, 0x00,                                      //
                                      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x3F,  // 1.5
                                      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0}; // -2
        EXPECT_EQ(std::memcmp(bytes, expected, 18), 0);
    }
}

} // namespace
