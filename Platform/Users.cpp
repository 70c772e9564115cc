/*
 * Keeps one process-wide console-user state behind a mutex and answers every query from it.
 * QueryConsoleUser reads the state under the lock; when nothing is scripted it releases the lock
 * and looks up this process's own user. Each setter changes the state under the mutex and then
 * calls ChangedLocked, which republishes the uid answer in an atomic, so ConsoleUserID can read it
 * without taking the lock.
 */
#include "Platform/Users.h"

#include <atomic>
#include <mutex>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace plat {

namespace {

// What ConsoleUserID answers: -1 while the store is unavailable, else the
// uid.
constexpr int64_t kNoStore = -1;

struct ConsoleState {
    std::mutex mutex;
    bool scripted = false;
    bool storeAvailable = true;
    ConsoleUser user;
    // ConsoleUserID's answer, kept up to date under the mutex and read
    // without it: every posted event asks.
    std::atomic<int64_t> uidAnswer{::getuid()};

    // Callers hold the mutex and have changed the state.
    void ChangedLocked()
    {
        // An unavailable store outranks a scripted user; with nothing scripted the answer is the
        // process uid. For example, a scripted uid 501 with the store available gives 501, and the
        // same uid with the store unavailable gives -1.
        const int64_t answer = !storeAvailable ? kNoStore : scripted ? int64_t{user.uid} : int64_t{::getuid()};
        uidAnswer.store(answer, std::memory_order_release);
    }
};

ConsoleState& TheConsoleState()
{
    // Allocated once and never deleted, so the state stays valid even during static destruction.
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
    // sysconf gives -1 when the system sets no limit, so the buffer then falls back to 16384
    // bytes.
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    // When the lookup fails or finds no entry, the name stays empty and the gid stays the one from
    // getgid.
    if (::getpwuid_r(u.uid, &pw, buf.data(), buf.size(), &found) == 0 && found) {
        u.name = found->pw_name ? found->pw_name : "";
        u.gid = found->pw_gid;
    }
    return u;
}

ConsoleUserAnswer QueryConsoleUser(const std::string& /*clientName*/)
{
    ConsoleState& s = TheConsoleState();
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
    // The lock is released first so that other threads are not held up while the password database
    // is searched.
    lock.unlock();
    answer.user = ProcessUser();
    return answer;
}

std::optional<uid_t> ConsoleUserID()
{
    const int64_t answer = TheConsoleState().uidAnswer.load(std::memory_order_acquire);
    if (answer == kNoStore) {
        return std::nullopt;
    }
    return static_cast<uid_t>(answer);
}

void SetConsoleUser(const ConsoleUser& user)
{
    ConsoleState& s = TheConsoleState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.scripted = true;
    s.user = user;
    s.ChangedLocked();
}

void SetNoConsoleUser()
{
    // An empty name with uid 0 stands for nobody logged in.
    SetConsoleUser(ConsoleUser{"", 0, 0});
}

void SetConsoleStoreAvailable(bool available)
{
    ConsoleState& s = TheConsoleState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.storeAvailable = available;
    s.ChangedLocked();
}

void ResetConsoleUser()
{
    ConsoleState& s = TheConsoleState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.scripted = false;
    s.storeAvailable = true;
    s.user = ConsoleUser{};
    s.ChangedLocked();
}

} // namespace plat
