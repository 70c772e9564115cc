#pragma once

#include "Common/Foundation/OSTypes.h"
#include "Common/Foundation/PlatformSeam.h"

#include <string>

// What the portable code asks about the running system.
class CSystemState {
public:
    // The OS type set at start; -1 (and an assertion line) before that.
    static EOSType GetOSType();
    static std::string GetOSTypeString();
    // Lookups in osNamePairs: "Unknown" and -1 when nothing matches.
    static std::string OSTypeToString(EOSType type);
    // Exact, case-sensitive match of the name.
    static EOSType StringToOSType(const std::string& name);

    // The screen resolution assumed for unit conversions.
    static double GetPixelsPerInch();
    static double GetPixelsPerMM();

    static bool GetSupportsNativeGestures();

    // Identifier of the last foreground application other than this one.
    // Valid until the next call on this thread.
    static const std::string& GetForegroundAppIdentifier();
    // The platform's answer to it.
    using ForegroundAppSeam = CPlatformSeam<CSystemState, const std::string& (*)()>;
    // That identifier, ".", the current foreground process id; made again
    // only when either changes (it is asked for every frame). Valid until
    // the next call on this thread.
    static const std::string& GetForegroundProcessInstanceIdentifier();
    // This program's bundle identifier, ".", its process id.
    static std::string GetProcessInstanceIdentifier();
    // The parent process's bundle identifier, ".", its process id.
    static std::string GetProcessParentInstanceIdentifier();

protected:
    static EOSType mOS;
};
