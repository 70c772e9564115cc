// A program's check of its seams at start: what is missing, by name, and
// the stop that names it.

#include "Common/Foundation/PlatformSeam.h"

#include <gtest/gtest.h>

namespace {

// Three distinct tags give three seam types with the same function-pointer signature, so each
// keeps its own installed value and the checks can tell them apart.
struct SFirstTag;
struct SSecondTag;
struct SThirdTag;
using FirstSeam = CPlatformSeam<SFirstTag, int (*)()>;
using SecondSeam = CPlatformSeam<SSecondTag, int (*)()>;
using ThirdSeam = CPlatformSeam<SThirdTag, int (*)()>;

int One()
{
    return 1;
}

// The list fixes the order of names that Missing reports, which is this order and not the order
// the seams were installed or cleared.
const SSeamNeed kNeeds[] = {
    SeamNeed<FirstSeam>("FirstSeam"),
    SeamNeed<SecondSeam>("SecondSeam"),
    SeamNeed<ThirdSeam>("ThirdSeam"),
};

} // namespace

TEST(PlatformSeamTest, MissingNamesEveryNeedNotInstalledInOrder)
{
    FirstSeam::Install(nullptr);
    SecondSeam::Install(&One);
    ThirdSeam::Install(nullptr);
    EXPECT_EQ(PlatformSeams::Missing(kNeeds), (std::vector<std::string>{"FirstSeam", "ThirdSeam"}));

    FirstSeam::Install(&One);
    ThirdSeam::Install(&One);
    EXPECT_TRUE(PlatformSeams::Missing(kNeeds).empty());
    PlatformSeams::Require("program", kNeeds);   // returns: nothing missing

    // The closing resets leave all three seams uninstalled, so no installed pointer carries over
    // into the tests that follow.
    SecondSeam::Install(nullptr);
    EXPECT_EQ(PlatformSeams::Missing(kNeeds), std::vector<std::string>{"SecondSeam"});
    FirstSeam::Install(nullptr);
    ThirdSeam::Install(nullptr);
}

TEST(PlatformSeamDeathTest, RequireStopsTheProgramNamingTheMissingSeam)
{
    // EXPECT_EXIT runs Require in a child process and expects it to exit with kMissingSeamStatus,
    // printing the program name and the missing seam's name.
    EXPECT_EXIT(
        {
            FirstSeam::Install(&One);
            SecondSeam::Install(nullptr);
            ThirdSeam::Install(&One);
            PlatformSeams::Require("program", kNeeds);
        },
        ::testing::ExitedWithCode(PlatformSeams::kMissingSeamStatus),
        "program: platform seam SecondSeam is not installed; the program cannot start without it");
}
