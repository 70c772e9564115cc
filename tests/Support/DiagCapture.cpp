#include "tests/Support/DiagCapture.h"

#include <algorithm>

namespace orveltest {

DiagCapture::DiagCapture()
{
    mPrevious = plat::SetDiagHook([this](const plat::DiagRecord& rec) {
        std::lock_guard<std::mutex> lock(mMutex);
        mRecords.push_back(rec);
    });
}

DiagCapture::~DiagCapture()
{
    plat::SetDiagHook(std::move(mPrevious));
}

std::vector<plat::DiagRecord> DiagCapture::Records() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mRecords;
}

std::vector<std::string> DiagCapture::Assertions() const
{
    std::vector<std::string> out;
    for (const auto& r : Records()) {
        if (r.kind == plat::DiagKind::Assertion) {
            out.push_back(r.expr);
        }
    }
    return out;
}

std::vector<std::string> DiagCapture::SyslogMessages() const
{
    std::vector<std::string> out;
    for (const auto& r : Records()) {
        if (r.kind == plat::DiagKind::Syslog) {
            out.push_back(r.text);
        }
    }
    return out;
}

bool DiagCapture::HasAssertion(const std::string& expr) const
{
    const auto a = Assertions();
    return std::find(a.begin(), a.end(), expr) != a.end();
}

bool DiagCapture::HasSyslog(const std::string& message) const
{
    const auto s = SyslogMessages();
    return std::find(s.begin(), s.end(), message) != s.end();
}

void DiagCapture::Clear()
{
    std::lock_guard<std::mutex> lock(mMutex);
    mRecords.clear();
}

} // namespace orveltest
