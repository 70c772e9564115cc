/*
 * Walks every side-button record in a touch frame and, for each one pressed or released, adds a
 * down or up event carrying the command stored for that button under the device's path.
 */
#include "Common/Devices/SidebuttonFilter.h"

#include "Common/Commands/OrvVariantCommandTypes.h"
#include "Common/Filters/NodeValue.h"

#include <string>

namespace {

// Button states as the records report them; any other state adds no event.
constexpr uint32_t kReleased = 0;
constexpr uint32_t kPressed = 1;

} // namespace

CSidebuttonFilter::CSidebuttonFilter(COrvObservable* parent_I) : CDataFilter(parent_I, Stages::kSidebutton) {}

CSidebuttonFilter::~CSidebuttonFilter() = default;

CCommand CSidebuttonFilter::GetCommandForSidebutton(const Sidebutton& button_I)
{
    // Button 2, for example, reads Sidebuttons/K2 under the device's path.
    const std::string path = DevicePath("Sidebuttons/K" + std::to_string(button_I.ID()));
    if (auto command = PeekValue<CCommand>(RequestDataX(path))) {
        return *command;
    }
    return CCommand();
}

void CSidebuttonFilter::ProcessSidebutton(const Sidebutton& button_I, TouchData& frame_IO)
{
    switch (button_I.State()) {
    case kPressed:
        frame_IO.addEvent<TouchEvents::sidebuttonDown_publish>(GetCommandForSidebutton(button_I));
        break;
    case kReleased:
        frame_IO.addEvent<TouchEvents::sidebuttonUp_publish>(GetCommandForSidebutton(button_I));
        break;
    default:
        break;
    }
}

bool CSidebuttonFilter::ProcessData(TouchData& frame_IO)
{
    // Each record is read in index order, so events are added in that order.
    for (uint32_t i = 0; i < frame_IO.numSidebuttons(); ++i) {
        ProcessSidebutton(frame_IO.sidebutton(i), frame_IO);
    }
    // True whether or not any button was present.
    return true;
}
