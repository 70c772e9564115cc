/*
 * Keeps expected conditions from repeating in the system log: Once remembers each exact text in a
 * process-wide set under a mutex and logs outside the lock. Kind stamps the round it last spoke
 * in, so later meetings skip the set. ForgetSaid clears the set and raises the round, so both
 * speak again.
 */
#include "Common/Foundation/OrvNotice.h"

#include <mutex>
#include <set>

namespace OrvNotice {

namespace {

struct Said {
    std::mutex lock;
    std::set<std::string> messages;
};

Said& SaidMessages()
{
    // Allocated once and never deleted, so a notice given while the process exits still finds the
    // set.
    static Said* const said = new Said;
    return *said;
}

// Raised by ForgetSaid: a kind said in an earlier round is said again.
std::atomic<uint32_t> sRound{1};

} // namespace

void Once(const std::string& message, plat::LogLevel level)
{
    {
        Said& said = SaidMessages();
        std::lock_guard<std::mutex> hold(said.lock);
        // insert reports false when the same text is already present.
        if (!said.messages.insert(message).second) {
            return;
        }
    }
    plat::Syslog(level, message);
}

void ForgetSaid()
{
    Said& said = SaidMessages();
    std::lock_guard<std::mutex> hold(said.lock);
    said.messages.clear();
    sRound.fetch_add(1, std::memory_order_relaxed);
}

bool Kind::FirstInRound()
{
    const uint32_t round = sRound.load(std::memory_order_relaxed);
    // The plain load lets most later meetings skip a write; the exchange lets exactly one of
    // several racing threads see the old round and speak.
    return mSaidIn.load(std::memory_order_relaxed) != round && mSaidIn.exchange(round) != round;
}

void Kind::Say()
{
    if (FirstInRound()) {
        Once(mMessage, mLevel);
    }
}

} // namespace OrvNotice
