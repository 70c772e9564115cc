#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace plat {
class RealTimeTicker;
class RunLoop;
class RunLoopTimer;
}

// Times the runtime folder's watch: every interval of real time, on a
// timer the system makes (a descriptor). A process short of descriptors
// gets none: rather than run unwatched without a word, it says so in one
// line and looks on a timer of the platform clock, which needs no
// descriptor (real time, unless the run is at virtual time), trying for the
// real-time timer again at each look and keeping that once it has it.
// Main thread; served in the common modes of `loop`.
class CFolderWatchTimer {
public:
    // How a real-time timer is made: plat::RealTimeTicker::Start, or a
    // stand-in that fails as a process out of descriptors does (null, errno
    // set).
    using StartRealTime = std::function<std::unique_ptr<plat::RealTimeTicker>(
        plat::RunLoop& loop, const std::string& mode, int64_t intervalNanos, std::function<void()> tick)>;

    CFolderWatchTimer(plat::RunLoop& loop, int64_t intervalNanos, std::function<void()> look,
                      StartRealTime start = nullptr);
    ~CFolderWatchTimer();
    CFolderWatchTimer(const CFolderWatchTimer&) = delete;
    CFolderWatchTimer& operator=(const CFolderWatchTimer&) = delete;

    // The looks come in real time.
    bool InRealTime() const { return mTicker != nullptr; }

private:
    bool TryRealTime();

    plat::RunLoop& mLoop;
    const int64_t mInterval;
    const std::function<void()> mLook;
    const StartRealTime mStart;
    std::unique_ptr<plat::RealTimeTicker> mTicker;
    std::shared_ptr<plat::RunLoopTimer> mFallback;
};
