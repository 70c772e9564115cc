#include "Common/Foundation/XSOpStatus.h"

#include <mutex>

#include "Common/Foundation/OrvStatus.h"

EXSOpStatus CXSOpStatus::mXSOpStatus = EXSOpStatusNone;
std::vector<std::string> CXSOpStatus::mErrs;
bool CXSOpStatus::instanceFlag = false;
CXSOpStatus* CXSOpStatus::single = nullptr;

namespace {
// Guards making and forgetting the instance, so two first uses on different
// threads make one instance. The state itself is used from one thread.
std::mutex& InstanceLock() {
    static std::mutex sLock;
    return sLock;
}
}  // namespace

CXSOpStatus::CXSOpStatus() {
    Init();
}

CXSOpStatus::~CXSOpStatus() {
    std::lock_guard<std::mutex> lock(InstanceLock());
    instanceFlag = false;
}

CXSOpStatus* CXSOpStatus::GetInstance() {
    std::lock_guard<std::mutex> lock(InstanceLock());
    if (!instanceFlag) {
        single = new CXSOpStatus;
        instanceFlag = true;
    }
    return single;
}

void CXSOpStatus::Init() {
    mXSOpStatus = EXSOpStatusNone;
    mErrs.clear();
}

void CXSOpStatus::AddErr(const std::string& message) {
    mErrs.push_back(message);
}

std::string CXSOpStatus::GetErrListString() {
    std::string text;
    for (const std::string& message : mErrs) {
        text += message;
        text += ";";
    }
    return text;
}

void CXSOpStatus::SetErrStatus(EXSOpStatus status) {
    mXSOpStatus = status;
}

EXSOpStatus CXSOpStatus::GetErrStatus() {
    return mXSOpStatus;
}

uint16_t CXSOpStatus::GetOrvStatus() {
    switch (mXSOpStatus) {
        case EXSOpStatusImportErr:
            return ORVSTATUS_XSETTINGS_IMPORT_ERR;
        case EXSOpStatusExportErr:
            return ORVSTATUS_XSETTINGS_EXPORT_ERR;
        default:
            return ORVSTATUS_SUCCESS;
    }
}
