#include "Mac/DerazIrovud/Source/DriverMain.h"

#include "Common/Commands/ApplicationGestures.h"
#include "Common/DerazIrovud/DerazIrovud.h"
#include "Common/Devices/TDManager.h"
#include "Common/Driver/DataLogQueue.h"
#include "Common/Driver/DeviceInterfaceArray.h"
#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/NotificationManager.h"
#include "Common/Foundation/OrvAssert.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Foundation/OrvVariant.h"
#include "Common/Foundation/ReplyWait.h"
#include "Common/Foundation/SensorTable.h"
#include "Common/Foundation/TimeStamp.h"
#include "Common/Foundation/UserUtils.h"
#include "Common/Settings/PrefsLocations.h"
#include "Mac/Common/Communication/MessagePortNames.h"
#include "Mac/Common/Communication/TransitRecord.h"
#include "Mac/Common/DeviceHelper.h"
#include "Mac/Common/IOUtils.h"
#include "Mac/Common/KeyboardLayout.h"
#include "Mac/Common/MacSystemState.h"
#include "Mac/Common/PlatformFile.h"
#include "Mac/Common/SessionHelper.h"
#include "Mac/Common/SleepHelper.h"
#include "Mac/Common/TouchEventDriver.h"
#include "Mac/DerazIrovud/Source/MacBulkInterface.h"
#include "Mac/DerazIrovud/Source/MacHIDInterface.h"
#include "Mac/DerazIrovud/Source/SensorOpenFailure.h"
#include "Platform/Clock.h"
#include "Platform/Notifications.h"
#include "Platform/RunLoop.h"
#include "Platform/Users.h"

#include <algorithm>
#include <utility>

namespace {

using CPathNode = COrvVariant<std::string, ThreadPolicyUnsafeAccess>;

// The six local notices the controller follows, by number.
const char* const kObservedNotices[] = {kUserSessionActivatedNotification, kUserSessionDeactivatedNotification,
                                        kSystemHasPoweredOnNotification,   kSystemWillSleepNotification,
                                        kDevicePluggedNotification,        kDeviceUnpluggedNotification};

SENSOR_ID_ SensorIDOfRecord(const DeviceInfo& info_I)
{
    return SensorIDFromVendorProduct(static_cast<uint16_t>(info_I.vendorID), static_cast<uint16_t>(info_I.productID));
}

// The touch device that owns the interface of this path disconnects itself.
void PostUnplugged(const std::string& path_I)
{
    CPathNode path(path_I, nullptr, std::string(), static_cast<EEventIdentifier>(0));
    CNotificationManager::GetInstance()->Notify(eNotifyTDUnplugged, &path);
}

} // namespace

const std::vector<uint16_t>& CDriverMain::NonHIDProducts()
{
    static const std::vector<uint16_t> products = {0x59,  0x5B,  0x5D,  0x5E,  0xF6,  0xF8,  0x307,
                                                   0x309, 0x30A, 0x30C, 0x325, 0x326, 0x333, 0x335};
    return products;
}

CDriverMain::CDriverMain() = default;

// ---- Start ---------------------------------------------------------------------

void CDriverMain::Start()
{
    if (mDriver != nullptr) {
        return;
    }
    CMacSystemState::SetOSType();
    // Made here, on the main thread, so its reports to the pen-tablet driver
    // are queued to this loop whichever thread posts later.
    CTouchEventDriver::SharedInstance();
    LoadRestoredPreferences();
    StartDriver();
    LoadWhatFramesRead();
    StartHelpers();

    std::string name;
    uid_t consoleUID = 0;
    gid_t consoleGID = 0;
    UserUtils::GetConsoleUser(&name, &consoleUID, &consoleGID);
    if (consoleUID == plat::ProcessUser().uid) {
        StartDevices();
    } else {
        if (mDeviceHelper) {
            mDeviceHelper->Suspend();
        }
        CSleepHelper::Suspend();
    }
    RegisterForOSNotifications();
    // The file in its current form: written only when it is not yet.
    if (mDriver != nullptr) {
        mDriver->SavePrefs(true);
    }
    InitializeServerConnections();
}

void CDriverMain::LoadRestoredPreferences()
{
    PrefsLocations::LoadRestoredPreferences();
}

void CDriverMain::StartDriver()
{
    mDriver = CDerazIrovud::SharedInstance();
}

void CDriverMain::LoadWhatFramesRead()
{
    // Made now, before any device starts, rather than inside the first
    // frame that needs them: the gesture table and the commands of the
    // application in front (its version is read from its bundle), the touch
    // log, the time stamp, and the keyboard layout of the first keystroke.
    if (CApplicationGestures* gestures = CApplicationGestures::SharedInstance()) {
        gestures->GetAppCommandsForCurrentApplication();
    }
    CDataLogQueue::GetInstance();
    CTimeStamp::SharedInstance();
    CKeyboardLayout::CurrentKeyboardLayout();
}

void CDriverMain::StartHelpers()
{
    if (mDeviceHelper) {
        return;
    }
    const plat::MatchingDict matching = IOUtils::CreateMatchingCriteria(USB_VENDOR_ID_ORVEL);
    const std::vector<plat::MatchingDict> matchingBulk = IOUtils::CreateMatchingCriteriaBulk();
    mDeviceHelper = CDeviceHelper::CreateInstance(&matching, &matchingBulk);
    if (!mDeviceHelper) {
        return;
    }
    mDeviceHelper->SetObserver(
        [this](const std::string& name, CDeviceHelper*, const std::vector<DeviceInfo>& devices) {
            HandleOSNotification(NotificationType(name), &devices);
        });
    CSleepHelper::Start();
    CSessionHelper::Start();
    mHelpersStarted = true;
}

void CDriverMain::StartDevices()
{
    if (!mDeviceHelper) {
        ORV_ASSERT_MSG("mDeviceHelper");
        return;
    }
    std::unique_ptr<CDeviceInterfaceArray> opened;
    auto keep = [&opened](std::unique_ptr<CDeviceInterface> interface) {
        if (!interface) {
            return;
        }
        if (!opened) {
            opened = std::make_unique<CDeviceInterfaceArray>();
        }
        opened->Add(std::move(interface));
    };
    for (const DeviceInfo& info : mDeviceHelper->FindDevices()) {
        keep(OpenDevice(info));
    }
    for (const DeviceInfo& info : mDeviceHelper->FindDevicesBulk()) {
        keep(OpenDeviceBulk(info));
    }
    if (opened) {
        // The manager takes the interfaces it keeps; the rest go with the array.
        CNotificationManager::GetInstance()->Notify(eNotifyTDInit, opened.get());
    }
}

std::unique_ptr<CMacHIDInterface> CDriverMain::OpenDevice(const DeviceInfo& info_I)
{
    ORV_ASSERT_TEXT(info_I.vendorID == USB_VENDOR_ID_ORVEL, "deviceInfo_I.vendorID == USB_VENDOR_ID_ORVEL");
    const SENSOR_ID_ sid = SensorIDOfRecord(info_I);
    const auto& never = NonHIDProducts();
    if (info_I.vendorID == USB_VENDOR_ID_ORVEL &&
        std::find(never.begin(), never.end(), static_cast<uint16_t>(info_I.productID)) != never.end()) {
        return nullptr;
    }
    if (!IsTouchDeviceSupported(sid, static_cast<uint16_t>(info_I.usage), static_cast<uint16_t>(info_I.usagePage))) {
        return nullptr;
    }
    // Two sensors never share a USB location: a second one there is not
    // opened, and said so.
    if (CMacHIDInterface::GetHIDInterfaceForDevice(info_I) != nullptr) {
        SensorOpenFailure::Say(info_I, "a sensor at that USB location is open already");
        return nullptr;
    }
    // A sensor that cannot be opened was said by the interface, naming it.
    auto interface = std::make_unique<CMacHIDInterface>();
    if (!interface->OpenDevice(info_I)) {
        return nullptr;
    }
    return interface;
}

std::unique_ptr<CDeviceInterface> CDriverMain::OpenDeviceBulk(const DeviceInfo& info_I)
{
    ORV_ASSERT_TEXT(info_I.vendorID == USB_VENDOR_ID_ORVEL, "deviceInfo_I.vendorID == USB_VENDOR_ID_ORVEL");
    if (!IsTouchDeviceSupported(SensorIDOfRecord(info_I), static_cast<uint16_t>(info_I.usage),
                                static_cast<uint16_t>(info_I.usagePage))) {
        return nullptr;
    }
    if (CMacBulkInterface::GetBulkInterfaceForDevice(info_I) != nullptr) {
        SensorOpenFailure::Say(info_I, "a sensor at that USB location is open already");
        return nullptr;
    }
    auto interface = std::make_unique<CMacBulkInterface>();
    if (!interface->OpenDevice(info_I)) {
        return nullptr;
    }
    return interface;
}

// ---- Local notices -------------------------------------------------------------

int CDriverMain::NotificationType(const std::string& name_I)
{
    for (size_t i = 0; i < std::size(kObservedNotices); ++i) {
        if (name_I == kObservedNotices[i]) {
            return static_cast<int>(i) + 1;
        }
    }
    return eOSNotificationOther;
}

void CDriverMain::RegisterForOSNotifications()
{
    // The hot-plug notices come straight from the device helper, with their
    // records.
    for (const char* name : {kUserSessionActivatedNotification, kUserSessionDeactivatedNotification,
                             kSystemHasPoweredOnNotification, kSystemWillSleepNotification}) {
        plat::LocalNotificationCenter::Default().AddObserver(
            this, std::string(name),
            [this](const plat::Notification& notice) { HandleOSNotification(NotificationType(notice.name), nullptr); });
    }
}

void CDriverMain::DeregisterForOSNotifications()
{
    plat::LocalNotificationCenter::Default().RemoveObserver(this);
    if (mDeviceHelper) {
        mDeviceHelper->SetObserver(nullptr);
    }
}

void CDriverMain::HandleOSNotification(int type_I, const std::vector<DeviceInfo>* devices_I)
{
    switch (type_I) {
    case eDevicePlugged:
    case eDeviceUnplugged: {
        // Give the system time to settle the device's interfaces, without
        // holding up the other pads' reports and the port meanwhile.
        SPendingHotPlug notice{type_I, plat::AddNanos(plat::NowNanos(), plat::SecondsToNanos(kHotPlugSettleSeconds)),
                               std::nullopt};
        if (devices_I != nullptr) {
            notice.devices = *devices_I;
            // A scripted sensor plugged late waits while its notice settles.
            if (type_I == eDevicePlugged) {
                PlatformFile::PlugNoticeTaken(*devices_I);
            }
        }
        mPendingHotPlugs.push_back(std::move(notice));
        ArmSettleTimer();
        return;
    }
    case eUserSessionDeactivated:
        // Every interface is let go below, and the devices present are
        // opened again on activation.
        DropPendingHotPlugs();
        if (mDeviceHelper) {
            mDeviceHelper->Suspend();
        }
        CSleepHelper::Suspend();
        StopDevices();
        return;
    case eUserSessionActivated:
        StartDevices();
        if (mDeviceHelper) {
            mDeviceHelper->Resume();
        }
        CSleepHelper::Resume();
        return;
    default:
        return;
    }
}

void CDriverMain::HandleSettledHotPlug(int type_I, const std::vector<DeviceInfo>* devices_I)
{
    if (devices_I == nullptr) {
        ORV_ASSERT_MSG("userInfo_I");
        ORV_ASSERT_MSG("foundDeviceArray");
        return;
    }
    for (const DeviceInfo& info : *devices_I) {
        if (type_I == eDevicePlugged) {
            std::unique_ptr<CDeviceInterface> opened = OpenDevice(info);
            // A HID sensor refused for the one open at its place is no bulk
            // sensor either: its reason was said.
            if (!opened && CMacHIDInterface::GetHIDInterfaceForDevice(info) == nullptr) {
                opened = OpenDeviceBulk(info);
            }
            if (opened) {
                CNotificationManager::GetInstance()->Notify(eNotifyTDPlugged, opened.release());
            }
        } else if (IsTouchDeviceSupported(SensorIDOfRecord(info), static_cast<uint16_t>(info.usage),
                                          static_cast<uint16_t>(info.usagePage))) {
            PostUnplugged(IOUtils::DevicePathFromInfo(info));
        }
    }
}

void CDriverMain::SettleHotPlugs()
{
    // What a notice sets off may run the loop or take the controller down.
    const std::weak_ptr<bool> alive = mAlive;
    while (!mPendingHotPlugs.empty() && mPendingHotPlugs.front().due <= plat::NowNanos()) {
        SPendingHotPlug notice = std::move(mPendingHotPlugs.front());
        mPendingHotPlugs.pop_front();
        HandleSettledHotPlug(notice.type, notice.devices ? &*notice.devices : nullptr);
        // Opened or passed over, whatever the reason: a scripted sensor
        // waiting for it need not wait any more.
        DonePlugNotice(notice);
        if (alive.expired()) {
            return;
        }
    }
    ArmSettleTimer();
}

void CDriverMain::ArmSettleTimer()
{
    if (mPendingHotPlugs.empty()) {
        if (mSettleTimer) {
            mSettleTimer->Park();
        }
        return;
    }
    if (!mSettleTimer) {
        mSettleTimer = plat::RunLoopTimer::CreateKept(0, [this](plat::RunLoopTimer&) { SettleHotPlugs(); });
        plat::RunLoop::Main().AddTimer(mSettleTimer, plat::kCommonRunLoopModes);
    }
    mSettleTimer->SetNextFireDate(mPendingHotPlugs.front().due);
}

void CDriverMain::DropPendingHotPlugs()
{
    std::deque<SPendingHotPlug> dropped;
    dropped.swap(mPendingHotPlugs);
    ArmSettleTimer();
    for (const SPendingHotPlug& notice : dropped) {
        DonePlugNotice(notice);
    }
}

void CDriverMain::DonePlugNotice(const SPendingHotPlug& notice_I)
{
    if (notice_I.type == eDevicePlugged && notice_I.devices) {
        PlatformFile::PlugNoticeDone(*notice_I.devices);
    }
}

// ---- Stop ----------------------------------------------------------------------

CDriverMain::~CDriverMain()
{
    mAlive.reset();
    // The quit lets go of every device itself.
    if (mSettleTimer) {
        mSettleTimer->Invalidate();
    }
    mPendingHotPlugs.clear();
    DeregisterForOSNotifications();
    StopHelpers();
    StopDevices();
    StopDriver();
    // Deleting the server stops the main loop.
    mServer.reset();
}

void CDriverMain::StopHelpers()
{
    if (mDeviceHelper) {
        if (mHelpersStarted) {
            CSessionHelper::Stop();
            CSleepHelper::Stop();
        }
        mDeviceHelper.reset();
    }
    CTouchEventDriver::SharedInstance()->Stop();
}

void CDriverMain::StopDevices()
{
    // Work a request handed over during the last wait for the pen-tablet
    // driver runs first, in its order: the unplugs below then run at once
    // rather than queue behind it.
    ReplyWait::RunPending();
    for (CHIDInterface* interface : CMacHIDInterface::GetHIDInterfaces()) {
        if (interface == nullptr) {
            ORV_ASSERT_MSG("interface");
            continue;
        }
        PostUnplugged(interface->GetDevicePath());
    }
    for (CCompositeInterface* interface : CMacBulkInterface::GetBulkInterfaces()) {
        if (interface == nullptr) {
            ORV_ASSERT_MSG("interface");
            continue;
        }
        PostUnplugged(interface->GetDevicePath());
    }
    // An unplug reaches only a device connected at that path: the interface
    // of the pen-tablet driver's connection override is never opened, and
    // one may still wait for its busy device. They go too.
    if (CTDManager* manager = mDriver != nullptr ? mDriver->GetTDManager() : nullptr) {
        manager->LetGoOfInterfaces();
    }
    ORV_ASSERT(CMacHIDInterface::GetHIDInterfaces().size() == 0);
    ORV_ASSERT(CMacBulkInterface::GetBulkInterfaces().size() == 0);
}

void CDriverMain::StopDriver()
{
    delete mDriver;
    mDriver = nullptr;
}

// ---- Port ----------------------------------------------------------------------

uint16_t CDriverMain::InitializeServerConnections()
{
    CMacMessagingServer* server = nullptr;
    const uint16_t status = CMacMessagingServer::AllocateAndInitInstance(kGlidewellMessageServerName, *this, server);
    std::unique_ptr<CMacMessagingServer> owned(server);
    if (status == ORVSTATUS_SUCCESS && owned) {
        mServer = std::move(owned);
    }
    return status;
}

uint16_t CDriverMain::HandleEventPacket(CEventPacket& packet_IO)
{
    ProcessEvent(packet_IO);
    return packet_IO.Status();
}

MessagePortReply CDriverMain::HandleOtherMessage(int32_t messageId_I, const MessagePortData&)
{
    if (messageId_I == kMessageIDEndianness) {
        return MessagePortData{1};
    }
    return std::nullopt;
}

CEventPacketRouter* CDriverMain::GetChild(const OBJECT_KEY& key_I)
{
    if (key_I.Identifier() == EObjectIDDriver) {
        // Null while the root is being taken down.
        return CDerazIrovud::PeekInstance();
    }
    // A peer's packet for anything else is answered with the status alone.
    return nullptr;
}

void CDriverMain::PerformEventCommand(CEventPacket& event_IO)
{
    event_IO.SetStatus(ORVSTATUS_METHOD_NOT_IMPLEMENTED);
}
