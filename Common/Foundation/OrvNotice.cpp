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
    static Said* const said = new Said;
    return *said;
}

} // namespace

void Once(const std::string& message, plat::LogLevel level)
{
    {
        Said& said = SaidMessages();
        std::lock_guard<std::mutex> hold(said.lock);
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
}

} // namespace OrvNotice
