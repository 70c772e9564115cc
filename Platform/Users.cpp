#include "Platform/Users.h"

#include <mutex>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace plat {

namespace {

struct ConsoleState {
    std::mutex mutex;
    bool scripted = false;
    bool storeAvailable = true;
    ConsoleUser user;
};

ConsoleState& State()
{
    static ConsoleState* const s = new ConsoleState;
    return *s;
}

} // namespace

ConsoleUser ProcessUser()
{
    ConsoleUser u;
    u.uid = ::getuid();
    u.gid = ::getgid();
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(u.uid, &pw, buf.data(), buf.size(), &found) == 0 && found) {
        u.name = found->pw_name ? found->pw_name : "";
        u.gid = found->pw_gid;
    }
    return u;
}

ConsoleUserAnswer QueryConsoleUser(const std::string& /*clientName*/)
{
    ConsoleState& s = State();
    std::unique_lock<std::mutex> lock(s.mutex);
    ConsoleUserAnswer answer;
    answer.storeAvailable = s.storeAvailable;
    if (!s.storeAvailable) {
        return answer;
    }
    if (s.scripted) {
        answer.user = s.user;
        return answer;
    }
    lock.unlock();
    answer.user = ProcessUser();
    return answer;
}

std::optional<uid_t> ConsoleUserID()
{
    ConsoleState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.storeAvailable) {
        return std::nullopt;
    }
    // Asked for every post: the process's own user, which cannot change
    // under it, is found once rather than with a system call each time.
    static const uid_t processUid = ::getuid();
    return s.scripted ? s.user.uid : processUid;
}

void SetConsoleUser(const ConsoleUser& user)
{
    ConsoleState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.scripted = true;
    s.user = user;
}

void SetNoConsoleUser()
{
    SetConsoleUser(ConsoleUser{"", 0, 0});
}

void SetConsoleStoreAvailable(bool available)
{
    ConsoleState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.storeAvailable = available;
}

void ResetConsoleUser()
{
    ConsoleState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.scripted = false;
    s.storeAvailable = true;
    s.user = ConsoleUser{};
}

} // namespace plat
