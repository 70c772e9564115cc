/*
 * Decides how the runtime folder's watch is timed. The constructor first asks mStart for a
 * real-time ticker that calls mLook once per interval. When that gives null, it logs one line with
 * the errno text and falls back to a repeating run-loop timer. Each time that timer fires, it
 * tries for the ticker again, invalidates itself once it has one, and still makes that tick's
 * look.
 */
#include "Mac/DerazIrovud/Source/FolderWatchTimer.h"

#include "Platform/Clock.h"
#include "Platform/Diagnostics.h"
#include "Platform/RealTimeTicker.h"
#include "Platform/RunLoop.h"

#include <cerrno>
#include <cstring>
#include <utility>

CFolderWatchTimer::CFolderWatchTimer(plat::RunLoop& loop, int64_t intervalNanos, std::function<void()> look,
                                     StartRealTime start)
    : mLoop(loop), mInterval(intervalNanos), mLook(std::move(look)),
      mStart(start ? std::move(start) : StartRealTime(plat::RealTimeTicker::Start))
{
    // Cleared so that a failure which sets no errno is reported as refused rather than with an
    // older error.
    errno = 0;
    if (TryRealTime()) {
        return;
    }
    const int error = errno;
    const std::string every = std::to_string(mInterval / plat::kNanosPerSecond);
    plat::Syslog(plat::LogLevel::Error, std::string("no real-time timer for the watch of the runtime folder (") +
                                            (error != 0 ? std::strerror(error) : "refused") + "); it is looked at every " +
                                            every + " s of the driver's clock instead, trying for the timer again "
                                            "at each look");
    mFallback = plat::RunLoopTimer::Create(plat::NowNanos() + mInterval, mInterval, 0, [this](plat::RunLoopTimer&) {
        if (TryRealTime()) {
            mFallback->Invalidate();
        }
        mLook();
    });
    mLoop.AddTimer(mFallback, plat::kCommonRunLoopModes);
}

CFolderWatchTimer::~CFolderWatchTimer()
{
    if (mFallback) {
        mFallback->Invalidate();
    }
}

bool CFolderWatchTimer::TryRealTime()
{
    mTicker = mStart(mLoop, plat::kCommonRunLoopModes, mInterval, [this] { mLook(); });
    return mTicker != nullptr;
}
