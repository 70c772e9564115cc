#pragma once

#include "Common/Foundation/OrvContainer.h"

#include <memory>
#include <string>

class CAPIInterface;
class CCPLInterface;
class CDriverInterface;
class CMultiTouchAPIClientManager;
class COrvSemaphore;
class CPrefsManager;
class CTDManager;

// The root of the driver's object tree ("Driver", identifier 1): the system
// information and the device manager as children, the preferences manager
// and the pen-tablet driver link as its own. It saves the device manager's
// settings to the touch preference file, answers the driver version (219)
// and save-all-preferences (102) requests, and takes the process-wide
// services down when it goes. One per process, on the main thread.
class CDerazIrovud : public COrvContainer {
public:
    // Made and initialised by the first call (Init may already call it
    // again). Null while the root is being destroyed.
    static CDerazIrovud* SharedInstance();
    // The root or null; never makes one.
    static CDerazIrovud* PeekInstance();
    static void DisposeInstance();

    // Saves the preferences, frees what it owns and the process-wide
    // services; clears the shared instance when it is that instance. The
    // root's owner is the single-instance holder: delete it only as the
    // driver's end (the holder lets go of it then) or through DisposeInstance.
    ~CDerazIrovud() override;

    void Init() override;
    CEventPacketRouter* GetChild(const OBJECT_KEY& key_I) override;
    void PerformEventCommand(CEventPacket& event_IO) override;

    // With ifChanged_I a file that already holds these preferences is left
    // alone. ORVSTATUS_SUCCESS when saved (or nothing was to be), else the
    // preference manager's status of why not.
    uint16_t SavePrefs(bool ifChanged_I = false);
    uint16_t HandleSavePrefs(COrvGeneric* payload_I);
    bool IsSavingPrefs() const { return mSavingPrefs; }
    // From now on nothing is saved, not even at destruction.
    void PutInShutDownState() { mShutDown = true; }
    void SetOEMPrefsLocation();

    // The status the pen-tablet driver gave, or 0x0501 without a link.
    void SendEventToPenDriver(CEventPacket& event_IO, bool retry_I);
    // The pen-driver link's send while a root exists.
    static void SendThroughRoot(CEventPacket& event_IO, bool retry_I);

    CPrefsManager* GetPrefsManager() const { return mPrefsManager.get(); }
    CTDManager* GetTDManager() const;
    // The multi-touch API server (511); null when the platform has none.
    CMultiTouchAPIClientManager* GetMultiTouchAPIClientManager() const { return mMultiTouchAPIClientManager.get(); }

private:
    CDerazIrovud();

    static bool sBeingDestroyed;
    static bool gDriverReleased;

    std::unique_ptr<CCPLInterface> mCPLInterface;
    std::unique_ptr<CAPIInterface> mAPIInterface;
    std::unique_ptr<CPrefsManager> mPrefsManager;
    std::unique_ptr<CMultiTouchAPIClientManager> mMultiTouchAPIClientManager;
    std::shared_ptr<CDriverInterface> mPenDriver;
    std::shared_ptr<COrvSemaphore> mPrefsLock;
    bool mSavingPrefs = false;
    bool mShutDown = false;
    bool mSubscribed = false;
};
