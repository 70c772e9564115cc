#pragma once

#include <cstdint>
#include <memory>

namespace plat {

class RunLoopTimer;
class Animation;

class AnimationDelegate {
public:
    virtual ~AnimationDelegate() = default;
    virtual void AnimationDidReachProgressMark(Animation& animation, double progress) {}
    // Only at the natural end; a stopped animation does not report.
    virtual void AnimationDidEnd(Animation& animation) {}
};

// A progress from 0 to 1 over a duration, advanced frame by frame (40 a
// second by default) by a timer on the run loop of the thread that starts
// it, in the common modes, against the platform clock. Non-blocking: Start
// returns at once. The linear curve is the only one. The timer is made on
// the first start and kept: starting again allocates nothing.
class Animation {
public:
    static constexpr double kDefaultFrameRate = 40.0;

    explicit Animation(double duration);
    virtual ~Animation();
    Animation(const Animation&) = delete;
    Animation& operator=(const Animation&) = delete;

    double Duration() const { return mDuration; }
    // A negative or undefined duration counts as 0.
    void SetDuration(double seconds);
    double FrameRate() const { return mFrameRate; }
    void SetFrameRate(double framesPerSecond);
    void SetDelegate(AnimationDelegate* delegate) { mDelegate = delegate; }
    AnimationDelegate* Delegate() const { return mDelegate; }

    double CurrentProgress() const { return mProgress; }
    // Clamped to [0, 1]; a running animation carries on from there.
    virtual void SetCurrentProgress(double progress);

    // From the current progress (from 0 when it had ended). Starting a
    // running animation does nothing.
    void Start();
    // Ends the run where it is, without telling the delegate.
    void Stop();
    bool IsAnimating() const { return mRunning; }

private:
    void Tick();
    double mDuration;
    double mFrameRate = kDefaultFrameRate;
    double mProgress = 0;
    int64_t mStartTime = 0;
    int64_t mInterval = 0;    // between frames of the current run
    int64_t mNextFrame = 0;   // the date the timer waits for
    uint64_t mRuns = 0;       // starts so far: a frame sees its delegate restart it
    bool mRunning = false;
    AnimationDelegate* mDelegate = nullptr;
    // Parked between runs.
    std::shared_ptr<RunLoopTimer> mTimer;
};

} // namespace plat
