// Stand-in until the platform-file reader lands: applies nothing.
#include "Mac/Common/PlatformFile.h"

namespace PlatformFile
{

bool ApplyFromEnvironment(std::string& outError)
{
    outError.clear();
    return true;
}

bool QuitWhenRecordingsEnd()
{
    return false;
}

void StartRecordings() {}

} // namespace PlatformFile
