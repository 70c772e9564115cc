/*
 * Sets up the five-contact pad device. The constructor builds its filter chain and pad defaults;
 * PostConstructPreInit must then run with the sensor id to declare which gestures the running OS
 * supports and to make the decoder. Report decoding and forgetting contacts go through that
 * decoder once it exists, and fail or do nothing before. Side buttons get fixed votes and
 * defaults, and their mask comes from states that no report changes.
 */
#include "Common/DerazIrovud/KelbinTD.h"

#include "Common/Devices/ArbitrationFilter.h"
#include "Common/Devices/TouchRejectionFilter.h"
#include "Common/Driver/SystemState.h"
#include "Common/Filters/FingerEventConverterFilter.h"
#include "Common/Filters/JitterFilter.h"
#include "Common/Filters/OrientationFilter.h"
#include "Common/Foundation/OrvAssert.h"
#include "Common/Settings/SettingsMap.h"

#include <utility>

CKelbinTD::CKelbinTD(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I)
    : CQuarrinFamilyTD(parent_I, std::move(name_I), id_I)
{
    CreateFilterList();
    AddPadValues(FamilyPadDefaults(1));
}

std::unique_ptr<CTouchDevice> CKelbinTD::Make(COrvObservable* parent_I, SENSOR_ID_ sid_I, std::string name_I,
                                              EEventIdentifier id_I)
{
    return CTouchDevice::Create<CKelbinTD>(parent_I, sid_I, std::move(name_I), id_I);
}

void CKelbinTD::CreateFilterList()
{
    COrvContainer* list = GetFilterList();
    ORV_ASSERT_TEXT(list, "filterList");
    // Without a filter list the assert reports and no stage is added.
    if (list == nullptr) {
        return;
    }
    // Appended in this order: orientation, touch rejection, arbitration, jitter, finger-event
    // conversion, the recognizer pipeline, then the relative tail.
    AppendFilter(std::make_unique<COrientationFilter>(list));
    AppendFilter(std::make_unique<CTouchRejectionFilter>(list));
    AppendFilter(std::make_unique<CArbitrationFilter>(list, false));
    AppendFilter(std::make_unique<CJitterFilter>(list, uint16_t{2}, 2u));
    AppendFilter(std::make_unique<CFingerEventConverterFilter>(list));
    AppendFilter(std::make_unique<CQuarrinRecognizerPipeline>(list));
    AppendRelativeTail(list);
}

bool CKelbinTD::IsKelbin(SENSOR_ID_ sid_I)
{
    // A sensor id counts as this pad exactly when the decoder knows a report size for it.
    return CKelbinDecoder::MessageSizeFor(sid_I) != 0;
}

bool CKelbinTD::IsFeatureSupportedFor(int32_t os_I, Feature feature_I)
{
    using P = CQuarrinRecognizerPipeline;
    // Features not listed are supported on every OS; the three-finger tap and the five-finger ones
    // are supported on none.
    switch (feature_I) {
    case P::Swipe2f:
    case P::Pan3f:
        return IsMountainLionOrLater(os_I) || IsWindows8OrLater(os_I);
    case P::EdgeSwipe1f:
        return IsWindows8OrLater(os_I);
    case P::EdgeSwipe2f:
    case P::PinchSpread4f:
        return IsLionOrLater(os_I);
    case P::Swipe3fUp:
    case P::Swipe3fDown:
        return os_I == eOSX107;
    case P::Swipe4fUp:
    case P::Swipe4fDown:
        return IsWindows(os_I);
    case P::Tap3f:
    case P::Tap5f:
    case P::Swipe5fDown:
        return false;
    default:
        return true;
    }
}

void CKelbinTD::PostConstructPreInit(SENSOR_ID_ sid_I)
{
    ORV_ASSERT_TEXT(IsKelbin(sid_I), "IS_KELBIN(sensorID_I)");
    // The pipeline is fetched and the side-button count set before the base's PostConstructPreInit
    // runs; the decoder is made only after everything else, so reports arriving earlier are
    // refused by ConvertToTouchData.
    CQuarrinRecognizerPipeline* pipeline = Pipeline();
    SetNumSidebuttons(kNumSidebuttons);
    CQuarrinFamilyTD::PostConstructPreInit(sid_I);
    const int32_t os = CSystemState::GetOSType();
    // The OS type is read once and captured, so the declared feature set does not change for the
    // device's life.
    DeclareFeatures(pipeline, [os](Feature feature) { return IsFeatureSupportedFor(os, feature); });
    SetTabletAttributesBasedOnSID(sid_I);
    mDecoder = std::make_unique<CKelbinDecoder>(sid_I);
}

bool CKelbinTD::ConvertToTouchData(const std::vector<uint8_t>& report_I, TouchData& frame_O)
{
    // Before PostConstructPreInit there is no decoder and every report is refused.
    return mDecoder != nullptr && mDecoder->ConvertToTouchData(report_I, frame_O);
}

void CKelbinTD::ForgetContacts()
{
    if (mDecoder != nullptr) {
        mDecoder->ForgetContacts();
    }
}

bool CKelbinTD::IsPenCapable()
{
    return IsKelbin(SensorIDValue());
}

CVotes CKelbinTD::GetSidebuttonVotes()
{
    CVotes votes;
    // Every button type is voted against first, then only left click, right click and none are
    // allowed.
    votes.VoteNay(EButtonTypeMax);
    votes.VoteAye(ELeftClick);
    votes.VoteAye(ERightClick);
    votes.VoteAye(ENone);
    return votes;
}

CCommand CKelbinTD::GetDefaultCommandForSidebutton(uint32_t index_I)
{
    // Index 0 defaults to left click, index 1 to right click, any other index to EButtonTypeMax.
    const ECommandType type = index_I == 0 ? ELeftClick : index_I == 1 ? ERightClick : EButtonTypeMax;
    return SidebuttonCommand(type, GetSidebuttonVotes());
}

uint32_t CKelbinTD::SidebuttonMask() const
{
    // Button 0 adds 2 and button 1 adds 1: only the first down gives 2, both down give 3; with the
    // states left at zero the mask is 0.
    return (mSidebuttonStates[0] == 1 ? 2u : 0u) | (mSidebuttonStates[1] == 1 ? 1u : 0u);
}

std::shared_ptr<CSettingsMap> CKelbinTD::ToSettings(bool verbose_I) const
{
    std::shared_ptr<CSettingsMap> map = CQuarrinFamilyTD::ToSettings(verbose_I);
    // The assert checks that a returned map has an entry under the device's name; the map is
    // returned as the base made it.
    ORV_ASSERT_TEXT(!map || map->ObjectForKey<CSettingsMap>(GetName()), "cPtr");
    return map;
}
