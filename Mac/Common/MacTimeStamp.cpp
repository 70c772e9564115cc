/*
 * Converts the platform clock's tick count to seconds, using a timebase fraction read once at
 * construction.
 */
#include "Mac/Common/MacTimeStamp.h"

#include "Platform/Clock.h"

std::unique_ptr<CTimeStamp> CMacTimeStamp::New()
{
    return std::make_unique<CMacTimeStamp>();
}

CMacTimeStamp::CMacTimeStamp()
{
    const plat::Timebase timebase = plat::ClockTimebase();
    mNumer = timebase.numer;
    mDenom = timebase.denom;
}

double CMacTimeStamp::GetCurrentSystemTime()
{
    const double ticks = static_cast<double>(plat::ClockTicks());
    // For example, numer 125, denom 3 and 24 ticks give 1000 ns, which is 0.000001 s.
    return ticks * mNumer / mDenom / 1000000000.0;
}
