// Every setting of the manager's, the devices' and the pad models' tables,
// in the forms a file can hold and a peer can send, gets one verdict
// whichever way it comes: the reading of the preferences (of the defaults,
// for a setting kept for the run), a peer's Set of the value, a peer's Set
// of the gesture data map, and the utility's check of a package. A value
// taken is served as sent; one that does not fit gives, from a file, the
// default and one line, from a peer, its status with nothing changed and no
// line, and the utility refuses the package naming the setting.

#include "Common/DerazIrovud/TouchModels.h"
#include "Common/Devices/ClassFactory.h"
#include "Common/Devices/SettingTable.h"
#include "Common/Devices/TDManager.h"
#include "Common/Devices/TouchDevice.h"
#include "Common/Driver/SystemInfo.h"
#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/OrvContainer.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Foundation/SensorTable.h"
#include "Common/Foundation/VendorID.h"
#include "Common/Gestures/StateMachineImpl.h"
#include "Common/Settings/SettingsBool.h"
#include "Common/Settings/SettingsDouble.h"
#include "Common/Settings/SettingsInteger.h"
#include "Common/Settings/PrefsManager.h"
#include "Common/Settings/SettingsMap.h"
#include "Common/Settings/SettingsMigration.h"
#include "Common/Settings/SettingsString.h"
#include "Mac/Common/MacSystemState.h"
#include "Mac/Tidyhand/Source/PrefsArchiveDocument.h"
#include "tests/Support/DiagCapture.h"
#include "tests/Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <vector>

namespace settingverdicttest {

using Bytes = std::vector<uint8_t>;

// One form of a value and the verdict it is due.
struct SVerdictForm {
    std::string what;
    // As a file or the gesture data map holds it; none for a peer's form only.
    CSettingsObjectPtr entry;
    // Or the element a file holds under the setting's name, its attributes
    // and text as written (type="double">1e400): an element's own text, or
    // its type the reader does not know, reaches no peer's map.
    std::string element;
    // As a peer's Set sends it; none where no packet says the same.
    std::optional<Bytes> packet;
    bool fits = false;
    // Served once taken.
    CSettingsObjectPtr served;
    // A peer's status for the packet where it is not what `fits` says (a
    // packet of the wrong size).
    std::optional<uint16_t> peerStatus;
};

CSettingsObjectPtr Flag(bool value)
{
    return CSettingsBool::New(value);
}
CSettingsObjectPtr Integer(int64_t value)
{
    return CSettingsInteger::New(value);
}
CSettingsObjectPtr Real(double value)
{
    return CSettingsDouble::New(value);
}
CSettingsObjectPtr Text(const std::string& value)
{
    return CSettingsString::New(value);
}
// A flag element of a file, with its text as written.
CSettingsObjectPtr FlagElement(const std::string& text)
{
    const CSettingsMapPtr file = CSettingsMap::ReadFromXMLBuffer(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root type=\"map\"><f type=\"bool\">" + text + "</f></root>\n");
    return file ? file->ObjectForKey("f") : nullptr;
}

template <class T>
Bytes ImageOf(T value)
{
    Bytes bytes(sizeof(T));
    std::memcpy(bytes.data(), &value, sizeof(T));
    return bytes;
}

// The packet of an integer in the row's own width, where the width holds it.
std::optional<Bytes> IntegerPacket(ESettingType type, int64_t value)
{
    switch (type) {
    case ESettingType::eUInt8:
        return std::in_range<uint8_t>(value) ? std::optional(ImageOf(static_cast<uint8_t>(value))) : std::nullopt;
    case ESettingType::eInt16:
        return std::in_range<int16_t>(value) ? std::optional(ImageOf(static_cast<int16_t>(value))) : std::nullopt;
    case ESettingType::eUInt16:
        return std::in_range<uint16_t>(value) ? std::optional(ImageOf(static_cast<uint16_t>(value))) : std::nullopt;
    case ESettingType::eUInt32:
        return std::in_range<uint32_t>(value) ? std::optional(ImageOf(static_cast<uint32_t>(value))) : std::nullopt;
    default:
        return std::nullopt;
    }
}

size_t WidthOf(ESettingType type)
{
    switch (type) {
    case ESettingType::eUInt8: return 1;
    case ESettingType::eInt16:
    case ESettingType::eUInt16: return 2;
    case ESettingType::eUInt32: return 4;
    case ESettingType::eDouble: return 8;
    default: return 1;
    }
}

std::vector<SVerdictForm> FormsOf(const SSetting& row)
{
    std::vector<SVerdictForm> forms;
    const auto add = [&forms](std::string what, CSettingsObjectPtr entry, std::optional<Bytes> packet, bool fits,
                              CSettingsObjectPtr served = nullptr) {
        forms.push_back(
            {std::move(what), std::move(entry), {}, std::move(packet), fits, std::move(served), std::nullopt});
    };
    const auto element = [&forms](const std::string& written, bool fits, CSettingsObjectPtr served = nullptr) {
        forms.push_back({"an element " + written, nullptr, written, std::nullopt, fits, std::move(served), std::nullopt});
    };
    // Types the file's format does not know, under the setting's name: no
    // kind of setting reads them.
    if (row.type == ESettingType::eFlag || SettingTable::IsNumber(row.type) || row.type == ESettingType::eText) {
        for (const char* type : {"type=\"boolean\">false", "type=\"Bool\">true", "type=\"int\">1",
                                 "type=\"Integer\">1", "type=\"integer \">1", "type=\"real\">0.5",
                                 "type=\"float\">0.5", "type=\"String\">1"}) {
            element(type, false);
        }
    }
    // The kinds no setting of another kind takes.
    const auto foreign = [&](bool flag, bool number, bool text) {
        if (!flag) {
            add("a flag", Flag(true), std::nullopt, false);
        }
        if (!number) {
            add("integer 1", Integer(1), std::nullopt, false);
            add("double 1.0", Real(1.0), std::nullopt, false);
        }
        if (!text) {
            add("text 1", Text("1"), std::nullopt, false);
        }
        add("a map", CSettingsMap::New(), std::nullopt, false);
    };
    switch (row.type) {
    case ESettingType::eFlag:
        add("flag true", Flag(true), Bytes{1}, true, Flag(true));
        add("flag false", Flag(false), Bytes{0}, true, Flag(false));
        add("integer 1", Integer(1), std::nullopt, true, Flag(true));
        add("integer 0", Integer(0), std::nullopt, true, Flag(false));
        add("integer 2", Integer(2), Bytes{2}, false);
        add("integer -1", Integer(-1), Bytes{0xFF}, false);
        add("text true", Text("TRUE"), std::nullopt, true, Flag(true));
        add("text 0", Text("0"), std::nullopt, true, Flag(false));
        add("text yes", Text("yes"), std::nullopt, false);
        add("text 1 after a blank", Text(" 1"), std::nullopt, false);
        add("double 1.0", Real(1.0), std::nullopt, false);
        add("a map", CSettingsMap::New(), std::nullopt, false);
        // A flag element's text, judged as written: what the general
        // reading of the element makes of it is not what the setting takes.
        for (const auto& [text, fits, value] : {std::tuple<const char*, bool, bool>{"true", true, true},
                                                {"false", true, false},
                                                {"TRUE", true, true},
                                                {"False", true, false},
                                                {"1", true, true},
                                                {"0", true, false},
                                                {"yes", false, false},
                                                {"on", false, false},
                                                {"", false, false},
                                                {"2", false, false},
                                                {"-1", false, false},
                                                {"true ", false, false}}) {
            add(std::string("a flag element of \"") + text + "\"", FlagElement(text), std::nullopt, fits,
                Flag(value));
        }
        forms.push_back({"two bytes", nullptr, {}, Bytes{1, 0}, false, nullptr, ORVSTATUS_API_BAD_DATA_SIZE});
        break;
    case ESettingType::eUInt8:
    case ESettingType::eInt16:
    case ESettingType::eUInt16:
    case ESettingType::eUInt32: {
        const auto lowest = static_cast<int64_t>(row.Min());
        const auto highest = static_cast<int64_t>(row.Max());
        const int64_t middle = lowest + (highest - lowest) / 2;
        for (const auto& [what, value] : {std::pair<const char*, int64_t>{"the lowest", lowest},
                                          {"the highest", highest},
                                          {"one in the middle", middle},
                                          {"below the lowest", lowest - 1},
                                          {"above the highest", highest + 1},
                                          {"past 32 bits", int64_t{1} << 40}}) {
            const bool fits = lowest <= value && value <= highest;
            add(std::string("integer ") + what, Integer(value), IntegerPacket(row.type, value), fits, Integer(value));
            add(std::string("text ") + what, Text(std::to_string(value)), std::nullopt, fits, Integer(value));
        }
        add("text between blanks", Text(" " + std::to_string(middle) + " "), std::nullopt, false);
        add("text in hex", Text("0x10"), std::nullopt, false);
        add("text with junk after it", Text("2abc"), std::nullopt, false);
        add("text past 64 bits", Text("18446744073709551619"), std::nullopt, false);
        add("a double without a fraction", Real(static_cast<double>(middle)), std::nullopt, false);
        foreign(false, true, true);
        forms.push_back({"a packet one byte too long", nullptr, {}, Bytes(WidthOf(row.type) + 1, 0), false, nullptr,
                         ORVSTATUS_API_BAD_DATA_SIZE});
        break;
    }
    case ESettingType::eDouble: {
        const double lowest = row.Min();
        const double highest = row.Max();
        const bool bounded = highest < std::numeric_limits<double>::max();
        const double inside = std::min(lowest + 0.25, highest);
        std::vector<std::pair<std::string, double>> values = {
            {"the lowest", lowest}, {"one inside", inside}, {"below the lowest", lowest - 1.0},
            {"not a number", std::nan("")}, {"infinite", HUGE_VAL}};
        if (bounded) {
            values.emplace_back("the highest", highest);
            values.emplace_back("above the highest", highest + 1.0);
        }
        for (const auto& [what, value] : values) {
            const bool fits = SettingTable::InRange(row, value);
            add("double " + what, Real(value), ImageOf(value), fits, Real(value));
        }
        // A whole number, in any form, where the double is that number.
        const auto whole = [&](const std::string& what, int64_t value, bool exact) {
            const bool fits = exact && SettingTable::InRange(row, static_cast<double>(value));
            const std::string digits = std::to_string(value);
            add("integer " + what, Integer(value), std::nullopt, fits, Real(static_cast<double>(value)));
            add("text " + what, Text(digits), std::nullopt, fits, Real(static_cast<double>(value)));
            element("type=\"double\">" + digits, fits, Real(static_cast<double>(value)));
            element("type=\"double\">" + digits + ".000000", fits, Real(static_cast<double>(value)));
        };
        whole("the lowest whole", static_cast<int64_t>(std::ceil(std::max(lowest, -1e15))), true);
        whole("2^53", int64_t{1} << 53, true);
        whole("2^53 + 1", (int64_t{1} << 53) + 1, false);
        whole("2^53 + 2", (int64_t{1} << 53) + 2, true);
        whole("-(2^53 + 1)", -(int64_t{1} << 53) - 1, false);
        whole("2^63 - 1", std::numeric_limits<int64_t>::max(), false);
        add("text a fraction inside", Text("0.25"), std::nullopt, SettingTable::InRange(row, 0.25), Real(0.25));
        element("type=\"double\">0.250000", SettingTable::InRange(row, 0.25), Real(0.25));
        add("text past 64 bits", Text("18446744073709551619"), std::nullopt, false);
        element("type=\"double\">18446744073709551619", false);
        element("type=\"double\">9007199254740993.0", false);
        element("type=\"double\">9.007199254740993e15", false);
        add("text 2^63", Text("9223372036854775808"), std::nullopt, SettingTable::InRange(row, 0x1p63), Real(0x1p63));
        add("text past a double", Text("1e400"), std::nullopt, false);
        element("type=\"double\">1e400", false);
        element("type=\"double\">inf", false);
        element("type=\"double\">-inf", false);
        element("type=\"double\">nan", false);
        add("text in hex", Text("0x1p-2"), std::nullopt, false);
        add("text with junk after it", Text("2.5abc"), std::nullopt, false);
        add("text nan", Text("nan"), std::nullopt, false);
        foreign(false, true, true);
        forms.push_back({"a packet of four bytes", nullptr, {}, Bytes(4, 0), false, nullptr,
                         ORVSTATUS_API_BAD_DATA_SIZE});
        break;
    }
    case ESettingType::eText: {
        Bytes packet = {'a', 'b', 'c', 0};
        add("text", Text("abc"), packet, true, Text("abc"));
        add("integer 5", Integer(5), std::nullopt, false);
        foreign(true, true, true);
        break;
    }
    default:
        break;
    }
    return forms;
}

// The system information with one primary display, "1".
class CVerdictSystemInfo : public CSystemInfo {
public:
    explicit CVerdictSystemInfo(COrvObservable* parent_I) : CSystemInfo(parent_I)
    {
        const SDisplayInfo display(std::string(), true, EDisplayType{}, EDisplayOrientation{},
                                   SRect(SPoint(0, 0), 1920, 1080, 0));
        DisplayList()->AddChild(new CDisplayInfoNode(display, DisplayList(), "1", EParameterIDDisplayInfo));
    }
    uint16_t HandleDisplayChange(COrvGeneric*) override { return 0; }
    uint16_t HandleSettingsChange(COrvGeneric*) override { return 0; }
    uint16_t HandleSavePrefs(COrvGeneric*) override { return 0; }
    void SetSubscriptions() override {}
};

// The driver's tree as it starts: its system information, the manager, and
// one saved pad of each relative family, so every model's table is there.
struct SVerdictDriver {
    COrvContainer root{nullptr, "Driver", EObjectIDDriver};
    CTDManager* manager = nullptr;

    SVerdictDriver()
    {
        CMacSystemState::SetOSType();
        InstallTouchModels();
        root.AddChild(new CVerdictSystemInfo(&root));
        manager = new CTDManager(&root);
        root.AddChild(manager);
        root.Init();
        auto list = CSettingsMap::New();
        for (uint32_t product : kProducts) {
            auto entry = CSettingsMap::New();
            entry->SetKeyAndInteger("SensorID", int64_t{Sensor(product)});
            list->SetKeyAndObject("TD_" + std::to_string(product), entry);
        }
        auto own = CSettingsMap::New();
        own->SetKeyAndObject("TDList", list);
        auto prefs = CSettingsMap::New();
        prefs->SetKeyAndObject("TDManager", own);
        manager->FromSettings(prefs);
    }

    static constexpr uint32_t kProducts[] = {0x00D0, 0x00DE};
    static uint32_t Sensor(uint32_t product) { return (uint32_t{ORVEL_VENDOR_ID} << 16) | product; }
};

// What a peer's Set does with bytes given to a node.
uint16_t PeerSet(COrvObservable& node, EEventIdentifier id, const Bytes& bytes)
{
    CEventPacket set;
    set.SetCommand(ECommandSet).AddKeyInt(id, 0);
    set.PackData(static_cast<uint32_t>(bytes.size()), bytes.data());
    set.SetRemote(true);
    node.PerformEventCommand(set);
    return set.Status();
}

CSettingsObjectPtr Served(const COrvObservable& node)
{
    return node.ToSettings(false)->ObjectForKey(node.GetName());
}

CSettingsObjectPtr DefaultOf(const COrvObservable& node)
{
    const auto verbose = node.ToSettings(true)->ObjectForKey<CSettingsMap>(node.GetName());
    return verbose ? verbose->ObjectForKey("Default") : nullptr;
}

bool Same(const CSettingsObjectPtr& a, const CSettingsObjectPtr& b)
{
    return a && b ? a->IsEqualTo(b) : a == b;
}

CSettingsMapPtr MapOf(const std::string& key, CSettingsObjectPtr value)
{
    auto map = CSettingsMap::New();
    map->SetKeyAndObject(key, std::move(value));
    return map;
}

// The entries of a file holding the form under the setting's name.
CSettingsMapPtr FileOf(const std::string& name, const SVerdictForm& form)
{
    if (form.element.empty()) {
        return MapOf(name, form.entry);
    }
    return CSettingsMap::ReadFromXMLBuffer("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root type=\"map\"><" + name +
                                           " " + form.element + "</" + name + "></root>\n");
}

// The one line a file's value that does not fit writes, and no other.
bool SaysDefaultOnce(const orveltest::DiagCapture& diag, const std::string& name)
{
    const std::vector<std::string> lines = diag.SyslogMessages();
    return lines.size() == 1 && lines[0].find(" of " + name + " does not fit (") != std::string::npos &&
           lines[0].find("its default") != std::string::npos;
}

TEST(SettingVerdict, EveryPathJudgesEverySettingOfTheTablesAlike)
{
    SVerdictDriver driver;
    COrvContainer* list = driver.manager->GetTDList();
    ASSERT_EQ(list->GetChildCount(), 2);
    orveltest::DiagCapture diag;

    struct SOwner {
        COrvContainer* node;
        std::vector<std::span<const SSetting>> tables;
        uint32_t sensor;  // 0: the manager
    };
    std::vector<SOwner> owners = {{driver.manager, {CTDManager::Settings()}, 0}};
    for (int i = 0; i < list->GetChildCount(); ++i) {
        auto* device = dynamic_cast<CTouchDevice*>(list->GetChildX(static_cast<unsigned>(i)));
        ASSERT_NE(device, nullptr);
        ASSERT_FALSE(device->ModelSettings().empty()) << device->GetName();
        owners.push_back({device, {CTouchDevice::Settings(), device->ModelSettings()},
                          static_cast<uint32_t>(device->GetSensorID())});
    }

    for (const SOwner& owner : owners) {
        for (const std::span<const SSetting> table : owner.tables) {
            for (const SSetting& row : table) {
                COrvObservable* node = owner.node->FindChildX(std::string(row.name));
                // A display a file names is followed while it is there, so
                // the list of the moment judges it; a container's children
                // judge themselves.
                if (node == nullptr || row.display) {
                    continue;
                }
                // What the sensor or the model gives, a file never sets:
                // the model's own counts, and what the sensor's interface
                // gives as far as a defaults file goes.
                const bool own = row.setter == ESettingSetter::eSensor && (row.Chosen() || !row.Saved());
                for (const SVerdictForm& form : FormsOf(row)) {
                    SCOPED_TRACE(owner.node->GetName() + " " + row.name + ": " + form.what);
                    const bool inFile = form.entry || !form.element.empty();
                    // A file: the preferences for what is saved, the
                    // defaults for what is kept for the run.
                    if (inFile) {
                        const CSettingsObjectPtr fallback = DefaultOf(*node);
                        const CSettingsObjectPtr before = Served(*node);
                        diag.Clear();
                        if (row.Saved()) {
                            owner.node->FromSettings(MapOf(owner.node->GetName(), FileOf(row.name, form)));
                        } else {
                            node->DefaultFromSettings(FileOf(row.name, form));
                        }
                        if (own) {
                            EXPECT_TRUE(Same(Served(*node), before)) << "a file set the device's own value";
                            const std::vector<std::string> lines = diag.SyslogMessages();
                            if (!form.fits) {
                                EXPECT_TRUE(SaysDefaultOnce(diag, row.name));
                            } else if (Same(form.served, before)) {
                                EXPECT_TRUE(lines.empty()) << lines.front();
                            } else {
                                EXPECT_TRUE(lines.size() == 1 &&
                                            lines[0].find(" of " + std::string(row.name) +
                                                          " is not the device's own; its own ") != std::string::npos)
                                    << ::testing::PrintToString(lines);
                            }
                        } else if (form.fits) {
                            EXPECT_TRUE(Same(Served(*node), form.served)) << "the file's value is not served";
                            EXPECT_TRUE(diag.SyslogMessages().empty()) << diag.SyslogMessages().front();
                        } else {
                            EXPECT_TRUE(Same(Served(*node), fallback)) << "the default is not served";
                            EXPECT_TRUE(SaysDefaultOnce(diag, row.name));
                        }
                    }
                    // A peer's Set of the value alone.
                    if (form.packet) {
                        diag.Clear();
                        const CSettingsObjectPtr before = Served(*node);
                        const uint16_t status = PeerSet(*node, row.id, *form.packet);
                        const uint16_t due = !row.PeerMaySet() ? ORVSTATUS_RESOURCE_ACCESS_DENIED
                                             : form.peerStatus ? *form.peerStatus
                                             : form.fits       ? ORVSTATUS_SUCCESS
                                                               : ORVSTATUS_API_BAD_PARAMETER;
                        EXPECT_EQ(status, due) << "a peer's Set";
                        EXPECT_TRUE(Same(Served(*node), status == ORVSTATUS_SUCCESS ? form.served : before));
                        EXPECT_TRUE(diag.Records().empty()) << "a peer's Set writes a line";
                    }
                    // A peer's Set of the gesture data map naming it.
                    // (A peer's map carries no element's text.)
                    const CSettingsBoolPtr element = CSettingsBool::CastToBool(form.entry);
                    if (row.gesture && form.entry && !(element && element->WrittenText())) {
                        diag.Clear();
                        const CSettingsMapPtr before = owner.node->ToSettings(false);
                        CEventPacket set;
                        set.SetCommand(ECommandSet).AddKeyInt(EParameterIDGestureDataParams, 0);
                        set.PackData_(MapOf(row.name, form.entry));
                        set.SetRemote(true);
                        owner.node->ProcessEvent(set);
                        EXPECT_EQ(set.Status(), form.fits ? ORVSTATUS_SUCCESS : ORVSTATUS_API_BAD_PARAMETER)
                            << "the gesture data map";
                        if (form.fits) {
                            EXPECT_TRUE(Same(Served(*node), form.served));
                        } else {
                            EXPECT_TRUE(owner.node->ToSettings(false)->IsEqualTo(before));
                        }
                        EXPECT_TRUE(diag.Records().empty()) << "the gesture data map writes a line";
                    }
                    // The utility's check of a package holding it. The
                    // device's own value in a file that is not the device's
                    // loses nothing anybody set: it is no refusal.
                    if (row.Saved() && inFile) {
                        CSettingsMapPtr entries = FileOf(row.name, form);
                        if (owner.sensor != 0) {
                            entries->SetKeyAndInteger("SensorID", int64_t{owner.sensor});
                            entries = MapOf("TDList", MapOf("TD_9", entries));
                        }
                        const std::string refused = FirstSettingOutOfRange(MapOf("TDManager", entries));
                        if (form.fits) {
                            EXPECT_EQ(refused, "");
                        } else {
                            EXPECT_EQ(refused.rfind(std::string(row.name) + " ", 0), 0u) << refused;
                        }
                    }
                }
            }
        }
    }
}

TEST(SettingVerdict, AGestureMapIsTakenWholeOrRefusedWhole)
{
    SVerdictDriver driver;
    auto* pad = dynamic_cast<CTouchDevice*>(driver.manager->GetTDList()->GetChildX(0));
    ASSERT_NE(pad, nullptr);
    orveltest::DiagCapture diag;
    const auto send = [pad](const CSettingsMapPtr& map) {
        CEventPacket set;
        set.SetCommand(ECommandSet).AddKeyInt(EParameterIDGestureDataParams, 0);
        set.PackData_(map);
        set.SetRemote(true);
        pad->ProcessEvent(set);
        return set.Status();
    };
    auto good = CSettingsMap::New();
    good->SetKeyAndDouble("DoubleClickAssistMultiplier", 0.75);
    good->SetKeyAndBool("TapToClickEnabled", false);
    good->SetKeyAndInteger("CursorAccelerationCurve", 1);
    good->SetKeyAndString("NotAParameter", "ignored");
    EXPECT_EQ(send(good), ORVSTATUS_SUCCESS);
    // The same again changes nothing, and is taken as sent.
    EXPECT_EQ(send(good), ORVSTATUS_SUCCESS);
    const CSettingsMapPtr taken = pad->ToSettings(false);

    // One value its parameter does not take refuses all of them, five times
    // over, without a line.
    for (int i = 0; i < 5; ++i) {
        auto bad = CSettingsMap::New();
        bad->SetKeyAndDouble("ScrollingSpeed", 0.5);
        bad->SetKeyAndString("DoubleClickAssistMultiplier", "2.5abc");
        EXPECT_EQ(send(bad), ORVSTATUS_API_BAD_PARAMETER);
        auto past53 = CSettingsMap::New();
        past53->SetKeyAndInteger("DoubleClickAssistMultiplier", (int64_t{1} << 53) + 1);
        EXPECT_EQ(send(past53), ORVSTATUS_API_BAD_PARAMETER);
        auto wholeDouble = CSettingsMap::New();
        wholeDouble->SetKeyAndDouble("CursorAccelerationCurve", 3.0);
        EXPECT_EQ(send(wholeDouble), ORVSTATUS_API_BAD_PARAMETER);
    }
    EXPECT_TRUE(pad->ToSettings(false)->IsEqualTo(taken));
    EXPECT_TRUE(diag.Records().empty());
    // Naming no parameter at all is refused too.
    auto none = CSettingsMap::New();
    none->SetKeyAndBool("NotAParameter", true);
    EXPECT_EQ(send(none), ORVSTATUS_API_BAD_PARAMETER);
}

// A value as a peer's Get answers it, from the element a save writes.
Bytes GetImageOf(const SSetting& row, const std::string& saved)
{
    const CSettingsMapPtr file = CSettingsMap::ReadFromXMLBuffer("<root type=\"map\">" + saved + "</root>");
    const CSettingsObjectPtr entry = file ? file->ObjectForKey(row.name) : nullptr;
    if (!entry) {
        return {};
    }
    switch (row.type) {
    case ESettingType::eFlag: return Bytes{static_cast<uint8_t>(file->BoolForKeyWithDefault(row.name, false))};
    case ESettingType::eUInt8:
    case ESettingType::eInt16:
    case ESettingType::eUInt16:
    case ESettingType::eUInt32: return IntegerPacket(row.type, file->IntegerForKeyWithDefault(row.name, -1)).value();
    case ESettingType::eDouble: return ImageOf(file->DoubleForKeyWithDefault(row.name, -1.0));
    case ESettingType::eText: {
        const std::string text = file->StringForKeyWithDefault(row.name, "?");
        Bytes bytes(text.begin(), text.end());
        bytes.push_back(0);
        return bytes;
    }
    default: return {};
    }
}

// Each entry a file holds gets one verdict. Taken, it says nothing; else one
// line quotes it as the file holds it, says the true reason and names the
// value the device then has, which a peer's Get answers and the next save
// writes; and the utility refuses a package holding it, naming it, but for
// the device's own value in a file that is not the device's, where nothing
// anybody set is lost (the driver's line then says it is not the device's
// own). A file whose element has a type its format does not know, a whole
// number past 53 bits in any form, a number past what a double holds, a
// display or a sensor's path that is no text, a side-button count that is
// not the pad's.
TEST(SettingVerdict, EachEntryAFileHoldsIsSaidServedSavedAndCheckedAlike)
{
    SVerdictDriver driver;
    auto* pad = dynamic_cast<CTouchDevice*>(driver.manager->GetTDList()->GetChildX(1));
    ASSERT_NE(pad, nullptr);
    ASSERT_EQ(static_cast<uint32_t>(pad->GetSensorID()), SVerdictDriver::Sensor(0x00DE));
    const std::string sensor = std::to_string(SVerdictDriver::Sensor(0x00DE));
    struct SCase {
        bool manager;  // else the Quarrin pad
        const char* name;
        const char* element;
        std::string line;     // "" when it is taken without a word
        std::string saved;    // the element the next save writes; "": none (no text)
        std::string refused;  // what the utility names; "" when it takes the package
    };
    const std::string past53 = "(a whole number past 53 bits, which it cannot hold exactly)";
    const std::string tapOn = "<TapToClickEnabled type=\"bool\">true</TapToClickEnabled>";
    const std::string levelOne = "<PHRCLevel type=\"integer\">1</PHRCLevel>";
    const std::string speedZero = "<CursorSpeed type=\"double\">0.000000</CursorSpeed>";
    const std::string scrollZero = "<ScrollingSpeed type=\"double\">0.000000</ScrollingSpeed>";
    const std::string multiplierOne = "<DoubleClickAssistMultiplier type=\"double\">1.000000</DoubleClickAssistMultiplier>";
    const std::string displayOne = "<DisplayID type=\"string\">1</DisplayID>";
    const std::string fourButtons = "<NumSidebuttons type=\"integer\">4</NumSidebuttons>";
    const SCase cases[] = {
        // Types the file's format does not know.
        {false, "TapToClickEnabled", "type=\"boolean\">false",
         "The saved value \"false\" of TapToClickEnabled does not fit (a type it does not read, \"boolean\"; it takes "
         "true or false); its default true is used.",
         tapOn, "TapToClickEnabled \"false\""},
        {false, "TapToClickEnabled", "type=\"Bool\">false",
         "The saved value \"false\" of TapToClickEnabled does not fit (a type it does not read, \"Bool\"; it takes "
         "true or false); its default true is used.",
         tapOn, "TapToClickEnabled \"false\""},
        {true, "PHRCLevel", "type=\"int\">2",
         "The saved value 2 of PHRCLevel does not fit (a type it does not read, \"int\"; it takes 0 to 65535); its "
         "default 1 is used.",
         levelOne, "PHRCLevel 2"},
        {true, "PHRCLevel", "type=\"Integer\">2",
         "The saved value 2 of PHRCLevel does not fit (a type it does not read, \"Integer\"; it takes 0 to 65535); "
         "its default 1 is used.",
         levelOne, "PHRCLevel 2"},
        {true, "PHRCLevel", "type=\"integer \">2",
         "The saved value 2 of PHRCLevel does not fit (a type it does not read, \"integer \"; it takes 0 to 65535); "
         "its default 1 is used.",
         levelOne, "PHRCLevel 2"},
        {false, "CursorSpeed", "type=\"real\">0.5",
         "The saved value 0.5 of CursorSpeed does not fit (a type it does not read, \"real\"; it takes -1 to 1); its "
         "default 0 is used.",
         speedZero, "CursorSpeed 0.5"},
        {false, "CursorSpeed", "type=\"float\">0.5",
         "The saved value 0.5 of CursorSpeed does not fit (a type it does not read, \"float\"; it takes -1 to 1); its "
         "default 0 is used.",
         speedZero, "CursorSpeed 0.5"},
        {false, "DisplayID", "type=\"text\">1",
         "The saved value 1 of DisplayID does not fit (a type it does not read, \"text\"; it takes text); its default "
         "1 is used.",
         displayOne, "DisplayID 1"},
        // Whole numbers past 53 bits, in every element, quoted as written.
        {false, "DoubleClickAssistMultiplier", "type=\"double\">9007199254740993",
         "The saved value 9007199254740993 of DoubleClickAssistMultiplier does not fit " + past53 +
             "; its default 1 is used.",
         multiplierOne, "DoubleClickAssistMultiplier 9007199254740993"},
        {false, "DoubleClickAssistMultiplier", "type=\"double\">9007199254740993.0",
         "The saved value 9007199254740993.0 of DoubleClickAssistMultiplier does not fit " + past53 +
             "; its default 1 is used.",
         multiplierOne, "DoubleClickAssistMultiplier 9007199254740993.0"},
        {false, "DoubleClickAssistMultiplier", "type=\"double\">18446744073709551619",
         "The saved value 18446744073709551619 of DoubleClickAssistMultiplier does not fit " + past53 +
             "; its default 1 is used.",
         multiplierOne, "DoubleClickAssistMultiplier 18446744073709551619"},
        {false, "DoubleClickAssistMultiplier", "type=\"integer\">18446744073709551619",
         "The saved value 18446744073709551619 of DoubleClickAssistMultiplier does not fit " + past53 +
             "; its default 1 is used.",
         multiplierOne, "DoubleClickAssistMultiplier 18446744073709551619"},
        {false, "DoubleClickAssistMultiplier", "type=\"integer\">9223372036854775807",
         "The saved value 9223372036854775807 of DoubleClickAssistMultiplier does not fit " + past53 +
             "; its default 1 is used.",
         multiplierOne, "DoubleClickAssistMultiplier 9223372036854775807"},
        {false, "DoubleClickAssistMultiplier", "type=\"string\">-9007199254740993",
         "The saved value -9007199254740993 of DoubleClickAssistMultiplier does not fit " + past53 +
             "; its default 1 is used.",
         multiplierOne, "DoubleClickAssistMultiplier -9007199254740993"},
        {false, "ScrollingSpeed", "type=\"double\">9007199254740993",
         "The saved value 9007199254740993 of ScrollingSpeed does not fit " + past53 + "; its default 0 is used.",
         scrollZero, "ScrollingSpeed 9007199254740993"},
        {false, "CursorSpeed", "type=\"double\">9007199254740993.0",
         "The saved value 9007199254740993.0 of CursorSpeed does not fit " + past53 + "; its default 0 is used.",
         speedZero, "CursorSpeed 9007199254740993.0"},
        // What a double holds exactly is taken: a save writes 1e20 so.
        {false, "DoubleClickAssistMultiplier", "type=\"double\">100000000000000000000.000000", "",
         "<DoubleClickAssistMultiplier type=\"double\">100000000000000000000.000000</DoubleClickAssistMultiplier>", ""},
        {false, "DoubleClickAssistMultiplier", "type=\"double\">9007199254740994", "",
         "<DoubleClickAssistMultiplier type=\"double\">9007199254740994.000000</DoubleClickAssistMultiplier>", ""},
        // Past what a double holds, or no number.
        {false, "DoubleClickAssistMultiplier", "type=\"double\">1e400",
         "The saved value 1e400 of DoubleClickAssistMultiplier does not fit (a number past what a double holds; it "
         "takes 0 or more); its default 1 is used.",
         multiplierOne, "DoubleClickAssistMultiplier 1e400"},
        {false, "DoubleClickAssistMultiplier", "type=\"double\">inf",
         "The saved value inf of DoubleClickAssistMultiplier does not fit (a number past what a double holds; it "
         "takes 0 or more); its default 1 is used.",
         multiplierOne, "DoubleClickAssistMultiplier inf"},
        {false, "ScrollingSpeed", "type=\"double\">-1e400",
         "The saved value -1e400 of ScrollingSpeed does not fit (a number past what a double holds; it takes -1 to "
         "1); its default 0 is used.",
         scrollZero, "ScrollingSpeed -1e400"},
        {false, "CursorSpeed", "type=\"double\">nan",
         "The saved value nan of CursorSpeed does not fit (not a number; it takes -1 to 1); its default 0 is used.",
         speedZero, "CursorSpeed nan"},
        // Numbers out of range; forms a number of the setting is not
        // written in.
        {false, "ScrollingSpeed", "type=\"string\">1e5",
         "The saved value 1e5 of ScrollingSpeed does not fit (-1 to 1); its default 0 is used.", scrollZero,
         "ScrollingSpeed 1e5"},
        {false, "DoubleClickAssistMultiplier", "type=\"double\">-0.500000",
         "The saved value -0.500000 of DoubleClickAssistMultiplier does not fit (0 or more); its default 1 is used.",
         multiplierOne, "DoubleClickAssistMultiplier -0.500000"},
        {false, "ScrollingSpeed", "type=\"string\">+0.5",
         "The saved value \"+0.5\" of ScrollingSpeed does not fit (a form it does not read; it takes -1 to 1); its "
         "default 0 is used.",
         scrollZero, "ScrollingSpeed \"+0.5\""},
        {false, "DoubleClickAssistMultiplier", "type=\"bool\">true",
         "The saved value true of DoubleClickAssistMultiplier does not fit (a form it does not read; it takes 0 or "
         "more); its default 1 is used.",
         multiplierOne, "DoubleClickAssistMultiplier true"},
        {false, "CursorAccelerationCurve", "type=\"double\">1.0",
         "The saved value 1.0 of CursorAccelerationCurve does not fit (a form it does not read; it takes -32768 to "
         "32767); its default 2 is used.",
         "<CursorAccelerationCurve type=\"integer\">2</CursorAccelerationCurve>", "CursorAccelerationCurve 1.0"},
        {false, "TapToClickEnabled", "type=\"string\">yes",
         "The saved value \"yes\" of TapToClickEnabled does not fit (a form it does not read; it takes true or "
         "false); its default true is used.",
         tapOn, "TapToClickEnabled \"yes\""},
        {false, "TapToClickEnabled", "type=\"integer\">2",
         "The saved value 2 of TapToClickEnabled does not fit (true or false); its default true is used.", tapOn,
         "TapToClickEnabled 2"},
        {false, "TapToClickEnabled", "type=\"bool\">yes",
         "The saved value \"yes\" of TapToClickEnabled does not fit (a form it does not read; it takes true or "
         "false); its default true is used.",
         tapOn, "TapToClickEnabled \"yes\""},
        {false, "TapToClickEnabled", "type=\"bool\">2",
         "The saved value 2 of TapToClickEnabled does not fit (a form it does not read; it takes true or false); its "
         "default true is used.",
         tapOn, "TapToClickEnabled 2"},
        {false, "ScrollingSpeed", "type=\"bool\">on",
         "The saved value \"on\" of ScrollingSpeed does not fit (a form it does not read; it takes -1 to 1); its "
         "default 0 is used.",
         scrollZero, "ScrollingSpeed \"on\""},
        // A display that is no text: the device goes on following the one
        // it follows, which the line names.
        {false, "DisplayID", "type=\"integer\">-1",
         "The saved value -1 of DisplayID does not fit (text); its default 1 is used.", displayOne, "DisplayID -1"},
        {false, "DisplayID", "type=\"double\">1.0",
         "The saved value 1.0 of DisplayID does not fit (text); its default 1 is used.", displayOne, "DisplayID 1.0"},
        {false, "DisplayID", "type=\"bool\">true",
         "The saved value true of DisplayID does not fit (text); its default 1 is used.", displayOne,
         "DisplayID true"},
        // A number element whose text is no number of its type is no text
        // either.
        {false, "DisplayID", "type=\"double\">1e400",
         "The saved value 1e400 of DisplayID does not fit (text); its default 1 is used.", displayOne,
         "DisplayID 1e400"},
        {false, "DisplayID", "type=\"double\">-1e400",
         "The saved value -1e400 of DisplayID does not fit (text); its default 1 is used.", displayOne,
         "DisplayID -1e400"},
        {false, "DisplayID", "type=\"integer\">18446744073709551619",
         "The saved value 18446744073709551619 of DisplayID does not fit (text); its default 1 is used.", displayOne,
         "DisplayID 18446744073709551619"},
        {false, "HIDInstanceID", "type=\"double\">1e400",
         "The saved value 1e400 of HIDInstanceID does not fit (text; the sensor gives its own when it connects); its "
         "default \"\" is used.",
         "", "HIDInstanceID 1e400"},
        {false, "HIDInstanceID", "type=\"integer\">18446744073709551619",
         "The saved value 18446744073709551619 of HIDInstanceID does not fit (text; the sensor gives its own when it "
         "connects); its default \"\" is used.",
         "", "HIDInstanceID 18446744073709551619"},
        // The sensor's path names the saved device until its sensor
        // connects and gives its own (this one stays unplugged).
        {false, "HIDInstanceID", "type=\"integer\">5",
         "The saved value 5 of HIDInstanceID does not fit (text; the sensor gives its own when it connects); its "
         "default \"\" is used.",
         "", "HIDInstanceID 5"},
        {false, "HIDInstanceID", "type=\"string\">62369:222:338690048:128:65280", "",
         "<HIDInstanceID type=\"string\">62369:222:338690048:128:65280</HIDInstanceID>", ""},
        // The pad's own count: another one, the last build's saved 0 too,
        // is not the pad's, and takes nothing from anybody.
        {false, "NumSidebuttons", "type=\"integer\">7",
         "The saved value 7 of NumSidebuttons is not the device's own; its own 4 is used.", fourButtons, ""},
        {false, "NumSidebuttons", "type=\"integer\">0",
         "The saved value 0 of NumSidebuttons is not the device's own; its own 4 is used.", fourButtons, ""},
        {false, "NumSidebuttons", "type=\"integer\">4", "", fourButtons, ""},
        {false, "NumSidebuttons", "type=\"string\">abc",
         "The saved value \"abc\" of NumSidebuttons does not fit (a form it does not read; it takes 0 to "
         "4294967295); its default 4 is used.",
         fourButtons, "NumSidebuttons \"abc\""},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.element);
        COrvContainer* owner = c.manager ? static_cast<COrvContainer*>(driver.manager) : pad;
        const std::string entry = std::string("<") + c.name + " " + c.element + "</" + c.name + ">";
        const std::string inDevice = "<SensorID type=\"integer\">" + sensor + "</SensorID>" + entry;
        const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root type=\"map\">";
        orveltest::DiagCapture diag;
        owner->FromSettings(CSettingsMap::ReadFromXMLBuffer(
            head + "<" + owner->GetName() + " type=\"map\">" + (c.manager ? entry : inDevice) + "</" +
            owner->GetName() + "></root>\n"));
        EXPECT_EQ(diag.SyslogMessages(), c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});

        // What a peer's Get answers, and what the next save writes.
        const SSetting* row = SettingTable::Find(c.manager ? CTDManager::Settings() : CTouchDevice::Settings(), c.name);
        if (row == nullptr) {
            row = SettingTable::Find(pad->ModelSettings(), c.name);
        }
        ASSERT_NE(row, nullptr);
        COrvObservable* node = owner->FindChildX(std::string(c.name));
        ASSERT_NE(node, nullptr);
        CEventPacket get;
        get.SetCommand(ECommandGet).AddKeyInt(row->id, 0);
        get.SetRemote(true);
        node->PerformEventCommand(get);
        EXPECT_EQ(get.Status(), ORVSTATUS_SUCCESS);
        const auto* data = static_cast<const uint8_t*>(get.Buffer());
        EXPECT_EQ(Bytes(data, data + get.DataSize()), c.saved.empty() ? Bytes{0} : GetImageOf(*row, c.saved));
        const CSettingsMapPtr save = owner->ToSettings(false)->ObjectForKey<CSettingsMap>(owner->GetName());
        ASSERT_NE(save, nullptr);
        const CSettingsObjectPtr saved = save->ObjectForKey(c.name);
        EXPECT_EQ(saved ? saved->GetXMLString(c.name) : std::string(), c.saved.empty() ? "" : c.saved + "\n");

        // The utility's check of a package holding the same file.
        const std::string package =
            head + "<TDManager type=\"map\">" +
            (c.manager ? entry : "<TDList type=\"map\"><TD_9 type=\"map\">" + inDevice + "</TD_9></TDList>") +
            "</TDManager><TouchPrefsVersion type=\"integer\">4</TouchPrefsVersion></root>\n";
        // It refuses for the reason the driver's line gives.
        std::string refused = c.refused;
        if (!refused.empty()) {
            const size_t from = c.line.find(" does not fit (") + 15;
            const std::string reason = c.line.substr(from, c.line.rfind("); its ") - from);
            refused += ", which does not fit (" + reason.substr(0, reason.find("; the sensor gives")) + ")";
        }
        EXPECT_EQ(FirstSettingOutOfRange(CSettingsMap::ReadFromXMLBuffer(package)), refused);
    }
}

} // namespace settingverdicttest

namespace settingverdicttest {
namespace {

// A Quarrin pad's saved file, with a map at every depth the driver reads.
const std::string kPadFile = R"(<?xml version="1.0" encoding="UTF-8"?>
<root type="map">
  <TDManager type="map">
    <PHRCLevel type="integer">2</PHRCLevel>
    <TDList type="map">
      <TD_0 type="map">
        <FilterList type="map">
          <ArbitrationFilter type="map">
            <ArbitrationMode type="integer">1</ArbitrationMode>
            <ArbitrationState type="bool">false</ArbitrationState>
          </ArbitrationFilter>
          <PublisherFilter type="map">
            <EnableTouchGestureHUD type="bool">false</EnableTouchGestureHUD>
          </PublisherFilter>
          <QuarrinRecognizerPipeline type="map">
            <QuarrinBehaviorMachine type="map">
              <ArmFingerIDSwap type="bool">true</ArmFingerIDSwap>
            </QuarrinBehaviorMachine>
          </QuarrinRecognizerPipeline>
        </FilterList>
        <PhysicalExtents type="map"><x type="integer">14720</x><y type="integer">9200</y></PhysicalExtents>
        <SensorID type="integer">4087415006</SensorID>
        <Sidebuttons type="map">
          <K0 type="map"><commandID type="integer">3</commandID></K0>
          <K1 type="map"><commandID type="integer">8</commandID><commandDisplayName type="string">Copy</commandDisplayName><commandData type="string">c</commandData></K1>
        </Sidebuttons>
      </TD_0>
    </TDList>
  </TDManager>
</root>
)";

// The driver's manager started on a file, and the lines its reading said.
struct SFileDriver {
    COrvContainer root{nullptr, "Driver", EObjectIDDriver};
    CTDManager* manager = nullptr;
    std::vector<std::string> lines;

    explicit SFileDriver(const std::string& file)
    {
        CMacSystemState::SetOSType();
        InstallTouchModels();
        root.AddChild(new CVerdictSystemInfo(&root));
        manager = new CTDManager(&root);
        root.AddChild(manager);
        root.Init();
        orveltest::DiagCapture diag;
        manager->FromSettings(CSettingsMap::ReadFromXMLBuffer(file));
        lines = diag.SyslogMessages();
    }
    std::string Saved() const { return manager->ToSettings(false)->GetXMLString("root"); }
};

// What the utility says of a file whose one line is `line`: the place, what
// it holds and the line's reason; nothing for a value the device keeps its
// own of.
std::string RefusalOf(const std::string& line)
{
    const std::string head = "The saved value ";
    const size_t of = line.find(" of ", head.size());
    const size_t fit = line.find(" does not fit (");
    if (line.empty() || of == std::string::npos || fit == std::string::npos) {
        return std::string();
    }
    const std::string reason = line.substr(fit + 15, line.rfind("); its ") - fit - 15);
    return line.substr(of + 4, fit - of - 4) + " " + line.substr(head.size(), of - head.size()) +
           ", which does not fit (" + reason + ")";
}

} // namespace

// Every element of the file, at every depth, is read as written or said in
// one line naming its place, quoting it and the value then used, and the
// utility refuses exactly those files, for the line's reason.
TEST(SettingVerdict, EveryElementAtEveryDepthIsReadOrSaidAndRefusedAlike)
{
    struct SCase {
        std::string from;
        std::string to;
        std::string line;    // "" when read as written
        std::string saved;   // held by the next save, when not ""
        std::string gone = {};   // not held by the next save, when not ""
    };
    const std::string device = "TDManager/TDList/TD_0";
    const std::string noDevice = "its default (none: the device is not read, nor saved again) is used.";
    const std::string defaults = "its default (what it holds at its defaults) is used.";
    const std::string int32 = "-2147483648 to 2147483647";
    const std::string k0 = "<K0 type=\"map\"><commandID type=\"integer\">3</commandID>";
    const auto k0With = [](const std::string& element) { return "<K0 type=\"map\">" + element; };
    const auto sensor = [](const std::string& type, const std::string& text) {
        return "<SensorID type=\"" + type + "\">" + text + "</SensorID>";
    };
    const std::string sid = "<SensorID type=\"integer\">4087415006</SensorID>";
    const auto pastTheButtons = [&device](const std::string& shown, const std::string& key) {
        return "The saved value " + shown + " of " + device + "/Sidebuttons/" + key +
               " is not the device's own; its side buttons are K0 to K3, and it is not read, nor saved again.";
    };
    const std::string k1 = "<K1 type=\"map\">";
    const std::string physical = "<PhysicalExtents type=\"map\"><x type=\"integer\">14720</x><y type=\"integer\">9200</y>"
                                 "</PhysicalExtents>";
    const auto sensorLine = [&](const std::string& shown, const std::string& why) {
        return "The saved value " + shown + " of " + device + "/SensorID does not fit (" + why +
               "; it takes 0 to 4294967295); " + noDevice;
    };
    const auto disable = [](const std::string& type, const std::string& text) {
        return "<DisableRejectionStateFromDown type=\"" + type + "\">" + text + "</DisableRejectionStateFromDown>";
    };
    const auto trace = [](const std::string& type, const std::string& text) {
        return "<TraceState type=\"" + type + "\">" + text + "</TraceState>";
    };
    const std::string arm = "<ArmFingerIDSwap type=\"bool\">true</ArmFingerIDSwap>";
    const std::string pipeline = "<QuarrinRecognizerPipeline type=\"map\">";
    const std::string behavior = device + "/FilterList/QuarrinRecognizerPipeline/QuarrinBehaviorMachine";
    const SCase cases[] = {
        {"", "", "", "<ArmFingerIDSwap type=\"bool\">true</ArmFingerIDSwap>"},
        // Maps of settings under a type the format does not know.
        {"<TDManager type=\"map\">", "<TDManager type=\"dict\">",
         "The saved value (2 elements) of TDManager does not fit (a type it does not read, \"dict\"; it takes a map); "
         "its default (the manager's defaults, and no saved device) is used.",
         "<PHRCLevel type=\"integer\">1</PHRCLevel>"},
        {"<TDManager type=\"map\">", "<TDManager type=\"Map\">",
         "The saved value (2 elements) of TDManager does not fit (a type it does not read, \"Map\"; it takes a map); "
         "its default (the manager's defaults, and no saved device) is used.",
         ""},
        {"<TDList type=\"map\">", "<TDList type=\"dict\">",
         "The saved value (1 element) of TDManager/TDList does not fit (a type it does not read, \"dict\"; it takes a "
         "map); its default (no saved device) is used.",
         "<PHRCLevel type=\"integer\">2</PHRCLevel>"},
        {"<TD_0 type=\"map\">", "<TD_0 type=\"dict\">",
         "The saved value (4 elements) of " + device + " does not fit (a type it does not read, \"dict\"; it takes a "
         "map); " + noDevice, ""},
        {"<FilterList type=\"map\">", "<FilterList type=\"dict\">",
         "The saved value (3 elements) of " + device + "/FilterList does not fit (a type it does not read, \"dict\"; "
         "it takes a map); " + defaults,
         "<ArbitrationMode type=\"integer\">0</ArbitrationMode>"},
        {"<ArbitrationFilter type=\"map\">", "<ArbitrationFilter type=\"Map\">",
         "The saved value (2 elements) of " + device + "/FilterList/ArbitrationFilter does not fit (a type it does "
         "not read, \"Map\"; it takes a map); " + defaults,
         "<ArmFingerIDSwap type=\"bool\">true</ArmFingerIDSwap>"},
        {"<PublisherFilter type=\"map\">", "<PublisherFilter type=\"dict\">",
         "The saved value (1 element) of " + device + "/FilterList/PublisherFilter does not fit (a type it does not "
         "read, \"dict\"; it takes a map); " + defaults,
         "<EnableTouchGestureHUD type=\"bool\">true</EnableTouchGestureHUD>"},
        {"<Sidebuttons type=\"map\">", "<Sidebuttons type=\"dict\">",
         "The saved value (2 elements) of " + device + "/Sidebuttons does not fit (a type it does not read, \"dict\"; "
         "it takes a map); " + defaults,
         "<commandID type=\"integer\">43</commandID>"},
        {"<K0 type=\"map\">", "<K0 type=\"dict\">",
         "The saved value (1 element) of " + device + "/Sidebuttons/K0 does not fit (a type it does not read, "
         "\"dict\"; it takes a map); its default 43 is used.",
         ""},
        {"<PhysicalExtents type=\"map\">", "<PhysicalExtents type=\"dict\">",
         "The saved value (2 elements) of " + device + "/PhysicalExtents does not fit (a type it does not read, "
         "\"dict\"; it takes a map); its default (14720, 9200) is used.",
         "<x type=\"integer\">14720</x>"},
        // Settings inside the stage maps.
        {"<ArbitrationMode type=\"integer\">1", "<ArbitrationMode type=\"Integer\">1",
         "The saved value 1 of " + device + "/FilterList/ArbitrationFilter/ArbitrationMode does not fit (a type it "
         "does not read, \"Integer\"; it takes -32768 to 32767); its default 0 is used.",
         "<ArbitrationMode type=\"integer\">0</ArbitrationMode>"},
        {"<ArbitrationMode type=\"integer\">1", "<ArbitrationMode type=\"integer\">2.5abc",
         "The saved value \"2.5abc\" of " + device + "/FilterList/ArbitrationFilter/ArbitrationMode does not fit (a "
         "form it does not read; it takes -32768 to 32767); its default 0 is used.",
         ""},
        {"<ArbitrationMode type=\"integer\">1", "<ArbitrationMode type=\"integer\">0x10",
         "The saved value \"0x10\" of " + device + "/FilterList/ArbitrationFilter/ArbitrationMode does not fit (a "
         "form it does not read; it takes -32768 to 32767); its default 0 is used.",
         ""},
        {"<ArbitrationMode type=\"integer\">1", "<ArbitrationMode type=\"string\">1", "",
         "<ArbitrationMode type=\"integer\">1</ArbitrationMode>"},
        {"<EnableTouchGestureHUD type=\"bool\">false", "<EnableTouchGestureHUD type=\"boolean\">false",
         "The saved value \"false\" of " + device + "/FilterList/PublisherFilter/EnableTouchGestureHUD does not fit "
         "(a type it does not read, \"boolean\"; it takes true or false); its default true is used.",
         "<EnableTouchGestureHUD type=\"bool\">true</EnableTouchGestureHUD>"},
        {"<ArmFingerIDSwap type=\"bool\">true", "<ArmFingerIDSwap type=\"bool\">yes",
         "The saved value \"yes\" of " + device + "/FilterList/QuarrinRecognizerPipeline/QuarrinBehaviorMachine/"
         "ArmFingerIDSwap does not fit (a form it does not read; it takes true or false); its default false is used.",
         "<ArmFingerIDSwap type=\"bool\">false</ArmFingerIDSwap>"},
        // The side buttons' commands.
        {k0, k0With("<commandID type=\"integer\">2.5abc</commandID>"),
         "The saved value \"2.5abc\" of " + device + "/Sidebuttons/K0/commandID does not fit (a form it does not "
         "read; it takes " + int32 + "); its default 43 is used.",
         "<commandID type=\"integer\">43</commandID>"},
        {k0, k0With("<commandID type=\"integer\">0x10</commandID>"),
         "The saved value \"0x10\" of " + device + "/Sidebuttons/K0/commandID does not fit (a form it does not "
         "read; it takes " + int32 + "); its default 43 is used.",
         ""},
        {k0, k0With("<commandID type=\"integer\">4294967298</commandID>"),
         "The saved value 4294967298 of " + device + "/Sidebuttons/K0/commandID does not fit (" + int32 +
             "); its default 43 is used.",
         ""},
        {k0, k0With("<commandID type=\"integer\">99999999999</commandID>"),
         "The saved value 99999999999 of " + device + "/Sidebuttons/K0/commandID does not fit (" + int32 +
             "); its default 43 is used.",
         ""},
        {k0, k0With("<commandID type=\"string\">abc</commandID>"),
         "The saved value \"abc\" of " + device + "/Sidebuttons/K0/commandID does not fit (a form it does not "
         "read; it takes " + int32 + "); its default 43 is used.",
         ""},
        {k0, k0With("<commandID type=\"bool\">true</commandID>"),
         "The saved value true of " + device + "/Sidebuttons/K0/commandID does not fit (a form it does not read; it "
         "takes " + int32 + "); its default 43 is used.",
         ""},
        {k0, k0With("<commandID type=\"string\">3</commandID>"), "", "<commandID type=\"integer\">3</commandID>"},
        {k0, k0 + "<commandData type=\"string\">x</commandData>",
         "The saved value \"x\" of " + device + "/Sidebuttons/K0/commandData does not fit (the command 3 takes no "
         "data); its default (none) is used.",
         "<commandID type=\"integer\">3</commandID>"},
        {"<commandData type=\"string\">c</commandData>", "<commandData type=\"integer\">5</commandData>",
         "The saved value 5 of " + device + "/Sidebuttons/K1/commandData does not fit (text); its default \"\" is "
         "used.",
         ""},
        // A SensorID it cannot read names what it holds.
        {sid, sensor("Integer", "4087415006"), sensorLine("4087415006", "a type it does not read, \"Integer\""), ""},
        {sid, sensor("date", "2026-12-15"), sensorLine("\"2026-12-15\"", "a type it does not read, \"date\""), ""},
        {sid, sensor("boolean", "true"), sensorLine("\"true\"", "a type it does not read, \"boolean\""), ""},
        {sid, sensor("int", "4087415006"), sensorLine("4087415006", "a type it does not read, \"int\""), ""},
        {sid, sensor("integer", "2.5abc"), sensorLine("\"2.5abc\"", "a form it does not read"), ""},
        {sid, sensor("integer", "0x10"), sensorLine("\"0x10\"", "a form it does not read"), ""},
        {sid, sensor("string", "4087415006"), "", "<SensorID type=\"integer\">4087415006</SensorID>"},
        // A size's sides, and a size that is not the pad's own, which it
        // keeps, saying what it uses: refused by nobody, as the counts.
        {"<x type=\"integer\">14720</x>", "<x type=\"integer\">2.5abc</x>",
         "The saved value \"2.5abc\" of " + device + "/PhysicalExtents/x does not fit (a form it does not read; it "
         "takes " + int32 + "); its default 14720 is used.",
         "<x type=\"integer\">14720</x>"},
        {sid, sid + "<LogicalExtents type=\"map\"><x type=\"integer\">1472</x><y type=\"Integer\">920</y></LogicalExtents>",
         "The saved value 920 of " + device + "/LogicalExtents/y does not fit (a type it does not read, \"Integer\"; it "
         "takes " + int32 + "); its default 920 is used.",
         "<y type=\"integer\">920</y>"},
        {physical, "<PhysicalExtents type=\"map\"><x type=\"integer\">100</x><y type=\"integer\">200</y></PhysicalExtents>",
         "The saved value (100, 200) of PhysicalExtents is not the device's own; its own (14720, 9200) is used.",
         "<y type=\"integer\">9200</y>", "<x type=\"integer\">100</x>"},
        {physical, "<PhysicalExtents type=\"map\"><x type=\"integer\">100</x></PhysicalExtents>",
         "The saved value 100 of " + device + "/PhysicalExtents/x is not the device's own; its own 14720 is used.",
         "<x type=\"integer\">14720</x>", "<x type=\"integer\">100</x>"},
        {physical, physical, "", "<x type=\"integer\">14720</x>"},
        // A side button past the model's four, of each kind: none of the
        // device's, read by nobody and said as such, gone at the next save.
        {k1, "<K4 type=\"map\"><commandID type=\"integer\">5</commandID></K4>" + k1, pastTheButtons("(a map)", "K4"),
         "", "K4"},
        {k1, "<K4 type=\"dict\"><commandID type=\"integer\">5</commandID></K4>" + k1,
         pastTheButtons("(1 element)", "K4"), "", "K4"},
        {k1, "<K4 type=\"map\"><commandID type=\"integer\">2.5abc</commandID></K4>" + k1,
         pastTheButtons("(a map)", "K4"), "", "2.5abc"},
        {k1, "<K12 type=\"integer\">7</K12>" + k1, pastTheButtons("7", "K12"), "", "K12"},
        {k1, "<K01 type=\"map\"><commandData type=\"integer\">5</commandData></K01>" + k1,
         pastTheButtons("(a map)", "K01"), "", "K01"},
        // The flag kept beside the device's table, and each machine's
        // trace: judged as every flag is.
        {sid, sid + disable("bool", "true"), "", disable("bool", "true")},
        {sid, sid + disable("boolean", "true"),
         "The saved value \"true\" of DisableRejectionStateFromDown does not fit (a type it does not read, "
         "\"boolean\"; it takes true or false); its default false is used.",
         "", "DisableRejectionStateFromDown"},
        {sid, sid + disable("Integer", "1"),
         "The saved value 1 of DisableRejectionStateFromDown does not fit (a type it does not read, \"Integer\"; it "
         "takes true or false); its default false is used.",
         "", "DisableRejectionStateFromDown"},
        {sid, sid + disable("string", "yes"),
         "The saved value \"yes\" of DisableRejectionStateFromDown does not fit (a form it does not read; it takes "
         "true or false); its default false is used.",
         "", "DisableRejectionStateFromDown"},
        {arm, arm + trace("bool", "true"), "", trace("bool", "true")},
        {arm, arm + trace("boolean", "true"),
         "The saved value \"true\" of " + behavior + "/TraceState does not fit (a type it does not read, "
         "\"boolean\"; it takes true or false); its default false is used.",
         "", "TraceState"},
        {pipeline, pipeline + "<TapRecognizerSMf1 type=\"map\">" + trace("Integer", "1") + "</TapRecognizerSMf1>",
         "The saved value 1 of " + device + "/FilterList/QuarrinRecognizerPipeline/TapRecognizerSMf1/TraceState does "
         "not fit (a type it does not read, \"Integer\"; it takes true or false); its default false is used.",
         "", "TraceState"},
        {pipeline, pipeline + "<TapRecognizerSMf1 type=\"map\">" + trace("bool", "yes") + "</TapRecognizerSMf1>",
         "The saved value \"yes\" of " + device + "/FilterList/QuarrinRecognizerPipeline/TapRecognizerSMf1/TraceState "
         "does not fit (a form it does not read; it takes true or false); its default false is used.",
         "", "TraceState"},
        // The model's own finger count: another is said, and refused by
        // nobody, as the side-button count's is.
        {sid, sid + "<FingersSupported type=\"integer\">9</FingersSupported>",
         "The saved value 9 of FingersSupported is not the device's own; its own 16 is used.", ""},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.to);
        std::string file = kPadFile;
        if (!c.from.empty()) {
            const size_t at = file.find(c.from);
            ASSERT_NE(at, std::string::npos);
            file.replace(at, c.from.size(), c.to);
        }
        const SFileDriver driver(file);
        EXPECT_EQ(driver.lines, c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
        if (!c.saved.empty()) {
            EXPECT_NE(driver.Saved().find(c.saved), std::string::npos) << driver.Saved();
        }
        if (!c.gone.empty()) {
            EXPECT_EQ(driver.Saved().find(c.gone), std::string::npos) << driver.Saved();
        }
        EXPECT_EQ(FirstSettingOutOfRange(CSettingsMap::ReadFromXMLBuffer(file)), RefusalOf(c.line));
    }
}

// The file's version is judged as every whole number of it is. One it
// cannot use the driver reads the file without, as it is, saying so in one
// line that quotes it, and the utility refuses the file naming it; a text
// version is an older writer's (3), and a file without one at its top is
// read as it is and taken: no element of it is read otherwise.
TEST(SettingVerdict, AVersionTheDriverCannotUseIsSaidAndRefusedAlike)
{
    struct SCase {
        std::string element;
        // What its line and the refusal quote; none for a usable version,
        // "" for none held.
        std::optional<std::string> held;
        std::string reason;
    };
    const std::string range = "1 to 2147483647";
    const std::string form = "a form it does not read; it takes " + range;
    const auto integer = [](const std::string& text) {
        return "<TouchPrefsVersion type=\"integer\">" + text + "</TouchPrefsVersion>";
    };
    const SCase cases[] = {
        {integer("4"), std::nullopt, ""},
        // Versions it migrates from.
        {integer("1"), std::nullopt, ""},
        {integer("2"), std::nullopt, ""},
        {integer("3"), std::nullopt, ""},
        {integer("0"), "0", range},
        // A newer file's, which the driver stamps down.
        {integer("9"), std::nullopt, ""},
        {"<TouchPrefsVersion type=\"string\">abc</TouchPrefsVersion>", std::nullopt, ""},
        {"<TouchPrefsVersion>4</TouchPrefsVersion>", std::nullopt, ""},
        {integer("2.5abc"), "\"2.5abc\"", form},
        {integer("0x10"), "\"0x10\"", form},
        {integer(" 4"), "\" 4\"", form},
        {integer("4 "), "\"4 \"", form},
        {integer("+4"), "\"+4\"", form},
        {integer("1e2"), "1e2", form},
        {integer("1_000"), "\"1_000\"", form},
        {integer("abc"), "\"abc\"", form},
        {integer("-1"), "-1", range},
        {integer("4294967296"), "4294967296", range},
        {integer("18446744073709551616"), "18446744073709551616", range},
        {"<TouchPrefsVersion type=\"double\">4.0</TouchPrefsVersion>", "4.0", form},
        {"<TouchPrefsVersion type=\"bool\">true</TouchPrefsVersion>", "true", form},
        {"<TouchPrefsVersion type=\"map\"><a type=\"integer\">4</a></TouchPrefsVersion>", "(a map)", form},
        {"<TouchPrefsVersion type=\"Integer\">4</TouchPrefsVersion>", "4",
         "a type it does not read, \"Integer\"; it takes " + range},
        {"<Pad type=\"map\">" + integer("4") + "</Pad>", "", ""},
        {"", "", ""},
    };
    const orveltest::TempDir folder;
    const std::string path = (folder.Path() / "com.orvel.touch.prefs").string();
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.element);
        const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root type=\"map\"><TDManager "
                                 "type=\"map\"><PHRCLevel type=\"integer\">2</PHRCLevel></TDManager>" +
                                 c.element + "</root>\n";
        std::ofstream(path, std::ios::trunc) << text;
        orveltest::DiagCapture diag;
        const CSettingsMapPtr read = CPrefsManager::New(path)->ReadPrefs();
        ASSERT_TRUE(read);
        EXPECT_EQ(read->ObjectForKey<CSettingsMap>("TDManager")->IntegerForKeyWithDefault("PHRCLevel", int64_t{0}), 2);
        std::vector<std::string> line;
        if (c.held) {
            line.push_back("The touch preferences " + path + " give no usable version" +
                           (c.held->empty() ? "" : ": TouchPrefsVersion " + *c.held + " does not fit (" + c.reason + ")") +
                           "; they are read as they are.");
        }
        EXPECT_EQ(diag.SyslogMessages(), line);
        std::optional<SettingsMigration::SUnusableVersion> version;
        const CSettingsMapPtr checked = CPrefsManager::ReadPrefsText(text, &version);
        ASSERT_TRUE(checked);
        EXPECT_EQ(FirstNotReadAsWritten(checked, version),
                  c.held && !c.held->empty()
                      ? "TouchPrefsVersion " + *c.held + ", which does not fit (" + c.reason + ")"
                      : std::string());
    }
}

namespace {

// Every machine of the node's tree with its trace on, which it then saves.
void TraceEveryMachine(COrvObservable& node_I)
{
    if (auto* machine = dynamic_cast<CStateMachineImpl*>(&node_I)) {
        machine->SetTraceState(true);
    }
    if (auto* container = dynamic_cast<COrvContainer*>(&node_I)) {
        for (int i = 0; i < container->GetChildCount(); ++i) {
            TraceEveryMachine(*container->GetChildX(static_cast<unsigned>(i)));
        }
    }
}

// The paths of the settings a saved chain holds, "FilterList/Stage/Name".
void SavedChainSettings(const CSettingsMap& map_I, const std::string& place_I, std::set<std::string>& paths_O)
{
    for (const std::string& key : map_I.GetKeys()) {
        if (const CSettingsMapPtr inner = map_I.ObjectForKey<CSettingsMap>(key)) {
            SavedChainSettings(*inner, place_I + "/" + key, paths_O);
        } else {
            paths_O.insert(place_I + "/" + key);
        }
    }
}

} // namespace

// The places each model lists for the utility are where its device keeps
// the chain's saved settings (every machine's trace on), no more and no
// fewer, and the side buttons it lists those its device makes: a model the
// platform makes for each touch type a sensor of the table has (the
// buttons for every such sensor).
TEST(SettingVerdict, EachModelsPlacesAreWhereItsDeviceSavesItsChain)
{
    SFileDriver driver("");
    std::set<uint32_t> types;
    for (const SENSOR_INFO* row = gSensorInfoList; row->sid != SID_INVALID; ++row) {
        if (row->touchType == kTouchTypeNone || !CClassFactory::HasModel(row->sid)) {
            continue;
        }
        SCOPED_TRACE(row->sid);
        CTouchDevice* device = driver.manager->CreateTD(row->sid);
        if (device != nullptr) {
            const auto* buttons = dynamic_cast<const COrvContainer*>(device->FindChildX(std::string("Sidebuttons")));
            EXPECT_EQ(CClassFactory::ModelSidebuttons(row->sid),
                      buttons != nullptr ? static_cast<uint32_t>(buttons->GetChildCount()) : 0u);
        }
        if (!types.insert(row->touchType).second) {
            continue;
        }
        if (device == nullptr) {
            EXPECT_TRUE(CClassFactory::ModelPlaces(row->sid).empty()) << "a model never made has no places";
            continue;
        }
        TraceEveryMachine(*device);
        const CSettingsMapPtr saved = device->ToSettings(false)->ObjectForKey<CSettingsMap>(device->GetName());
        ASSERT_TRUE(saved);
        std::set<std::string> kept;
        if (const CSettingsMapPtr chain = saved->ObjectForKey<CSettingsMap>("FilterList")) {
            SavedChainSettings(*chain, "FilterList", kept);
        }
        std::set<std::string> listed;
        for (const SettingTable::SPlace& place : CClassFactory::ModelPlaces(row->sid)) {
            for (const SSetting& setting : place.rows) {
                listed.insert(std::string(place.path) + "/" + setting.name);
            }
        }
        EXPECT_FALSE(listed.empty());
        EXPECT_EQ(listed, kept);
    }
    EXPECT_GE(types.size(), 4u);
}

} // namespace settingverdicttest
