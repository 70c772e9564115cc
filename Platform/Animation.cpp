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
    if (mTimer) {
        mStartTime = NowNanos() - SecondsToNanos(mProgress * mDuration);
    }
}

void Animation::Start()
{
    if (mTimer) {
        return;
    }
    if (mProgress >= 1.0) {
        mProgress = 0.0;
    }
    const int64_t now = NowNanos();
    mStartTime = now - SecondsToNanos(mProgress * mDuration);
    const int64_t interval = std::max<int64_t>(1, SecondsToNanos(1.0 / mFrameRate));
    mTimer = RunLoopTimer::Create(AddNanos(now, interval), interval, 0, [this](RunLoopTimer&) { Tick(); });
    RunLoop::Current().AddTimer(mTimer, kCommonRunLoopModes);
}

void Animation::Stop()
{
    if (mTimer) {
        const auto timer = std::move(mTimer);
        mTimer.reset();
        timer->Invalidate();
    }
}

void Animation::Tick()
{
    const double elapsed = static_cast<double>(NowNanos() - mStartTime) / static_cast<double>(kNanosPerSecond);
    const double progress = mDuration > 0 ? std::min(1.0, elapsed / mDuration) : 1.0;
    // The delegate may stop or restart the animation from inside.
    const auto running = mTimer;
    SetCurrentProgress(progress);
    if (progress >= 1.0 && mTimer == running && mTimer) {
        Stop();
        if (mDelegate) {
            mDelegate->AnimationDidEnd(*this);
        }
    }
}

} // namespace plat
