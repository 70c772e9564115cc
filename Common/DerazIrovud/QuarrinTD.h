#pragma once

#include "Common/DerazIrovud/QuarrinRecognizerPipeline.h"
#include "Common/Devices/QuarrinDecoder.h"
#include "Common/Devices/TouchPadTD.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CVotes;

// What the multi-touch pads of the Quarrin road share: they run the Quarrin
// recogniser pipeline, report in the sensor's custom mode once started, go
// back to HID mode when the driver quits, and answer the side-button state
// as a mask.
class CQuarrinFamilyTD : public CTouchPadTD {
public:
    using Feature = CQuarrinRecognizerPipeline::Feature;

    CEventPacketRouter* GetChild(const OBJECT_KEY& key_I) override;
    // Answers Get of the raw and processed side-button data (247, 248).
    void PerformEventCommand(CEventPacket& event_IO) override;
    // Reading and custom mode; follows the driver's quit and wake notices.
    void Start() override;
    double GetDurationForCurrentPacket() override { return 0.01; }

    uint16_t HandleDriverQuit(COrvGeneric* payload_I);
    uint16_t HandleWakeup(COrvGeneric* payload_I);

    // The chain's recogniser pipeline; null (with the assertion) when the
    // chain lost it.
    CQuarrinRecognizerPipeline* Pipeline() const;
    // The family's stages' saved settings: arbitration, the publisher, the
    // behaviour machine in the recogniser pipeline, and each machine's trace.
    static std::span<const SettingTable::SPlace> OwnPlaces();

    // System groups the feature and command rules are written against.
    static bool IsWindows(int32_t os_I) { return 20 <= os_I && os_I <= 998; }
    static bool IsWindows8OrLater(int32_t os_I) { return 60 <= os_I && os_I <= 998; }
    // 10.7 to 10.12 (10.8 and on for the other), in the system's steps of 10.
    static bool IsLionOrLater(int32_t os_I) { return 1030 <= os_I && os_I <= 1080 && os_I % 10 == 0; }
    static bool IsMountainLionOrLater(int32_t os_I) { return 1040 <= os_I && os_I <= 1080 && os_I % 10 == 0; }

protected:
    CQuarrinFamilyTD(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I);
    ~CQuarrinFamilyTD() override;

    // The bit mask answered for 247 and 248.
    virtual uint32_t SidebuttonMask() const = 0;
    // Tells the pipeline which features the sensor supports, 1-5, 7, 8, 6,
    // 9 and 10-20 in this order.
    static void DeclareFeatures(CQuarrinRecognizerPipeline* pipeline_I, const std::function<bool(Feature)>& rule_I);
    // Sets "NumSidebuttons" and its default, notifying its subscribers.
    void SetNumSidebuttons(uint32_t count_I);
    // A side-button command of that type (EButtonTypeMax: invalid, no
    // button), allowed the types of votes_I.
    static CCommand SidebuttonCommand(ECommandType type_I, const CVotes& votes_I);
    // The pad values' defaults of the family, by the system.
    static SPadDefaults FamilyPadDefaults(uint32_t minGestureDataPoints_I);
    // The stages from relative mode to the relative publisher, which every
    // chain of the family ends with.
    void AppendRelativeTail(COrvContainer* list_I);

private:
    bool mOnQuitAndWake = false;
};

// The touch pad of up to 16 contacts with four side buttons (touch type 3).
class CQuarrinTD : public CQuarrinFamilyTD {
public:
    static constexpr uint32_t kTouchType = 3;
    static constexpr uint32_t kNumSidebuttons = 4;

    CQuarrinTD(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I);

    // The maker the class factory installs for touch type 3.
    static std::unique_ptr<CTouchDevice> Make(COrvObservable* parent_I, SENSOR_ID_ sid_I, std::string name_I,
                                              EEventIdentifier id_I);

    bool IsPenCapable() override;
    uint32_t GetMaxNumOfFingers() override { return 16; }
    bool ConvertToTouchData(const std::vector<uint8_t>& report_I, TouchData& frame_O) override;
    void ForgetContacts() override;
    // The decoder copies its frame out whole, or leaves the frame alone.
    bool DecodesWholeFrames() const override { return true; }
    uint64_t SidebuttonsDownInLastReport() const override;
    CCommand GetDefaultCommandForSidebutton(uint32_t index_I) override;
    // Completes the chain for the sensor group, then the base's nodes, the
    // pipeline's features and the sensor's sizes.
    void PostConstructPreInit(SENSOR_ID_ sid_I) override;

    CVotes GetSidebuttonVotes() const;

    // Sensor groups of the family, by product under our vendor id.
    static bool IsFamily(SENSOR_ID_ sid_I);
    // Rejection after the multi-touch API stage.
    static bool IsPostAPI(SENSOR_ID_ sid_I);
    // Side buttons go to the pen-tablet driver.
    static bool IsPenRelayed(SENSOR_ID_ sid_I);
    static bool IsFeatureSupportedFor(SENSOR_ID_ sid_I, int32_t os_I, Feature feature_I);

    const CQuarrinDecoder* Decoder() const { return mDecoder.get(); }

protected:
    uint32_t SidebuttonMask() const override;

private:
    void CreateFilterList();
    // Sends changed side-button bits of a pen-relayed sensor to the pen driver.
    void RelaySidebuttons(uint8_t bits_I);

    std::unique_ptr<CQuarrinDecoder> mDecoder;
};
