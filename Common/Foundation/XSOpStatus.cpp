/*
 * Holds the outcome of an expert-settings import or export, and its error messages, in static
 * members, so every static method works with or without an instance. Creating the instance resets
 * both, and GetOrvStatus turns the outcome into a status code.
 */
#include "Common/Foundation/XSOpStatus.h"

#include "Common/Foundation/OrvStatus.h"
#include "Common/Foundation/SingleInstance.h"

EXSOpStatus CXSOpStatus::mXSOpStatus = EXSOpStatusNone;
std::vector<std::string> CXSOpStatus::mErrs;

CXSOpStatus::CXSOpStatus() {
    // A new instance wipes whatever the previous one left behind.
    Init();
}

CXSOpStatus::~CXSOpStatus() = default;

CXSOpStatus* CXSOpStatus::GetInstance() {
    return CSingleInstance<CXSOpStatus>::Holder().Get(
        [] { return std::unique_ptr<CXSOpStatus>(new CXSOpStatus); });
}

void CXSOpStatus::DisposeInstance() {
    CSingleInstance<CXSOpStatus>::Holder().Dispose();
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
        // Messages "a" then "b" give "a;b;"; with no messages the result is empty.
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
