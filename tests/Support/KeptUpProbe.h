#pragma once

// Whether the machine keeps up with a replay of 100 reports a second: a
// thread of this process that sleeps 5 ms at a time is looked at while the
// probe lives, and the machine kept up while no wake came 20 ms or more
// late (two reports' time, enough to change a tap or a throw at a
// recording's own pace). A test whose check timing decides makes it of a
// run during which the machine kept up, and says (skipped, with the reason)
// when no run did.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace orveltest {

class CKeptUpProbe {
public:
    CKeptUpProbe()
        : mThread([this] {
              while (!mStop) {
                  const auto asleep = std::chrono::steady_clock::now();
                  std::this_thread::sleep_for(kSleep);
                  const auto late = std::chrono::steady_clock::now() - asleep - kSleep;
                  mLatest = std::max<int64_t>(mLatest,
                                              std::chrono::duration_cast<std::chrono::milliseconds>(late).count());
              }
          })
    {
    }
    ~CKeptUpProbe() { Stop(); }
    CKeptUpProbe(const CKeptUpProbe&) = delete;
    CKeptUpProbe& operator=(const CKeptUpProbe&) = delete;
    // The latest wake, in milliseconds late, once the probe has stopped.
    int64_t Stop()
    {
        mStop = true;
        if (mThread.joinable()) {
            mThread.join();
        }
        return mLatest;
    }
    static bool KeptUp(int64_t latest_I) { return latest_I < kLate.count(); }

private:
    static constexpr std::chrono::milliseconds kSleep{5};
    static constexpr std::chrono::milliseconds kLate{20};
    std::atomic<bool> mStop{false};
    std::atomic<int64_t> mLatest{0};
    std::thread mThread;
};

} // namespace orveltest
