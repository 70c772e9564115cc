/*
 * Checks at start that a program's platform seams are installed. Missing collects the names of
 * absent needs, and Require reports each of them on standard error and then exits.
 */
#include "Common/Foundation/PlatformSeam.h"

#include "Platform/ProgramName.h"

#include <cstdio>

namespace PlatformSeams {

std::vector<std::string> Missing(std::span<const SSeamNeed> needs)
{
    std::vector<std::string> missing;
    for (const SSeamNeed& need : needs) {
        if (!need.installed()) {
            missing.emplace_back(need.name);
        }
    }
    return missing;
}

void Require(const char* program, std::span<const SSeamNeed> needs)
{
    // The program name is set before the check, so the error lines below carry it.
    plat::SetProgramName(program);
    const std::vector<std::string> missing = Missing(needs);
    if (missing.empty()) {
        return;
    }
    // Every missing seam is named, not just the first, before the program exits with the fixed
    // status.
    for (const std::string& name : missing) {
        std::fprintf(stderr, "%s: platform seam %s is not installed; the program cannot start without it\n", program,
                     name.c_str());
    }
    std::fflush(stderr);
    std::exit(kMissingSeamStatus);
}

} // namespace PlatformSeams
