/*
 * Keeps the driver's root object as a process-wide single instance and brings it up and down.
 * SharedInstance has the holder make the root, then runs Init outside the holder's lock on the
 * call that made it. Init loads the device manager's settings from the preferences manager and,
 * unless running as the system, builds the control-panel, API and multi-touch services. Requests
 * reaching the root go to those services by object key, and saves write the device manager's
 * settings back under a semaphore. The destructor unhooks the root, saves, frees the services,
 * deletes the children newest first, then disposes the process-wide services, keeping the shared
 * instance unreachable throughout.
 */
#include "Common/DerazIrovud/DerazIrovud.h"

#include "Common/Commands/Keystroke.h"
#include "Common/Commands/LanguageManager.h"
#include "Common/Commands/Votes.h"
#include "Common/DerazIrovud/MultiTouchAPIClientManager.h"
#include "Common/Devices/ClassFactory.h"
#include "Common/Devices/TDManager.h"
#include "Common/Driver/APIInterface.h"
#include "Common/Driver/CPLInterface.h"
#include "Common/Driver/DataLogQueue.h"
#include "Common/Driver/PenDriverRequests.h"
#include "Common/Driver/SystemInfo.h"
#include "Common/Driver/TabletDriverInterface.h"
#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/FileVersion.h"
#include "Common/Foundation/NotificationManager.h"
#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/OrvSemaphore.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Foundation/SingleInstance.h"
#include "Common/Foundation/TimeStamp.h"
#include "Common/Settings/OrvelDefaults.h"
#include "Common/Settings/PrefsLocations.h"
#include "Common/Settings/PrefsManager.h"
#include "Common/Settings/SettingsMap.h"
#include "Common/Settings/SettingsObject.h"
#include "Common/Settings/XmlUtils.h"

// Set while the root is being torn down, so that SharedInstance and PeekInstance answer null and
// no second root is made meanwhile.
bool CDerazIrovud::sBeingDestroyed = false;
// Raised by DisposeInstance and never lowered again; SharedInstance asserts it is still clear.
bool CDerazIrovud::gDriverReleased = false;

namespace {

CSingleInstance<CDerazIrovud>& RootHolder()
{
    return CSingleInstance<CDerazIrovud>::Holder();
}

} // namespace

CDerazIrovud* CDerazIrovud::SharedInstance()
{
    ORV_ASSERT(!gDriverReleased);
    if (sBeingDestroyed) {
        return nullptr;
    }
    // Set only inside the factory lambda, so Init runs only on the call for which the holder
    // actually made the root.
    bool made = false;
    CDerazIrovud* const root = RootHolder().Get([&made] {
        made = true;
        return std::unique_ptr<CDerazIrovud>(new CDerazIrovud());
    });
    // Init runs outside the holder's lock: it may ask for the root again.
    if (made) {
        root->Init();
    }
    return root;
}

CDerazIrovud* CDerazIrovud::PeekInstance()
{
    return sBeingDestroyed ? nullptr : RootHolder().Peek();
}

void CDerazIrovud::DisposeInstance()
{
    // Both flags are raised before Dispose so that the destructor, and anything it sets off, finds
    // no root; only sBeingDestroyed is lowered afterwards.
    gDriverReleased = true;
    sBeingDestroyed = true;
    RootHolder().Dispose();
    sBeingDestroyed = false;
}

CDerazIrovud::CDerazIrovud()
    : COrvContainer(nullptr, "Driver", EObjectIDDriver), mPrefsLock(COrvSemaphore::New("CDerazIrovud:pref"))
{
    // System info is added first and the device manager second; the destructor removes children
    // from the last, so the device manager is deleted before the system info.
    AddChild(CClassFactory::GetSysInfo(this).release());
    AddChild(new CTDManager(this));
    ORV_ASSERT_TEXT(FindChildT<CTDManager>(EObjectIDTDMgr) != nullptr, "FindChildT<CTDManager>(EObjectIDTDMgr)");
    // Votes and commands reach the tree through the root.
    CVotes::SetDriverRoot(this);
    // Pen-driver sends go through the static SendThroughRoot, which looks the root up on each call
    // instead of keeping this pointer.
    CPenDriverLink::SendCallback::Register(&SendThroughRoot);
}

void CDerazIrovud::SendThroughRoot(CEventPacket& event_IO, bool retry_I)
{
    // PeekInstance is null during teardown, so a send made then fails with the lost-connection
    // status instead of reaching a half-destroyed root.
    if (CDerazIrovud* root = PeekInstance()) {
        root->SendEventToPenDriver(event_IO, retry_I);
    } else {
        event_IO.SetStatus(ORVSTATUS_TABLET_LOST_CONNECTION);
    }
}

CDerazIrovud::~CDerazIrovud()
{
    // Deleted directly (not through DisposeInstance): the holder still has it.
    const bool held = RootHolder().Peek() == this;
    // When the holder owns this object, the shared instance stays unreachable until the holder has
    // forgotten it at the very end.
    if (held) {
        sBeingDestroyed = true;
    }
    // The global hooks are cleared before anything is freed, so no vote or pen-driver send reaches
    // this object while it is being destroyed.
    CVotes::SetDriverRoot(nullptr);
    CPenDriverLink::SendCallback::Register(nullptr);
    // Saved while the preferences manager and device manager still exist, since SavePrefs needs
    // both; after PutInShutDownState it writes nothing.
    SavePrefs();
    // After a driver-quit notice (a byte-protocol peer may post one) the bus
    // holds nobody any more.
    if (mSubscribed && !GetQuitInProcess()) {
        CNotificationManager::GetInstance()->Unsubscribe(eNotifySavePrefs, this);
    }
    // The preferences, control-panel and API services are freed before the devices.
    mPrefsManager.reset();
    mCPLInterface.reset();
    mAPIInterface.reset();
    // Its delivery thread is joined here, before the devices go.
    mMultiTouchAPIClientManager.reset();
    // The children go last first, while the shared instance is unreachable
    // (a device going away must not make a new root) and before the
    // services they may still use.
    while (GetChildCount() > 0) {
        // Always the last child, so each removal shrinks the count and the loop ends once every
        // child is gone; its notifications are turned off before it is deleted.
        COrvObservable* child = GetChildX(static_cast<unsigned>(GetChildCount() - 1));
        RemoveChild_(child);
        if (child != nullptr) {
            child->SetNotifyState(false);
            delete child;
        }
    }
    // The process-wide services are disposed only after every child that might use them has been
    // deleted.
    CDataLogQueue::DestroyInstance();
    CLanguageManager::DisposeInstance();
    CTimeStamp::DisposeInstance();
    CKeystrokeManager::DisposeInstance();
    XmlUtils::Cleanup();
    // The pen-driver link goes last; SendThroughRoot can no longer reach it because the callback
    // was unregistered above.
    mPenDriver.reset();
    if (held) {
        // Forget drops the holder's pointer, and only then is the flag lowered.
        RootHolder().Forget(this);
        sBeingDestroyed = false;
    }
}

CTDManager* CDerazIrovud::GetTDManager() const
{
    return FindChildT<CTDManager>(EObjectIDTDMgr);
}

void CDerazIrovud::Init()
{
    // XML support and the language filter are set up before the container's own Init.
    XmlUtils::Initialize();
    CSettingsObject::SetLanguageIDFilter(CLanguageManager::SharedInstance()->GetISOLanguageCode());
    COrvContainer::Init();
    // mSubscribed records whether the bus took the subscription, so the destructor unsubscribes
    // only when there is something to undo.
    mSubscribed = CNotificationManager::GetInstance()->Subscribe(
        eNotifySavePrefs, [this](COrvGeneric* payload) { return HandleSavePrefs(payload); }, this);
    mPenDriver = CTabletDriverInterface::Instance();
    // A null preferences manager is tolerated: settings are then neither read here nor written by
    // SavePrefs.
    mPrefsManager = CPrefsManager::New(CSystemInfo::GetPrefLocation());
    if (mPrefsManager) {
        mPrefsManager->Init();
    }
    SetOEMPrefsLocation();

    CTDManager* manager = GetTDManager();
    if (manager != nullptr && mPrefsManager) {
        // The device manager is loaded from the stored preferences before the interfaces below are
        // built.
        manager->FromSettings(mPrefsManager->ReadPrefs());
    }
    ORV_ASSERT_TEXT(manager != nullptr, "pManager && \"CDerazIrovud::Init - WARNING: Did not find TDManager\"");

    // When running as the system, no control-panel, API or multi-touch service is made, and their
    // getters and GetChild answer null for them.
    if (!CSystemInfo::IsRunningAsSystem()) {
        mCPLInterface = CClassFactory::GetCPLInterface(this);
        if (mCPLInterface) {
            mCPLInterface->Init();
        }
        mMultiTouchAPIClientManager = CMultiTouchAPIClientManager::New();
        mAPIInterface = CClassFactory::GetAPIInterface(this);
        if (mAPIInterface) {
            mAPIInterface->Init();
        }
    }
    if (auto* systemInfo = FindChildT<CSystemInfo>(EObjectIDSystemInfo)) {
        systemInfo->SetSubscriptions();
    }
    // Added after the container's Init.
    AddChild(new COrvVariant<FileVersion, ThreadPolicySemaphore>(CSystemInfo::GetDriverVersion(), this,
                                                                  "DriverVersion", EParameterIDFileVersion));
}

void CDerazIrovud::SetOEMPrefsLocation()
{
    // Both asserts only report; with no preferences manager the call does nothing.
    ORV_ASSERT_TEXT(mPrefsManager != nullptr, "mPrefsManager");
    ORV_ASSERT_TEXT(PeekInstance() != nullptr, "pDerazIrovud");
    if (mPrefsManager) {
        PrefsLocations::ApplyOEMPrefsLocation(*mPrefsManager);
    }
}

CEventPacketRouter* CDerazIrovud::GetChild(const OBJECT_KEY& key_I)
{
    // The services held outside the child list are matched by identifier first; any other key
    // falls back to the container's children.
    switch (static_cast<int>(key_I.Identifier())) {
    case EObjectIDPrefsMgr:
        return mPrefsManager.get();
    case EObjectIDAPIIF:
        return mAPIInterface.get();
    case EObjectIDCPLIF:
        return mCPLInterface.get();
    case EObjectIDMultiTouchAPI:
        return mMultiTouchAPIClientManager.get();
    default:
        return COrvContainer::GetChild(key_I);
    }
}

void CDerazIrovud::PerformEventCommand(CEventPacket& event_IO)
{
    const OBJECT_KEY* key = event_IO.CurrentKey();
    // A packet with no current key takes the -1 branch and goes to the container's own handling.
    switch (key != nullptr ? static_cast<int>(key->Identifier()) : -1) {
    case EParameterIDFileVersion:
        event_IO.PackData_(CSystemInfo::GetDriverVersion());
        return;
    case EParameterIDSaveAllPrefs:
        // The asker packs the files next: the answer is the save's own
        // status, whatever status the request came with.
        event_IO.SetStatus(SavePrefs());
        return;
    default:
        COrvContainer::PerformEventCommand(event_IO);
        return;
    }
}

uint16_t CDerazIrovud::HandleSavePrefs(COrvGeneric*)
{
    // The save's status is dropped: the bus receives 0 whatever happened.
    SavePrefs();
    return 0;
}

uint16_t CDerazIrovud::SavePrefs(bool ifChanged_I)
{
    // No preferences manager, shut-down state, or no device manager all count as success, with
    // nothing written.
    if (!mPrefsManager || mShutDown) {
        return ORVSTATUS_SUCCESS;
    }
    CTDManager* manager = GetTDManager();
    if (manager == nullptr) {
        return ORVSTATUS_SUCCESS;
    }
    // The semaphore serialises saves coming from the bus, from requests and from the destructor;
    // mSavingPrefs is raised only while it is held.
    STSemaphoreLock lock(mPrefsLock);
    mSavingPrefs = true;
    // ifChanged_I chooses WritePrefsIfChanged, which leaves a file already holding these settings
    // alone; the settings are taken non-verbose either way.
    const uint16_t status = ifChanged_I ? mPrefsManager->WritePrefsIfChanged(manager->ToSettings(false))
                                        : mPrefsManager->WritePrefs(manager->ToSettings(false));
    mSavingPrefs = false;
    return status;
}

void CDerazIrovud::SendEventToPenDriver(CEventPacket& event_IO, bool retry_I)
{
    if (!mPenDriver) {
        event_IO.SetStatus(ORVSTATUS_TABLET_LOST_CONNECTION);
        return;
    }
    mPenDriver->SendEvent(event_IO, retry_I);
}
