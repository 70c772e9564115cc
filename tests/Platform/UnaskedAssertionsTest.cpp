// The shared test main's listener: an assertion line nobody asked for fails
// the running test, from any thread; one a DiagCapture asked for does not.

#include "Platform/Diagnostics.h"
#include "tests/Support/DiagCapture.h"
#include "tests/Support/UnaskedAssertions.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <thread>

namespace {

void AssertFromAWorker()
{
    std::thread worker([] { plat::ReportAssertion("from a worker", "Worker.cpp", 2); });
    worker.join();
}

} // namespace

TEST(UnaskedAssertions, AnUnaskedLineFailsTheTestAndAnAskedOneDoesNot)
{
    EXPECT_NONFATAL_FAILURE(plat::ReportAssertion("nobody asked", "Here.cpp", 1),
                            "UnaskedAssertions.AnUnaskedLineFailsTheTestAndAnAskedOneDoesNot printed an assertion "
                            "line no DiagCapture asked for: Assert:(nobody asked) in Here.cpp at 1");
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(AssertFromAWorker(), "Assert:(from a worker) in Worker.cpp at 2");

    // Asked for: caught, and no failure (the listener would add one).
    orveltest::DiagCapture diag;
    plat::ReportAssertion("asked for", "Here.cpp", 3);
    EXPECT_TRUE(diag.HasAssertion("asked for"));

    // Lines a started program printed: each unasked one is a failure.
    EXPECT_NONFATAL_FAILURE(orveltest::ExpectNoAssertionLines("Glidewell",
                                                              "starting\nGlidewell: Assert:(x) in A.cpp at 1\n"),
                            "Glidewell printed an assertion line nobody asked for: Glidewell: Assert:(x) in A.cpp at 1");
    orveltest::ExpectNoAssertionLines("Glidewell", "Glidewell: Assert:(\"said\") in A.cpp at 1\nplain\n", {"\"said\""});
}
