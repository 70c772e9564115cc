/*
 * Numbers the events of the process-wide notification bus, keeping them in an X-macro list so that
 * the enumeration and anything expanded from the same list stay in step.
 */
#pragma once

#include <cstdint>

#include "Common/Foundation/EnumNameList.h"

// Identifiers of the process-wide notification bus.
#define ORV_ENOTIFICATIONID_LIST(X) \
    X(eNotifyNull,             0) \
    X(eNotifyDriverQuit,       1) \
    X(eNotifyDriverPause,      2) \
    X(eNotifyDriverResume,     3) \
    X(eNotifyPenPlugged,       4) \
    X(eNotifyTDPlugged,        5) \
    X(eNotifyNewTD,            6) \
    X(eNotifyTDUnplugged,      7) \
    X(eNotifyDisplayChange,    8) \
    X(eNotifySettingsChange,   9) \
    X(eNotifyRawXY,            10) \
    X(eNotifyFilteredData,     11) \
    X(eNotifyInputData,        12) \
    X(eNotifySavePrefs,        13) \
    X(eNotifyTDInit,           14) \
    X(eNotifySysPenInit,       15) \
    X(eNotifyPenProximity,     16) \
    X(eNotifyUserBackOff,      17) \
    X(eNotifyCloseMessage,     18) \
    X(eNotifyBeep,             19) \
    X(eNotifyTouchOnDeskState, 20) \
    X(eNotifyClick,            21) \
    X(eNotifyCancelClick,      22) \
    X(eNotifyQueueClick,       23) \
    X(eNotifySwipe,            24) \
    X(eNotifyPenEnable,        25) \
    X(eNotifyPenDisable,       26) \
    X(eNotifyResetSensor,      27) \
    X(eNotifyWheel,            28) \
    X(eNotifyWakeup,           29) \
    X(eNotifyOKMChange,        30) \
    X(eNotifyMax,              33)

// The list gives every value except 31 and 32, which are added below, so eNotifyMax stays one past
// the highest identifier; a list entry reusing 31 or 32 would give the enumeration two names for
// one number.
enum ENotificationID : int32_t {
    ORV_ENOTIFICATIONID_LIST(ORV_ENUMERATOR)
    // Used by the bus but left out of the name table.
    eNotifyToggleDebugDraw = 31,
    eNotifyAppSwitch = 32,
};
