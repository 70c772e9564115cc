#include "Platform/Diagnostics.h"

#include <cstdio>
#include <mutex>
#include <syslog.h>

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
    } else {
        ::syslog(ToSyslogPriority(rec.level), "%s", rec.text.c_str());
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
