/*
 * Drives an Animation's progress from a run-loop timer that is created once and parked between
 * runs. Start sets the start time back by the progress already made: resuming at 0.5 of a 2 s
 * duration puts the start 1 s in the past. Tick then derives progress from the elapsed clock time,
 * reschedules the timer before notifying anyone, and ends the run at 1.0.
 */
#include "Platform/Animation.h"

#include "Platform/Clock.h"
#include "Platform/RunLoop.h"

#include <algorithm>
#include <cmath>

namespace plat {

Animation::Animation(double duration) : mDuration(0)
{
    SetDuration(duration);
}

Animation::~Animation()
{
    Stop();
    if (mTimer) {
        mTimer->Invalidate();
    }
}

void Animation::SetDuration(double seconds)
{
    mDuration = (std::isfinite(seconds) && seconds > 0) ? seconds : 0.0;
}

void Animation::SetFrameRate(double framesPerSecond)
{
    if (std::isfinite(framesPerSecond) && framesPerSecond > 0) {
        mFrameRate = framesPerSecond;
    }
}

void Animation::SetCurrentProgress(double progress)
{
    mProgress = std::isnan(progress) ? 0.0 : std::clamp(progress, 0.0, 1.0);
    if (mRunning) {
        // Moving the start time keeps later ticks consistent with the new progress instead of
        // jumping back.
        mStartTime = NowNanos() - SecondsToNanos(mProgress * mDuration);
    }
}

void Animation::Start()
{
    if (mRunning) {
        return;
    }
    if (mProgress >= 1.0) {
        mProgress = 0.0;
    }
    const int64_t now = NowNanos();
    mStartTime = now - SecondsToNanos(mProgress * mDuration);
    // A frame rate so high that the interval rounds to 0 ns still gets 1 ns, so Tick never divides
    // by zero.
    mInterval = std::max<int64_t>(1, SecondsToNanos(1.0 / mFrameRate));
    RunLoop& loop = RunLoop::Current();
    if (!mTimer || !mTimer->IsValid() || !loop.ContainsTimer(mTimer, kCommonRunLoopModes)) {
        // The first start, or a start on another thread's loop.
        if (mTimer) {
            mTimer->Invalidate();
        }
        mTimer = RunLoopTimer::CreateKept(0, [this](RunLoopTimer&) { Tick(); });
        loop.AddTimer(mTimer, kCommonRunLoopModes);
    }
    mRunning = true;
    ++mRuns;
    mNextFrame = AddNanos(now, mInterval);
    mTimer->SetNextFireDate(mNextFrame);
}

void Animation::Stop()
{
    if (mRunning) {
        mRunning = false;
        mTimer->Park();
    }
}

void Animation::Tick()
{
    if (!mRunning) {
        return;
    }
    const int64_t now = NowNanos();
    // The next frame first, so that the delegate may stop or restart the
    // run from inside. Missed frames are skipped, not replayed.
    const int64_t periods = now > mNextFrame ? (now - mNextFrame) / mInterval + 1 : 1;
    mNextFrame = AddNanos(mNextFrame, periods * mInterval);
    mTimer->SetNextFireDate(mNextFrame);
    const double elapsed = static_cast<double>(now - mStartTime) / static_cast<double>(kNanosPerSecond);
    const double progress = mDuration > 0 ? std::min(1.0, elapsed / mDuration) : 1.0;
    const uint64_t run = mRuns;
    SetCurrentProgress(progress);
    // An unchanged mRuns means neither the delegate nor an override of SetCurrentProgress
    // restarted the run during this frame.
    if (progress >= 1.0 && mRunning && mRuns == run) {
        Stop();
        if (mDelegate) {
            mDelegate->AnimationDidEnd(*this);
        }
    }
}

} // namespace plat
