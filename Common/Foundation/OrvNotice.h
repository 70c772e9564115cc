#pragma once

#include "Platform/Diagnostics.h"

#include <atomic>
#include <cstdint>
#include <string>

// Expected conditions (no pen-tablet driver, an optional file missing, a
// recording this machine cannot play) are said once, in plain words, to the
// system log; the assertion line (OrvAssert.h) stays for broken invariants.
namespace OrvNotice {

// Says `message` the first time this process is given it; later calls with
// the same words say nothing. Thread-safe.
void Once(const std::string& message, plat::LogLevel level = plat::LogLevel::Notice);

// Forgets what was said, so that a test sees a notice again.
void ForgetSaid();

// One kind of damage in what a sensor or a peer sent, said once in plain
// words the first time it is met (an error: with no system log it is one
// line on standard error). Meant as a function-local static, so that every
// later meeting costs a load and allocates nothing: it may come with every
// report of a damaged stream. ORV_SAY_ONCE below makes one at its place.
class Kind {
public:
    constexpr explicit Kind(const char* message_I, plat::LogLevel level_I = plat::LogLevel::Error) noexcept
        : mMessage(message_I), mLevel(level_I)
    {
    }
    Kind(const Kind&) = delete;
    Kind& operator=(const Kind&) = delete;

    void Say();

    // Says the kind once in the words `words()` makes (what the first one
    // met was, say its sizes) in place of the fixed message; later meetings
    // make nothing.
    template <class Words>
    void SayAs(const Words& words)
    {
        if (FirstInRound()) {
            Once(words(), mLevel);
        }
    }

private:
    // True the first time the kind is met since the last ForgetSaid.
    bool FirstInRound();

    const char* mMessage;
    plat::LogLevel mLevel;
    // The ForgetSaid round this kind was last said in; 0: never.
    std::atomic<uint32_t> mSaidIn{0};
};

} // namespace OrvNotice

// Says a fixed message (a literal) once per process, an error unless told:
// the kind is the place.
//   ORV_SAY_ONCE("A touch sensor report gave a contact no size; the size is kept as given.");
#define ORV_SAY_ONCE(...)                                      \
    do {                                                       \
        static ::OrvNotice::Kind sOrvSaidOnce_(__VA_ARGS__);   \
        sOrvSaidOnce_.Say();                                   \
    } while (0)
