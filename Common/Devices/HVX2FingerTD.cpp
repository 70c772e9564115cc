/*
 * Three integrated-sensor devices that share one start-up and one stage layout; they differ in
 * their decoder and in their stage list. StartInCustomMode starts the device, puts the sensor into
 * custom mode and registers wake-up and driver-quit callbacks on the notification bus. The base
 * destructor withdraws those callbacks unless the driver is quitting. Each device's
 * ConvertToTouchData hands the report to its own decoder member, which keeps per-contact state
 * between reports.
 */
#include "Common/Devices/HVX2FingerTD.h"

#include "Common/Devices/ClassFactory.h"
#include "Common/Devices/ClickFeedbackFilters.h"
#include "Common/Foundation/NotificationManager.h"

#include <memory>
#include <utility>

// ---- Custom mode -----------------------------------------------------------------

CHVXCustomModeTD::CHVXCustomModeTD(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I)
    : CAbsoluteTD(parent_I, std::move(name_I), id_I)
{
}

// mOnBus becomes true only in StartInCustomMode, so a device that was never started makes no bus
// calls here.
CHVXCustomModeTD::~CHVXCustomModeTD()
{
    // After the driver quit the bus has dropped every registration itself.
    if (mOnBus && !GetQuitInProcess()) {
        CNotificationManager* bus = CNotificationManager::GetInstance();
        bus->Unsubscribe(eNotifyWakeup, this);
        bus->Unsubscribe(eNotifyDriverQuit, this);
    }
}

void CHVXCustomModeTD::StartInCustomMode()
{
    CTouchDevice::Start();
    SwitchToCustomMode();
    CNotificationManager* bus = CNotificationManager::GetInstance();
    // The device starts again after a pause or a new plug: the earlier
    // subscriptions go first, so the second start replaces them quietly.
    if (mOnBus) {
        bus->Unsubscribe(eNotifyWakeup, this);
        bus->Unsubscribe(eNotifyDriverQuit, this);
    }
    // Both callbacks capture this, which is why the destructor withdraws them. A wake-up puts the
    // sensor back into custom mode, and a driver quit returns it to HID mode.
    bus->Subscribe(eNotifyWakeup, [this](COrvGeneric*) {
        SwitchToCustomMode();
        return uint16_t{0};
    }, this);
    bus->Subscribe(eNotifyDriverQuit, [this](COrvGeneric*) {
        SwitchToHIDMode();
        return uint16_t{0};
    }, this);
    mOnBus = true;
}

// The click stage goes in last, so that it lands nearer the anchor.
void CHVXCustomModeTD::InsertTwoFingerStages()
{
    COrvContainer* list = GetFilterList();
    InsertFilterAfter(CClassFactory::Get2FingerGestureFilter(list), EFilterIDMultiCal);
    // Both stages are inserted directly after MultiCal, so the list reads MultiCal, click,
    // gesture.
    InsertFilterAfter(CClassFactory::Get2FingerClickFilter(list), EFilterIDMultiCal);
}

// ---- Two slots ---------------------------------------------------------------------

CHVX2FingerTD::CHVX2FingerTD(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I)
    : CHVXCustomModeTD(parent_I, std::move(name_I), id_I)
{
    // The sensitivity stage sits directly after arbitration; the serial device does the same, and
    // the Plus device has none.
    InsertFilterAfter(std::make_unique<CSensitivityFilter>(GetFilterList()), EFilterIDArbitration);
    InsertTwoFingerStages();
}

CHVX2FingerTD::~CHVX2FingerTD()
{
    // Runs before the base destructor withdraws the bus callbacks. The serial and Plus devices
    // leave the sensor's mode as it is.
    SwitchToHIDMode();
}

void CHVX2FingerTD::Start()
{
    StartInCustomMode();
}

bool CHVX2FingerTD::ConvertToTouchData(const std::vector<uint8_t>& report_I, TouchData& frame_O)
{
    // The decoder's per-slot state persists between reports until ForgetContacts resets it.
    return mDecoder.ConvertToTouchData(report_I, frame_O);
}

// ---- Two slots over a serial link -------------------------------------------------

CHVXSerial2FingerTD::CHVXSerial2FingerTD(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I)
    : CHVXCustomModeTD(parent_I, std::move(name_I), id_I)
{
    InsertFilterAfter(std::make_unique<CSensitivityFilter>(GetFilterList()), EFilterIDArbitration);
    InsertTwoFingerStages();
}

CHVXSerial2FingerTD::~CHVXSerial2FingerTD() = default;

void CHVXSerial2FingerTD::Start()
{
    StartInCustomMode();
}

bool CHVXSerial2FingerTD::ConvertToTouchData(const std::vector<uint8_t>& report_I, TouchData& frame_O)
{
    return mDecoder.ConvertToTouchData(report_I, frame_O);
}

// ---- Two slots and synthetic fingers ----------------------------------------------

CHVX2FingerPlusTD::CHVX2FingerPlusTD(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I)
    : CHVXCustomModeTD(parent_I, std::move(name_I), id_I)
{
    InsertTwoFingerStages();
    // Inserted after the two-finger stages, so it lands directly after MultiCal, ahead of both the
    // click and the gesture stage.
    InsertFilterAfter(CClassFactory::Get2FingerPlusGestureFilter(GetFilterList(), false), EFilterIDMultiCal);
}

CHVX2FingerPlusTD::~CHVX2FingerPlusTD() = default;

void CHVX2FingerPlusTD::Start()
{
    StartInCustomMode();
}

bool CHVX2FingerPlusTD::ConvertToTouchData(const std::vector<uint8_t>& report_I, TouchData& frame_O)
{
    return mDecoder.ConvertToTouchData(report_I, frame_O);
}
