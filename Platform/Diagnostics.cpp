#include "Platform/Diagnostics.h"

#include "Platform/Clock.h"
#include "Platform/ProgramName.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

namespace plat {

namespace {

std::mutex& HookMutex()
{
    static std::mutex* const m = new std::mutex;
    return *m;
}

DiagHook& Hook()
{
    static DiagHook* const h = new DiagHook;
    return *h;
}

int ToSyslogPriority(LogLevel level)
{
    switch (level) {
    case LogLevel::Critical: return LOG_CRIT;
    case LogLevel::Error: return LOG_ERR;
    case LogLevel::Warning: return LOG_WARNING;
    case LogLevel::Notice: return LOG_NOTICE;
    case LogLevel::Info: return LOG_INFO;
    case LogLevel::Debug: return LOG_DEBUG;
    }
    return LOG_ERR;
}

// The system log as this process reaches it: a socket connected once and
// kept, never waited on. A log that cannot take a line now gets none: the
// line goes to standard error instead.
struct SystemLogState {
    std::mutex lock;
    // ORVEL_SYSLOG_SOCKET stands in for it where a run must not reach the
    // machine's log (a test of the driver as a process).
    std::string path = [] {
        const char* env = std::getenv("ORVEL_SYSLOG_SOCKET");
        return std::string(env && *env ? env : "/dev/log");
    }();
    int fd = -1;
    int type = 0;                  // SOCK_DGRAM or SOCK_STREAM
    bool tried = false;
    int64_t nextConnect = 0;       // platform clock: no connect before this
    std::string line;              // the datagram being built; kept for its room
};

// A log that was not there is looked for again this rarely: a connect per
// message is what a run without a log must not pay.
constexpr int64_t kReconnectNanos = 10 * kNanosPerSecond;

SystemLogState& SystemLog()
{
    static SystemLogState* const state = new SystemLogState;
    return *state;
}

void CloseLocked(SystemLogState& log)
{
    if (log.fd >= 0) {
        ::close(log.fd);
        log.fd = -1;
    }
}

// One non-blocking connect, datagram first. A stream listener whose queue
// is full answers EAGAIN at once here, where a blocking connect would wait
// until it accepts.
bool ConnectLocked(SystemLogState& log)
{
    CloseLocked(log);
    const int64_t now = NowNanos();
    if (log.tried && now < log.nextConnect) {
        return false;
    }
    log.tried = true;
    log.nextConnect = AddNanos(now, kReconnectNanos);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (log.path.empty() || log.path.size() >= sizeof(address.sun_path)) {
        return false;
    }
    std::memcpy(address.sun_path, log.path.c_str(), log.path.size() + 1);
    for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
        const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            return false;
        }
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
            log.fd = fd;
            log.type = type;
            return true;
        }
        const int error = errno;
        ::close(fd);
        if (error != EPROTOTYPE) {
            return false;
        }
    }
    return false;
}

// The line as the system log takes it: "<priority>Mmm dd hh:mm:ss name[pid]: text".
void FormatLineLocked(SystemLogState& log, LogLevel level, const std::string& text)
{
    char head[96];
    const time_t now = ::time(nullptr);
    tm local{};
    ::localtime_r(&now, &local);
    char stamp[32] = "";
    std::strftime(stamp, sizeof stamp, "%b %e %T", &local);
    const int n = std::snprintf(head, sizeof head, "<%d>%s %s[%d]: ", LOG_USER | ToSyslogPriority(level), stamp,
                                program_invocation_short_name, static_cast<int>(::getpid()));
    log.line.assign(head, n > 0 ? std::min(static_cast<size_t>(n), sizeof head - 1) : 0);
    log.line += text;
    if (log.type == SOCK_STREAM) {
        // A stream carries messages ended by a zero byte.
        log.line.push_back('\0');
    }
}

// Sends one message; false when it did not go (it then goes to standard
// error). A log that went away is connected again at most once per
// reconnect interval.
bool SendToSystemLog(LogLevel level, const std::string& text)
{
    SystemLogState& log = SystemLog();
    std::lock_guard<std::mutex> hold(log.lock);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (log.fd < 0 && !ConnectLocked(log)) {
            return false;
        }
        FormatLineLocked(log, level, text);
        const ssize_t sent = ::send(log.fd, log.line.data(), log.line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent == static_cast<ssize_t>(log.line.size())) {
            return true;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)) {
            // A reader that is behind: this line only goes elsewhere.
            return false;
        }
        // A stream cut mid-message or a log that went away.
        CloseLocked(log);
        if (sent > 0) {
            return false;
        }
    }
    return false;
}

// Writes all of `text` to standard error, waiting at most a short while
// for it to take more: a reader of standard error that stopped reading
// must not stop the caller.
void WriteStandardError(const std::string& text)
{
    constexpr int64_t kBound = kNanosPerSecond / 4;
    size_t done = 0;
    int64_t waited = 0;
    while (done < text.size()) {
        pollfd ready{STDERR_FILENO, POLLOUT, 0};
        const int64_t slice = RealWaitNanos(kBound - waited);
        const int polled = ::poll(&ready, 1, static_cast<int>((slice + 999'999) / 1'000'000));
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled <= 0 || (ready.revents & (POLLERR | POLLNVAL)) != 0) {
            waited += slice;
            if (polled < 0 || (ready.revents & (POLLERR | POLLNVAL)) != 0 || waited >= kBound) {
                return;
            }
            continue;
        }
        // A pipe with room takes a short line whole.
        const ssize_t n = ::write(STDERR_FILENO, text.data() + done, std::min<size_t>(text.size() - done, PIPE_BUF));
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        done += static_cast<size_t>(n);
    }
}

// One line on standard error, named after the program.
void WriteErrorLine(const std::string& text)
{
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.pop_back();
    }
    for (char& c : line) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    std::fflush(stderr);
    WriteStandardError(std::string(ProgramName()) + ": " + line + "\n");
}

void Deliver(const DiagRecord& rec)
{
    DiagHook hook;
    {
        std::lock_guard<std::mutex> lock(HookMutex());
        hook = Hook();
    }
    if (hook) {
        hook(rec);
        return;
    }
    DeliverByDefault(rec);
}

} // namespace

void DeliverByDefault(const DiagRecord& rec)
{
    if (rec.kind == DiagKind::Assertion) {
        WriteErrorLine(rec.text);
    } else if (!SendToSystemLog(rec.level, rec.text) && rec.level <= LogLevel::Error) {
        WriteErrorLine(rec.text);
    }
}

DiagHook SetDiagHook(DiagHook hook)
{
    std::lock_guard<std::mutex> lock(HookMutex());
    DiagHook old = std::move(Hook());
    Hook() = std::move(hook);
    return old;
}

std::string SetSystemLogSocket(std::string path)
{
    SystemLogState& log = SystemLog();
    std::lock_guard<std::mutex> hold(log.lock);
    CloseLocked(log);
    log.tried = false;
    std::swap(log.path, path);
    return path;
}

void ReportAssertion(const char* expr, const char* file, int line)
{
    const char* e = expr ? expr : "";
    const char* f = file ? file : "";
    if (f[0] == '/') {
        if (const char* slash = std::strrchr(f, '/'); slash[1] != '\0') {
            f = slash + 1;
        }
    }
    int n = std::snprintf(nullptr, 0, "Assert:(%s) in %s at %i\n", e, f, line);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) {
        std::snprintf(text.data(), text.size() + 1, "Assert:(%s) in %s at %i\n", e, f, line);
    }
    Deliver(DiagRecord{DiagKind::Assertion, LogLevel::Error, std::move(text), e});
}

void Syslog(LogLevel level, const std::string& message)
{
    Deliver(DiagRecord{DiagKind::Syslog, level, message, {}});
}

} // namespace plat
