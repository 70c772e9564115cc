/*
 * Builds the processing chain of a display-integrated touch device and gives the contact-state
 * step its models share. The constructor adds the "Absolute" setting before BuildChain, so stages
 * built afterwards can find it. BuildChain appends the stages in a fixed order, from the
 * device-disabled gate to the publisher, and the destructor deletes that list. GenerateState is
 * static, so it keeps no per-device state.
 */
#include "Common/Devices/AbsoluteTD.h"

#include "Common/Devices/ArbitrationFilter.h"
#include "Common/Devices/CalibrationFilter.h"
#include "Common/Devices/ClassFactory.h"
#include "Common/Devices/ClickFeedbackFilters.h"
#include "Common/Devices/MappingFilters.h"
#include "Common/Devices/MultiCalFilter.h"
#include "Common/Filters/AbortWhenDeviceDisabledFilter.h"
#include "Common/Foundation/OrvAssert.h"

#include <memory>
#include <utility>

namespace {

// A single flag that defaults to 1, so every model built on this class starts with it on.
constexpr SSetting kAbsoluteSettings[] = {
    Setting("Absolute", EParameterIDAbsolute, ESettingType::eFlag, ESettingLife::eRun).Default(1),
};

} // namespace

std::span<const SSetting> CAbsoluteTD::OwnSettings()
{
    return kAbsoluteSettings;
}

CAbsoluteTD::CAbsoluteTD(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I)
    : CTouchDevice(parent_I, std::move(name_I), id_I)
{
    // Stages made below look it up (the press-and-hold stage among them).
    ::AddSetting<bool>(*this, OwnSettings(), "Absolute");
    BuildChain();
}

CAbsoluteTD::~CAbsoluteTD()
{
    DeleteFilterList();
}

void CAbsoluteTD::BuildChain()
{
    COrvContainer* list = GetFilterList();
    // Without a filter list the assert fires and the device keeps no stages at all.
    if (list == nullptr) {
        ORV_ASSERT_MSG("filterList");
        return;
    }
    // The disabled gate comes first, so no later stage sees frames from a disabled device.
    AppendFilter(std::make_unique<CAbortWhenDeviceDisabledFilter>(list));
    AppendFilter(std::make_unique<CTouchRegionFilter>(list));
    // With false the arbitration stage acts on every sensor, not just the listed products.
    AppendFilter(std::make_unique<CArbitrationFilter>(list, false));
    AppendFilter(std::make_unique<CMultiCalFilter>(list));
    AppendFilter(std::make_unique<CDoubleClickFilter>(list));
    AppendFilter(std::make_unique<CRingFingerFilter>(list));
    AppendFilter(std::make_unique<CTapModeFilter>(list));
    AppendFilter(std::make_unique<CPHRCFilter>(list, false));
    AppendFilter(std::make_unique<CCalibrationFilter>(list));
    AppendFilter(std::make_unique<CMappingFilter>(list));
    AppendFilter(std::make_unique<CTouchSoundFilter>(list));
    // Null while no platform is installed: the chain then ends unpublished.
    AppendFilter(CClassFactory::GetPublisher(list, CClassFactory::ePublisherAbsolute));
}

// Worked trace for one contact over four reports: eNone and touching gives eDown; eDown and
// touching gives eDown | eHover; that and not touching gives eUp; eUp and not touching gives
// eNone.
uint32_t CAbsoluteTD::GenerateState(bool touching_I, uint32_t previous_I)
{
    switch (previous_I) {
    case eNone:
    case eUp:
        return touching_I ? eDown : eNone;
    case eDown:
    case eDown | eHover:
        return touching_I ? (eDown | eHover) : eUp;
    // Any other previous value, such as eHover alone, resets the contact to eNone.
    default:
        return eNone;
    }
}
