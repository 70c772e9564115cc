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
#include "Common/Foundation/VendorID.h"
#include "Common/Settings/SettingsBool.h"
#include "Common/Settings/SettingsDouble.h"
#include "Common/Settings/SettingsInteger.h"
#include "Common/Settings/SettingsMap.h"
#include "Common/Settings/SettingsString.h"
#include "Mac/Common/MacSystemState.h"
#include "Mac/Tidyhand/Source/PrefsArchiveDocument.h"
#include "tests/Support/DiagCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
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
        forms.push_back({std::move(what), std::move(entry), std::move(packet), fits, std::move(served), std::nullopt});
    };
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
        forms.push_back({"two bytes", nullptr, Bytes{1, 0}, false, nullptr, ORVSTATUS_API_BAD_DATA_SIZE});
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
        forms.push_back({"a packet one byte too long", nullptr, Bytes(WidthOf(row.type) + 1, 0), false, nullptr,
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
        const auto whole = [&](const std::string& what, int64_t value) {
            const bool exact = value >= -(int64_t{1} << 53) && value <= (int64_t{1} << 53);
            const bool fits = exact && SettingTable::InRange(row, static_cast<double>(value));
            add("integer " + what, Integer(value), std::nullopt, fits, Real(static_cast<double>(value)));
            add("text " + what, Text(std::to_string(value)), std::nullopt, fits, Real(static_cast<double>(value)));
        };
        whole("the lowest whole", static_cast<int64_t>(std::ceil(std::max(lowest, -1e15))));
        whole("2^53", int64_t{1} << 53);
        whole("2^53 + 1", (int64_t{1} << 53) + 1);
        add("text a fraction inside", Text("0.25"), std::nullopt, SettingTable::InRange(row, 0.25), Real(0.25));
        add("text past 64 bits", Text("18446744073709551619"), std::nullopt, false);
        add("text 2^63", Text("9223372036854775808"), std::nullopt, SettingTable::InRange(row, 0x1p63), Real(0x1p63));
        add("text past a double", Text("1e400"), std::nullopt, false);
        add("text in hex", Text("0x1p-2"), std::nullopt, false);
        add("text with junk after it", Text("2.5abc"), std::nullopt, false);
        add("text nan", Text("nan"), std::nullopt, false);
        foreign(false, true, true);
        forms.push_back({"a packet of four bytes", nullptr, Bytes(4, 0), false, nullptr,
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
                for (const SVerdictForm& form : FormsOf(row)) {
                    SCOPED_TRACE(owner.node->GetName() + " " + row.name + ": " + form.what);
                    // A file: the preferences for what is saved, the
                    // defaults for what is kept for the run.
                    if (form.entry) {
                        const CSettingsObjectPtr fallback = DefaultOf(*node);
                        diag.Clear();
                        if (row.Saved()) {
                            owner.node->FromSettings(MapOf(owner.node->GetName(), MapOf(row.name, form.entry)));
                        } else {
                            node->DefaultFromSettings(MapOf(row.name, form.entry));
                        }
                        if (form.fits) {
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
                    // The utility's check of a package holding it.
                    if (row.Saved() && form.entry) {
                        CSettingsMapPtr own = MapOf(row.name, form.entry);
                        if (owner.sensor != 0) {
                            own->SetKeyAndInteger("SensorID", int64_t{owner.sensor});
                            own = MapOf("TDList", MapOf("TD_9", own));
                        }
                        const std::string refused = FirstSettingOutOfRange(MapOf("TDManager", own));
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

// A whole number past what a double holds exactly, as a file writes it (an
// integer element past 64 bits comes in as its digits), gives the default
// like 2^53 + 1 does, and the line quotes the file, not the double. Each
// line says the true reason: past 53 bits, out of range, or a form the
// setting does not read. A flag element's text is quoted, not the flag the
// element is read as.
TEST(SettingVerdict, AWholeNumberADoubleCannotHoldGivesTheDefaultAndTheLineQuotesTheFile)
{
    SVerdictDriver driver;
    auto* pad = dynamic_cast<CTouchDevice*>(driver.manager->GetTDList()->GetChildX(1));
    ASSERT_NE(pad, nullptr);
    const auto file = [pad](const std::string& name, const std::string& element) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root type=\"map\"><" + pad->GetName() +
               " type=\"map\"><" + name + " " + element + "</" + name + "></" + pad->GetName() + "></root>\n";
    };
    struct SCase {
        const char* name;
        const char* element;
        const char* line;
    };
    const SCase cases[] = {
        // Whole numbers past 53 bits, past 64 too.
        {"DoubleClickAssistMultiplier", "type=\"integer\">18446744073709551619",
         "The saved value 18446744073709551619 of DoubleClickAssistMultiplier does not fit (a whole number past 53 "
         "bits, which it cannot hold exactly); its default 1 is used."},
        {"DoubleClickAssistMultiplier", "type=\"integer\">9223372036854775807",
         "The saved value 9223372036854775807 of DoubleClickAssistMultiplier does not fit (a whole number past 53 "
         "bits, which it cannot hold exactly); its default 1 is used."},
        {"DoubleClickAssistMultiplier", "type=\"integer\">9007199254740993",
         "The saved value 9007199254740993 of DoubleClickAssistMultiplier does not fit (a whole number past 53 bits, "
         "which it cannot hold exactly); its default 1 is used."},
        {"ScrollingSpeed", "type=\"integer\">18446744073709551619",
         "The saved value 18446744073709551619 of ScrollingSpeed does not fit (a whole number past 53 bits, which it "
         "cannot hold exactly); its default 0 is used."},
        {"DoubleClickAssistMultiplier", "type=\"string\">-9007199254740993",
         "The saved value -9007199254740993 of DoubleClickAssistMultiplier does not fit (a whole number past 53 "
         "bits, which it cannot hold exactly); its default 1 is used."},
        // Numbers out of range, past what a double holds too.
        {"ScrollingSpeed", "type=\"string\">1e5",
         "The saved value 1e5 of ScrollingSpeed does not fit (-1 to 1); its default 0 is used."},
        {"ScrollingSpeed", "type=\"double\">1e400",
         "The saved value 1e400 of ScrollingSpeed does not fit (a number past what a double holds; it takes -1 to 1); "
         "its default 0 is used."},
        {"DoubleClickAssistMultiplier", "type=\"double\">-0.5",
         "The saved value -0.5 of DoubleClickAssistMultiplier does not fit (0 or more); its default 1 is used."},
        // Forms a number of the setting is not written in.
        {"ScrollingSpeed", "type=\"string\">+0.5",
         "The saved value \"+0.5\" of ScrollingSpeed does not fit (a form it does not read; it takes -1 to 1); its "
         "default 0 is used."},
        {"DoubleClickAssistMultiplier", "type=\"bool\">true",
         "The saved value true of DoubleClickAssistMultiplier does not fit (a form it does not read; it takes 0 or "
         "more); its default 1 is used."},
        {"CursorAccelerationCurve", "type=\"double\">1.0",
         "The saved value 1.0 of CursorAccelerationCurve does not fit (a form it does not read; it takes -32768 to "
         "32767); its default 2 is used."},
        {"TapToClickEnabled", "type=\"string\">yes",
         "The saved value \"yes\" of TapToClickEnabled does not fit (a form it does not read; it takes true or "
         "false); its default true is used."},
        {"TapToClickEnabled", "type=\"integer\">2",
         "The saved value 2 of TapToClickEnabled does not fit (true or false); its default true is used."},
        {"CursorSpeed", "type=\"double\">nan",
         "The saved value nan of CursorSpeed does not fit (not a number; it takes -1 to 1); its default 0 is used."},
        {"TapToClickEnabled", "type=\"bool\">yes",
         "The saved value \"yes\" of TapToClickEnabled does not fit (a form it does not read; it takes true or "
         "false); its default true is used."},
        {"TapToClickEnabled", "type=\"bool\">2",
         "The saved value 2 of TapToClickEnabled does not fit (a form it does not read; it takes true or false); its "
         "default true is used."},
        {"ScrollingSpeed", "type=\"bool\">on",
         "The saved value \"on\" of ScrollingSpeed does not fit (a form it does not read; it takes -1 to 1); its "
         "default 0 is used."},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.element);
        orveltest::DiagCapture diag;
        pad->FromSettings(CSettingsMap::ReadFromXMLBuffer(file(c.name, c.element)));
        EXPECT_EQ(diag.SyslogMessages(), std::vector<std::string>{c.line});
    }
}

} // namespace settingverdicttest
