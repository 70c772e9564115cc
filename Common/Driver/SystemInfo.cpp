/*
 * Builds the SystemInfo container with its four children and subscribes it to the display,
 * settings and save notifications, whose handlers subclasses supply. It answers the monitor-count
 * get and holds process-wide settings as statics with their defaults. The three notification ids
 * live in one array, so Init's subscriptions and the destructor's unsubscriptions cover the same
 * set; mSubscribed records that Init ran. The resolution helpers turn a physical extent in
 * hundredths of a millimetre and a logical extent in counts into counts per unit.
 */
#include "Common/Driver/SystemInfo.h"

#include "Common/Foundation/NotificationManager.h"
#include "Common/Driver/SystemState.h"
#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/PacketCommands.h"
#include "Common/Settings/SettingsObject.h"

double CSystemInfo::mSysDoubleClickTime = 0.5;
uint16_t CSystemInfo::mSysDoubleClickDistance = 4;
FileVersion CSystemInfo::mDriverVersion;
std::string CSystemInfo::mPrefLocation;
std::string CSystemInfo::mOEMDLocation;
std::string CSystemInfo::mUserDefaultsLocation;
bool CSystemInfo::mRunningAsSystem = false;
std::map<std::string, std::shared_ptr<CSettingsObject>> CSystemInfo::mSystemModePrefs;

namespace {

constexpr double kHundredthsPerMillimetre = 100.0;
constexpr double kHundredthsPerInch = 393.7007874015748;   // 100 / 0.254

const ENotificationID kBusNotifications[] = {eNotifyDisplayChange, eNotifySettingsChange, eNotifySavePrefs};

} // namespace

CSystemInfo::CSystemInfo(COrvObservable* parent_I)
    : COrvContainer(parent_I, "SystemInfo", EObjectIDSystemInfo),
      mFullDesktop(new CDisplayInfoNode(SDisplayInfo(), this, "FullDesktop", EParameterIDFullDesktop)),
      mDisplayList(new COrvContainer(this, "DisplayList", EObjectIDDisplayList)),
      mPenList(new COrvContainer(this, "PenList", EObjectIDPenList)),
      mPenInProx(new COrvVariant<bool, ThreadPolicyUnsafeAccess>(false, this, "PenInProx", kPenInProxID))
{
    // Each child is made with this as its parent and then added, so the container owns it and can
    // find it by id, as PerformEventCommand does with the display list.
    AddChild(mFullDesktop);
    AddChild(mDisplayList);
    AddChild(mPenList);
    AddChild(mPenInProx);
}

CSystemInfo::~CSystemInfo()
{
    if (mSubscribed && !GetQuitInProcess()) {
        CNotificationManager* bus = CNotificationManager::GetInstance();
        for (ENotificationID id : kBusNotifications) {
            bus->Unsubscribe(id, this);
        }
    }
}

void CSystemInfo::Init()
{
    COrvContainer::Init();
    CNotificationManager* bus = CNotificationManager::GetInstance();
    // Each handler lambda captures this, which is why the destructor leaves the bus before the
    // object goes.
    bus->Subscribe(
        eNotifyDisplayChange, [this](COrvGeneric* payload) { return HandleDisplayChange(payload); }, this);
    bus->Subscribe(
        eNotifySettingsChange, [this](COrvGeneric* payload) { return HandleSettingsChange(payload); }, this);
    bus->Subscribe(
        eNotifySavePrefs, [this](COrvGeneric* payload) { return HandleSavePrefs(payload); }, this);
    mSubscribed = true;
}

void CSystemInfo::PerformEventCommand(CEventPacket& event_IO)
{
    const OBJECT_KEY* key = event_IO.CurrentKey();
    if (!key || key->Identifier() != EParameterIDMonitorCount || event_IO.Command() != ECommandGet) {
        return;
    }
    auto* displaysContainer = FindChildT<COrvContainer>(EObjectIDDisplayList);
    ORV_ASSERT(displaysContainer);
    if (!displaysContainer) {
        return;
    }
    // The display count lives as a child of the display list and is narrowed to 16 bits for the
    // reply.
    auto* displayCount = displaysContainer->FindChildT<COrvVariant<int, ThreadPolicyUnsafeAccess>>(EParameterIDCount);
    ORV_ASSERT(displayCount);
    if (!displayCount) {
        return;
    }
    event_IO.PackData_(static_cast<uint16_t>(displayCount->GetVal()));
}

std::shared_ptr<CSettingsObject> CSystemInfo::GetSystemModePrefs(const std::string& name_I)
{
    return mSystemModePrefs[name_I];
}

double CSystemInfo::GetPixelsPerMM()
{
    return CSystemState::GetPixelsPerMM();
}

SDoublePoint CSystemInfo::GetResolution(const SPoint& phys_I, const SPoint& logical_I)
{
    ORV_ASSERT(phys_I.x && phys_I.y);
    // A sensor that reports no physical size has no known resolution.
    const double x = phys_I.x != 0 ? static_cast<double>(logical_I.x) / phys_I.x : 0.0;
    const double y = phys_I.y != 0 ? static_cast<double>(logical_I.y) / phys_I.y : 0.0;
    return SDoublePoint(x, y);
}

SDoublePoint CSystemInfo::GetResolutionInMM(const SPoint& phys_I, const SPoint& logical_I)
{
    // Example: 1000 counts over 5000 hundredths (50 mm) give 0.2 per hundredth, and times 100 that
    // is 20 counts per millimetre.
    const SDoublePoint perHundredth = GetResolution(phys_I, logical_I);
    return SDoublePoint(perHundredth.x * kHundredthsPerMillimetre, perHundredth.y * kHundredthsPerMillimetre);
}

SDoublePoint CSystemInfo::GetResolutionInInches(const SPoint& phys_I, const SPoint& logical_I)
{
    const SDoublePoint perHundredth = GetResolution(phys_I, logical_I);
    return SDoublePoint(perHundredth.x * kHundredthsPerInch, perHundredth.y * kHundredthsPerInch);
}
