#pragma once

#include "Common/Filters/DataFilter.h"
#include "Common/Filters/TouchRejectionContainer.h"
#include "Common/Foundation/SensorTable.h"

#include <cstddef>
#include <cstdint>
#include <memory>

class CTouchDevice;

// Tells fingers from a resting palm: the engine judges every contact of a
// frame and marks its full and lite confidence; the frame's confident view
// is rebuilt from the lite flags. Pen and tablet values come from the touch
// device by subscription while it is connected; the sensor decides the
// finger size and whether rejection runs at all.
class CTouchRejectionFilter : public CDataFilter, public ISensorIDSource {
public:
    explicit CTouchRejectionFilter(COrvObservable* parent_I);
    ~CTouchRejectionFilter() override;

    void Init() override;
    void DefaultFromSettings(std::shared_ptr<CSettingsMap> map_I) override;
    bool ProcessData(TouchData& frame_IO) override;

    virtual uint16_t HandleConnected(COrvGeneric* node_I);
    virtual uint16_t HandlePenState(COrvGeneric* node_I);
    virtual uint16_t HandleSensorID(COrvGeneric* node_I);
    virtual uint16_t HandleRawPenPoint(COrvGeneric* node_I);
    virtual uint16_t HandleTabletTiltAngles(COrvGeneric* node_I);
    virtual uint16_t HandleTabletOrientationChange(COrvGeneric* node_I);

    SENSOR_ID_ GetSensorID() const override;
    void InsertSimulatedFinger(const Finger& finger_I);
    bool IsSimulatedFingerID(uint32_t id_I) const;
    void RemoveSimulatedFingerID(uint32_t id_I);

    bool Enabled() const { return mEnabled; }
    bool UsesConfidence() const { return mUseConfidence; }
    CTouchRejectionContainer& Engine() { return *mEngine; }
    const CTouchRejectionContainer& Engine() const { return *mEngine; }

private:
    void ClassifySensor();

    std::unique_ptr<CTouchRejectionContainer> mEngine;
    bool mEnabled = true;
    bool mUseConfidence = false;
    CTouchDevice* mTouchDevice = nullptr;
    SENSOR_ID_ mSensorID = SID_INVALID;
    size_t mLastConfidentCount = 0;
};

// After the multi-touch API stage has read the frame: forced states of the
// rejection become the contacts' real states.
class CTouchRejectionPostAPIFilter : public CDataFilter {
public:
    explicit CTouchRejectionPostAPIFilter(COrvObservable* parent_I);
    bool ProcessData(TouchData& frame_IO) override;
};
