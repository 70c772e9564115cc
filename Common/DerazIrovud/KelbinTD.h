#pragma once

#include "Common/DerazIrovud/QuarrinTD.h"
#include "Common/Devices/KelbinDecoder.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

// The five-contact pad with a fixed-layout report (touch type 5). Its chain
// has no multi-touch API, side-button or WebSocket stage.
class CKelbinTD : public CQuarrinFamilyTD {
public:
    static constexpr uint32_t kTouchType = 5;
    static constexpr uint32_t kNumSidebuttons = 2;

    CKelbinTD(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I);

    static std::unique_ptr<CTouchDevice> Make(COrvObservable* parent_I, SENSOR_ID_ sid_I, std::string name_I,
                                              EEventIdentifier id_I);

    bool IsPenCapable() override;
    uint32_t GetMaxNumOfFingers() override { return 5; }
    bool ConvertToTouchData(const std::vector<uint8_t>& report_I, TouchData& frame_O) override;
    void ForgetContacts() override;
    // The decoder copies its frame out whole, or leaves the frame alone.
    bool DecodesWholeFrames() const override { return true; }
    CCommand GetDefaultCommandForSidebutton(uint32_t index_I) override;
    void PostConstructPreInit(SENSOR_ID_ sid_I) override;
    std::shared_ptr<CSettingsMap> ToSettings(bool verbose_I) const override;

    static CVotes GetSidebuttonVotes();
    static bool IsKelbin(SENSOR_ID_ sid_I);
    static bool IsFeatureSupportedFor(int32_t os_I, Feature feature_I);

    // The report length the decoder expects: 32, 64, or 0 for a foreign id.
    uint32_t MessageSize() const { return mDecoder != nullptr ? mDecoder->MessageSize() : 0; }

protected:
    uint32_t SidebuttonMask() const override;

private:
    void CreateFilterList();

    std::unique_ptr<CKelbinDecoder> mDecoder;
    // No report carries the buttons: they stay up.
    std::array<int32_t, 2> mSidebuttonStates{};
};
