/*
 * Tests a value node holding a speed curve: writing settings stores the curve's own map under the
 * node's name, and reading takes the curve from that entry without marking the node modified. The
 * second test passes the in-process transfer check to the shared node-test support.
 */
#include "tests/Common/Foundation/ValueNodeTestSupport.h"

#include "Common/Filters/OrvVariantCurveTypes.h"
#include "Common/Settings/SettingsMap.h"

#include <gtest/gtest.h>

using namespace orveltest;

namespace {

using CurveNode = COrvVariant<CSpeedCurve, ThreadPolicySemaphore>;

class OrvVariantCurveTypesTest : public ValueNodeTest {};

TEST_F(OrvVariantCurveTypesTest, CurveNodesReadTheirEntryAndAreNeverModified)
{
    CurveNode node(CSpeedCurve(), nullptr, "CursorBallisticsCurve", EParameterIDCursorBallisticsCurve);
    EXPECT_EQ(node.ToSettings(false)->ObjectForKey<CSettingsMap>("CursorBallisticsCurve")->GetTraceString(),
              CSpeedCurve().ToSettings()->GetTraceString());

    auto entry = CSettingsMap::New();
    entry->SetKeyAndString("speedThrottle", "0.5");
    auto map = CSettingsMap::New();
    map->SetKeyAndObject("CursorBallisticsCurve", entry);
    // Only the throttle is given, and it reads back as 0.5.
    node.FromSettings(map);
    EXPECT_DOUBLE_EQ(node.GetVal().GetSpeedThrottle(), 0.5);
    EXPECT_FALSE(node.Modified());

    // An entry of another class is the curve's to ignore.
    map->SetKeyAndInteger("CursorBallisticsCurve", 3);
    // An integer under the curve's key leaves the curve as it was.
    node.FromSettings(map);
    EXPECT_DOUBLE_EQ(node.GetVal().GetSpeedThrottle(), 0.5);
}

TEST_F(OrvVariantCurveTypesTest, CurvesAreHandedOverInsideTheProcessOnly)
{
    CSpeedCurve faster;
    faster.SetSpeedThrottle(1.0);
    CheckInProcessOnly(CSpeedCurve(), faster, EParameterIDScrollBallisticsCurve);
}

} // namespace
