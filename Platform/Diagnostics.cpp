#include "Platform/Diagnostics.h"

#include "Platform/ProgramName.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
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

std::string& SystemLogSocket()
{
    // ORVEL_SYSLOG_SOCKET stands in for it where a run must not reach the
    // machine's log (a test of the driver as a process).
    static std::string path = [] {
        const char* env = std::getenv("ORVEL_SYSLOG_SOCKET");
        return std::string(env && *env ? env : "/dev/log");
    }();
    return path;
}

// Whether something listens on the system log's socket now.
bool SystemLogReachable()
{
    std::string path;
    {
        std::lock_guard<std::mutex> lock(HookMutex());
        path = SystemLogSocket();
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(address.sun_path)) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
        const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return false;
        }
        const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
        const int error = errno;
        ::close(fd);
        if (connected) {
            return true;
        }
        if (error != EPROTOTYPE) {
            return false;
        }
    }
    return false;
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
    std::fprintf(stderr, "%s: %s\n", ProgramName(), line.c_str());
    std::fflush(stderr);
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
    if (rec.kind == DiagKind::Assertion) {
        std::fputs(rec.text.c_str(), stderr);
        std::fflush(stderr);
    } else if (SystemLogReachable()) {
        ::syslog(ToSyslogPriority(rec.level), "%s", rec.text.c_str());
    } else if (rec.level <= LogLevel::Error) {
        WriteErrorLine(rec.text);
    }
}

} // namespace

DiagHook SetDiagHook(DiagHook hook)
{
    std::lock_guard<std::mutex> lock(HookMutex());
    DiagHook old = std::move(Hook());
    Hook() = std::move(hook);
    return old;
}

std::string SetSystemLogSocket(std::string path)
{
    std::lock_guard<std::mutex> lock(HookMutex());
    std::swap(SystemLogSocket(), path);
    return path;
}

void ReportAssertion(const char* expr, const char* file, int line)
{
    const char* e = expr ? expr : "";
    const char* f = file ? file : "";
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
