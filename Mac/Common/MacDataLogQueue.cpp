/*
 * Keeps the touch log as a file in the user's preferences folder. OpenLogFile only chooses the
 * path; each WriteLogFile opens that path, appends to it and closes it, and size and deletion go
 * by the same path.
 */
#include "Mac/Common/MacDataLogQueue.h"

#include "Common/Foundation/FileUtils.h"
#include "Common/Foundation/MacPaths.h"
#include "Common/Foundation/TimeStamp.h"
#include "Platform/Users.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iomanip>
#include <limits>
#include <locale>
#include <sstream>

CDataLogQueue* CMacDataLogQueue::New()
{
    return new CMacDataLogQueue();
}

CMacDataLogQueue::~CMacDataLogQueue()
{
    // The writer thread calls into this part: stop it first.
    DestroyLogThread();
}

bool CMacDataLogQueue::OpenLogFile(const std::string& prefix, const std::string& suffix)
{
    std::ostringstream name;
    // The classic locale writes the seconds as 1234.567, with a dot and no digit grouping,
    // whatever the user's locale. Prefix "touch", user "u" and suffix ".log" give
    // touch_u_1234.567.log.
    name.imbue(std::locale::classic());
    name << prefix << '_' << plat::ProcessUser().name << '_' << std::fixed << std::setprecision(3)
         << CTimeStamp::CurrentTimeInSeconds() << suffix;
    mLogFilePath = MacPaths::AppendPathComponent(MacPaths::GetUserPreferencesFolderPath(), name.str());
    return true;
}

bool CMacDataLogQueue::WriteLogFile(const std::string& text)
{
    if (mLogFilePath.empty()) {
        return false;
    }
    std::ofstream file(mLogFilePath, std::ios::binary | std::ios::app);
    file << text;
    file.close();
    // The file is closed first so that a failure to flush the text also makes the result false.
    return !file.fail();
}

bool CMacDataLogQueue::DeleteLogFile()
{
    FileUtils::DeleteFileAtPath(mLogFilePath);
    return true;
}

uint32_t CMacDataLogQueue::GetLogFileSize()
{
    // Counted in 64 bits, so a file past 4 GB does not look small again.
    const uint64_t units = FileUtils::SizeOfFileAtPath(mLogFilePath) / kSizeUnit;
    // More units than fit in 32 bits are reported as the 32-bit maximum.
    return static_cast<uint32_t>(std::min<uint64_t>(units, std::numeric_limits<uint32_t>::max()));
}
