// The preferences utility.

#include "Mac/Common/MacPlatform.h"
#include "Mac/Common/PlatformFile.h"
#include "Mac/Tidyhand/Source/CommandLine.h"
#include "Mac/Tidyhand/Source/PrefCommandManager.h"
#include "Mac/Tidyhand/Source/TidyhandApplication.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    const PlatformFile::RunScope standIns;
    InstallMacCommonPlatform();
    std::string error;
    if (!PlatformFile::ApplyFromEnvironment(error)) {
        std::fprintf(stderr, "tidyhand: %s\n", error.c_str());
        return 1;
    }
    const std::vector<std::string> arguments(argv, argv + argc);
    if (WantsCommandLineMode(arguments)) {
        return ExitStatusForCode(RunCommandLineMode(arguments));
    }
    return RunWindowMode(arguments);
}
