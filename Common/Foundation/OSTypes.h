#pragma once

#include <cstdint>

// OS type codes: 20 to 999 name Windows versions, 1000 and above macOS
// versions in steps of 10 per minor version; 2000 marks a type not yet set.
enum EOSType : int32_t {
    eOSUnknown = -1,
    eOSWinXP = 20,
    eOSWinXPTE = 21,
    eOSWinVista = 30,
    eOSWin7 = 40,
    eOSWin7HomeBasic = 50,
    eOSWin7Starter = 51,
    eOSWin8 = 60,
    eOSWin81 = 61,
    eOSWin10 = 62,
    eOSWinInfinity = 999,
    eOSX104 = 1000,
    eOSX105 = 1010,
    eOSX106 = 1020,
    eOSX107 = 1030,
    eOSX108 = 1040,
    eOSX109 = 1050,
    eOSX1010 = 1060,
    eOSX1011 = 1070,
    eOSX1012 = 1080,
    eOSUnset = 2000,
};

struct OSNamePair {
    EOSType code;
    const char* name;
};

// Code and name, in lookup order; the eOSUnknown row ends every lookup.
inline constexpr OSNamePair osNamePairs[] = {
    {eOSWinXP, "Windows XP"},
    {eOSWinXPTE, "Windows XP TE"},
    {eOSWinVista, "Windows Vista"},
    {eOSWin7, "Windows 7"},
    {eOSWin7HomeBasic, "Windows 7 Home Basic"},
    {eOSWin7Starter, "Windows 7 Starter"},
    {eOSWin8, "Windows 8"},
    {eOSWin81, "Windows 8.1"},
    {eOSWin10, "Windows 10"},
    {eOSWinInfinity, "Windows Infinity"},
    {eOSX104, "OSX 10.4"},
    {eOSX105, "OSX 10.5"},
    {eOSX106, "OSX 10.6"},
    {eOSX107, "OSX 10.7"},
    {eOSX108, "OSX 10.8"},
    {eOSX109, "OSX 10.9"},
    {eOSX1010, "OSX 10.10"},
    {eOSX1011, "OSX 10.11"},
    {eOSX1012, "macOS 10.12"},
    {eOSUnset, "Unset"},
    {eOSUnknown, "Unknown"},
};

static_assert(sizeof(osNamePairs) / sizeof(osNamePairs[0]) == 21);
