// What a peer sets over the driver's port is what the driver reads back
// after a stop and a start on the same folders: every value the saved
// preferences hold, taken or refused, with the real program each side.

#include "Common/Devices/ArbitrationFilter.h"
#include "Common/Devices/SettingTable.h"
#include "Common/Devices/TDManager.h"
#include "Common/Devices/TouchDevice.h"
#include "Common/Commands/CommandTypes.h"
#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Settings/SettingsMap.h"
#include "Common/Settings/SettingsObject.h"
#include "Common/Settings/XmlUtils.h"
#include "Mac/Common/Communication/MessagePortNames.h"
#include "Platform/MessagePort.h"
#include "tests/Platform/ScopedEnv.h"
#include "tests/Support/ChildEnvironment.h"
#include "tests/Support/ChildExit.h"
#include "tests/Support/FileText.h"
#include "tests/Support/RunFolders.h"
#include "tests/Support/TestEnvironment.h"
#include "tests/Support/UnaskedAssertions.h"
#include "tests/Support/WholeWord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <spawn.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

using SavedBytes = std::vector<uint8_t>;

// Two displays (so that a device can be moved to the second) and two pads
// of different families that stay plugged, each playing one report without
// a touch; without `pads_I`, no sensor.
std::string SavedValuesPlatformXml(bool pads_I = true)
{
    const std::string pads = R"(
  <Sensors type="array">
    <ArrayElement type="map"><Recording type="string">quarrin.rec</Recording>
      <UnplugAtEnd type="bool">false</UnplugAtEnd><TabletSystemID type="integer">1</TabletSystemID></ArrayElement>
    <ArrayElement type="map"><Recording type="string">tessel.rec</Recording>
      <UnplugAtEnd type="bool">false</UnplugAtEnd></ArrayElement>
  </Sensors>
  <EventLog type="string">events.jsonl</EventLog>)";
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<root type="map">
  <Displays type="array">
    <ArrayElement type="map"><ID type="integer">1</ID><Left type="integer">0</Left><Top type="integer">0</Top>
      <Width type="integer">1920</Width><Height type="integer">1080</Height></ArrayElement>
    <ArrayElement type="map"><ID type="integer">2</ID><Left type="integer">1920</Left><Top type="integer">0</Top>
      <Width type="integer">1280</Width><Height type="integer">1024</Height></ArrayElement>
  </Displays>
  <ConsoleUser type="string">self</ConsoleUser>
  <SessionActive type="bool">true</SessionActive>)" +
           (pads_I ? pads : std::string()) + "\n</root>\n";
}

// A recording of one report without a contact: the pad plugs and stays
// quiet.
std::string SavedIdleReport(const char* header_I, const char* reportID_I, int size_I)
{
    std::string text = std::string("OrvelRecording 1\n") + header_I + "reports\n10.0 " + reportID_I;
    for (int i = 1; i < size_I; ++i) {
        text += " 00";
    }
    return text + "\n";
}

// One run of the real driver on the test's folders; standard error to a
// file of the scratch folder.
class SavedValuesDriver {
public:
    SavedValuesDriver(const orveltest::SRunFolders& folders_I, fs::path scratch_I)
        : mFolders(folders_I), mScratch(std::move(scratch_I))
    {
    }
    ~SavedValuesDriver()
    {
        if (mPid > 0) {
            ::kill(mPid, SIGKILL);
            orveltest::WaitForExit(mPid, std::chrono::seconds(20));
        }
        if (!mErrors.empty()) {
            orveltest::ExpectNoAssertionLines("Glidewell", Stderr());
        }
    }

    // True once the port answers (a generous bound against a hang only).
    bool Start(const std::string& errors_I)
    {
        orveltest::ChildEnvironment env;
        mFolders.AddTo(env);
        env.Add("ORVEL_SYSLOG_SOCKET=" + (mScratch / "no-syslog").string());
        env.Add("ORVEL_PLATFORM_FILE=" + (mScratch / "platform.xml").string());
        mErrors = mScratch / errors_I;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string errors = mErrors.string();
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::string program = ORVEL_GLIDEWELL_PROGRAM;
        char* argv[] = {program.data(), nullptr};
        const int spawned = ::posix_spawn(&mPid, program.c_str(), &actions, nullptr, argv, env.Pointers());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            mPid = -1;
            return false;
        }
        for (int i = 0; i < 3000; ++i) {
            if ((mPort = plat::RemoteMessagePort::Lookup(kGlidewellMessageServerName))) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // SIGTERM as a user stops it; its exit code (-1 for none in 20 s).
    int Stop()
    {
        ::kill(mPid, SIGTERM);
        const int code = orveltest::WaitForExit(mPid, std::chrono::seconds(20));
        mPid = -1;
        mPort.reset();
        return code;
    }

    std::string Stderr() const { return orveltest::ReadFile(mErrors); }

    struct SKey {
        EEventIdentifier id;
        EAddressingMode mode = EAddrModeByIndex;
        uint32_t index = 0;
        std::string name = {};
    };
    struct SAnswer {
        int status = -1;   // -1: no answer
        SavedBytes data;
    };

    SAnswer Ask(ECommand command_I, const std::vector<SKey>& keys_I, const SavedBytes& data_I = {}) const
    {
        CEventPacket packet;
        packet.SetCommand(command_I);
        for (const SKey& key : keys_I) {
            if (key.mode == EAddrModeByString) {
                packet.AddKeyString(key.id, key.name);
            } else {
                packet.AddKeyInt(key.id, key.index, key.mode);
            }
        }
        if (!data_I.empty()) {
            packet.PackData(static_cast<uint32_t>(data_I.size()), data_I.data());
        }
        SavedBytes bytes(packet.GetSerializedSize());
        packet.SerializeToBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()));
        plat::MessagePortReply reply;
        CEventPacket back;
        SAnswer answer;
        if (!mPort || mPort->SendRequest(0x4F45504B, bytes, 30, 30, "", &reply) != plat::MessagePortResult::Success ||
            !reply || back.DeserializeFromBuffer(reply->data(), reply->size()) != ORVSTATUS_SUCCESS) {
            return answer;
        }
        answer.status = back.Status();
        const auto* data = static_cast<const uint8_t*>(back.Buffer());
        if (data != nullptr) {
            answer.data.assign(data, data + back.DataSize());
        }
        return answer;
    }

private:
    const orveltest::SRunFolders& mFolders;
    fs::path mScratch;
    fs::path mErrors;
    pid_t mPid = -1;
    std::shared_ptr<plat::RemoteMessagePort> mPort;
};

using SavedKey = SavedValuesDriver::SKey;

std::vector<SavedKey> SavedManagerKeys(std::vector<SavedKey> below_I)
{
    std::vector<SavedKey> keys = {{EObjectIDDriver}, {EObjectIDTDMgr}};
    keys.insert(keys.end(), below_I.begin(), below_I.end());
    return keys;
}

std::vector<SavedKey> SavedDeviceKeys(uint32_t place_I, std::vector<SavedKey> below_I)
{
    return SavedManagerKeys([&] {
        std::vector<SavedKey> keys = {{EObjectIDTDList, EAddrModeByLocalIndex, place_I}};
        keys.insert(keys.end(), below_I.begin(), below_I.end());
        return keys;
    }());
}

// How a row makes its new value from the one there.
using SavedNextValue = std::function<SavedBytes(const SavedBytes&)>;

SavedNextValue SavedFlip()
{
    return [](SavedBytes old) {
        if (!old.empty()) {
            old[0] ^= 1;
        }
        return old;
    };
}

template <class T>
SavedNextValue SavedAdd(T delta_I)
{
    return [delta_I](SavedBytes old) {
        T value{};
        if (old.size() == sizeof(T)) {
            std::memcpy(&value, old.data(), sizeof(T));
            value = static_cast<T>(value + delta_I);
            std::memcpy(old.data(), &value, sizeof(T));
        }
        return old;
    };
}

// Both components of a point.
SavedNextValue SavedGrow(int32_t delta_I)
{
    return [delta_I](SavedBytes old) {
        for (size_t at = 0; at + sizeof(int32_t) <= old.size(); at += sizeof(int32_t)) {
            int32_t part = 0;
            std::memcpy(&part, old.data() + at, sizeof part);
            part += delta_I;
            std::memcpy(old.data() + at, &part, sizeof part);
        }
        return old;
    };
}

// Text as a peer packs it: its characters and a NUL.
SavedNextValue SavedText(std::string text_I)
{
    return [text_I](const SavedBytes&) {
        SavedBytes bytes(text_I.begin(), text_I.end());
        bytes.push_back(0);
        return bytes;
    };
}

SavedNextValue SavedRaw(SavedBytes bytes_I)
{
    return [bytes_I](const SavedBytes&) { return bytes_I; };
}

template <class T>
SavedNextValue SavedFixed(T value_I)
{
    return [value_I](const SavedBytes&) {
        SavedBytes bytes(sizeof(T));
        std::memcpy(bytes.data(), &value_I, sizeof(T));
        return bytes;
    };
}

// One value a peer sets: its entry in the saved preferences, where it is
// below the manager or the device, how it changes, and the status the Set
// gets (0: taken). A value the sensor gives again when the pad connects
// (its size) is taken for the run, saved, and the sensor's once more after
// the restart.
struct SSavedRow {
    const char* saved;
    std::vector<SavedKey> path;
    SavedNextValue next;
    uint16_t status = ORVSTATUS_SUCCESS;
    bool sensorAtConnect = false;
};

constexpr bool kSensorSizeAtConnect = true;

std::vector<SSavedRow> SavedManagerRows()
{
    return {
        {"GesturesEnabled", {{EParameterIDGesturesEnabled}}, SavedFlip()},
        {"AdvancedGesturesEnabled", {{CTDManager::kAdvancedGesturesEnabledID}}, SavedFlip()},
        {"GesturesF1F2TimeoutMS", {{EParameterIDGesturesF1F2TimeoutMS}}, SavedAdd<uint16_t>(50)},
        {"GesturesPanScrollHysteresisMM", {{EParameterIDGesturesPanScrollHysteresisMM}}, SavedAdd<uint16_t>(2)},
        {"GesturesZoomHysteresisMM", {{EParameterIDGesturesZoomHysteresisMM}}, SavedAdd<uint16_t>(2)},
        {"GesturesRotateHysteresisDeg", {{EParameterIDGesturesRotateHysteresisDeg}}, SavedAdd<uint16_t>(2)},
        {"TAFClickF1F2TimeoutMS", {{EParameterIDTAFClickF1F2TimeoutMS}}, SavedAdd<uint16_t>(50)},
        {"PHRCEnabled", {{EParameterIDPHRCEnabled}}, SavedFlip()},
        {"PHRCLevel", {{EParameterIDPHRCLevel}}, SavedAdd<uint16_t>(1)},
    };
}

// The device's own values, the gesture parameters aside. The identity the
// sensor gives and the model's side-button count are refused; a Set of text
// with NULs in it comes first, so that the values set after it show that it
// did not break the save.
std::vector<SSavedRow> SavedDeviceRows()
{
    const SavedKey arbitration{EObjectIDFilterList, EAddrModeByString, 0, "ArbitrationFilter"};
    const SavedKey publisher{EObjectIDFilterList, EAddrModeByString, 0, "PublisherFilter"};
    const SavedKey firstButton{EObjectIDSidebuttons, EAddrModeByString, 0, "K0"};
    const SavedKey secondButton{EObjectIDSidebuttons, EAddrModeByString, 0, "K1"};
    return {
        {"HIDInstanceID", {{EParameterIDHIDInstanceID}},
         SavedRaw({'a', 'b', 0, 'c', 'd', 0, 0, 0}), ORVSTATUS_RESOURCE_ACCESS_DENIED},
        {"SensorID", {{CTouchDevice::kSensorIDID}}, SavedAdd<uint32_t>(1), ORVSTATUS_RESOURCE_ACCESS_DENIED},
        {"WLModuleID", {{EParameterIDWLIdentifier}}, SavedText("wl-7"), ORVSTATUS_RESOURCE_ACCESS_DENIED},
        {"PhysicalExtents", {{EParameterIDPhysicalExtents}}, SavedRaw(SavedBytes(8, 0)),
         ORVSTATUS_API_BAD_PARAMETER},
        {"DisplayID", {{EParameterIDDisplayID}}, SavedText("3"), ORVSTATUS_API_BAD_PARAMETER},
        {"Enabled", {{EParameterIDEnabled}}, SavedFlip()},
        {"PenEnabled", {{EParameterIDPenEnabled}}, SavedAdd<int16_t>(1)},
        {"DisplayID", {{EParameterIDDisplayID}}, SavedText("2")},
        {"PhysicalExtents", {{EParameterIDPhysicalExtents}}, SavedGrow(500), ORVSTATUS_SUCCESS, kSensorSizeAtConnect},
        {"LogicalExtents", {{EParameterIDLogicalExtents}}, SavedGrow(100), ORVSTATUS_SUCCESS, kSensorSizeAtConnect},
        {"NumSidebuttons", {{EParameterIDNumSidebuttons}}, SavedAdd<uint32_t>(static_cast<uint32_t>(-1)),
         ORVSTATUS_RESOURCE_ACCESS_DENIED},
        {"UseOrvelGestures", {{EParameterIDTouchOrvelGestures}}, SavedFlip()},
        {"TabletOrientation", {{EParameterIDOrientation}}, SavedAdd<uint16_t>(1)},
        {"LeftHandedMode", {{EParameterIDLeftHandedMode}}, SavedFlip()},
        {"Sidebuttons", {firstButton, {EParameterIDFunction}}, SavedFixed(static_cast<uint32_t>(ERunApplication))},
        {"Sidebuttons", {firstButton, {EParameterIDRunableString}}, SavedText("/Applications/Notes.app")},
        {"Sidebuttons", {secondButton, {EParameterIDFunction}}, SavedFixed(static_cast<uint32_t>(EMiddleClick))},
        {"FilterList", {arbitration, {EParameterIDArbitrationMode}}, SavedAdd<int16_t>(1)},
        {"FilterList", {arbitration, {CArbitrationFilter::kArbitrationStateID}}, SavedFlip()},
        {"FilterList", {publisher, {CTouchDevice::kEnableTouchGestureHUDID}}, SavedFlip()},
    };
}

// A value in the gesture data map a peer reads (with its default beside it).
std::shared_ptr<CSettingsMap> SavedGestureMap(const SavedValuesDriver& driver_I, uint32_t place_I)
{
    const auto answer = driver_I.Ask(ECommandGet, SavedDeviceKeys(place_I, {{EParameterIDGestureDataParams}}));
    if (answer.status != ORVSTATUS_SUCCESS || answer.data.empty()) {
        return nullptr;
    }
    CEventPacket packet;
    packet.PackData(static_cast<uint32_t>(answer.data.size()), answer.data.data());
    std::shared_ptr<CSettingsMap> map;
    return packet.TryUnPackData_(map) ? map : nullptr;
}

// Each parameter's value only, by name.
std::map<std::string, std::string> SavedGestureValues(const std::shared_ptr<CSettingsMap>& map_I)
{
    std::map<std::string, std::string> values;
    if (!map_I) {
        return values;
    }
    for (const std::string& name : map_I->GetKeys()) {
        const auto entry = map_I->ObjectForKey<CSettingsMap>(name);
        const auto value = entry ? entry->ObjectForKey("Value") : nullptr;
        values[name] = value ? value->GetTraceString() : std::string("(none)");
    }
    return values;
}

std::shared_ptr<CSettingsMap> SavedMap(const fs::path& file_I)
{
    return std::dynamic_pointer_cast<CSettingsMap>(CSettingsObject::ReadFromXMLBuffer(orveltest::ReadFile(file_I)));
}

std::shared_ptr<CSettingsMap> SavedBelow(const std::shared_ptr<CSettingsMap>& map_I, std::vector<std::string> path_I)
{
    std::shared_ptr<CSettingsMap> map = map_I;
    for (const std::string& key : path_I) {
        map = map ? map->ObjectForKey<CSettingsMap>(key) : nullptr;
    }
    return map;
}

// The saved file as text, each device's sizes left out.
std::string SavedWithoutSensorSize(const fs::path& file_I)
{
    const std::shared_ptr<CSettingsMap> map = SavedMap(file_I);
    if (!map) {
        return "(unreadable) " + orveltest::ReadFile(file_I);
    }
    if (const auto list = SavedBelow(map, {"TDManager", "TDList"})) {
        for (const std::string& name : list->GetKeys()) {
            if (const auto device = list->ObjectForKey<CSettingsMap>(name)) {
                device->RemoveObjectForKey("PhysicalExtents");
                device->RemoveObjectForKey("LogicalExtents");
            }
        }
    }
    return map->GetTraceString();
}

bool SavedBothPadsConnected(const SavedValuesDriver& driver_I)
{
    for (uint32_t place : {0u, 1u}) {
        const auto answer = driver_I.Ask(ECommandGet, SavedDeviceKeys(place, {{EParameterIDConnectionStatus}}));
        // 0 means connected.
        if (answer.status != ORVSTATUS_SUCCESS || answer.data != SavedBytes{0, 0}) {
            return false;
        }
    }
    return true;
}

bool SavedWaitForBothPads(const SavedValuesDriver& driver_I)
{
    for (int i = 0; i < 600; ++i) {
        if (SavedBothPadsConnected(driver_I)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The keys as text, to tell one value from another.
std::string SavedKeysText(const std::vector<SavedKey>& keys_I)
{
    std::string text;
    for (const SavedKey& key : keys_I) {
        text += std::to_string(key.id) + ":" + std::to_string(key.mode) + ":" + std::to_string(key.index) + ":" +
                key.name + "/";
    }
    return text;
}

std::string SavedHex(const SavedBytes& bytes_I)
{
    std::string text;
    char byte[4];
    for (uint8_t b : bytes_I) {
        std::snprintf(byte, sizeof byte, "%02x ", b);
        text += byte;
    }
    return text;
}

// The test's folders, the platform file and the pads' recordings, and the
// preferences the driver reads there.
struct SSavedWorld {
    SSavedWorld()
    {
        std::ofstream(root.Path() / "platform.xml") << SavedValuesPlatformXml();
        std::ofstream(root.Path() / "quarrin.rec")
            << SavedIdleReport("device vendor=0xf3a1 product=0xde location=0x14300000 usage=128 usage-page=65280\n"
                               "max-input-report-size 64\n",
                               "02", 64);
        std::ofstream(root.Path() / "tessel.rec")
            << SavedIdleReport("device vendor=0xf3a1 product=0xd0 location=0x14100000 usage=1 usage-page=0xff00\n"
                               "max-input-report-size 20\nversion 0x0105\n",
                               "01", 20);
    }

    orveltest::TempDir root;
    orveltest::SRunFolders folders{root.Path()};
    orveltest::ScopedEnv runtime{"ORVEL_RUNTIME_DIR", folders.runtime.string().c_str()};
    // Nobody counts as at the console for root: the global file then.
    fs::path prefs = (::geteuid() == 0 ? folders.local / "Preferences" / "Tablet" : folders.user / "Preferences") /
                     "com.orvel.touch.prefs";
};

} // namespace

// Every value the saved preferences hold is set by a peer (the fault
// row first), the driver stopped as a user stops it and started again:
// each reads back as it was set, or, refused, as it was; the manager's
// values of the run only come back at their defaults. Which values are
// saved is read from the file the driver writes, so a value saved later
// without a row here fails.
TEST(SavedValuesProcess, EveryValueAPeerSetsIsReadBackAfterAStopAndAStart)
{
    const SSavedWorld world;
    const orveltest::TempDir& root = world.root;
    const orveltest::SRunFolders& folders = world.folders;
    const fs::path& prefs = world.prefs;

    SavedValuesDriver first(folders, root.Path());
    ASSERT_TRUE(first.Start("first.stderr")) << first.Stderr();
    ASSERT_TRUE(SavedWaitForBothPads(first)) << first.Stderr();
    ASSERT_EQ(first.Ask(ECommandSet, {{EObjectIDDriver}, {EParameterIDSaveAllPrefs}}).status, ORVSTATUS_SUCCESS);
    const std::shared_ptr<CSettingsMap> atStart = SavedMap(prefs);
    ASSERT_NE(atStart, nullptr) << orveltest::ReadFile(prefs);
    const std::vector<SSavedRow> managerRows = SavedManagerRows();
    const std::vector<SSavedRow> deviceRows = SavedDeviceRows();

    // Which values are saved, from the file: each must have a row, or be
    // a gesture parameter, which the gesture data map names.
    std::vector<std::shared_ptr<CSettingsMap>> initialGestures;
    {
        std::set<std::string> rowNames;
        for (const SSavedRow& row : managerRows) {
            rowNames.insert(row.saved);
        }
        rowNames.insert("TDList");
        const auto manager = SavedBelow(atStart, {"TDManager"});
        ASSERT_NE(manager, nullptr);
        for (const std::string& name : manager->GetKeys()) {
            EXPECT_TRUE(rowNames.count(name)) << "the manager saves " << name << ", which no row sets";
        }
        for (const std::string& name : rowNames) {
            EXPECT_TRUE(manager->IsKeyPresent(name)) << "a row sets " << name << ", which the manager does not save";
        }
        for (uint32_t place : {0u, 1u}) {
            initialGestures.push_back(SavedGestureMap(first, place));
            ASSERT_NE(initialGestures.back(), nullptr);
            // A wired pad has no wireless module to save: only what a peer
            // may set must be there.
            std::set<std::string> settable;
            for (const SSavedRow& row : deviceRows) {
                if (row.status == ORVSTATUS_SUCCESS) {
                    settable.insert(row.saved);
                }
            }
            for (const std::string& name : initialGestures.back()->GetKeys()) {
                settable.insert(name);
            }
            std::set<std::string> known = settable;
            for (const SSavedRow& row : deviceRows) {
                known.insert(row.saved);
            }
            const auto device = SavedBelow(atStart, {"TDManager", "TDList", "TD_" + std::to_string(place)});
            ASSERT_NE(device, nullptr);
            for (const std::string& name : device->GetKeys()) {
                EXPECT_TRUE(known.count(name)) << "device " << place << " saves " << name << ", which no row sets";
            }
            for (const std::string& name : settable) {
                EXPECT_TRUE(device->IsKeyPresent(name)) << "device " << place << " does not save " << name;
            }
        }
    }

    // What each value must read after the restart.
    struct SExpected {
        std::string what;
        std::vector<SavedKey> keys;
        SavedBytes value;        // as the run ends
        SavedBytes afterRestart; // as the next start reads it
    };
    std::vector<SExpected> expected;
    auto setRow = [&](const SSavedRow& row, const std::vector<SavedKey>& keys, const std::string& what) {
        SCOPED_TRACE(what);
        const auto before = first.Ask(ECommandGet, keys);
        ASSERT_EQ(before.status, ORVSTATUS_SUCCESS);
        const SavedBytes wanted = row.next(before.data);
        const auto set = first.Ask(ECommandSet, keys, wanted);
        EXPECT_EQ(set.status, row.status) << "Set " << SavedHex(wanted);
        const auto after = first.Ask(ECommandGet, keys);
        const SavedBytes now = set.status == ORVSTATUS_SUCCESS ? wanted : before.data;
        EXPECT_EQ(after.data, now) << "Set " << SavedHex(wanted) << " answered " << set.status;
        if (row.status == ORVSTATUS_SUCCESS) {
            EXPECT_NE(now, before.data) << "the row sets no new value";
        }
        // A later row of the same value says what it ends at.
        std::erase_if(expected, [&keys](const SExpected& e) { return SavedKeysText(e.keys) == SavedKeysText(keys); });
        expected.push_back({what, keys, now, row.sensorAtConnect ? before.data : now});
    };
    for (uint32_t place : {0u, 1u}) {
        for (const SSavedRow& row : deviceRows) {
            setRow(row, SavedDeviceKeys(place, row.path), "device " + std::to_string(place) + " " + row.saved);
        }
    }
    for (const SSavedRow& row : managerRows) {
        setRow(row, SavedManagerKeys(row.path), std::string("manager ") + row.saved);
    }

    // The gesture parameters, by their identifiers; then what a model adds
    // to the map, by name through the map.
    for (uint32_t place : {0u, 1u}) {
        for (const SSetting& parameter : CTouchDevice::Settings()) {
            if (!parameter.gesture) {
                continue;
            }
            const EEventIdentifier id = parameter.id;
            const std::vector<SavedKey> keys = SavedDeviceKeys(place, {{id}});
            const auto old = first.Ask(ECommandGet, keys);
            const std::string what = "device " + std::to_string(place) + " gesture parameter " + std::to_string(id);
            ASSERT_EQ(old.status, ORVSTATUS_SUCCESS) << what;
            SSavedRow row{"", {{id}}, nullptr};
            if (old.data.size() == 1) {
                row.next = SavedFlip();
            } else if (old.data.size() == sizeof(double)) {
                row.next = SavedAdd<double>(0.25);
            }
            ASSERT_TRUE(row.next) << what << " is " << old.data.size() << " bytes";
            setRow(row, keys, what);
        }
        const auto initial = SavedGestureValues(initialGestures[place]);
        const auto bySets = SavedGestureMap(first, place);
        for (const auto& [name, value] : SavedGestureValues(bySets)) {
            if (value != initial.at(name)) {
                continue;
            }
            const auto entry = bySets->ObjectForKey<CSettingsMap>(name);
            const std::string type = entry->TypeNameForKeyOrEmpty("Value");
            auto change = CSettingsMap::New();
            if (type == "bool") {
                change->SetKeyAndBool(name, !entry->BoolForKeyWithDefault("Value", false));
            } else if (type == "double") {
                change->SetKeyAndDouble(name, entry->DoubleForKeyWithDefault("Value", 0.0) + 0.25);
            } else {
                const int64_t old = entry->IntegerForKeyWithDefault("Value", int64_t{0});
                change->SetKeyAndInteger(name, old == 0 ? 1 : old - 1);
            }
            CEventPacket packet;
            packet.PackData_(change);
            const auto* data = static_cast<const uint8_t*>(packet.Buffer());
            const auto set = first.Ask(ECommandSet, SavedDeviceKeys(place, {{EParameterIDGestureDataParams}}),
                                       SavedBytes(data, data + packet.DataSize()));
            EXPECT_EQ(set.status, ORVSTATUS_SUCCESS) << name;
        }
        for (const auto& [name, value] : SavedGestureValues(SavedGestureMap(first, place))) {
            EXPECT_NE(value, initial.at(name)) << "device " << place << ": " << name << " did not change";
        }
    }

    // The manager's values of the run only: its doubles that are not saved.
    std::set<int> saved;
    for (const SSavedRow& row : managerRows) {
        saved.insert(row.path[0].id);
    }
    struct SRunOnly {
        int id;
        SavedBytes initial;
    };
    std::vector<SRunOnly> runOnly;
    for (int id = 1; id < MAX_KEY_ID; ++id) {
        const std::vector<SavedKey> keys = SavedManagerKeys({{static_cast<EEventIdentifier>(id)}});
        const auto old = saved.count(id) ? SavedValuesDriver::SAnswer{} : first.Ask(ECommandGet, keys);
        if (old.status != ORVSTATUS_SUCCESS || old.data.size() != sizeof(double)) {
            continue;
        }
        const SavedBytes wanted = SavedAdd<double>(0.25)(old.data);
        EXPECT_EQ(first.Ask(ECommandSet, keys, wanted).status, ORVSTATUS_SUCCESS) << "manager value " << id;
        EXPECT_EQ(first.Ask(ECommandGet, keys).data, wanted) << "manager value " << id;
        runOnly.push_back({id, old.data});
    }
    EXPECT_GE(runOnly.size(), 1u);

    // What stands as the driver stops, read the way a restart reads it.
    std::vector<std::shared_ptr<CSettingsMap>> stoppedGestures;
    for (uint32_t place : {0u, 1u}) {
        stoppedGestures.push_back(SavedGestureMap(first, place));
    }
    for (const SExpected& e : expected) {
        EXPECT_EQ(first.Ask(ECommandGet, e.keys).data, e.value) << e.what << " changed after its Set";
    }
    EXPECT_EQ(first.Stop(), 255);
    EXPECT_EQ(first.Stderr(), "");
    const fs::path savedAtStopFile = root.Path() / "saved-at-stop.prefs";
    fs::copy_file(prefs, savedAtStopFile);

    SavedValuesDriver second(folders, root.Path());
    ASSERT_TRUE(second.Start("second.stderr")) << second.Stderr();
    ASSERT_TRUE(SavedWaitForBothPads(second)) << second.Stderr();
    for (const SExpected& e : expected) {
        const auto now = second.Ask(ECommandGet, e.keys);
        EXPECT_EQ(now.status, ORVSTATUS_SUCCESS) << e.what;
        EXPECT_EQ(now.data, e.afterRestart)
            << e.what << ": " << SavedHex(now.data) << "instead of " << SavedHex(e.afterRestart);
    }
    for (uint32_t place : {0u, 1u}) {
        const auto back = SavedGestureValues(SavedGestureMap(second, place));
        EXPECT_EQ(back, SavedGestureValues(stoppedGestures[place])) << "device " << place;
    }
    for (const SRunOnly& r : runOnly) {
        const std::vector<SavedKey> keys = SavedManagerKeys({{static_cast<EEventIdentifier>(r.id)}});
        EXPECT_EQ(second.Ask(ECommandGet, keys).data, r.initial) << "manager value " << r.id;
        EXPECT_EQ(second.Ask(ECommandGetDefault, keys).data, r.initial) << "manager value " << r.id;
    }
    // Read back, the values are saved again as they were, but the sizes the
    // sensors gave again.
    ASSERT_EQ(second.Ask(ECommandSet, {{EObjectIDDriver}, {EParameterIDSaveAllPrefs}}).status, ORVSTATUS_SUCCESS);
    EXPECT_EQ(SavedWithoutSensorSize(prefs), SavedWithoutSensorSize(savedAtStopFile));
    EXPECT_EQ(second.Stop(), 255);
    EXPECT_EQ(second.Stderr(), "");
}

namespace {

// The file's text with the element of that name replaced, within [from, to)
// of the text; false when there is none.
bool SavedReplaceElement(std::string& text_IO, size_t from_I, size_t to_I, const std::string& name_I,
                         const std::string& element_I)
{
    const std::regex element("<" + name_I + " [^>]*(/>|>[^<]*</" + name_I + ">)");
    std::smatch found;
    const auto begin = text_IO.cbegin() + static_cast<std::ptrdiff_t>(from_I);
    if (!std::regex_search(begin, text_IO.cbegin() + static_cast<std::ptrdiff_t>(to_I), found, element)) {
        return false;
    }
    text_IO.replace(static_cast<size_t>(found.position(0)) + from_I, static_cast<size_t>(found.length(0)), element_I);
    return true;
}

std::vector<std::string> SavedLines(const std::string& text_I)
{
    std::vector<std::string> lines;
    std::istringstream in(text_I);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

} // namespace

// A file edited by hand between two runs: each entry the driver does not
// take as written is said in one line quoting it, with the true reason and
// the value the device then has, which a peer's Get answers and the save
// writes. An element of a type the file's format does not know, whole
// numbers past 53 bits in double elements, a display and a sensor's path
// that are no text, a side-button count and a size that are not the pad's,
// which stay the pad's, a button past its count, which is dropped, and a
// version it cannot use, which it reads the file without.
TEST(SavedValuesProcess, AFileEditedByHandIsSaidServedAndSavedAsTheDriverHasIt)
{
    const SSavedWorld world;
    const fs::path& prefs = world.prefs;
    {
        // The file as the driver writes it, then edited.
        SavedValuesDriver first(world.folders, world.root.Path());
        ASSERT_TRUE(first.Start("first.stderr")) << first.Stderr();
        ASSERT_TRUE(SavedWaitForBothPads(first)) << first.Stderr();
        first.Stop();
        EXPECT_EQ(first.Stderr(), "");
    }

    // The Quarrin pad's entry, by its sensor, and the path its sensor gave.
    std::string text = orveltest::ReadFile(prefs);
    const size_t sensor = text.find("<SensorID type=\"integer\">4087415006</SensorID>");
    ASSERT_NE(sensor, std::string::npos) << text;
    const size_t from = text.rfind("<TD_", sensor);
    ASSERT_NE(from, std::string::npos);
    const std::string name = text.substr(from + 1, text.find(' ', from) - from - 1);
    ASSERT_NE(text.find("</" + name + ">", sensor), std::string::npos);
    const uint32_t place = static_cast<uint32_t>(std::stoul(name.substr(3)));
    const auto padMap = SavedBelow(SavedMap(prefs), {"TDManager", "TDList", name});
    ASSERT_NE(padMap, nullptr);
    const std::string path = padMap->StringForKeyWithDefault("HIDInstanceID", "");
    ASSERT_FALSE(path.empty());

    struct SEdit {
        const char* name;
        const char* element;
        std::string line;
        std::vector<SavedKey> keys;
        SavedBytes got;
        std::string saved;
    };
    const std::string past53 = "(a whole number past 53 bits, which it cannot hold exactly)";
    const auto image = [](auto value) {
        SavedBytes bytes(sizeof value);
        std::memcpy(bytes.data(), &value, sizeof value);
        return bytes;
    };
    const std::vector<SEdit> edits = {
        {"TapToClickEnabled", "<TapToClickEnabled type=\"boolean\">false</TapToClickEnabled>",
         "The saved value \"false\" of TapToClickEnabled does not fit (a type it does not read, \"boolean\"; it takes "
         "true or false); its default true is used.",
         {{EParameterIDTapToClickEnabled}}, {1}, "<TapToClickEnabled type=\"bool\">true</TapToClickEnabled>"},
        {"CursorSpeed", "<CursorSpeed type=\"real\">0.5</CursorSpeed>",
         "The saved value 0.5 of CursorSpeed does not fit (a type it does not read, \"real\"; it takes -1 to 1); its "
         "default 0 is used.",
         {{EParameterIDCursorSpeed}}, image(0.0), "<CursorSpeed type=\"double\">0.000000</CursorSpeed>"},
        {"DoubleClickAssistMultiplier",
         "<DoubleClickAssistMultiplier type=\"double\">9007199254740993.0</DoubleClickAssistMultiplier>",
         "The saved value 9007199254740993.0 of DoubleClickAssistMultiplier does not fit " + past53 +
             "; its default 1 is used.",
         {{EParameterIDDoubleClickAssistMultiplier}}, image(1.0),
         "<DoubleClickAssistMultiplier type=\"double\">1.000000</DoubleClickAssistMultiplier>"},
        {"ScrollingSpeed", "<ScrollingSpeed type=\"double\">9007199254740993</ScrollingSpeed>",
         "The saved value 9007199254740993 of ScrollingSpeed does not fit " + past53 + "; its default 0 is used.",
         {{EParameterIDScrollingSpeed}}, image(0.0), "<ScrollingSpeed type=\"double\">0.000000</ScrollingSpeed>"},
        {"DisplayID", "<DisplayID type=\"integer\">-1</DisplayID>",
         "The saved value -1 of DisplayID does not fit (text); its default 1 is used.",
         {{EParameterIDDisplayID}}, {'1', 0}, "<DisplayID type=\"string\">1</DisplayID>"},
        {"HIDInstanceID", "<HIDInstanceID type=\"integer\">5</HIDInstanceID>",
         "The saved value 5 of HIDInstanceID does not fit (text; the sensor gives its own when it connects); its "
         "default \"\" is used.",
         {{EParameterIDHIDInstanceID}}, [&path] {
             SavedBytes bytes(path.begin(), path.end());
             bytes.push_back(0);
             return bytes;
         }(),
         "<HIDInstanceID type=\"string\">" + path + "</HIDInstanceID>"},
        {"NumSidebuttons", "<NumSidebuttons type=\"integer\">7</NumSidebuttons>",
         "The saved value 7 of NumSidebuttons is not the device's own; its own 4 is used.",
         {{EParameterIDNumSidebuttons}}, image(uint32_t{4}), "<NumSidebuttons type=\"integer\">4</NumSidebuttons>"},
    };
    std::vector<std::string> said = {"glidewell: The saved value 2 of PHRCLevel does not fit (a type it does not "
                                     "read, \"int\"; it takes 0 to 65535); its default 1 is used."};
    for (const SEdit& edit : edits) {
        ASSERT_TRUE(SavedReplaceElement(text, from, text.find("</" + name + ">", from), edit.name, edit.element))
            << edit.name;
        said.push_back("glidewell: " + edit.line);
    }
    ASSERT_TRUE(SavedReplaceElement(text, 0, text.size(), "PHRCLevel", "<PHRCLevel type=\"int\">2</PHRCLevel>"));
    // The pad's maps: a size that is not its own, which it keeps, a loose
    // side of the other, a fifth button it does not have; and the file's
    // version loose, which it reads the file without.
    const std::string pad = "TDManager/TDList/" + name;
    const auto replaceMap = [&](const std::string& map, const std::string& element) {
        const size_t at = text.find("<" + map + " ", from);
        const size_t end = text.find("</" + map + ">", at);
        ASSERT_TRUE(at != std::string::npos && end != std::string::npos && end < text.find("</" + name + ">", from))
            << map;
        text.replace(at, end + map.size() + 3 - at, element);
    };
    replaceMap("PhysicalExtents",
               "<PhysicalExtents type=\"map\"><x type=\"integer\">100</x><y type=\"integer\">200</y></PhysicalExtents>");
    said.push_back("glidewell: The saved value (100, 200) of PhysicalExtents is not the device's own; its own "
                   "(14720, 9200) is used.");
    replaceMap("LogicalExtents",
               "<LogicalExtents type=\"map\"><x type=\"integer\">2.5abc</x><y type=\"integer\">920</y></LogicalExtents>");
    said.push_back("glidewell: The saved value \"2.5abc\" of " + pad + "/LogicalExtents/x does not fit (a form it "
                   "does not read; it takes -2147483648 to 2147483647); its default 1472 is used.");
    const size_t buttonsEnd = text.find("</Sidebuttons>", from);
    ASSERT_LT(buttonsEnd, text.find("</" + name + ">", from));
    text.insert(buttonsEnd, "<K4 type=\"map\"><commandID type=\"integer\">5</commandID></K4>");
    said.push_back("glidewell: The saved value (a map) of " + pad + "/Sidebuttons/K4 is not the device's own; its side "
                   "buttons are K0 to K3, and it is not read, nor saved again.");
    ASSERT_TRUE(SavedReplaceElement(text, 0, text.size(), "TouchPrefsVersion",
                                    "<TouchPrefsVersion type=\"integer\">4.0</TouchPrefsVersion>"));
    said.push_back("glidewell: The touch preferences " + prefs.string() + " give no usable version: TouchPrefsVersion "
                   "4.0 does not fit (a form it does not read; it takes 1 to 2147483647); they are read as they are.");
    std::ofstream(prefs, std::ios::trunc) << text;
    std::sort(said.begin(), said.end());

    SavedValuesDriver second(world.folders, world.root.Path());
    ASSERT_TRUE(second.Start("second.stderr")) << second.Stderr();
    ASSERT_TRUE(SavedWaitForBothPads(second)) << second.Stderr();
    EXPECT_EQ(SavedLines(second.Stderr()), said);
    for (const SEdit& edit : edits) {
        EXPECT_EQ(second.Ask(ECommandGet, SavedDeviceKeys(place, edit.keys)).data, edit.got) << edit.name;
    }
    EXPECT_EQ(second.Ask(ECommandGet, SavedManagerKeys({{EParameterIDPHRCLevel}})).data, image(uint16_t{1}));
    EXPECT_EQ(second.Ask(ECommandGet, SavedDeviceKeys(place, {{EParameterIDPhysicalExtents}})).data,
              image(SPoint(14720, 9200)));
    EXPECT_EQ(second.Ask(ECommandGet, SavedDeviceKeys(place, {{EParameterIDLogicalExtents}})).data,
              image(SPoint(1472, 920)));
    ASSERT_EQ(second.Ask(ECommandSet, {{EObjectIDDriver}, {EParameterIDSaveAllPrefs}}).status, ORVSTATUS_SUCCESS);
    const std::string saved = orveltest::ReadFile(prefs);
    for (const SEdit& edit : edits) {
        EXPECT_NE(saved.find(edit.saved), std::string::npos) << edit.saved << " is not saved in\n" << saved;
    }
    EXPECT_NE(saved.find("<PHRCLevel type=\"integer\">1</PHRCLevel>"), std::string::npos) << saved;
    const auto padSaved = SavedBelow(SavedMap(prefs), {"TDManager", "TDList", name});
    ASSERT_NE(padSaved, nullptr) << saved;
    EXPECT_EQ(padSaved->ObjectForKey<CSettingsMap>("PhysicalExtents")->GetTraceString(),
              "map[x:integer[14720], y:integer[9200]]");
    EXPECT_EQ(padSaved->ObjectForKey<CSettingsMap>("LogicalExtents")->GetTraceString(),
              "map[x:integer[1472], y:integer[920]]");
    EXPECT_FALSE(padSaved->ObjectForKey<CSettingsMap>("Sidebuttons")->IsKeyPresent("K4")) << saved;
    EXPECT_NE(saved.find("<TouchPrefsVersion type=\"integer\">4</TouchPrefsVersion>"), std::string::npos) << saved;
    second.Stop();
    EXPECT_EQ(SavedLines(second.Stderr()), said) << "lines after the save";
}

namespace {

// An element of a preferences file: its place (the names from the root's
// child down), its type, a leaf's text, and its whole form (type, text and
// children), which tells whether a save holds what a file held.
struct SWalkElement {
    std::vector<std::string> path;
    std::string type;
    std::string text;
    bool map = false;
    std::string form;
};

std::string WalkPlace(const std::vector<std::string>& path_I, size_t depth_I = std::string::npos)
{
    std::string place;
    for (size_t at = 0; at < std::min(depth_I, path_I.size()); ++at) {
        place += (at == 0 ? "" : "/") + path_I[at];
    }
    return place;
}

// Each element below the document's root in the order of the text, a
// parent before its children; `visit_I` sees the node with its element.
void WalkNodes(XmlUtils::_xmlNode* parent_I, std::vector<std::string>& path_IO, std::vector<SWalkElement>& elements_IO,
               const std::function<void(XmlUtils::_xmlNode*, size_t)>& visit_I)
{
    for (XmlUtils::_xmlNode* child = XmlUtils::GetChildNode(parent_I, 0); child != nullptr;
         child = XmlUtils::GetNextNode(child)) {
        path_IO.push_back(XmlUtils::GetNodeName(child));
        const size_t at = elements_IO.size();
        SWalkElement element;
        element.path = path_IO;
        element.type = XmlUtils::GetNodeAttribValue(child, "type");
        element.map = element.type == "map" || XmlUtils::GetChildCount(child) > 0;
        elements_IO.push_back(std::move(element));
        if (visit_I) {
            visit_I(child, at);
        }
        std::string form = elements_IO[at].type;
        if (elements_IO[at].map) {
            WalkNodes(child, path_IO, elements_IO, visit_I);
            form += "{";
            for (size_t below = at + 1; below < elements_IO.size(); ++below) {
                if (elements_IO[below].path.size() == path_IO.size() + 1) {
                    form += elements_IO[below].path.back() + "=" + elements_IO[below].form + ";";
                }
            }
            form += "}";
        } else {
            elements_IO[at].text = XmlUtils::GetNodeValue(child);
            form += ":" + elements_IO[at].text;
        }
        elements_IO[at].form = form;
        path_IO.pop_back();
    }
}

// The text's elements; none when it does not parse.
std::vector<SWalkElement> WalkElements(const std::string& text_I)
{
    std::vector<SWalkElement> elements;
    std::vector<std::string> path;
    XmlUtils::DocHolder document(XmlUtils::LoadXmlDocumentFromMemory(text_I));
    if (document) {
        WalkNodes(XmlUtils::GetRootElement(document.get()), path, elements, nullptr);
    }
    return elements;
}

// The text with the elements `changes_I` names (by their place in
// WalkElements' order) changed.
std::string WalkChanged(const std::string& text_I,
                        const std::map<size_t, std::function<void(XmlUtils::_xmlNode*)>>& changes_I)
{
    XmlUtils::DocHolder document(XmlUtils::LoadXmlDocumentFromMemory(text_I));
    if (!document) {
        return text_I;
    }
    std::vector<SWalkElement> elements;
    std::vector<std::string> path;
    // Changed once the walk has passed them, so that it sees the text's own.
    std::vector<std::pair<XmlUtils::_xmlNode*, size_t>> found;
    WalkNodes(XmlUtils::GetRootElement(document.get()), path, elements, [&](XmlUtils::_xmlNode* node, size_t at) {
        if (changes_I.count(at)) {
            found.emplace_back(node, at);
        }
    });
    for (const auto& [node, at] : found) {
        changes_I.at(at)(node);
    }
    return XmlUtils::GetDocumentStringAndFormat(document.get(), false, true);
}

std::function<void(XmlUtils::_xmlNode*)> WalkSetType(std::string type_I)
{
    return [type_I](XmlUtils::_xmlNode* node) { XmlUtils::SetNodeAttribValue(node, "type", type_I); };
}

std::function<void(XmlUtils::_xmlNode*)> WalkSetText(std::string text_I, std::string type_I = {})
{
    return [text_I, type_I](XmlUtils::_xmlNode* node) {
        XmlUtils::SetNodeContent(node, text_I, true);
        if (!type_I.empty()) {
            XmlUtils::SetNodeAttribValue(node, "type", type_I);
        }
    };
}

// The settings are the maps of the root and what they hold, and the file's
// version, judged as they are.
bool WalkIsSetting(const SWalkElement& element_I)
{
    return element_I.path.size() > 1 || element_I.map || element_I.path.back() == "TouchPrefsVersion";
}

// What a save holds of each element of a file: the element at the same
// place, but that a map's maps go by what they hold. A save numbers the
// entries of a list anew when one is gone (TD_1 saved as TD_0): an entry
// pairs with the saved one that holds most of what it held, with the one
// of its own name where that holds as much.
class CWalkSave {
public:
    CWalkSave(const std::vector<SWalkElement>& file_I, const std::string& saved_I)
    {
        for (const SWalkElement& element : file_I) {
            mFile[WalkPlace(element.path)] = &element;
        }
        for (SWalkElement& element : WalkElements(saved_I)) {
            mSaved[WalkPlace(element.path)] = std::move(element);
        }
        Pair("", "");
    }

    // The saved element paired with the file's; null when none is.
    const SWalkElement* Of(const SWalkElement& element_I) const
    {
        const auto pair = mPairs.find(WalkPlace(element_I.path));
        return pair != mPairs.end() ? &mSaved.at(pair->second) : nullptr;
    }
    bool HeldAsWritten(const SWalkElement& element_I) const
    {
        const SWalkElement* saved = Of(element_I);
        return saved != nullptr && saved->form == element_I.form;
    }
    // A map above the element that the save holds nothing of.
    std::optional<std::string> GoneAbove(const SWalkElement& element_I) const
    {
        for (size_t depth = 1; depth < element_I.path.size(); ++depth) {
            if (!mPairs.count(WalkPlace(element_I.path, depth))) {
                return element_I.path[depth - 1];
            }
        }
        return std::nullopt;
    }

private:
    template <class T>
    static std::vector<std::string> Children(const std::map<std::string, T>& byPlace_I, const std::string& parent_I)
    {
        std::vector<std::string> places;
        const std::string prefix = parent_I.empty() ? "" : parent_I + "/";
        for (auto it = byPlace_I.lower_bound(prefix); it != byPlace_I.end() && it->first.starts_with(prefix); ++it) {
            if (it->first.find('/', prefix.size()) == std::string::npos) {
                places.push_back(it->first);
            }
        }
        return places;
    }

    // How many leaves below the file's map the saved map holds as written.
    size_t Score(const std::string& file_I, const std::string& saved_I) const
    {
        size_t score = 0;
        for (auto it = mFile.lower_bound(file_I + "/"); it != mFile.end() && it->first.starts_with(file_I + "/"); ++it) {
            const auto kept = mSaved.find(saved_I + it->first.substr(file_I.size()));
            score += !it->second->map && kept != mSaved.end() && kept->second.form == it->second->form;
        }
        return score;
    }

    void Pair(const std::string& file_I, const std::string& saved_I)
    {
        struct SCandidate {
            size_t score;
            bool sameName;
            std::string file;
            std::string saved;
        };
        std::vector<SCandidate> candidates;
        const auto name = [](const std::string& place) { return place.substr(place.rfind('/') + 1); };
        for (const std::string& file : Children(mFile, file_I)) {
            for (const std::string& saved : Children(mSaved, saved_I)) {
                const bool maps = mFile.at(file)->map && mSaved.at(saved).map;
                const size_t score = maps ? Score(file, saved) : 0;
                if (score > 0 || name(file) == name(saved)) {
                    candidates.push_back({score, name(file) == name(saved), file, saved});
                }
            }
        }
        std::stable_sort(candidates.begin(), candidates.end(), [](const SCandidate& a, const SCandidate& b) {
            return a.score != b.score ? a.score > b.score : a.sameName > b.sameName;
        });
        std::set<std::string> pairedSaved;
        for (const SCandidate& candidate : candidates) {
            if (mPairs.count(candidate.file) || pairedSaved.count(candidate.saved)) {
                continue;
            }
            mPairs[candidate.file] = candidate.saved;
            pairedSaved.insert(candidate.saved);
            Pair(candidate.file, candidate.saved);
        }
    }

    std::map<std::string, const SWalkElement*> mFile;
    std::map<std::string, SWalkElement> mSaved;
    std::map<std::string, std::string> mPairs;
};

std::vector<std::string> WalkLines(const std::string& text_I)
{
    std::vector<std::string> lines;
    std::istringstream in(text_I);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

bool WalkNamed(const std::vector<std::string>& lines_I, const std::string& name_I)
{
    return std::any_of(lines_I.begin(), lines_I.end(),
                       [&name_I](const std::string& line) { return orveltest::HasWholeWord(line, name_I); });
}

// What a run of the driver on a file made of it, and the utility's backup
// of the same file.
struct SWalkRead {
    bool up = false;
    int driverExit = -1;
    std::string saved;
    std::string said;
    int backup = -1;
    std::string backupSaid;
    // How the driver's run and the backup's ended, when and after how long.
    std::string driverEnd;
    std::string backupEnd;
};

pid_t WalkSpawn(const std::string& program_I, std::vector<std::string> arguments_I, orveltest::ChildEnvironment& env_I,
                const fs::path& errors_I)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errors_I.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string program = program_I;
    std::vector<char*> argv{program.data()};
    for (std::string& argument : arguments_I) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env_I.Pointers()) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The driver started on the file (in folders of its own, no sensor
// plugged), stopped as a user stops it once its port is there (it reads the
// file before), and what it saved as it stopped; with `backup_I`, then the
// utility's backup of the file as it was. Any thread may run one.
SWalkRead WalkRead(const std::string& text_I, bool backup_I)
{
    const orveltest::TempDir root;
    const orveltest::SRunFolders folders(root.Path());
    const fs::path platform = root.Path() / "platform.xml";
    // No sensor: the driver makes its devices from the file alone, and no
    // sensor gives a value over the file's.
    std::ofstream(platform) << SavedValuesPlatformXml(false);
    // Nobody counts as at the console for root: the global file then.
    const fs::path prefs = (::geteuid() == 0 ? folders.local / "Preferences" / "Tablet" : folders.user / "Preferences") /
                           "com.orvel.touch.prefs";
    fs::create_directories(prefs.parent_path());
    std::ofstream(prefs, std::ios::binary) << text_I;
    orveltest::ChildEnvironment env;
    folders.AddTo(env);
    env.Add("ORVEL_PLATFORM_FILE=" + platform.string());
    env.Add("ORVEL_SYSLOG_SOCKET=" + (root.Path() / "no-syslog").string());
    // Other tests look for leaks in these programs: here each would spend
    // more on the look than on its work.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    env.Add(std::string("ASAN_OPTIONS=") + (sanitizer != nullptr ? std::string(sanitizer) + ":" : "") +
            "detect_leaks=0");

    // Generous bounds against a hang only, on the programs' own time: many
    // of them run at once, sanitized, on a machine CI keeps busy, and each
    // may wait for a processor many times its work.
    constexpr std::chrono::seconds kHang{60};
    SWalkRead read;
    const fs::path driverErrors = root.Path() / "glidewell.stderr";
    const auto driverStarted = std::chrono::steady_clock::now();
    const pid_t driver = WalkSpawn(ORVEL_GLIDEWELL_PROGRAM, {}, env, driverErrors);
    const fs::path port = folders.runtime / kGlidewellMessageServerName;
    orveltest::SChildEnd driverEnd;
    driverEnd.started = driver > 0;
    read.up = driver > 0 && orveltest::WaitWhileOwnTime(driver, driverStarted, kHang,
                                                        [&port] { return fs::is_socket(port); }, &driverEnd);
    if (driver > 0) {
        ::kill(driver, SIGTERM);
        driverEnd = orveltest::WaitForExitOwnTime(driver, driverStarted, 2 * kHang);
        read.driverExit = driverEnd.code;
    }
    read.driverEnd = driverEnd.Said();
    read.saved = orveltest::ReadFile(prefs);
    read.said = orveltest::ReadFile(driverErrors);
    if (backup_I) {
        std::ofstream(prefs, std::ios::binary | std::ios::trunc) << text_I;
        const fs::path backupErrors = root.Path() / "tidyhand.stderr";
        const auto backupStarted = std::chrono::steady_clock::now();
        const pid_t tidyhand = WalkSpawn(ORVEL_TIDYHAND_BUNDLE "/Contents/MacOS/Tidyhand",
                                         {"-b", "-p", (root.Path() / "backup").string()}, env, backupErrors);
        const orveltest::SChildEnd backupEnd = orveltest::WaitForExitOwnTime(tidyhand, backupStarted, kHang);
        read.backup = backupEnd.code;
        read.backupEnd = backupEnd.Said();
        read.backupSaid = orveltest::ReadFile(backupErrors);
    }
    return read;
}

// Each file read by WalkRead with the backup, a few at once.
std::vector<SWalkRead> WalkReadAll(const std::vector<std::string>& texts_I)
{
    std::vector<SWalkRead> reads(texts_I.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u); ++i) {
        workers.emplace_back([&] {
            for (size_t at; (at = next++) < texts_I.size();) {
                reads[at] = WalkRead(texts_I[at], true);
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    return reads;
}

// The values a leaf is moved to from the one it has, in turn: a flag the
// other, a number one more then one less (a double a quarter), text that
// is a whole number as a number is; other text stays.
std::vector<std::string> WalkMoves(const SWalkElement& leaf_I)
{
    if (leaf_I.type == "bool") {
        return {leaf_I.text == "true" ? "false" : "true"};
    }
    char* end = nullptr;
    if (leaf_I.type == "double") {
        const double value = std::strtod(leaf_I.text.c_str(), &end);
        char up[64];
        char down[64];
        std::snprintf(up, sizeof up, "%f", value + 0.25);
        std::snprintf(down, sizeof down, "%f", value - 0.25);
        return {up, down};
    }
    if (leaf_I.type == "integer" || leaf_I.type == "string") {
        const long long value = std::strtoll(leaf_I.text.c_str(), &end, 10);
        if (leaf_I.text.empty() || end != leaf_I.text.c_str() + leaf_I.text.size()) {
            return {};
        }
        return {std::to_string(value + 1), std::to_string(value - 1)};
    }
    return {};
}

// The file the driver saves with both pads plugged, then each value of it
// moved off the value it started with, where the driver takes a value
// moved: one it does not take (a line names it, or the save holds another)
// is moved the other way, else left. Read until the driver reads it back as
// written and says nothing: a value then dropped in silence shows.
std::string WalkMovedFile(std::string& why_O)
{
    std::string defaults;
    {
        const SSavedWorld world;
        SavedValuesDriver driver(world.folders, world.root.Path());
        if (!driver.Start("defaults.stderr") || !SavedWaitForBothPads(driver)) {
            why_O = "the driver with both pads did not start: " + driver.Stderr();
            return {};
        }
        driver.Stop();
        defaults = orveltest::ReadFile(world.prefs);
    }
    const std::vector<SWalkElement> elements = WalkElements(defaults);
    struct SLeaf {
        size_t at;
        std::vector<std::string> moves;
        size_t move = 0;
    };
    std::vector<SLeaf> leaves;
    for (size_t at = 0; at < elements.size(); ++at) {
        // What the sensor says of itself names the device: left as it is.
        const SSetting* row = SettingTable::Find(CTouchDevice::Settings(), elements[at].path.back());
        if (!WalkIsSetting(elements[at]) || elements[at].map ||
            (row != nullptr && row->setter == ESettingSetter::eSensor) || WalkMoves(elements[at]).empty()) {
            continue;
        }
        leaves.push_back({at, WalkMoves(elements[at])});
    }
    for (int round = 0; round < 10; ++round) {
        std::map<size_t, std::function<void(XmlUtils::_xmlNode*)>> changes;
        for (const SLeaf& leaf : leaves) {
            if (leaf.move < leaf.moves.size()) {
                changes[leaf.at] = WalkSetText(leaf.moves[leaf.move]);
            }
        }
        const std::string moved = WalkChanged(defaults, changes);
        const std::vector<SWalkElement> written = WalkElements(moved);
        const SWalkRead read = WalkRead(moved, false);
        const CWalkSave save(written, read.saved);
        const std::vector<std::string> lines = WalkLines(read.said);
        bool settled = lines.empty() && read.up;
        for (SLeaf& leaf : leaves) {
            if (leaf.move >= leaf.moves.size()) {
                continue;
            }
            const SWalkElement& element = written[leaf.at];
            const bool lost = save.GoneAbove(element).has_value();
            if (WalkNamed(lines, element.path.back()) || (!lost && !save.HeldAsWritten(element))) {
                // Not taken: the other way, or not at all.
                ++leaf.move;
                settled = false;
            } else if (lost) {
                // Gone with a map above it for another's sake: again.
                settled = false;
            }
        }
        if (settled) {
            return read.saved;
        }
    }
    why_O = "the moved values do not settle into a file the driver reads back as written";
    return {};
}

// The text with `element_I` put in after the first `after_I`; false when
// there is none.
bool WalkInsertAfter(std::string& text_IO, const std::string& after_I, const std::string& element_I)
{
    const size_t at = text_IO.find(after_I);
    if (at == std::string::npos) {
        return false;
    }
    text_IO.insert(at + after_I.size(), element_I);
    return true;
}

// The moved file with what the driver reads but saves only when it is set
// beside it: the first pad's flag kept by its connection, the trace of its
// behaviour machine and of a recogniser, and a side button of keystrokes
// with its name and keys; read back as written, and said nothing of.
std::string WalkWithElementsBeside(const std::string& moved_I, std::string& why_O)
{
    std::string text = moved_I;
    const std::string on = " type=\"bool\">true</";
    const size_t button = text.find("<K1 type=\"map\">", text.find("<TD_0 "));
    const size_t buttonEnd = text.find("</K1>", button);
    const bool put =
        button < text.find("</TD_0>") && buttonEnd != std::string::npos &&
        (text.replace(button, buttonEnd + 5 - button,
                      "<K1 type=\"map\"><commandID type=\"integer\">8</commandID><commandDisplayName "
                      "type=\"string\">Copy</commandDisplayName><commandData type=\"string\">c</commandData></K1>"),
         true) &&
        WalkInsertAfter(text, "<TD_0 type=\"map\">",
                        "<DisableRejectionStateFromDown" + on + "DisableRejectionStateFromDown>") &&
        WalkInsertAfter(text, "<QuarrinBehaviorMachine type=\"map\">", "<TraceState" + on + "TraceState>") &&
        WalkInsertAfter(text, "<QuarrinRecognizerPipeline type=\"map\">",
                        "<TapRecognizerSMf1 type=\"map\"><TraceState" + on + "TraceState></TapRecognizerSMf1>");
    if (!put) {
        why_O = "the moved file holds no first pad of the Quarrin family with a side button K1:\n" + moved_I;
        return {};
    }
    const std::vector<SWalkElement> held = WalkElements(text);
    const SWalkRead read = WalkRead(text, false);
    const CWalkSave save(held, read.saved);
    for (const SWalkElement& element : held) {
        if (!element.map && !save.HeldAsWritten(element)) {
            why_O = WalkPlace(element.path) + " is not read back as written: " + read.saved;
            return {};
        }
    }
    if (!read.up || !WalkLines(read.said).empty()) {
        why_O = "the driver does not read the file with the elements beside as written (" + read.driverEnd +
                "): " + read.said;
        return {};
    }
    return read.saved;
}

// The moved file with the elements beside, made once for the tests of a run.
const std::string& WalkBaseFile(std::string& why_O)
{
    static std::string why;
    static const std::string base = [] {
        const std::string moved = WalkMovedFile(why);
        return moved.empty() ? moved : WalkWithElementsBeside(moved, why);
    }();
    why_O = why;
    return base;
}

// Types the file's format does not know, in place of those it does, in
// turn: its kind's, then another kind's.
constexpr size_t kWalkUnknownTurns = 3;

std::string WalkUnknownType(const std::string& type_I, size_t turn_I)
{
    static const std::map<std::string, std::vector<std::string>> kUnknown = {
        {"map", {"dict", "Map", "Integer"}},      {"integer", {"Integer", "int", "boolean"}},
        {"bool", {"boolean", "Bool", "Integer"}}, {"double", {"real", "float", "Integer"}},
        {"string", {"date", "String", "Integer"}},
    };
    const auto found = kUnknown.find(type_I);
    const std::vector<std::string> types = found != kUnknown.end() ? found->second : std::vector<std::string>{"date"};
    return types[turn_I % types.size()];
}

// The files are read in parts, each a test of its own (every fourth file),
// so that no one test runs long on a busy machine.
constexpr int kWalkParts = 4;

class SavedFileWalk : public testing::TestWithParam<int> {};

} // namespace

// The file the driver saved with every value moved off its start value,
// changed at one element at a time: each setting at every depth (the first
// of a name at its depth: the second device's own repeat the first's), a
// type the format does not know in place of its own; each whole number a
// loose form of it in turn (a fraction with letters, hexadecimal, past 32
// and past 64 bits); each text a number a double does not hold or past 64
// bits. The driver's save holds what the file held, or a line of it names
// the element; nothing else is lost unless a line names it or the map it
// went with; each line names the element, a map it stands in or a setting
// it holds; the utility's backup refuses (15) exactly the files the driver
// did not read as written, naming the element and quoting it.
TEST_P(SavedFileWalk, EveryElementOfASavedFileIsReadAsWrittenOrSaidAndRefused)
{
    std::string why;
    const std::string& base = WalkBaseFile(why);
    ASSERT_TRUE(why.empty()) << why;
    const std::vector<SWalkElement> elements = WalkElements(base);
    ASSERT_FALSE(elements.empty()) << base;

    // The element changed, and what its line quotes: the type, or the text.
    struct SVariant {
        size_t at;
        std::string what;
        std::string text;
        std::string quoted;
    };
    std::vector<SVariant> variants;
    std::set<std::string> walked;
    std::map<std::string, size_t> turns;
    static const char* const kLoose[] = {"2.5abc", "0x10", "4294967298", "18446744073709551618"};
    static const std::pair<const char*, const char*> kNumbers[] = {{"double", "1e400"},
                                                                   {"integer", "18446744073709551618"}};
    for (size_t at = 0; at < elements.size(); ++at) {
        const SWalkElement& element = elements[at];
        if (!WalkIsSetting(element) ||
            !walked.insert(std::to_string(element.path.size()) + "/" + element.path.back()).second) {
            continue;
        }
        const std::string place = WalkPlace(element.path);
        // What is read beside the tables, in every type it is known to be
        // written in by mistake; the rest in one each, in turn.
        const bool beside = element.path.back() == "DisableRejectionStateFromDown" || element.path.back() == "TraceState";
        std::vector<std::string> unknowns;
        for (size_t turn = 0; turn < (beside ? kWalkUnknownTurns : 1); ++turn) {
            unknowns.push_back(WalkUnknownType(element.type, beside ? turn : turns[element.type]++));
        }
        for (const std::string& unknown : unknowns) {
            variants.push_back(
                {at, place + " of type \"" + unknown + "\"", WalkChanged(base, {{at, WalkSetType(unknown)}}), unknown});
        }
        if (element.type == "integer") {
            const char* loose = kLoose[turns["loose"]++ % std::size(kLoose)];
            variants.push_back({at, place + " written " + loose, WalkChanged(base, {{at, WalkSetText(loose)}}), loose});
        } else if (element.type == "string") {
            const auto& [type, number] = kNumbers[turns["number"]++ % std::size(kNumbers)];
            variants.push_back({at, place + " written as " + type + " " + number,
                                WalkChanged(base, {{at, WalkSetText(number, type)}}), number});
        }
    }
    std::vector<SVariant> part;
    for (size_t v = static_cast<size_t>(GetParam()); v < variants.size(); v += kWalkParts) {
        part.push_back(std::move(variants[v]));
    }
    variants = std::move(part);
    std::vector<std::string> texts;
    for (const SVariant& variant : variants) {
        texts.push_back(variant.text);
    }
    const std::vector<SWalkRead> reads = WalkReadAll(texts);

    for (size_t v = 0; v < variants.size(); ++v) {
        const SVariant& variant = variants[v];
        const SWalkRead& read = reads[v];
        SCOPED_TRACE(variant.what);
        ASSERT_TRUE(read.up) << "the driver: " << read.driverEnd << "; it said:\n" << read.said;
        EXPECT_NE(read.driverExit, -1) << "the driver: " << read.driverEnd << "; it said:\n" << read.said;
        orveltest::ExpectNoAssertionLines("Glidewell", read.said);
        orveltest::ExpectNoAssertionLines("Tidyhand", read.backupSaid);
        const std::vector<SWalkElement> held = WalkElements(variant.text);
        const CWalkSave save(held, read.saved);
        const std::vector<std::string> lines = WalkLines(read.said);
        const SWalkElement& changed = held[variant.at];
        const auto within = [&changed](const SWalkElement& element) {
            return element.path.size() >= changed.path.size() &&
                   std::equal(changed.path.begin(), changed.path.end(), element.path.begin());
        };

        const bool elementAsWritten = save.HeldAsWritten(changed);
        if (!elementAsWritten) {
            const SWalkElement* saved = save.Of(changed);
            const bool said = std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
                return orveltest::HasWholeWord(line, changed.path.back()) &&
                       orveltest::HasWholeWord(line, variant.quoted);
            });
            EXPECT_TRUE(said) << "the save holds " << (saved != nullptr ? saved->form : "nothing")
                              << " where the file held " << changed.form << ", and no line names "
                              << changed.path.back() << " quoting " << variant.quoted << "; said:\n"
                              << read.said;
        }
        bool allAsWritten = elementAsWritten;
        for (const SWalkElement& element : held) {
            if (element.map || within(element)) {
                continue;
            }
            const bool kept = save.HeldAsWritten(element);
            allAsWritten = allAsWritten && kept;
            const std::optional<std::string> gone = save.GoneAbove(element);
            const bool said = WalkNamed(lines, element.path.back()) || (gone && WalkNamed(lines, *gone));
            EXPECT_TRUE(kept || said) << WalkPlace(element.path) << " is lost without a line: the file held "
                                      << element.form << "; said:\n"
                                      << read.said;
        }
        // Each line names what it is about: the element changed, a map it
        // stands in, or a setting it holds.
        for (const std::string& line : lines) {
            bool about = false;
            for (const SWalkElement& element : held) {
                const bool above = element.path.size() < changed.path.size() &&
                                   std::equal(element.path.begin(), element.path.end(), changed.path.begin());
                about = about || ((above || within(element)) && orveltest::HasWholeWord(line, element.path.back()));
            }
            EXPECT_TRUE(about) << "a line about something else: " << line;
        }
        EXPECT_EQ(read.backup, allAsWritten ? 0 : 15)
            << (allAsWritten ? "the driver read the file as written" : "the driver did not read the file as written")
            << "; the utility's backup: " << read.backupEnd << "; it said: " << read.backupSaid;
        // Its refusal names what it refuses as the driver's line does.
        if (read.backup == 15 && !elementAsWritten) {
            EXPECT_TRUE(orveltest::HasWholeWord(read.backupSaid, changed.path.back()) &&
                        orveltest::HasWholeWord(read.backupSaid, variant.quoted))
                << "the utility's refusal does not name " << changed.path.back() << " quoting " << variant.quoted
                << ": " << read.backupSaid;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Parts, SavedFileWalk, testing::Range(0, kWalkParts));

// The file's version is read from the file as parsed, by the driver and the
// utility alike, with or without the declaration: 1 and 2 are versions it
// migrates from, 0 or none it reads the file without, as it is, saying so
// in one line, and the utility refuses a 0 (none is no element misread);
// a file of an older form (its version in the wrapper) is converted. Each
// keeps every value the file holds, which the next save writes with the
// current version.
TEST(SavedValuesProcess, TheFilesVersionIsReadFromTheFileAsParsedByTheDriverAndTheUtilityAlike)
{
    std::string why;
    const std::string& base = WalkBaseFile(why);
    ASSERT_TRUE(why.empty()) << why;
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    const std::string current = "<TouchPrefsVersion type=\"integer\">4</TouchPrefsVersion>";
    ASSERT_TRUE(base.starts_with(declaration) && base.find(current) != std::string::npos) << base;
    const auto withVersion = [&](const std::string& version, bool declared) {
        std::string text = base.substr(declared ? 0 : declaration.size());
        const size_t at = text.find(current);
        text.replace(at, current.size(),
                     version.empty() ? std::string()
                                     : "<TouchPrefsVersion type=\"integer\">" + version + "</TouchPrefsVersion>");
        return text;
    };
    struct SForm {
        std::string what;
        std::string text;
        std::string said;   // what its one line says after the file's name; "" for none
        int backup;
    };
    std::vector<SForm> forms;
    const std::string asItIs = "; they are read as they are.";
    for (const bool declared : {true, false}) {
        const std::string how = declared ? " with the declaration" : " without the declaration";
        forms.push_back({"version 1" + how, withVersion("1", declared), "", 0});
        forms.push_back({"version 2" + how, withVersion("2", declared), "", 0});
        forms.push_back({"version 0" + how, withVersion("0", declared),
                         " give no usable version: TouchPrefsVersion 0 does not fit (1 to 2147483647)" + asItIs, 15});
        forms.push_back({"no version" + how, withVersion("", declared), " give no usable version" + asItIs, 0});
    }
    // The older forms' wrapper holds the settings the root holds: a
    // document, or text of no XML (its version unquoted).
    std::string settings = withVersion("", false);
    const std::string root = "<root type=\"map\">";
    ASSERT_TRUE(settings.starts_with(root) && settings.ends_with("</root>\n")) << settings;
    settings = settings.substr(root.size(), settings.size() - root.size() - 8);
    forms.push_back({"an older form", "<TouchPrefs ver=\"2\">" + settings + "</TouchPrefs>\n", "", 0});
    forms.push_back({"an older form of no XML", "<TouchPrefs ver=2>" + settings + "</TouchPrefs>\n", "", 0});

    std::vector<std::string> texts;
    for (const SForm& form : forms) {
        texts.push_back(form.text);
    }
    const std::vector<SWalkRead> reads = WalkReadAll(texts);
    for (size_t f = 0; f < forms.size(); ++f) {
        const SForm& form = forms[f];
        const SWalkRead& read = reads[f];
        SCOPED_TRACE(form.what);
        ASSERT_TRUE(read.up) << "the driver: " << read.driverEnd << "; it said:\n" << read.said;
        orveltest::ExpectNoAssertionLines("Glidewell", read.said);
        orveltest::ExpectNoAssertionLines("Tidyhand", read.backupSaid);
        const std::vector<std::string> lines = WalkLines(read.said);
        if (form.said.empty()) {
            EXPECT_TRUE(lines.empty()) << read.said;
        } else {
            ASSERT_EQ(lines.size(), 1u) << read.said;
            EXPECT_TRUE(lines[0].starts_with("glidewell: The touch preferences ") && lines[0].ends_with(form.said))
                << lines[0];
        }
        // Nothing replaced: the save holds every value of the file.
        EXPECT_EQ(read.saved, base);
        EXPECT_EQ(read.backup, form.backup) << "the utility's backup: " << read.backupEnd << "; it said: " << read.backupSaid;
        if (form.backup != 0) {
            EXPECT_TRUE(orveltest::HasWholeWord(read.backupSaid, "TouchPrefsVersion") &&
                        orveltest::HasWholeWord(read.backupSaid, "0"))
                << read.backupSaid;
        }
    }
}
