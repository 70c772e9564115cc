#pragma once

#include "Common/Devices/TesselDecoder.h"
#include "Common/Devices/TouchDevice.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

class CSpeedCurve;

// What both Tessel pads share: the relative touch-pad chain, the cursor
// speed curve that follows "CursorSpeed" and "CursorAccelerationCurve", the
// four side buttons with their defaults and allowed command types, and the
// report mode switch. The models differ in their reports and chain order.
class CTesselTD : public CTouchDevice {
public:
    static constexpr uint32_t kNumSidebuttons = 4;

    ~CTesselTD() override;

    // The class factory's maker of either pad.
    template <class Model>
    static std::unique_ptr<CTouchDevice> Make(COrvObservable* parent_I, SENSOR_ID_ sid_I, std::string name_I,
                                              EEventIdentifier id_I)
    {
        return CTouchDevice::Create<Model>(parent_I, sid_I, std::move(name_I), id_I);
    }

    void PerformEventCommand(CEventPacket& event_IO) override;
    // The speed curve is set here, and again on every change of either value.
    void Init() override;
    std::shared_ptr<CSettingsMap> ToSettings(bool verbose_I) const override;
    // The relative pads' settings (the cursor's speed and curve, the
    // gesture tuning), with this pad's defaults.
    static std::span<const SSetting> OwnSettings();
    std::span<const SSetting> ModelSettings() const override { return OwnSettings(); }
    // The stages' saved settings: arbitration, the publisher, the behaviour
    // machine in the recogniser pipeline, and each machine's trace.
    static std::span<const SettingTable::SPlace> OwnPlaces();
    // The custom report mode; back to HID mode when the driver quits.
    void Start() override;
    CCommand GetDefaultCommandForSidebutton(uint32_t index_I) override;
    void PostConstructPreInit(SENSOR_ID_ sid_I) override;

    // The command types a user may give a side button of this sensor.
    CVotes GetSidebuttonVotes() const;
    // Rebuilds the ballistics stage's curve; status 0.
    uint16_t HandleSpeedOrAccelerationChange(COrvGeneric* node_I);
    uint16_t HandleDriverQuit(COrvGeneric* payload_I);

    // The curve "CursorAccelerationCurve" index and "CursorSpeed" throttle
    // stand for; an index without a table keeps the constructed curve.
    static CSpeedCurve SpeedCurveFor(int16_t index_I, double throttle_I);

protected:
    // The two pads run the same stages; the four-contact pad turns the
    // frame before it smooths it.
    enum class EChainOrder { JitterFirst, OrientationFirst };

    CTesselTD(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I, EChainOrder order_I);

    // Bit (3 - i) for each side button i held down.
    virtual uint32_t SidebuttonMask() const = 0;
    // Between the side buttons and the sensor's sizes: what the model
    // changes in its chain for the sensor.
    virtual void AdjustChainForSensor(SENSOR_ID_) {}

private:
    void CreateFilterList(EChainOrder order_I);

    CValue<int16_t>* mAccelerationCurve = nullptr;
    CValue<double>* mCursorSpeed = nullptr;
    bool mQuitSubscribed = false;
};

// A pad model on its report decoder.
template <class Decoder>
class CTesselPadTD : public CTesselTD {
public:
    static constexpr uint32_t kMaxFingers = Decoder::kSlots;

    uint32_t GetMaxNumOfFingers() override { return kMaxFingers; }
    bool ConvertToTouchData(const std::vector<uint8_t>& report_I, TouchData& frame_O) override
    {
        return mDecoder.ConvertToTouchData(report_I, frame_O);
    }
    // The decoder copies its frame out whole, or leaves the frame alone.
    bool DecodesWholeFrames() const override { return true; }
    void ForgetContacts() override { mDecoder.ForgetContacts(); }
    double GetDurationForCurrentPacket() override { return mDecoder.PacketDuration(); }
    uint64_t SidebuttonsDownInLastReport() const override { return mDecoder.SidebuttonsDownInLastReport(); }

protected:
    using CTesselTD::CTesselTD;
    uint32_t SidebuttonMask() const override { return mDecoder.SidebuttonMask(); }

private:
    Decoder mDecoder;
};

// The two-contact pad (touch type 1).
class CTessel2FingerTD : public CTesselPadTD<CTesselDecoder> {
public:
    CTessel2FingerTD(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I);

    bool IsPenCapable() override;
};

// The four-contact pad (touch type 2).
class CTesselPlusTD : public CTesselPadTD<CTesselPlusDecoder> {
public:
    // Frames the finger events skip when the count of contacts changes.
    static constexpr size_t kPacketsToDropOnFingerCountChange = 4;

    CTesselPlusTD(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I);

    // The four-finger swipe down does not exist for the tablet PC systems.
    CEventPacketRouter* GetChild(const OBJECT_KEY& key_I) override;
    bool IsPenCapable() override;

protected:
    // Three- and four-finger swipes in place of the two-finger swipe.
    void AdjustChainForSensor(SENSOR_ID_ sid_I) override;
};
