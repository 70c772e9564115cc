#pragma once

#include "Common/Foundation/FileVersion.h"
#include "Common/Foundation/Geometry.h"
#include "Common/Foundation/OrvContainer.h"
#include "Common/Foundation/OrvVariantRecordTypes.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

class CSettingsObject;

// A display of the display list, and the whole desktop.
using CDisplayInfoNode = COrvVariant<SDisplayInfo, ThreadPolicySemaphore>;

// The "SystemInfo" node: what devices and filters need to know about the
// computer (displays, pen proximity) and, process-wide, the file locations,
// the double-click settings and the driver's version.
class CSystemInfo : public COrvContainer {
public:
    static constexpr EEventIdentifier kPenInProxID = static_cast<EEventIdentifier>(474);

    explicit CSystemInfo(COrvObservable* parent_I);
    // Leaves the bus unless the driver is quitting (the bus is gone then).
    ~CSystemInfo() override;

    // Children first, then the display, settings and save notifications.
    void Init() override;
    // Answers a get of the monitor count (270) with the display count.
    void PerformEventCommand(CEventPacket& event_IO) override;

    virtual uint16_t HandleDisplayChange(COrvGeneric* payload_I) = 0;
    virtual uint16_t HandleSettingsChange(COrvGeneric* payload_I) = 0;
    virtual uint16_t HandleSavePrefs(COrvGeneric* payload_I) = 0;
    virtual void SetSubscriptions() = 0;

    static double GetDoubleClickTime() { return mSysDoubleClickTime; }
    static uint16_t GetDoubleClickDistance() { return mSysDoubleClickDistance; }
    static FileVersion GetDriverVersion() { return mDriverVersion; }
    static std::string GetPrefLocation() { return mPrefLocation; }
    static std::string GetOEMDLocation() { return mOEMDLocation; }
    static std::string GetUserDefaultsLocation() { return mUserDefaultsLocation; }
    static bool IsRunningAsSystem() { return mRunningAsSystem; }
    // The entry under the name; an absent one is added, holding nothing.
    static std::shared_ptr<CSettingsObject> GetSystemModePrefs(const std::string& name_I);
    static double GetPixelsPerMM();

    // Counts per unit from a physical extent in hundredths of a millimetre
    // and a logical extent in counts. An axis without a physical size gives
    // 0 (after the assertion line), never an infinity.
    static SDoublePoint GetResolution(const SPoint& phys_I, const SPoint& logical_I);
    static SDoublePoint GetResolutionInMM(const SPoint& phys_I, const SPoint& logical_I);
    static SDoublePoint GetResolutionInInches(const SPoint& phys_I, const SPoint& logical_I);

protected:
    CDisplayInfoNode* FullDesktopNode() const { return mFullDesktop; }
    COrvContainer* DisplayList() const { return mDisplayList; }

    static double mSysDoubleClickTime;
    static uint16_t mSysDoubleClickDistance;
    static FileVersion mDriverVersion;
    static std::string mPrefLocation;
    static std::string mOEMDLocation;
    static std::string mUserDefaultsLocation;
    static bool mRunningAsSystem;
    static std::map<std::string, std::shared_ptr<CSettingsObject>> mSystemModePrefs;

private:
    // Children, owned by the container.
    CDisplayInfoNode* mFullDesktop;
    COrvContainer* mDisplayList;
    COrvContainer* mPenList;
    COrvVariant<bool, ThreadPolicyUnsafeAccess>* mPenInProx;
    bool mSubscribed = false;
};
