#include "Common/Foundation/OrvNotice.h"

#include "tests/Common/Foundation/NoticeCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

void DamagedOnce()
{
    ORV_SAY_ONCE("The same damage.");
}

} // namespace

// A kind of damage is said the first time it is met, as an error, however
// often it comes after; another kind is said once of its own; forgetting
// (for a test) lets each be said again.
TEST(OrvNotice, AKindIsSaidOnceUntilForgotten)
{
    orveltest::NoticeCapture said;
    for (int i = 0; i < 3; ++i) {
        DamagedOnce();
        ORV_SAY_ONCE("Other damage.", plat::LogLevel::Warning);
    }
    EXPECT_EQ(said.SyslogMessages(), (std::vector<std::string>{"The same damage.", "Other damage."}));
    EXPECT_EQ(said.Records().front().level, plat::LogLevel::Error);
    EXPECT_EQ(said.Records().back().level, plat::LogLevel::Warning);
    EXPECT_EQ(said.Assertions(), std::vector<std::string>{});

    said.Clear();
    OrvNotice::ForgetSaid();
    DamagedOnce();
    DamagedOnce();
    EXPECT_EQ(said.SyslogMessages(), std::vector<std::string>{"The same damage."});
}
