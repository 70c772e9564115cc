// The platform file: a settings tree in the XML form (one element per key,
// its class in "type", array items named "ArrayElement") that scripts the
// stand-ins. Everything is read and checked first, recordings included, and
// applied only when the whole file is sound, so a refused file changes
// nothing. Every message names the file and the line.
#include "Mac/Common/PlatformFile.h"
#include "Common/Foundation/OrvNotice.h"
#include "Mac/Common/RecordingFit.h"

#include "Common/DerazIrovud/DerazIrovud.h"
#include "Common/Foundation/EventPacket.h"
#include "Common/Foundation/EventPacketRouter.h"
#include "Common/Foundation/OrvStatus.h"
#include "Common/Settings/SettingsXmlText.h"
#include "Common/Settings/XmlUtils.h"
#include "Mac/Common/IOUtils.h"
#include "Platform/Applications.h"
#include "Platform/Clock.h"
#include "Platform/Displays.h"
#include "Platform/Files.h"
#include "Platform/KeyboardLayouts.h"
#include "Platform/Power.h"
#include "Platform/ProgramName.h"
#include "Platform/Recording.h"
#include "Platform/RunLoop.h"
#include "Platform/Session.h"
#include "Platform/SystemInfo.h"
#include "Platform/Users.h"
#include "Platform/VirtualSensor.h"
#include "Platform/Windows.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace PlatformFile
{

namespace
{

constexpr size_t kMaxFileSize = 1024 * 1024;
constexpr size_t kMaxLayoutSize = 1024 * 1024;
constexpr size_t kMaxSensors = 16;
constexpr size_t kMaxEvents = 10000;
// Scripted times in seconds from the start: up to a day.
constexpr double kMaxSeconds = 86400.0;

using Node = XmlUtils::_xmlNode;

// ---------------------------------------------------------------------------
// What a file asks for.

struct UserSpec {
    enum class Kind { Self, Nobody, Named } kind = Kind::Self;
    plat::ConsoleUser user;
};

struct ApplicationSpec {
    plat::RunningApplication application;
    bool active = true;
};

struct SensorSpec {
    plat::Recording recording;   // the sensor takes it over when the plan is applied
    plat::VirtualSensor::Pace pace = plat::VirtualSensor::Pace::Original;
    bool unplugAtEnd = true;
    std::optional<int64_t> plugAtNanos;   // none: present from the start
    // What the pen-tablet side calls this sensor's tablet; none: it has no
    // id, as with no pen-tablet driver running.
    std::optional<int16_t> tabletSystemID;
};

enum class EventKind {
    ConsoleUser,
    SessionDidBecomeActive,
    SessionDidResignActive,
    CanSystemSleep,
    SystemWillSleep,
    SystemHasPoweredOn,
    FrontmostApplication,
};

struct EventName {
    const char* name;
    EventKind kind;
};

constexpr EventName kEventNames[] = {
    {"ConsoleUser", EventKind::ConsoleUser},
    {"SessionDidBecomeActive", EventKind::SessionDidBecomeActive},
    {"SessionDidResignActive", EventKind::SessionDidResignActive},
    {"CanSystemSleep", EventKind::CanSystemSleep},
    {"SystemWillSleep", EventKind::SystemWillSleep},
    {"SystemHasPoweredOn", EventKind::SystemHasPoweredOn},
    {"FrontmostApplication", EventKind::FrontmostApplication},
};

struct EventSpec {
    int64_t atNanos = 0;
    EventKind kind = EventKind::ConsoleUser;
    std::optional<UserSpec> user;
    std::optional<ApplicationSpec> application;
};

struct Plan {
    std::optional<std::vector<plat::DisplayDescription>> displays;
    std::optional<UserSpec> consoleUser;
    std::optional<bool> sessionActive;
    std::optional<ApplicationSpec> frontmost;
    std::optional<double> appKitVersion;
    std::optional<double> doubleClickInterval;
    std::optional<plat::KeyboardLayoutData> keyboardLayout;   // null: the built-in US layout
    std::optional<uint8_t> keyboardType;
    std::vector<SensorSpec> sensors;
    std::vector<EventSpec> events;
    std::string eventLog;
    std::optional<std::string> windowSnapshots;
    bool quitWhenRecordingsEnd = false;
};

// A representative framework version of each OS version code.
struct OSVersion {
    int64_t code;
    double appKit;
};

constexpr OSVersion kOSVersions[] = {
    {1000, 824},  {1010, 949},  {1020, 1038}, {1030, 1138}, {1040, 1187},
    {1050, 1265}, {1060, 1343}, {1070, 1404}, {1080, 1504},
};

// ---------------------------------------------------------------------------
// Reading.

enum class Kind { Map, Array, String, Integer, Double, Bool };

const char* KindName(Kind kind)
{
    switch (kind) {
    case Kind::Map: return "map";
    case Kind::Array: return "array";
    case Kind::String: return "string";
    case Kind::Integer: return "integer";
    case Kind::Double: return "double";
    case Kind::Bool: return "bool";
    }
    return "";
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

class Reader {
public:
    explicit Reader(const std::string& path) : mPath(path), mFolder(FolderOf(path)) {}

    bool Read(const std::string& text, Plan& plan);
    const std::string& Error() const { return mError; }

private:
    using Fields = std::map<std::string, Node*>;

    bool Fail(Node* at, const std::string& what) { return FailAt(Line(at), what); }
    bool FailAt(long line, const std::string& what)
    {
        if (mError.empty()) {
            mError = mPath + ":" + std::to_string(line < 1 ? 1 : line) + ": " + what;
        }
        return false;
    }
    static long Line(Node* element) { return XmlUtils::GetNodeLineNumber(element); }
    static std::string Name(Node* element) { return XmlUtils::GetNodeName(element); }

    std::string Resolve(const std::string& path) const
    {
        return !path.empty() && path[0] == '/' ? path : mFolder + "/" + path;
    }

    bool Expect(Node* element, Kind kind);
    bool ReadFields(Node* map, const char* what, std::initializer_list<const char*> allowed, Fields& fields);
    bool Items(Node* array, std::vector<Node*>& items, size_t max);

    bool String(Node* element, std::string& value, bool allowEmpty = false);
    bool Integer(Node* element, int64_t min, int64_t max, int64_t& value);
    bool Double(Node* element, double min, double max, double& value);
    bool Bool(Node* element, bool& value);
    bool Seconds(Node* element, int64_t& nanos);

    template <class T>
    bool OptionalInteger(const Fields& fields, const char* key, int64_t min, int64_t max, T& value)
    {
        const auto it = fields.find(key);
        if (it == fields.end()) {
            return true;
        }
        int64_t read = 0;
        if (!Integer(it->second, min, max, read)) {
            return false;
        }
        value = static_cast<T>(read);
        return true;
    }
    Node* Required(Node* map, const Fields& fields, const char* key, const char* what)
    {
        const auto it = fields.find(key);
        if (it == fields.end()) {
            Fail(map, std::string(what) + " needs \"" + key + "\"");
            return nullptr;
        }
        return it->second;
    }

    bool ReadDisplays(Node* element, std::vector<plat::DisplayDescription>& displays);
    bool ReadUser(Node* element, UserSpec& user);
    bool ReadApplication(Node* element, ApplicationSpec& application);
    bool ReadSensor(Node* element, SensorSpec& sensor);
    bool ReadEvent(Node* element, EventSpec& event);
    bool ReadLayout(Node* element, plat::KeyboardLayoutData& layout);

    const std::string mPath;
    const std::string mFolder;
    std::string mError;
};

bool Reader::Expect(Node* element, Kind kind)
{
    const std::string type = XmlUtils::GetNodeAttribValue(element, "type");
    const bool hasChildren = XmlUtils::GetChildCount(element) > 0;
    // An untyped element is a map when it holds elements, else a string.
    std::string actual = type;
    if (actual.empty()) {
        actual = hasChildren ? "map" : "string";
    }
    const bool numberForDouble = kind == Kind::Double && actual == "integer";
    if (actual != KindName(kind) && !numberForDouble) {
        return Fail(element, "\"" + Name(element) + "\" must be of type " + KindName(kind) + ", not " + actual);
    }
    if (kind != Kind::Map && kind != Kind::Array && hasChildren) {
        return Fail(element, "\"" + Name(element) + "\" holds elements, but a " + KindName(kind) + " holds text");
    }
    return true;
}

bool Reader::ReadFields(Node* map, const char* what, std::initializer_list<const char*> allowed, Fields& fields)
{
    if (!Expect(map, Kind::Map)) {
        return false;
    }
    for (Node* child = XmlUtils::GetChildNode(map, 0); child != nullptr; child = XmlUtils::GetNextNode(child)) {
        const std::string name = Name(child);
        bool known = false;
        for (const char* key : allowed) {
            known = known || name == key;
        }
        if (!known) {
            std::string keys;
            for (const char* key : allowed) {
                keys += std::string(keys.empty() ? "" : ", ") + key;
            }
            return Fail(child, "unknown key \"" + name + "\" in " + what + " (known: " + keys + ")");
        }
        const auto [it, fresh] = fields.emplace(name, child);
        if (!fresh) {
            return Fail(child, "\"" + name + "\" is given twice in " + what + " (first at line " +
                                   std::to_string(Line(it->second)) + ")");
        }
    }
    return true;
}

bool Reader::Items(Node* array, std::vector<Node*>& items, size_t max)
{
    if (!Expect(array, Kind::Array)) {
        return false;
    }
    for (Node* child = XmlUtils::GetChildNode(array, 0); child != nullptr; child = XmlUtils::GetNextNode(child)) {
        if (Name(child) != "ArrayElement") {
            return Fail(child, "an item of \"" + Name(array) + "\" must be an ArrayElement, not \"" + Name(child) +
                                   "\"");
        }
        if (items.size() == max) {
            return Fail(child, "\"" + Name(array) + "\" has more than " + std::to_string(max) + " items");
        }
        items.push_back(child);
    }
    return true;
}

bool Reader::String(Node* element, std::string& value, bool allowEmpty)
{
    if (!Expect(element, Kind::String)) {
        return false;
    }
    value = SettingsXmlText::TrimmedValue(element);
    if (value.empty() && !allowEmpty) {
        return Fail(element, "\"" + Name(element) + "\" is empty");
    }
    return true;
}

bool Reader::Integer(Node* element, int64_t min, int64_t max, int64_t& value)
{
    if (!Expect(element, Kind::Integer)) {
        return false;
    }
    const std::string text = SettingsXmlText::TrimmedValue(element);
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && digits[0] == '-') {
        negative = true;
        digits.remove_prefix(1);
    }
    int base = 10;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    }
    uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
    const bool whole = !digits.empty() && ec == std::errc() && end == digits.data() + digits.size();
    if (!whole || magnitude > static_cast<uint64_t>(INT64_MAX)) {
        return Fail(element, "\"" + Name(element) + "\" is no integer: \"" + text + "\"");
    }
    value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    if (value < min || value > max) {
        return Fail(element, "\"" + Name(element) + "\" must be from " + std::to_string(min) + " to " +
                                 std::to_string(max) + ", not " + text);
    }
    return true;
}

bool Reader::Double(Node* element, double min, double max, double& value)
{
    if (!Expect(element, Kind::Double)) {
        return false;
    }
    const std::string text = SettingsXmlText::TrimmedValue(element);
    const char* first = text.data();
    if (!text.empty() && text[0] == '+') {
        ++first;
    }
    const auto [end, ec] = std::from_chars(first, text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return Fail(element, "\"" + Name(element) + "\" is no number: \"" + text + "\"");
    }
    if (value < min || value > max) {
        return Fail(element, "\"" + Name(element) + "\" must be from " + std::to_string(min) + " to " +
                                 std::to_string(max) + ", not " + text);
    }
    return true;
}

bool Reader::Bool(Node* element, bool& value)
{
    if (!Expect(element, Kind::Bool)) {
        return false;
    }
    const std::string text = SettingsXmlText::TrimmedValue(element);
    if (text == "true" || text == "1") {
        value = true;
    } else if (text == "false" || text == "0") {
        value = false;
    } else {
        return Fail(element, "\"" + Name(element) + "\" must be true or false, not \"" + text + "\"");
    }
    return true;
}

bool Reader::Seconds(Node* element, int64_t& nanos)
{
    double seconds = 0;
    if (!Double(element, 0, kMaxSeconds, seconds)) {
        return false;
    }
    nanos = plat::SecondsToNanos(seconds);
    return true;
}

bool Reader::ReadDisplays(Node* element, std::vector<plat::DisplayDescription>& displays)
{
    std::vector<Node*> items;
    if (!Items(element, items, plat::kMaxDisplays)) {
        return false;
    }
    std::map<plat::DisplayID, long> seen;
    for (Node* item : items) {
        Fields f;
        if (!ReadFields(item, "a display", {"ID", "Left", "Top", "Width", "Height", "Rotation", "ProductName"}, f)) {
            return false;
        }
        plat::DisplayDescription display;
        display.id = static_cast<plat::DisplayID>(displays.size() + 1);
        Node* width = Required(item, f, "Width", "a display");
        Node* height = Required(item, f, "Height", "a display");
        int64_t w = 0;
        int64_t h = 0;
        if (!width || !height || !Integer(width, 1, 100000, w) || !Integer(height, 1, 100000, h) ||
            !OptionalInteger(f, "ID", 1, UINT32_MAX, display.id) ||
            !OptionalInteger(f, "Left", -1000000, 1000000, display.bounds.x) ||
            !OptionalInteger(f, "Top", -1000000, 1000000, display.bounds.y)) {
            return false;
        }
        display.bounds.width = static_cast<int32_t>(w);
        display.bounds.height = static_cast<int32_t>(h);
        if (const auto it = f.find("Rotation"); it != f.end()) {
            int64_t degrees = 0;
            if (!Integer(it->second, 0, 270, degrees)) {
                return false;
            }
            if (degrees % 90 != 0) {
                return Fail(it->second, "\"Rotation\" must be 0, 90, 180 or 270, not " + std::to_string(degrees));
            }
            display.transform = plat::RotationTransform(static_cast<int>(degrees));
        }
        if (const auto it = f.find("ProductName"); it != f.end()) {
            std::string name;
            if (!String(it->second, name)) {
                return false;
            }
            display.productNames["en_US"] = name;
        }
        const auto [at, fresh] = seen.emplace(display.id, Line(item));
        if (!fresh) {
            return Fail(item, "display ID " + std::to_string(display.id) + " is used twice (first at line " +
                                  std::to_string(at->second) + ")");
        }
        displays.push_back(std::move(display));
    }
    return true;
}

bool Reader::ReadUser(Node* element, UserSpec& user)
{
    const std::string type = XmlUtils::GetNodeAttribValue(element, "type");
    if (type == "string" || (type.empty() && XmlUtils::GetChildCount(element) == 0)) {
        std::string text;
        if (!String(element, text)) {
            return false;
        }
        if (text == "self") {
            user.kind = UserSpec::Kind::Self;
        } else if (text == "nobody") {
            user.kind = UserSpec::Kind::Nobody;
        } else {
            return Fail(element, "\"" + Name(element) + "\" must be \"self\", \"nobody\" or a map, not \"" + text +
                                     "\"");
        }
        return true;
    }
    Fields f;
    if (!ReadFields(element, "a console user", {"Name", "UID", "GID"}, f)) {
        return false;
    }
    Node* name = Required(element, f, "Name", "a console user");
    Node* uid = Required(element, f, "UID", "a console user");
    int64_t id = 0;
    // Uid 0 is how the session store says nobody is logged in.
    if (!name || !uid || !String(name, user.user.name) || !Integer(uid, 1, INT32_MAX, id)) {
        return false;
    }
    user.kind = UserSpec::Kind::Named;
    user.user.uid = static_cast<uid_t>(id);
    user.user.gid = static_cast<gid_t>(id);
    return OptionalInteger(f, "GID", 0, INT32_MAX, user.user.gid);
}

bool Reader::ReadApplication(Node* element, ApplicationSpec& application)
{
    Fields f;
    if (!ReadFields(element, "an application", {"PID", "BundleIdentifier", "BundlePath", "ExecutablePath", "Active"},
                    f)) {
        return false;
    }
    Node* pid = Required(element, f, "PID", "an application");
    int64_t id = 0;
    if (!pid || !Integer(pid, 1, INT32_MAX, id)) {
        return false;
    }
    application.application.pid = static_cast<pid_t>(id);
    if (const auto it = f.find("BundleIdentifier"); it != f.end()) {
        std::string identifier;
        if (!String(it->second, identifier)) {
            return false;
        }
        application.application.bundleIdentifier = identifier;
    }
    if (const auto it = f.find("BundlePath"); it != f.end() && !String(it->second, application.application.bundlePath)) {
        return false;
    }
    if (const auto it = f.find("ExecutablePath");
        it != f.end() && !String(it->second, application.application.executablePath)) {
        return false;
    }
    if (const auto it = f.find("Active"); it != f.end() && !Bool(it->second, application.active)) {
        return false;
    }
    return true;
}

bool Reader::ReadSensor(Node* element, SensorSpec& sensor)
{
    Fields f;
    if (!ReadFields(element, "a sensor",
                    {"Recording", "Pace", "UnplugAtEnd", "PlugAt", "VendorID", "ProductID", "LocationID",
                     "VersionNumber", "TabletSystemID"},
                    f)) {
        return false;
    }
    Node* recording = Required(element, f, "Recording", "a sensor");
    std::string name;
    if (!recording || !String(recording, name)) {
        return false;
    }
    // Read as data only: a regular file of bounded size, parsed as a recording.
    std::string problem;
    const std::optional<std::string> text = plat::ReadRegularFile(Resolve(name), plat::kMaxRecordingFileSize, &problem);
    if (!text) {
        return Fail(recording, "recording \"" + name + "\": " + problem);
    }
    plat::RecordingLines lines;
    if (!plat::ParseRecording(*text, &sensor.recording, &problem, &lines)) {
        return Fail(recording, "recording \"" + name + "\" is not a recording: " + problem);
    }
    // A replay of nothing would unplug the sensor at once and end the run
    // as if it had played.
    if (sensor.recording.reports.empty()) {
        return Fail(recording, "recording \"" + name + "\" has no reports after its \"reports\" line");
    }
    if (const auto it = f.find("Pace"); it != f.end()) {
        std::string pace;
        if (!String(it->second, pace)) {
            return false;
        }
        if (pace == "Original") {
            sensor.pace = plat::VirtualSensor::Pace::Original;
        } else if (pace == "AsFastAsPossible") {
            sensor.pace = plat::VirtualSensor::Pace::AsFastAsPossible;
        } else if (pace == "Virtual") {
            sensor.pace = plat::VirtualSensor::Pace::Virtual;
        } else {
            return Fail(it->second,
                        "\"Pace\" must be Original, Virtual or AsFastAsPossible, not \"" + pace + "\"");
        }
    }
    if (const auto it = f.find("UnplugAtEnd"); it != f.end() && !Bool(it->second, sensor.unplugAtEnd)) {
        return false;
    }
    if (const auto it = f.find("PlugAt"); it != f.end()) {
        int64_t nanos = 0;
        if (!Seconds(it->second, nanos)) {
            return false;
        }
        sensor.plugAtNanos = nanos;
    }
    if (const auto it = f.find("VersionNumber"); it != f.end()) {
        int64_t version = 0;
        if (!Integer(it->second, 0, 0xFFFF, version)) {
            return false;
        }
        sensor.recording.versionNumber = static_cast<uint32_t>(version);
    }
    if (const auto it = f.find("TabletSystemID"); it != f.end()) {
        // 0xFFFF (-1) is "none" on the wire; the rest of the 16 bits are ids.
        int64_t id = 0;
        if (!Integer(it->second, 0, 0x7FFF, id)) {
            return false;
        }
        sensor.tabletSystemID = static_cast<int16_t>(id);
    }
    if (!OptionalInteger(f, "VendorID", 0, 0xFFFF, sensor.recording.vendorID) ||
        !OptionalInteger(f, "ProductID", 0, 0xFFFF, sensor.recording.productID) ||
        !OptionalInteger(f, "LocationID", 0, UINT32_MAX, sensor.recording.locationID)) {
        return false;
    }
    // A recording that cannot play to any effect still plays (its sensor
    // comes and goes as recorded), but the person who chose it hears why
    // nothing happens, once.
    if (const std::string misfit = RecordingMisfit(sensor.recording, lines); !misfit.empty()) {
        OrvNotice::Once("Recording \"" + name + "\" " + misfit + ".", plat::LogLevel::Error);
    }
    if (!sensor.recording.versionNumber) {
        sensor.recording.versionNumber = 0;
        OrvNotice::Once("Recording \"" + name + "\" has no version line; the sensor reports firmware version 0.");
    }
    return true;
}

bool Reader::ReadEvent(Node* element, EventSpec& event)
{
    Fields f;
    if (!ReadFields(element, "an event", {"At", "Event", "ConsoleUser", "Application"}, f)) {
        return false;
    }
    Node* at = Required(element, f, "At", "an event");
    Node* kind = Required(element, f, "Event", "an event");
    std::string name;
    if (!at || !kind || !Seconds(at, event.atNanos) || !String(kind, name)) {
        return false;
    }
    bool known = false;
    std::string names;
    for (const EventName& entry : kEventNames) {
        if (name == entry.name) {
            event.kind = entry.kind;
            known = true;
        }
        names += std::string(names.empty() ? "" : ", ") + entry.name;
    }
    if (!known) {
        return Fail(kind, "unknown event \"" + name + "\" (known: " + names + ")");
    }
    const bool takesUser = event.kind == EventKind::ConsoleUser || event.kind == EventKind::SessionDidBecomeActive ||
                           event.kind == EventKind::SessionDidResignActive;
    const bool takesApplication = event.kind == EventKind::FrontmostApplication;
    if (const auto it = f.find("ConsoleUser"); it != f.end()) {
        if (!takesUser) {
            return Fail(it->second, "a " + name + " event takes no \"ConsoleUser\"");
        }
        event.user.emplace();
        if (!ReadUser(it->second, *event.user)) {
            return false;
        }
    } else if (event.kind == EventKind::ConsoleUser) {
        return Fail(element, "a ConsoleUser event needs \"ConsoleUser\"");
    }
    if (const auto it = f.find("Application"); it != f.end()) {
        if (!takesApplication) {
            return Fail(it->second, "a " + name + " event takes no \"Application\"");
        }
        event.application.emplace();
        if (!ReadApplication(it->second, *event.application)) {
            return false;
        }
    } else if (takesApplication) {
        return Fail(element, "a FrontmostApplication event needs \"Application\"");
    }
    return true;
}

bool Reader::ReadLayout(Node* element, plat::KeyboardLayoutData& layout)
{
    std::string name;
    if (!String(element, name)) {
        return false;
    }
    if (name == "US") {
        layout = nullptr;
        return true;
    }
    if (name == "DeadKey") {
        layout = std::make_shared<const std::vector<uint8_t>>(plat::BuildDeadKeyKeyboardLayout());
        return true;
    }
    std::string problem;
    const std::optional<std::string> bytes = plat::ReadRegularFile(Resolve(name), kMaxLayoutSize, &problem);
    if (!bytes) {
        return Fail(element, "keyboard layout \"" + name + "\": " + problem);
    }
    layout = std::make_shared<const std::vector<uint8_t>>(bytes->begin(), bytes->end());
    return true;
}

bool Reader::Read(const std::string& text, Plan& plan)
{
    // Named on purpose but holding nothing: most likely not the file meant.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
        return FailAt(1, "the platform file is empty");
    }
    std::string problem;
    long problemLine = 0;
    const XmlUtils::DocHolder document(XmlUtils::LoadXmlDocumentFromMemoryWithErr(text, problem, problemLine));
    if (!document) {
        return FailAt(problemLine, "not well-formed XML: " + problem);
    }
    const XmlUtils::NodeHolder root(XmlUtils::GetRootNode(document.get()));
    if (!root) {
        return FailAt(1, "no root element");
    }
    if (Name(root.get()) != "root") {
        return Fail(root.get(), "the root element must be \"root\", not \"" + Name(root.get()) + "\"");
    }
    Fields f;
    if (!ReadFields(root.get(), "the platform file",
                    {"Displays", "ConsoleUser", "SessionActive", "FrontmostApplication", "OSVersionCode",
                     "DoubleClickInterval", "KeyboardLayout", "KeyboardType", "Sensors", "Events", "EventLog",
                     "WindowSnapshots", "QuitWhenRecordingsEnd"},
                    f)) {
        return false;
    }
    // In the file's order, so that the first fault in it is the one named.
    for (Node* element = XmlUtils::GetChildNode(root.get(), 0); element != nullptr;
         element = XmlUtils::GetNextNode(element)) {
        const std::string key = Name(element);
        bool ok = true;
        if (key == "Displays") {
            ok = ReadDisplays(element, plan.displays.emplace());
        } else if (key == "ConsoleUser") {
            ok = ReadUser(element, plan.consoleUser.emplace());
        } else if (key == "SessionActive") {
            ok = Bool(element, plan.sessionActive.emplace());
        } else if (key == "FrontmostApplication") {
            ok = ReadApplication(element, plan.frontmost.emplace());
        } else if (key == "OSVersionCode") {
            int64_t code = 0;
            ok = Integer(element, 1000, 1080, code);
            for (const OSVersion& version : kOSVersions) {
                if (version.code == code) {
                    plan.appKitVersion = version.appKit;
                }
            }
            if (ok && !plan.appKitVersion) {
                ok = Fail(element, "\"OSVersionCode\" must be one of 1000, 1010, ..., 1080, not " +
                                       std::to_string(code));
            }
        } else if (key == "DoubleClickInterval") {
            ok = Double(element, 0.01, 10, plan.doubleClickInterval.emplace());
        } else if (key == "KeyboardLayout") {
            ok = ReadLayout(element, plan.keyboardLayout.emplace());
        } else if (key == "KeyboardType") {
            ok = OptionalInteger(f, "KeyboardType", 0, 255, plan.keyboardType.emplace());
        } else if (key == "Sensors") {
            std::vector<Node*> items;
            ok = Items(element, items, kMaxSensors);
            for (size_t i = 0; ok && i < items.size(); ++i) {
                ok = ReadSensor(items[i], plan.sensors.emplace_back());
            }
        } else if (key == "Events") {
            std::vector<Node*> items;
            ok = Items(element, items, kMaxEvents);
            for (size_t i = 0; ok && i < items.size(); ++i) {
                ok = ReadEvent(items[i], plan.events.emplace_back());
            }
        } else if (key == "EventLog") {
            std::string place;
            ok = String(element, place);
            plan.eventLog = place == "-" ? place : Resolve(place);
        } else if (key == "WindowSnapshots") {
            std::string folder;
            ok = String(element, folder);
            plan.windowSnapshots = Resolve(folder);
        } else if (key == "QuitWhenRecordingsEnd") {
            ok = Bool(element, plan.quitWhenRecordingsEnd);
        }
        if (!ok) {
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// The applied file. The sensors and timers belong to the main thread; the
// event log's place and the quit flag are read from any thread.

// The platform clock of a run at virtual time, and what it replaced.
struct VirtualTime {
    plat::VirtualClock clock{plat::NowNanos()};
    plat::VirtualSleeper sleeper{clock};
    plat::Clock* previousClock = nullptr;
    plat::Sleeper* previousSleeper = nullptr;

    VirtualTime()
    {
        previousClock = plat::SetClock(&clock);
        previousSleeper = plat::SetSleeper(&sleeper);
    }
    ~VirtualTime()
    {
        plat::SetClock(previousClock);
        plat::SetSleeper(previousSleeper);
    }
    VirtualTime(const VirtualTime&) = delete;
    VirtualTime& operator=(const VirtualTime&) = delete;
};

// Where a sensor's replay is. One plugged late waits for the driver to
// open it, or until nothing can have it opened any more, before it plays.
enum class Replay { Due, WaitingForOpen, Started };

struct Script {
    std::vector<SensorSpec> specs;
    std::vector<std::unique_ptr<plat::VirtualSensor>> sensors;
    std::vector<Replay> replays;
    std::vector<EventSpec> events;
    std::vector<std::shared_ptr<plat::RunLoopTimer>> timers;
    bool started = false;
    size_t pending = 0;      // recordings and events still to come
    size_t eventsLeft = 0;   // timed events that have not happened yet
    // What the driver's discovery has taken the plug notices of and not yet
    // opened or passed over: a record for each, as often as taken.
    std::vector<DeviceInfo> settling;
    bool ended = false;
    uint64_t generation = 0;
    std::function<void()> endedHandler;
    std::unique_ptr<VirtualTime> virtualTime;
};

// Never destroyed: RunScope empties it before main returns.
Script& TheScript()
{
    static Script* const script = new Script;
    return *script;
}

struct Shared {
    std::mutex lock;
    std::string eventLog;
    bool quitWhenRecordingsEnd = false;
};

Shared& TheShared()
{
    static Shared* const shared = new Shared;
    return *shared;
}

void Drop(Script& script)
{
    for (const auto& timer : script.timers) {
        timer->Invalidate();
    }
    script.timers.clear();
    // Destroying a sensor stops its replay and unplugs it.
    script.sensors.clear();
    script.specs.clear();
    script.replays.clear();
    script.events.clear();
    script.settling.clear();
    // Last: what was dropped above was timed on it.
    script.virtualTime.reset();
    script.started = false;
    script.pending = 0;
    script.eventsLeft = 0;
    script.ended = false;
    ++script.generation;
    std::lock_guard<std::mutex> hold(TheShared().lock);
    TheShared().eventLog.clear();
    TheShared().quitWhenRecordingsEnd = false;
    plat::SetWindowSnapshotFolder(std::nullopt);
}

void ApplyUser(const UserSpec& user)
{
    switch (user.kind) {
    case UserSpec::Kind::Self: plat::ResetConsoleUser(); break;
    case UserSpec::Kind::Nobody: plat::SetNoConsoleUser(); break;
    case UserSpec::Kind::Named: plat::SetConsoleUser(user.user); break;
    }
}

void ApplyApplication(const ApplicationSpec& application)
{
    plat::AddScriptedApplication(application.application);
    plat::SetFrontmostApplication(application.application.pid, application.active);
}

// One recording or event done; the last one tells the handler, from the
// loop rather than from inside the sensor's or timer's own callout.
void OneDone(uint64_t generation)
{
    Script& script = TheScript();
    if (generation != script.generation || script.pending == 0) {
        return;
    }
    if (--script.pending > 0) {
        return;
    }
    plat::RunLoop::Main().Perform([generation] {
        Script& s = TheScript();
        if (generation != s.generation || s.ended) {
            return;
        }
        s.ended = true;
        // Nothing left to play at virtual time: a run that goes on sleeps
        // while it waits rather than spin from timer to timer.
        if (s.virtualTime) {
            s.virtualTime->clock.GoOnAtRealPace();
        }
        if (s.endedHandler) {
            const std::function<void()> handler = s.endedHandler;
            handler();
        }
    });
}

void Happen(const EventSpec& event)
{
    if (event.user) {
        ApplyUser(*event.user);
    }
    switch (event.kind) {
    case EventKind::ConsoleUser: break;
    case EventKind::SessionDidBecomeActive: plat::SetSessionActive(true); break;
    case EventKind::SessionDidResignActive: plat::SetSessionActive(false); break;
    case EventKind::CanSystemSleep: plat::PostPowerMessage(plat::kPowerMessageCanSystemSleep); break;
    case EventKind::SystemWillSleep: plat::PostPowerMessage(plat::kPowerMessageSystemWillSleep); break;
    case EventKind::SystemHasPoweredOn: plat::PostPowerMessage(plat::kPowerMessageSystemHasPoweredOn); break;
    case EventKind::FrontmostApplication: ApplyApplication(*event.application); break;
    }
}

// Routes a packet as the driver's port would route a peer's, from its first
// key, the driver's, on: in this process, since a request to the port of the
// process that sends it would have the driver wait on itself (and, short of
// descriptors, wait out the request's time-out with a stop left unheard).
class CDriverRootRoute : public CEventPacketRouter {
public:
    CEventPacketRouter* GetChild(const OBJECT_KEY& key_I) override
    {
        return key_I.Identifier() == EObjectIDDriver ? CDerazIrovud::PeekInstance() : nullptr;
    }
    void PerformEventCommand(CEventPacket& event_IO) override { event_IO.SetStatus(ORVSTATUS_OBJECT_NOT_FOUND); }
};

// Stands in for the pen-tablet driver, which gives a touch sensor its tablet
// system id once the touch driver has opened it: a set of the device's
// "TabletSystemID", the request a peer sends to the touch driver's port,
// addressed by the device path the driver knows the sensor under.
void GiveTabletSystemID(size_t index)
{
    const plat::VirtualSensor& sensor = *TheScript().sensors[index];
    const SensorSpec& spec = TheScript().specs[index];
    if (!sensor.IsPlugged()) {
        return;   // gone again before the loop came round
    }
    std::vector<DeviceInfo> records;
    IOUtils::GetDeviceInfo(sensor.Entry(), &records, 0xFF);
    uint16_t status = ORVSTATUS_FAILURE;
    for (const DeviceInfo& record : records) {
        CEventPacket packet;
        packet.SetCommand(ECommandSet)
            .AddKey(EObjectIDDriver)
            .AddKey(EObjectIDTDMgr)
            .AddKeyString(EObjectIDTD, IOUtils::DevicePathFromInfo(record))
            .AddKey(EParameterIDTabletSystemID);
        packet.PackData_(*spec.tabletSystemID);
        if (packet.IsValid() != ORVSTATUS_SUCCESS) {
            continue;
        }
        packet.SetStatus(ORVSTATUS_SUCCESS);
        CDriverRootRoute route;
        route.ProcessEvent(packet);
        if (packet.Status() == ORVSTATUS_SUCCESS) {
            status = ORVSTATUS_SUCCESS;
        }
    }
    if (status != ORVSTATUS_SUCCESS) {
        std::fprintf(stderr,
                     "%s: the touch driver did not take the platform file's tablet system id %d for sensor "
                     "%04X:%04X\n",
                     plat::ProgramName(), static_cast<int>(*spec.tabletSystemID),
                     static_cast<unsigned>(sensor.GetRecording().vendorID),
                     static_cast<unsigned>(sensor.GetRecording().productID));
    }
}

// Plays the recording of a sensor plugged late, from the loop: once the
// driver has opened the sensor (or nothing can have it opened), so that no
// report, at any pace, comes before the driver reads.
void StartLateReplay(size_t index, uint64_t generation)
{
    plat::RunLoop::Main().Perform([index, generation] {
        Script& script = TheScript();
        if (generation != script.generation || index >= script.sensors.size()) {
            return;
        }
        const SensorSpec& spec = script.specs[index];
        // A sensor unplugged by someone else has nothing to play.
        if (!script.sensors[index]->Start(spec.pace, spec.unplugAtEnd)) {
            OneDone(generation);
        }
    });
}

// Whether the driver may still open a sensor plugged late that waits for
// it: while its plug is on the way to the driver's discovery or being
// settled there, or while a timed event is still to come (a session that
// becomes active has the driver open what is plugged then). Whatever the
// reason it was not opened (another maker's, a usage no model takes, the
// place of an open sensor, the session inactive), it waits for nothing else.
bool MayStillBeOpened(const Script& script, size_t index)
{
    if (script.eventsLeft > 0) {
        return true;
    }
    const plat::VirtualSensor& sensor = *script.sensors[index];
    if (!sensor.IsPlugged()) {
        return false;
    }
    if (plat::DeviceRegistry::Current().IsAwaitingDelivery(sensor.Entry())) {
        return true;
    }
    std::vector<DeviceInfo> records;
    IOUtils::GetDeviceInfo(sensor.Entry(), &records, IOUtils::kDeviceInfoAll);
    return std::any_of(records.begin(), records.end(), [&script](const DeviceInfo& record) {
        return std::find(script.settling.begin(), script.settling.end(), record) != script.settling.end();
    });
}

// A sensor plugged late that nothing can have opened any more plays to
// nobody, so that the script still ends.
void PassOverUnopenable()
{
    Script& script = TheScript();
    for (size_t i = 0; i < script.sensors.size(); ++i) {
        if (script.replays[i] == Replay::WaitingForOpen && !MayStillBeOpened(script, i)) {
            script.replays[i] = Replay::Started;
            StartLateReplay(i, script.generation);
        }
    }
}

// Plugs the sensor. Each time a driver opens it, once the open is over and
// the driver's device holds the sensor, one given a tablet system id gets
// it, and one plugged late starts its replay. A plug makes a new device, so
// each plug watches anew.
void PlugSensor(size_t index)
{
    Script& script = TheScript();
    plat::VirtualSensor& sensor = *script.sensors[index];
    if (sensor.IsPlugged()) {
        return;
    }
    sensor.Plug();
    if ((!script.specs[index].tabletSystemID && !script.specs[index].plugAtNanos) || !sensor.Device()) {
        return;
    }
    const uint64_t generation = script.generation;
    sensor.Device()->SetOnReportHandlerInstalled([index, generation] {
        Script& opened = TheScript();
        if (generation != opened.generation || index >= opened.sensors.size()) {
            return;
        }
        // Taken at the open itself, before the driver is done with the
        // notice: the open, not a pass-over, decides.
        if (opened.replays[index] == Replay::WaitingForOpen) {
            opened.replays[index] = Replay::Started;
            StartLateReplay(index, generation);
        }
        if (opened.specs[index].tabletSystemID) {
            plat::RunLoop::Main().Perform([index, generation] {
                if (generation == TheScript().generation && index < TheScript().sensors.size()) {
                    GiveTabletSystemID(index);
                }
            });
        }
    });
}

void Apply(Plan plan)
{
    Script& script = TheScript();
    Drop(script);
    if (plan.displays) {
        plat::SetDisplays(*plan.displays);
    }
    if (plan.consoleUser) {
        ApplyUser(*plan.consoleUser);
    }
    if (plan.sessionActive) {
        plat::SetSessionActive(*plan.sessionActive);
    }
    if (plan.frontmost) {
        ApplyApplication(*plan.frontmost);
    }
    if (plan.appKitVersion) {
        plat::SetAppKitVersionNumber(*plan.appKitVersion);
    }
    if (plan.doubleClickInterval) {
        plat::SetDoubleClickInterval(*plan.doubleClickInterval);
    }
    if (plan.keyboardLayout) {
        plat::SetCurrentKeyboardLayout(*plan.keyboardLayout);
    }
    if (plan.keyboardType) {
        plat::SetKeyboardType(*plan.keyboardType);
    }
    // One sensor at virtual time puts the whole run on it, from now on.
    for (const SensorSpec& spec : plan.sensors) {
        if (spec.pace == plat::VirtualSensor::Pace::Virtual && !script.virtualTime) {
            script.virtualTime = std::make_unique<VirtualTime>();
        }
    }
    for (SensorSpec& spec : plan.sensors) {
        // The sensor takes the recording over: a copy would cost an
        // allocation per report.
        script.sensors.push_back(std::make_unique<plat::VirtualSensor>(std::move(spec.recording)));
        script.specs.push_back(std::move(spec));
        script.replays.push_back(Replay::Due);
        // Present from the start, so the driver finds it when it looks.
        if (!script.specs.back().plugAtNanos) {
            PlugSensor(script.sensors.size() - 1);
        }
    }
    script.events = std::move(plan.events);
    // A file without a folder leaves the choice to the environment, read
    // once: the driver's does not change while it runs.
    if (plan.windowSnapshots) {
        plat::SetWindowSnapshotFolder(plan.windowSnapshots);
    } else {
        plat::KeepWindowSnapshotFolderFromEnvironment();
    }
    std::lock_guard<std::mutex> hold(TheShared().lock);
    TheShared().eventLog = std::move(plan.eventLog);
    TheShared().quitWhenRecordingsEnd = plan.quitWhenRecordingsEnd;
}

void StartReplay(size_t index, uint64_t generation)
{
    Script& script = TheScript();
    plat::VirtualSensor& sensor = *script.sensors[index];
    const SensorSpec& spec = script.specs[index];
    sensor.SetOnFinished([generation] { OneDone(generation); });
    if (spec.plugAtNanos) {
        script.replays[index] = Replay::WaitingForOpen;
        PlugSensor(index);
        // Plugged, it plays once the driver has opened it, or once nothing
        // can have it opened (at once when no one watches for it).
        if (sensor.Device()) {
            PassOverUnopenable();
            return;
        }
    }
    script.replays[index] = Replay::Started;
    // A sensor unplugged by someone else, or one that could not be plugged,
    // has nothing to play.
    if (!sensor.Start(spec.pace, spec.unplugAtEnd)) {
        OneDone(generation);
    }
}

void AddTimer(int64_t fireDate, int64_t order, std::function<void()> work)
{
    auto timer = plat::RunLoopTimer::Create(fireDate, 0, order, [work = std::move(work)](plat::RunLoopTimer&) { work(); });
    plat::RunLoop::Main().AddTimer(timer, plat::kCommonRunLoopModes);
    TheScript().timers.push_back(std::move(timer));
}

} // namespace

bool Check(const std::string& text, const std::string& path, std::string& outError)
{
    Reader reader(path);
    Plan plan;
    if (!reader.Read(text, plan)) {
        outError = reader.Error();
        return false;
    }
    return true;
}

bool ApplyFile(const std::string& path, std::string& outError)
{
    std::string problem;
    const std::optional<std::string> text = plat::ReadRegularFile(path, kMaxFileSize, &problem);
    if (!text) {
        outError = "platform file: " + problem;
        return false;
    }
    Reader reader(path);
    Plan plan;
    if (!reader.Read(*text, plan)) {
        outError = reader.Error();
        return false;
    }
    Apply(std::move(plan));
    return true;
}

bool ApplyFromEnvironment(std::string& outError)
{
    const char* path = std::getenv("ORVEL_PLATFORM_FILE");
    if (path == nullptr || *path == '\0') {
        return true;
    }
    return ApplyFile(path, outError);
}

bool QuitWhenRecordingsEnd()
{
    std::lock_guard<std::mutex> hold(TheShared().lock);
    return TheShared().quitWhenRecordingsEnd;
}

std::string EventLogPath()
{
    std::lock_guard<std::mutex> hold(TheShared().lock);
    return TheShared().eventLog;
}

void AwaitStart()
{
    Script& script = TheScript();
    if (!script.started && script.virtualTime) {
        script.virtualTime->clock.GoOnAtRealPace();
    }
}

void StartRecordings()
{
    Script& script = TheScript();
    if (script.started) {
        return;
    }
    script.started = true;
    if (script.virtualTime) {
        script.virtualTime->clock.JumpWhenIdle();
    }
    const uint64_t generation = script.generation;
    const int64_t start = plat::NowNanos();
    // One extra count held while everything is set going, so that a replay
    // that ends at once cannot end the script early.
    script.pending = script.sensors.size() + script.events.size() + 1;
    script.eventsLeft = script.events.size();
    for (size_t i = 0; i < script.sensors.size(); ++i) {
        if (const auto plugAt = script.specs[i].plugAtNanos) {
            AddTimer(plat::AddNanos(start, *plugAt), 0, [i, generation] { StartReplay(i, generation); });
        } else {
            StartReplay(i, generation);
        }
    }
    for (size_t i = 0; i < script.events.size(); ++i) {
        AddTimer(plat::AddNanos(start, script.events[i].atNanos), 0, [i, generation] {
            // A copy: what the event sets off may reset the script.
            const EventSpec event = TheScript().events[i];
            Happen(event);
            if (generation == TheScript().generation) {
                --TheScript().eventsLeft;
                PassOverUnopenable();
            }
            OneDone(generation);
        });
    }
    OneDone(generation);
}

void PlugNoticeTaken(const std::vector<DeviceInfo>& records)
{
    std::vector<DeviceInfo>& settling = TheScript().settling;
    settling.insert(settling.end(), records.begin(), records.end());
}

void PlugNoticeDone(const std::vector<DeviceInfo>& records)
{
    std::vector<DeviceInfo>& settling = TheScript().settling;
    for (const DeviceInfo& record : records) {
        if (const auto it = std::find(settling.begin(), settling.end(), record); it != settling.end()) {
            settling.erase(it);
        }
    }
    PassOverUnopenable();
}

void SetRecordingsEndedHandler(std::function<void()> handler)
{
    TheScript().endedHandler = std::move(handler);
}

bool RecordingsEnded()
{
    return TheScript().ended;
}

void Reset()
{
    Drop(TheScript());
    TheScript().endedHandler = nullptr;
}

} // namespace PlatformFile
