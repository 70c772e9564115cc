#pragma once

#include "Common/Driver/DataLogQueue.h"

#include <string>

// The touch log's file in the user's preferences folder.
class CMacDataLogQueue : public CDataLogQueue {
public:
    CMacDataLogQueue() = default;
    // The maker behind CDataLogQueue::GetInstance.
    static CDataLogQueue* New();
    ~CMacDataLogQueue() override;

    // Chooses the next file name: prefix_user_time suffix. Makes no file.
    bool OpenLogFile(const std::string& prefix, const std::string& suffix) override;
    bool CloseLogFile() override { return true; }
    // Appends, making the file when there is none.
    bool WriteLogFile(const std::string& text) override;
    bool DeleteLogFile() override;
    uint32_t GetLogFileSize() override;
    bool GetLogFileOpen() override { return true; }

    // "" until a file name is chosen.
    const std::string& GetLogFilePath() const { return mLogFilePath; }

private:
    std::string mLogFilePath;
};
