#pragma once

#include "Common/Foundation/SensorTable.h"

#include <cstdint>

// The families of our own sensors that device rules are written against.
// Each is a set of product ids under our vendor id; a sensor of another
// vendor belongs to none of them (IS_INTEGRATED alone also asks the table).
namespace SensorFamilies {

// The product id when the vendor is ours; false for any other vendor.
bool OwnProduct(SENSOR_ID_ sid, uint16_t& product_O);

// Pen displays whose own screen the device maps to first.
bool IsVeltra(SENSOR_ID_ sid);
// Touch layers of pen displays: the Veltra sensors, a few older ones, and
// any sensor that the table lists as integrated (except two vendors that
// ship touch pads under that kind).
bool IsIntegrated(SENSOR_ID_ sid);
bool IsMultiTouchDisplay(SENSOR_ID_ sid);
bool IsTouchPad(SENSOR_ID_ sid);
// Touch pads that have always swiped with three fingers.
bool IsTouchPadA(SENSOR_ID_ sid);
// Touch pads whose three-finger swipe depends on the system.
bool IsTouchPadB(SENSOR_ID_ sid);
bool HasNoSidebuttons(SENSOR_ID_ sid);
bool HasNoThreeFingerHold(SENSOR_ID_ sid);
// Sensors whose defaults may say "TabletOrientationLeftHanded".
bool TakesLeftHandedOrientation(SENSOR_ID_ sid);

} // namespace SensorFamilies

inline bool IS_INTEGRATED(SENSOR_ID_ sid)
{
    return SensorFamilies::IsIntegrated(sid);
}
