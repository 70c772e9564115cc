#pragma once

#include "Platform/Diagnostics.h"
#include "fuzz/FuzzFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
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

// An oracle that needs to say no more than that its check failed: aborts
// so that the fuzzer keeps the input.
inline void Check(bool ok)
{
    if (!ok) {
        std::abort();
    }
}

// The log lines said while a scope is open, in order, for a target that
// checks what the program says (the line a stored value that does not fit
// gives, whole, its reason included). Lines go to the innermost scope open;
// they reach it through the hook RefuseAssertions installs.
class CLogLines {
public:
    CLogLines() : mOuter(std::exchange(Innermost(), this)) {}
    ~CLogLines() { Innermost() = mOuter; }
    CLogLines(const CLogLines&) = delete;
    CLogLines& operator=(const CLogLines&) = delete;

    const std::vector<std::string>& Lines() const { return mLines; }

    static void Take(const std::string& line)
    {
        if (Innermost() != nullptr) {
            Innermost()->mLines.push_back(line);
        }
    }

private:
    static CLogLines*& Innermost()
    {
        static CLogLines* sInnermost = nullptr;
        return sInnermost;
    }

    CLogLines* mOuter;
    std::vector<std::string> mLines;
};

// For a target whose bytes come from outside (a peer, a sensor, a recording,
// a file of the user's or another program's): an assertion is for what the
// program itself got wrong, never for what such bytes say (those are
// refused with a status, or said once in plain words), so an assertion line
// fails the target. Log lines go to the CLogLines scope open, if any;
// nothing is printed. In place of SilenceDiagnostics; `target` must be a
// literal.
inline void RefuseAssertions(const char* target)
{
    // Every target starts here: what it makes or saves stays its own.
    UseOwnFolders();
    static const bool sInstalled = (plat::SetDiagHook([target](const plat::DiagRecord& record) {
                                        if (record.kind == plat::DiagKind::Assertion) {
                                            Fail(target, "outside bytes reached an assertion: " + record.text);
                                        }
                                        CLogLines::Take(record.text);
                                    }),
                                    true);
    (void)sInstalled;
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
