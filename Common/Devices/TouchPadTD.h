#pragma once

#include "Common/Devices/TouchDevice.h"
#include "Common/Filters/SpeedCurve.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

// What the relative touch-pad models have in common: the cursor speed and
// acceleration values that drive the ballistics stage's curve, the gesture
// tuning values the recognisers read, and how both come from settings.
class CTouchPadTD : public CTouchDevice {
public:
    // The defaults a model gives its pad values.
    struct SPadDefaults {
        int16_t accelerationCurve = 2;
        double cursorSpeed = 0.0;
        uint32_t minGestureDataPoints = 2;
    };

    // Makes the value nodes; call after the model built its chain, so that
    // they follow "FilterList" among the device's children.
    void AddPadValues(const SPadDefaults& defaults_I);

    // The relative pads' own settings: the cursor's speed and curve (saved,
    // and in the gesture data map) and the gesture tuning the recognisers
    // read. Every pad model has them, with its own defaults.
    static std::span<const SSetting> OwnSettings();
    std::span<const SSetting> ModelSettings() const override { return OwnSettings(); }

    // Subscribes the curve handler to both values, which builds the curve.
    void Init() override;

    // A fresh curve for the values, handed to the ballistics stage.
    uint16_t HandleSpeedOrAccelerationChange(COrvGeneric* node_I);

    // Curves 0-4 get their factors and table; any other index keeps a new
    // curve's defaults. The throttle is always set.
    static CSpeedCurve MakeCursorCurve(int16_t curveIndex_I, double throttle_I);

    static constexpr const char* kCursorAccelerationCurve = "CursorAccelerationCurve";
    static constexpr const char* kCursorSpeed = "CursorSpeed";

protected:
    CTouchPadTD(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I);
    ~CTouchPadTD() override;

    CValue<int16_t>* AccelerationCurve() const { return mAccelerationCurve; }
    CValue<double>* CursorSpeed() const { return mCursorSpeed; }

private:
    CValue<int16_t>* mAccelerationCurve = nullptr;
    CValue<double>* mCursorSpeed = nullptr;
    bool mCurveSubscribed = false;
};
