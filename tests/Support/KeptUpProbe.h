#pragma once

// Whether the machine keeps up with a replay of 100 reports a second: a
// thread of this process that sleeps 5 ms at a time is looked at while the
// probe lives, and the machine kept up while no wake came 20 ms or more
// late (two reports' time, enough to change a tap or a throw at a
// recording's own pace). A sleeping thread is woken first on a busy
// machine, ahead of a program that needs the processor: given the programs
// of the run (their pids, asked for again every 50 ms), the probe also
// reads each of their threads' time waiting for a processor, as the
// scheduler counts it, every wake, and the machine did not keep up when one
// thread's wait grew 20 ms or more from one look to the next. A test whose
// check timing decides makes it of a run during which the machine kept up,
// and says (skipped, with the reason) when no run did.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace orveltest {

// How long each thread of a process (by its id) has waited for a processor,
// in nanoseconds, as the scheduler counts it.
inline std::map<std::string, int64_t> ThreadWaits(pid_t pid_I)
{
    std::map<std::string, int64_t> waits;
    std::error_code ec;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid_I) + "/task";
    for (const std::filesystem::directory_entry& task : std::filesystem::directory_iterator(tasks, ec)) {
        int64_t ran = 0;
        int64_t waiting = -1;
        std::ifstream(task.path() / "schedstat") >> ran >> waiting;
        if (waiting >= 0) {
            waits[task.path().filename().string()] = waiting;
        }
    }
    return waits;
}

class CKeptUpProbe {
public:
    using Programs = std::function<std::vector<pid_t>()>;
    explicit CKeptUpProbe(Programs programs_I = nullptr)
        : mPrograms(std::move(programs_I)), mThread([this] { Probe(); })
    {
    }
    ~CKeptUpProbe() { Stop(); }
    CKeptUpProbe(const CKeptUpProbe&) = delete;
    CKeptUpProbe& operator=(const CKeptUpProbe&) = delete;
    // The latest wake or the longest wait, in milliseconds, once the probe
    // has stopped.
    int64_t Stop()
    {
        mStop = true;
        if (mThread.joinable()) {
            mThread.join();
        }
        return mLatest;
    }
    static bool KeptUp(int64_t latest_I) { return latest_I < kLate.count(); }

    // The processes running `program_I` whose runtime folder (as the run
    // script gives it) is under `folder_I`: the programs of one run of the
    // script, among others running side by side.
    static std::vector<pid_t> ProgramsUnder(const std::filesystem::path& program_I,
                                            const std::filesystem::path& folder_I)
    {
        std::vector<pid_t> found;
        std::error_code ec;
        const std::filesystem::path wanted = std::filesystem::canonical(program_I, ec);
        const std::string marker = "ORVEL_RUNTIME_DIR=" + folder_I.string() + "/";
        for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator("/proc", ec)) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos ||
                std::filesystem::read_symlink(entry.path() / "exe", ec) != wanted) {
                continue;
            }
            std::ifstream environ(entry.path() / "environ", std::ios::binary);
            for (std::string variable; std::getline(environ, variable, '\0');) {
                if (variable.starts_with(marker)) {
                    found.push_back(static_cast<pid_t>(std::stol(name)));
                    break;
                }
            }
        }
        return found;
    }

private:
    static constexpr std::chrono::milliseconds kSleep{5};
    static constexpr std::chrono::milliseconds kLate{20};
    static constexpr int kAskEvery = 10;   // wakes: 50 ms

    void Note(int64_t late_I) { mLatest = std::max<int64_t>(mLatest, late_I); }

    void Probe()
    {
        std::vector<pid_t> pids;
        std::map<std::string, int64_t> waited;   // "pid/tid": nanoseconds
        for (int wake = 0; !mStop; ++wake) {
            const auto asleep = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(kSleep);
            const auto late = std::chrono::steady_clock::now() - asleep - kSleep;
            Note(std::chrono::duration_cast<std::chrono::milliseconds>(late).count());
            if (!mPrograms) {
                continue;
            }
            if (wake % kAskEvery == 0) {
                pids = mPrograms();
            }
            std::map<std::string, int64_t> now;
            for (const pid_t pid : pids) {
                for (const auto& [thread, waiting] : ThreadWaits(pid)) {
                    const std::string key = std::to_string(pid) + "/" + thread;
                    if (const auto before = waited.find(key); before != waited.end() && waiting >= before->second) {
                        Note((waiting - before->second) / 1000000);
                    }
                    now[key] = waiting;
                }
            }
            waited = std::move(now);
        }
    }

    Programs mPrograms;
    std::atomic<bool> mStop{false};
    std::atomic<int64_t> mLatest{0};
    std::thread mThread;
};

} // namespace orveltest
