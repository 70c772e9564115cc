#pragma once

#include "Platform/Diagnostics.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace orvelfuzz {

// Refused inputs report themselves through assertion lines and log
// messages; a fuzzing run needs none of that output. Safe to call on every
// input: the hook is installed once.
inline void SilenceDiagnostics()
{
    static const bool sQuiet = (plat::SetDiagHook([](const plat::DiagRecord&) {}), true);
    (void)sQuiet;
}

// An oracle found the input wrong: says what, for the target, and aborts
// so that the fuzzer keeps the input.
[[noreturn]] inline void Fail(const char* target, const std::string& what)
{
    std::fprintf(stderr, "%s: %s\n", target, what.c_str());
    std::abort();
}

// Sensor reports from fuzz bytes: each a length byte and that many bytes,
// the last one taking what is left.
inline std::vector<std::vector<uint8_t>> SplitReports(const uint8_t* data, size_t size)
{
    std::vector<std::vector<uint8_t>> reports;
    size_t at = 0;
    while (at < size) {
        const size_t length = data[at++];
        const size_t take = length < size - at ? length : size - at;
        reports.emplace_back(data + at, data + at + take);
        at += take;
    }
    return reports;
}

} // namespace orvelfuzz
