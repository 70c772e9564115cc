/*
 * Builds the multi-contact integrated sensor device on the custom-mode base. Its decoder turns
 * each report into a touch frame; the constructor puts the multi-touch API filter ahead of the
 * disabled-device abort stage and adds the two-finger stages, and the demonstration variant also
 * adds the advanced-gesture filter after the multi-calibration stage.
 */
#include "Common/DerazIrovud/HVXK4TD.h"

#include "Common/DerazIrovud/MultiTouchAPIFilter.h"
#include "Common/Devices/ClassFactory.h"

#include <memory>
#include <utility>

CHVXK4TD::CHVXK4TD(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I)
    : CHVXK4TD(parent_I, std::move(name_I), id_I, false)
{
}

// demo_I reaches only the decoder; the public constructor passes false.
CHVXK4TD::CHVXK4TD(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I, bool demo_I)
    : CHVXCustomModeTD(parent_I, std::move(name_I), id_I), mDecoder(demo_I)
{
    InsertFilterBefore(std::make_unique<CMultiTouchAPIFilter>(GetFilterList()), EFilterIDAbortWhenDeviceDisabled);
    InsertTwoFingerStages();
}

CHVXK4TD::~CHVXK4TD() = default;

void CHVXK4TD::Init()
{
    CHVXCustomModeTD::Init();
    // The base is initialised first, then the decoder.
    mDecoder.Init();
}

void CHVXK4TD::Start()
{
    StartInCustomMode();
}

bool CHVXK4TD::ConvertToTouchData(const std::vector<uint8_t>& report_I, TouchData& frame_O)
{
    return mDecoder.ConvertToTouchData(report_I, frame_O);
}

CHVXK4DemoTD::CHVXK4DemoTD(COrvObservable* parent_I, std::string name_I, EEventIdentifier id_I)
    : CHVXK4TD(parent_I, std::move(name_I), id_I, true)
{
    // Added after the base constructor has already put the API filter and the two-finger stages in
    // place.
    InsertFilterAfter(CClassFactory::Get2FingerPlusGestureFilter(GetFilterList(), false), EFilterIDMultiCal);
}

CHVXK4DemoTD::~CHVXK4DemoTD() = default;
