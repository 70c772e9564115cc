#pragma once

#include "Platform/Diagnostics.h"

#include <mutex>
#include <string>
#include <vector>

namespace orveltest {

// Captures assertion lines and syslog messages for the life of the object.
class DiagCapture {
public:
    DiagCapture();
    ~DiagCapture();
    DiagCapture(const DiagCapture&) = delete;
    DiagCapture& operator=(const DiagCapture&) = delete;

    std::vector<plat::DiagRecord> Records() const;
    // Expressions (or quoted messages) of the captured assertion lines.
    std::vector<std::string> Assertions() const;
    std::vector<std::string> SyslogMessages() const;
    bool HasAssertion(const std::string& expr) const;
    bool HasSyslog(const std::string& message) const;
    void Clear();

private:
    mutable std::mutex mMutex;
    std::vector<plat::DiagRecord> mRecords;
    plat::DiagHook mPrevious;
};

} // namespace orveltest
