#pragma once

#include "Common/Commands/Command.h"
#include "Common/Filters/DataFilter.h"

// Turns a frame's side-button records into command events for the
// publisher: each press or release carries the command bound to its button.
// The records stay in the frame.
class CSidebuttonFilter : public CDataFilter {
public:
    explicit CSidebuttonFilter(COrvObservable* parent_I);
    ~CSidebuttonFilter() override;

    bool ProcessData(TouchData& frame_IO) override;
    void ProcessSidebutton(const Sidebutton& button_I, TouchData& frame_IO);
    // The device's "Sidebuttons/K<n>" command; a default command when the
    // button has none.
    CCommand GetCommandForSidebutton(const Sidebutton& button_I);
};
