/*
 * Turns one list of status codes into two things: an inline constexpr uint16_t constant per code,
 * and a constexpr table pairing each value with its spelled name for diagnostics. Both come from
 * expanding ORVSTATUS_CODE_LIST with a different one-line helper macro, so a code added to the
 * list appears in both at once. Being inline variables, the constants and the table may be defined
 * in this header and included by any number of files without clashing at link time. The table
 * keeps list order, not value order, so a lookup by value scans every entry.
 */
#pragma once

#include <cstdint>

// Outcome of every operation, 16 bits; shared with every message-port peer,
// so the values never change. 0x0000 is the only success.
//
// One list feeds both the constants below and the name table that
// diagnostics print codes through, so the two cannot drift apart.
// 0x0300 and 0x0210 deliberately have no name.
#define ORVSTATUS_CODE_LIST(X) \
    /* General */ \
    X(ORVSTATUS_SUCCESS,                   0x0000) \
    X(ORVSTATUS_FAILURE,                   0xFFFF) \
    /* Memory (0x01xx) */ \
    X(ORVSTATUS_MEMORY_BAD,                0x0100) \
    X(ORVSTATUS_MEMORY_ALLOC,              0x0101) \
    X(ORVSTATUS_MEMORY_BAD_PTR,            0x0102) \
    X(ORVSTATUS_MEMORY_NULL_PTR,           0x0103) \
    X(ORVSTATUS_MEMORY_BAD_FREE,           0x0104) \
    X(ORVSTATUS_MEMORY_OVERRUN,            0x0105) \
    /* Resources (0x02xx) */ \
    X(ORVSTATUS_RESOURCE_MISSING,          0x0200) \
    X(ORVSTATUS_RESOURCE_BAD,              0x0201) \
    X(ORVSTATUS_RESOURCE_EXISTS,           0x0202) \
    X(ORVSTATUS_RESOURCE_BAD_ALLOC,        0x0203) \
    X(ORVSTATUS_RESOURCE_BAD_OPEN,         0x0204) \
    X(ORVSTATUS_RESOURCE_BAD_CLOSE,        0x0205) \
    X(ORVSTATUS_RESOURCE_BAD_SEEK,         0x0206) \
    X(ORVSTATUS_RESOURCE_BAD_WRITE,        0x0207) \
    X(ORVSTATUS_RESOURCE_BAD_READ,         0x0208) \
    X(ORVSTATUS_RESOURCE_ACCESS_DENIED,    0x0209) \
    X(ORVSTATUS_RESOURCE_FULL,             0x020A) \
    X(ORVSTATUS_RESOURCE_EMPTY,            0x020B) \
    X(ORVSTATUS_RESOURCE_SHMEM,            0x020C) \
    X(ORVSTATUS_RESOURCE_SEMA,             0x020D) \
    X(ORVSTATUS_RESOURCE_TIMER_ALLOC,      0x020E) \
    X(ORVSTATUS_RESOURCE_EUID_NOT_ROOT,    0x020F) \
    /* Preferences (0x03xx) */ \
    X(ORVSTATUS_PREFS_BAD,                 0x0301) \
    X(ORVSTATUS_PREFS_WRONG_VERSION,       0x0302) \
    X(ORVSTATUS_PREFS_BAD_ALLOC,           0x0303) \
    X(ORVSTATUS_PREFS_BAD_OPEN,            0x0304) \
    X(ORVSTATUS_PREFS_BAD_CLOSE,           0x0305) \
    X(ORVSTATUS_PREFS_BAD_SEEK,            0x0306) \
    X(ORVSTATUS_PREFS_BAD_WRITE,           0x0307) \
    X(ORVSTATUS_PREFS_BAD_READ,            0x0308) \
    X(ORVSTATUS_PREFS_ACCESS_DENIED,       0x0309) \
    X(ORVSTATUS_PREFS_BAD_VALUE,           0x030A) \
    X(ORVSTATUS_PREFS_EOF,                 0x030B) \
    X(ORVSTATUS_PREFS_TEMP_FILE,           0x030C) \
    X(ORVSTATUS_PREFS_BAD_FATAL,           0x030D) \
    X(ORVSTATUS_PREFS_MISSING,             0x031B) \
    /* Operating system (0x04xx) */ \
    X(ORVSTATUS_OS_WRONG_VERSION,          0x0400) \
    X(ORVSTATUS_OS_BAD_SPAWN,              0x0401) \
    X(ORVSTATUS_OS_BAD_EXE,                0x0402) \
    X(ORVSTATUS_OS_MISSING_EXE,            0x0403) \
    X(ORVSTATUS_OS_BAD_DRIVER_LOAD,        0x0404) \
    X(ORVSTATUS_OS_ADB_MANAGER,            0x0405) \
    X(ORVSTATUS_OS_BAD_KERNEL_LOAD,        0x0406) \
    X(ORVSTATUS_OS_BAD_KERNEL_UNLOAD,      0x0407) \
    X(ORVSTATUS_OS_CANT_OPEN_DRIVER,       0x0408) \
    X(ORVSTATUS_OS_DRIVER_CALL,            0x0409) \
    X(ORVSTATUS_OS_INVALID_REFNUM,         0x040A) \
    X(ORVSTATUS_OS_TIME_OF_DAY,            0x040B) \
    X(ORVSTATUS_OS_BAD_SYSTEM_INFO,        0x040C) \
    X(ORVSTATUS_OS_BAD_RESOURCE,           0x040D) \
    X(ORVSTATUS_OS_NO_MORE_PORTS,          0x040E) \
    X(ORVSTATUS_OS_PORT_IN_USE,            0x040F) \
    X(ORVSTATUS_OS_FAILURE,                0x0410) \
    X(ORVSTATUS_OS_BAD_REGISTRY_ACCESS,    0x0411) \
    X(ORVSTATUS_OS_ZERO_SESSION,           0x0412) \
    /* Tablet (0x05xx) */ \
    X(ORVSTATUS_TABLET_MISSING,            0x0500) \
    X(ORVSTATUS_TABLET_LOST_CONNECTION,    0x0501) \
    X(ORVSTATUS_TABLET_ACQUIRE_AMBIGUOUS,  0x0502) \
    X(ORVSTATUS_TABLET_BAD_OPEN,           0x0503) \
    X(ORVSTATUS_TABLET_BAD_INIT,           0x0504) \
    X(ORVSTATUS_TABLET_BAD_CLOSE,          0x0505) \
    X(ORVSTATUS_TABLET_BAD_FLUSH,          0x0506) \
    X(ORVSTATUS_TABLET_BAD_SEND,           0x0507) \
    X(ORVSTATUS_TABLET_BAD_READ,           0x0508) \
    X(ORVSTATUS_TABLET_BAD_ACQUIRE,        0x0509) \
    X(ORVSTATUS_TABLET_BAD_STREAM,         0x050A) \
    X(ORVSTATUS_TABLET_TIMEOUT,            0x050B) \
    X(ORVSTATUS_TABLET_BAD_PARAM,          0x050C) \
    X(ORVSTATUS_TABLET_BAD_SIZE,           0x050D) \
    X(ORVSTATUS_TABLET_FOUND,              0x050E) \
    X(ORVSTATUS_TABLET_NEED_PRESSURE,      0x050F) \
    X(ORVSTATUS_TABLET_DONT_NEED_PRESSURE, 0x0510) \
    X(ORVSTATUS_TABLET_UNREAD,             0x0511) \
    X(ORVSTATUS_TABLET_CLOSE,              0x0512) \
    /* Internal (0x06xx) */ \
    X(ORVSTATUS_INTERNAL_UNEXPECTED,       0x0600) \
    X(ORVSTATUS_INTERNAL_MISSING_LINK,     0x0601) \
    X(ORVSTATUS_INTERNAL_BUFFER_OVERFLOW,  0x0602) \
    X(ORVSTATUS_METHOD_NOT_IMPLEMENTED,    0x0603) \
    X(ORVSTATUS_PREFTAG_MISMATCH,          0x0604) \
    X(ORVSTATUS_TAGLIST_CORRUPT,           0x0605) \
    X(ORVSTATUS_OBJECT_NOT_FOUND,          0x0606) \
    X(ORVSTATUS_INVALID_HANDLE,            0x0607) \
    X(ORVSTATUS_CONTEXT_DISABLED,          0x0608) \
    X(ORVSTATUS_POINT_OUTSIDE_CONTEXT,     0x0609) \
    X(ORVSTATUS_DRIVER_OFF,                0x060A) \
    X(ORVSTATUS_MENU_EVENT,                0x060B) \
    X(ORVSTATUS_DONE_PROCESSING,           0x060C) \
    X(ORVSTATUS_ABORTING_STARTUP,          0x060D) \
    X(ORVSTATUS_HARDWARE_ERROR,            0x060E) \
    X(ORVSTATUS_UNKNOWN_DEVICE,            0x060F) \
    X(ORVSTATUS_DEVICE_ALREADY_OPEN,       0x0610) \
    /* Port (0x07xx) */ \
    X(ORVSTATUS_CANT_OPEN_PORT,            0x0700) \
    X(ORVSTATUS_CANT_CLOSE_PORT,           0x0701) \
    X(ORVSTATUS_READ_LENGTH,               0x0702) \
    X(ORVSTATUS_WRITE_LENGTH,              0x0703) \
    X(ORVSTATUS_BAUD_RATE,                 0x0704) \
    X(ORVSTATUS_SIO_SET_PORT,              0x0705) \
    X(ORVSTATUS_SET_BUFFER,                0x0706) \
    /* Tags (0x08xx) */ \
    X(ORVSTATUS_INVALID_TAG,               0x0800) \
    X(ORVSTATUS_TAG_NOT_IN_LIST,           0x0801) \
    X(ORVSTATUS_DATA_SUPRESSED,            0x0802) \
    /* API (0x09xx) */ \
    X(ORVSTATUS_API_BAD_PARAMETER,         0x0900) \
    X(ORVSTATUS_API_BAD_DATA_SIZE,         0x0901) \
    X(ORVSTATUS_API_BAD_IO,                0x0902) \
    X(ORVSTATUS_API_CORRUPT_DATA,          0x0903) \
    /* Control panel (0x10xx) */ \
    X(ORVSTATUS_CPL_NO_DRIVER,             0x1000) \
    X(ORVSTATUS_CPL_NO_TABLETS,            0x1001) \
    X(ORVSTATUS_CPL_NO_TRANSDUCERS,        0x1002) \
    X(ORVSTATUS_CPL_ALREADY_RUNNING,       0x1003) \
    X(ORVSTATUS_APPSETFORNOSAVE,           0x1004) \
    X(ORVSTATUS_NOCHANGE,                  0x1005) \
    X(ORVSTATUS_NEWTABLETADDED,            0x1006) \
    X(ORVSTATUS_NEWTOOLADDED,              0x1007) \
    X(ORVSTATUS_ADDTABLETFAILED,           0x1008) \
    X(ORVSTATUS_CPL_IPC_FAILURE,           0x1009) \
    X(ORVSTATUS_TABLETSETFORNOSAVE,        0x100A) \
    X(ORVSTATUS_NO_PORTS_AVAILABLE,        0x100B) \
    X(ORVSTATUS_TOOLALREADYADDED,          0x100C) \
    X(ORVSTATUS_TABLET_NOT_SUPPORTED,      0x100D) \
    X(ORVSTATUS_VERSION_MISMATCH,          0x100E) \
    /* Expert settings (0x11xx) */ \
    X(ORVSTATUS_XSETTINGS_IMPORT_ERR,      0x1100) \
    X(ORVSTATUS_XSETTINGS_BAD_IMPORT_FILE, 0x1101) \
    X(ORVSTATUS_XSETTINGS_NO_IMPORT_FILE,  0x1102) \
    X(ORVSTATUS_XSETTINGS_EXPORT_ERR,      0x1110)

// Each X(name, value) becomes a declaration such as inline constexpr uint16_t ORVSTATUS_FAILURE =
// 0xFFFF; a value has to fit in 16 bits, since it is stored as uint16_t.
#define ORVSTATUS_DECLARE_CONSTANT(name, value) inline constexpr uint16_t name = value;
// Expanded here, then undefined at once, so the helper name does not reach files that include this
// header.
ORVSTATUS_CODE_LIST(ORVSTATUS_DECLARE_CONSTANT)
#undef ORVSTATUS_DECLARE_CONSTANT

struct SOrvStatusName {
    // The code exactly as the matching constant holds it.
    uint16_t value;
    // Points at a string literal made by the stringising operator, so it lives for the whole
    // program and is never freed.
    const char* name;
};

// Each entry ends with a comma, which a braced list also accepts after its last element.
#define ORVSTATUS_NAME_ENTRY(name, value) SOrvStatusName{value, #name},
// Entries follow the list: entry 0 is {0x0000, "ORVSTATUS_SUCCESS"} and entry 1 is {0xFFFF,
// "ORVSTATUS_FAILURE"}, so the largest value sits second.
inline constexpr SOrvStatusName kOrvStatusNames[] = {ORVSTATUS_CODE_LIST(ORVSTATUS_NAME_ENTRY)};
#undef ORVSTATUS_NAME_ENTRY
// Adding or removing a code without also changing this count stops the build, so every change to
// the shared list of codes has to be made on purpose.
static_assert(sizeof(kOrvStatusNames) / sizeof(kOrvStatusNames[0]) == 126);
