/*
 * Binds each portable seam to its Mac implementation. The helpers in the anonymous namespace adapt
 * Mac singletons (device lookup, process quit watching, keystroke encoding) to the plain function
 * shapes the seams take. InstallMacCommonPlatform hands these helpers, or a class's maker, to each
 * seam's Install. MacCommonSeams names the same eighteen seams, in the same order, as needs, so a
 * program can check after installing that each one is filled. A seam added to only one of the two
 * lists either goes unchecked or is required but never installed.
 */
#include "Mac/Common/MacPlatform.h"

#include "Common/Commands/ApplicationGestures.h"
#include "Common/Commands/Keystroke.h"
#include "Common/Commands/LanguageManager.h"
#include "Common/DerazIrovud/GestureVisualCue.h"
#include "Common/Devices/ClassFactory.h"
#include "Common/Driver/DataLogQueue.h"
#include "Common/Driver/DeviceInterface.h"
#include "Common/Driver/SystemState.h"
#include "Common/Driver/TabletDriverInterface.h"
#include "Common/Foundation/OrvSemaphore.h"
#include "Common/Foundation/ProcessUtils.h"
#include "Common/Foundation/TimeStamp.h"
#include "Common/Foundation/Timer.h"
#include "Common/Settings/SettingsMigration.h"
#include "Common/DerazIrovud/CommandPublisher.h"
#include "Mac/Common/Communication/MacTabletDriverInterface.h"
#include "Mac/Common/IOUtils.h"
#include "Mac/Common/MacApplicationGestures.h"
#include "Mac/Common/MacCommandPublisher.h"
#include "Mac/Common/MacDataLogQueue.h"
#include "Mac/Common/MacGestureVisualCue.h"
#include "Mac/Common/MacKeystrokeManager.h"
#include "Mac/Common/MacLanguageManager.h"
#include "Mac/Common/MacMultiTouchAPIClientManager.h"
#include "Mac/Common/MacDataVisualizer.h"
#include "Mac/Common/MacPublisherFilter.h"
#include "Mac/Common/MacSemaphore.h"
#include "Mac/Common/MacSystemState.h"
#include "Mac/Common/MacTimeStamp.h"
#include "Mac/Common/MacTimer.h"
#include "Mac/Common/ProcessUtilsMac.h"

namespace {

// Two paths name the same device only when both resolve to device info and their vendor, product
// and location IDs all match; a path that cannot be resolved makes the answer false, even when the
// two strings are equal.
bool SameDevice(const std::string& path1, const std::string& path2)
{
    DeviceInfo info1;
    DeviceInfo info2;
    if (!IOUtils::DeviceInfoFromPath(path1, info1) || !IOUtils::DeviceInfoFromPath(path2, info2)) {
        return false;
    }
    // Only these three fields are compared, so other fields of the two device infos may differ.
    return IOUtils::CompareDeviceInfo(info1, info2,
                                      IOUtils::kDeviceInfoVendorID | IOUtils::kDeviceInfoProductID |
                                          IOUtils::kDeviceInfoLocationID);
}

// Adapts the process-utility singleton to the seam's free-function shape.
void ObserveQuit(const std::string& bundleID, const std::string& launchPath)
{
    OProcessUtils::GetInstance()->observeQuitOfBundleIdentifier(bundleID, launchPath);
}

// The stored legacy value is cast without a range check, so the keystroke manager's mapping
// decides what an unknown value becomes.
uint32_t LegacyModifier(uint32_t legacy)
{
    return CKeystrokeManager::SharedInstance()->EModifierFromLegacyEModifiersType(
        static_cast<EModifiersType>(legacy));
}

std::string ModifierText(uint32_t modifiers)
{
    // A keystroke that carries only the modifiers, with its other three fields zero, is encoded by
    // the shared keystroke manager.
    const SKeystroke keystroke(static_cast<EModifier>(modifiers), 0, 0, 0);
    return CKeystrokeManager::SharedInstance()->EncodeKeystroke(keystroke);
}

// The name is taken by value, matching the seam's signature, and passed on to the visualizer
// filter's constructor.
std::unique_ptr<CDataFilter> MakeVisualizerFilter(COrvObservable* parent, std::string name)
{
    return std::make_unique<CMacDataVisualizerFilter>(parent, name);
}

} // namespace

// Each entry carries the text used to report that seam, and the entries match the Install calls
// below one for one.
std::vector<SSeamNeed> MacCommonSeams()
{
    return {
        SeamNeed<COrvSemaphore::PlatformSeam>("COrvSemaphore::PlatformSeam"),
        SeamNeed<CTimeStamp::PlatformSeam>("CTimeStamp::PlatformSeam"),
        SeamNeed<CTimer::PlatformSeam>("CTimer::PlatformSeam"),
        SeamNeed<ProcessUtils::QuitObserverSeam>("ProcessUtils::QuitObserverSeam"),
        SeamNeed<SettingsMigration::LegacyModifierSeam>("SettingsMigration::LegacyModifierSeam"),
        SeamNeed<SettingsMigration::ModifierTextSeam>("SettingsMigration::ModifierTextSeam"),
        SeamNeed<CKeystrokeManager::PlatformSeam>("CKeystrokeManager::PlatformSeam"),
        SeamNeed<CLanguageManager::PlatformSeam>("CLanguageManager::PlatformSeam"),
        SeamNeed<CApplicationGestures::PlatformSeam>("CApplicationGestures::PlatformSeam"),
        SeamNeed<CDataLogQueue::PlatformSeam>("CDataLogQueue::PlatformSeam"),
        SeamNeed<CSystemState::ForegroundAppSeam>("CSystemState::ForegroundAppSeam"),
        SeamNeed<CDeviceInterface::SameDeviceSeam>("CDeviceInterface::SameDeviceSeam"),
        SeamNeed<CTabletDriverInterface::PlatformSeam>("CTabletDriverInterface::PlatformSeam"),
        SeamNeed<CGestureVisualCue::PlatformSeam>("CGestureVisualCue::PlatformSeam"),
        SeamNeed<CCommandPublisher::PlatformSeam>("CCommandPublisher::PlatformSeam"),
        SeamNeed<CMultiTouchAPIClientManager::PlatformSeam>("CMultiTouchAPIClientManager::PlatformSeam"),
        SeamNeed<CClassFactory::PublisherSeam>("CClassFactory::PublisherSeam"),
        SeamNeed<CClassFactory::VisualizerSeam>("CClassFactory::VisualizerSeam"),
    };
}

// Installs each seam in one pass, with no conditions; every Install is given a maker or adapter
// rather than a built object.
void InstallMacCommonPlatform()
{
    COrvSemaphore::PlatformSeam::Install(&CMacSemaphore::New);
    CTimeStamp::PlatformSeam::Install(&CMacTimeStamp::New);
    CTimer::PlatformSeam::Install(&CMacTimer::New);
    ProcessUtils::QuitObserverSeam::Install(&ObserveQuit);
    SettingsMigration::LegacyModifierSeam::Install(&LegacyModifier);
    SettingsMigration::ModifierTextSeam::Install(&ModifierText);
    CKeystrokeManager::PlatformSeam::Install(&CMacKeystrokeManager::New);
    CLanguageManager::PlatformSeam::Install(&CMacLanguageManager::New);
    CApplicationGestures::PlatformSeam::Install(&CMacApplicationGestures::New);
    CDataLogQueue::PlatformSeam::Install(&CMacDataLogQueue::New);
    CSystemState::ForegroundAppSeam::Install(&CMacSystemState::ForegroundAppIdentifier);
    CDeviceInterface::SameDeviceSeam::Install(&SameDevice);
    CTabletDriverInterface::PlatformSeam::Install(&CMacTabletDriverInterface::New);
    CGestureVisualCue::PlatformSeam::Install(&CMacGestureVisualCue::New);
    CCommandPublisher::PlatformSeam::Install(&CMacCommandPublisher::New);
    // No New function is used for the manager here, so a lambda builds the Mac manager with its
    // default times and returns it as the portable base.
    CMultiTouchAPIClientManager::PlatformSeam::Install([]() -> std::unique_ptr<CMultiTouchAPIClientManager> {
        return std::make_unique<CMacMultiTouchAPIClientManager>();
    });
    CClassFactory::PublisherSeam::Install(&CMacPublisherFilter::New);
    CClassFactory::VisualizerSeam::Install(&MakeVisualizerFilter);
}
