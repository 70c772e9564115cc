#pragma once

#include "Common/Driver/SystemInfo.h"

#include <cstdint>
#include <functional>
#include <string>

// The system information of this platform: the display list from the window
// server, kept current across display changes, the file locations of the
// console user and the pen-tablet driver's mouse-button reports.
class CMacSystemInfo : public CSystemInfo {
public:
    // Where reported mouse buttons are counted: button 0 to 5, state non-zero
    // for down and 0 for up.
    using MouseButtonRecorder = std::function<void(int32_t button, int32_t state)>;

    // Fixes the file locations, the double-click time and the driver version.
    explicit CMacSystemInfo(COrvObservable* parent_I);
    ~CMacSystemInfo() override;

    // Registers for display changes, builds the display list, then the
    // portable part.
    void Init() override;
    void InitFileLocations();

    // Rebuilds the display list; the argument is not used.
    uint16_t HandleDisplayChange(COrvGeneric* payload_I) override;
    uint16_t HandleSettingsChange(COrvGeneric* payload_I) override;
    uint16_t HandleSavePrefs(COrvGeneric* payload_I) override;
    void SetSubscriptions() override;

    EDisplayOrientation OrientationOfDisplayID(uint32_t displayID_I, const SRect& bounds_I);
    std::string GetNameOfDisplayID(uint32_t displayID_I);
    static void DisplayReconfigurationCallBack(uint32_t displayID_I, uint32_t flags_I, void* userInfo_I);

    // Records the pen-tablet driver's mouse-button report (538); leaves
    // every other packet alone.
    void PerformEventCommand(CEventPacket& event_IO) override;

    // The shared mouse state's recorder; none drops the reports.
    static void SetMouseButtonRecorder(MouseButtonRecorder recorder_I);

private:
    static MouseButtonRecorder sMouseButtonRecorder;
    bool mRegistered = false;
};
