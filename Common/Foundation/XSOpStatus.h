#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Outcome of the last expert-settings operation.
enum EXSOpStatus : int32_t {
    EXSOpStatusNone = 0,
    EXSOpStatusImportErr = 1,
    EXSOpStatusExportErr = 2,
};

// Process-wide record of the outcome of an expert-settings import or export
// and the messages collected on the way. The state is static: it stays
// readable after the instance is gone, until the next instance resets it.
class CXSOpStatus {
public:
    // The instance, made (and the state reset) when there is none.
    static CXSOpStatus* GetInstance();
    // Forgets the instance; the outcome and messages stay.
    static void DisposeInstance();

    // Clears the outcome and the messages.
    static void Init();

    ~CXSOpStatus();

    static void AddErr(const std::string& message);
    // Every message in the order added, each followed by ";".
    static std::string GetErrListString();

    static void SetErrStatus(EXSOpStatus status);
    static EXSOpStatus GetErrStatus();

    // The status code for the outcome: import and export failures map to
    // their codes, anything else is success.
    static uint16_t GetOrvStatus();

    CXSOpStatus(const CXSOpStatus&) = delete;
    CXSOpStatus& operator=(const CXSOpStatus&) = delete;

private:
    CXSOpStatus();

    static EXSOpStatus mXSOpStatus;
    static std::vector<std::string> mErrs;
};
