/*
 * Holds a process-wide name pointer atomically; an unset or empty name falls back to glibc's
 * program_invocation_short_name.
 */
#include "Platform/ProgramName.h"

#include <atomic>
#include <cerrno>

namespace plat {

namespace {

std::atomic<const char*> gName{nullptr};

} // namespace

void SetProgramName(const char* name)
{
    gName.store(name, std::memory_order_release);
}

const char* ProgramName()
{
    const char* name = gName.load(std::memory_order_acquire);
    return name != nullptr && *name != '\0' ? name : program_invocation_short_name;
}

} // namespace plat
