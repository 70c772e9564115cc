#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace plat {

class FdSource;
class RunLoop;

// Calls back on a run loop every interval of real (monotonic) time, whatever
// the platform clock is. For checks on the world outside the process: at
// virtual time a timer of the platform clock would be due at every wait of
// the main loop, moving the clock on and never letting the loop sleep, where
// this is a descriptor the loop polls and never a due time of its clock.
// Ticks missed while the loop was busy come as one.
class RealTimeTicker {
public:
    // None when the system gives no timer. Served in `mode` of `loop`.
    static std::unique_ptr<RealTimeTicker> Start(RunLoop& loop, const std::string& mode, int64_t intervalNanos,
                                                 std::function<void()> tick);
    // Out of its loop; no tick comes after. May be called from a tick.
    ~RealTimeTicker();
    RealTimeTicker(const RealTimeTicker&) = delete;
    RealTimeTicker& operator=(const RealTimeTicker&) = delete;

    struct Token {};
    explicit RealTimeTicker(Token, std::shared_ptr<FdSource> source) : mSource(std::move(source)) {}

private:
    std::shared_ptr<FdSource> mSource;
};

} // namespace plat
