#pragma once

// What the driver must refuse of a preference file, judged by the oracles
// from the file's own elements at every depth, apart from the driver's
// judge: the file's version, each map it reads settings from (the
// manager's, the device list, a device, the chain and each map on the way
// to a stage's settings, the side buttons, a button, a size) whatever its
// type, a device's SensorID element, the settings of the manager's, a
// device's and its model's tables, a stage's settings, a size's sides and
// a button's fields; and the buttons a file keeps past its model's count,
// which are no device's. Which settings the manager's, a device's and its
// model's tables hold, the driver's tables say; what each model keeps below
// a device's map (its stages' settings, its buttons) this file writes out
// itself, so that a list of the driver's that leaves a place out fails;
// whether an element holds what it should, this file judges.
#include "Common/Commands/Command.h"
#include "Common/Devices/ClassFactory.h"
#include "Common/Devices/SettingTable.h"
#include "Common/Devices/TDManager.h"
#include "Common/Devices/TouchDevice.h"
#include "Common/Foundation/Geometry.h"
#include "Common/Foundation/SensorTable.h"
#include "Common/Foundation/VendorID.h"
#include "Common/Settings/SettingsMap.h"
#include "fuzz/FileElements.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/NumberText.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvelfuzz {

// An element the driver does not read as written: its place ("PHRCLevel"
// for a setting of the manager's or a device's table, else its path from
// the file's top, "TDManager/TDList/TD_0/FilterList"), what it holds as a
// line quotes it, and why it does not fit.
struct SRefusedElement {
    std::string place;
    std::string shown;
    std::string reason;
    // The value its line names as used: a map's and a SensorID's words, a
    // size's own side, a stage's default; "" where what the device then has
    // says it (a side button and its fields: its model's command, or what
    // the file gave that fits), which a target reads from the device.
    std::string used;
};

// An entry as a line quotes it where the driver reads a map or a number of
// its own: a number as written, text quoted, a map of a type the format
// does not know by the elements in it.
inline std::string ShownEntry(const SEntryForm& form)
{
    using EKind = SEntryForm::EKind;
    switch (form.kind) {
    case EKind::eFlag: return form.flag ? "true" : "false";
    case EKind::eFlagText: return form.text == "true" || form.text == "false" ? form.text : NamedText(form.text);
    case EKind::eInteger: return std::to_string(form.integer);
    case EKind::eReal: return NamedReal(form.real, false);
    case EKind::eRealText: return std::isfinite(form.real) ? NamedText(form.text) : NamedReal(form.real, false);
    case EKind::eOther: return form.text;
    default: return NamedText(form.text);
    }
}

// Whether the entry under the name is a map, absent, or something else,
// which the driver says and reads nothing of: from the file's element where
// it is known, else as the reader made it.
struct SMapVerdict {
    enum class EState { eAbsent, eMap, eNoMap };
    EState state = EState::eAbsent;
    std::string shown;
    std::string reason;
};

inline SMapVerdict JudgeMapEntry(const CFileElements& elements, const std::string& name, const CSettingsMapPtr& entries)
{
    SMapVerdict verdict;
    const SEntryForm form = elements.FormOr(name, entries);
    using EKind = SEntryForm::EKind;
    if (form.kind == EKind::eAbsent) {
        return verdict;
    }
    if (form.kind == EKind::eOther && form.text == "(a map)") {
        verdict.state = SMapVerdict::EState::eMap;
        return verdict;
    }
    verdict.state = SMapVerdict::EState::eNoMap;
    if (form.kind == EKind::eUnknownType) {
        const size_t inside = elements.ElementsIn(name, entries);
        verdict.shown = inside == 0 ? NamedText(form.text)
                                    : "(" + std::to_string(inside) + (inside == 1 ? " element)" : " elements)");
        const std::string type = NamedText(form.type);
        verdict.reason = "a type it does not read, " + (type[0] == '"' ? type : '"' + type + '"') + "; it takes a map";
    } else {
        verdict.shown = ShownEntry(form);
        verdict.reason = "a form it does not read; it takes a map";
    }
    return verdict;
}

// A file's map as the oracle walks it: its elements and the reader's map.
struct SFileMap {
    CFileElements elements;
    CSettingsMapPtr entries;

    SFileMap Child(const std::string& name) const
    {
        return {elements.Child(name), entries ? entries->ObjectForKey<CSettingsMap>(name) : nullptr};
    }
};

// Rows this file judges by that no table of the driver's holds: a size's
// sides and a saved device's sensor id, 32-bit numbers.
inline std::span<const SSetting> SizeSideRows()
{
    static constexpr SSetting kSides[] = {
        Setting("x", EParameterIDNothing, ESettingType::eInt32, ESettingLife::eSaved),
        Setting("y", EParameterIDNothing, ESettingType::eInt32, ESettingLife::eSaved),
    };
    return kSides;
}

inline const SSetting& SensorIDRow()
{
    static constexpr SSetting kSensor = Setting("SensorID", EParameterIDNothing, ESettingType::eUInt32, ESettingLife::eSaved);
    return kSensor;
}

// A map a model's stage keeps settings in, below a device's map, and the
// rows it holds, with their defaults.
struct SStagePlace {
    std::string path;
    std::span<const SSetting> rows;
};

// A machine's trace, saved only while it is on.
inline bool SavedOnlyWhenOn(const SSetting& row)
{
    return std::string_view(row.name) == "TraceState";
}

// A row's default as a line names it.
inline std::string NamedDefault(const SSetting& row)
{
    return row.type == ESettingType::eFlag ? (row.byDefault != 0 ? "true" : "false") : NamedNumber(row, row.byDefault);
}

// What this oracle knows a built model keeps below a device's map, by the
// sensor's product: its side buttons ("K0" on) and its stages' maps.
struct SModelFacts {
    uint32_t sidebuttons = 0;
    std::vector<SStagePlace> stages;
};

inline std::optional<SModelFacts> ModelFactsOf(SENSOR_ID_ sid)
{
    static constexpr SSetting kArbitration[] = {
        Setting("ArbitrationMode", EParameterIDNothing, ESettingType::eInt16, ESettingLife::eSaved),
        Setting("ArbitrationState", EParameterIDNothing, ESettingType::eFlag, ESettingLife::eSaved),
    };
    static constexpr SSetting kPublisher[] = {
        Setting("EnableTouchGestureHUD", EParameterIDNothing, ESettingType::eFlag, ESettingLife::eSaved).Default(1),
    };
    static constexpr SSetting kBehavior[] = {
        Setting("ArmFingerIDSwap", EParameterIDNothing, ESettingType::eFlag, ESettingLife::eSaved),
        Setting("TraceState", EParameterIDNothing, ESettingType::eFlag, ESettingLife::eSaved),
    };
    static constexpr SSetting kMachine[] = {
        Setting("TraceState", EParameterIDNothing, ESettingType::eFlag, ESettingLife::eSaved),
    };
    // The recognisers of each family's pipeline, whose maps hold their trace.
    static const std::vector<std::string> kQuarrinMachines = {
        "AddRecognizerSM", "EdgeSwipeRecognizerSMf1dF", "EdgeSwipeRecognizerSMf2d1", "PanRecognizerSMf2",
        "PanRecognizerSMf3", "PinchSpreadRecognizerSM4", "RotateRecognizerSM", "SwipeRecognizerSMf3d3",
        "SwipeRecognizerSMf3d4", "SwipeRecognizerSMf3d8", "SwipeRecognizerSMf4d3", "SwipeRecognizerSMf4d4",
        "SwipeRecognizerSMf4d8", "SwipeRecognizerSMf5d8", "TapRecognizerSMf1", "TapRecognizerSMf2",
        "TapRecognizerSMf3", "TapRecognizerSMf5", "TrackRecognizerSM", "ZoomRecognizerSM",
    };
    static const std::vector<std::string> kTesselMachines = {
        "AddRecognizerSM", "C4FVerticalPanSwipeRecognizerSM", "PanRecognizerSMf2", "RotateRecognizerSM",
        "SwipeRecognizerSMf3d3", "SwipeRecognizerSMf4d3", "Tap2RecognizerSM", "TapRecognizerSMf1",
        "TrackRecognizerSM", "ZoomRecognizerSM",
    };
    const uint32_t product = (static_cast<uint32_t>(sid) >> 16) == ORVEL_VENDOR_ID ? sid & 0xFFFFu : 0x10000u;
    const auto pad = [&](uint32_t buttons, const std::string& family, const std::vector<std::string>& machines) {
        const std::string pipeline = "FilterList/" + family + "RecognizerPipeline/";
        SModelFacts facts{buttons,
                          {{"FilterList/ArbitrationFilter", kArbitration},
                           {"FilterList/PublisherFilter", kPublisher},
                           {pipeline + family + "BehaviorMachine", kBehavior}}};
        for (const std::string& machine : machines) {
            facts.stages.push_back({pipeline + machine, kMachine});
        }
        return facts;
    };
    if (0xD0 <= product && product <= 0xDB) {
        return pad(4, "Tessel", kTesselMachines);
    }
    if (0xDC <= product && product <= 0xDF) {
        return pad(4, "Quarrin", kQuarrinMachines);
    }
    if (product == 0x318 || product == 0x319) {
        return pad(2, "Quarrin", kQuarrinMachines);
    }
    return std::nullopt;
}

// The command a model's side button K<index> starts with on the system
// (the model's own, no OEM default of its own being installed): what the
// device uses where the file gives no commandID it takes.
inline int32_t ModelButtonCommand(SENSOR_ID_ sid, uint32_t index, int32_t os)
{
    constexpr int32_t kLeftClick = 1, kRightClick = 3, kBack = 35, kForward = 36, kTouchToggle = 43, kDesktop = 59;
    const uint32_t product = (static_cast<uint32_t>(sid) >> 16) == ORVEL_VENDOR_ID ? sid & 0xFFFFu : 0x10000u;
    if (product == 0x318 || product == 0x319) {
        return index == 0 ? kLeftClick : kRightClick;
    }
    // The touch-only pads have no pen to toggle touch against.
    const bool touchOnly = product == 0xD0 || product == 0xD9 || product == 0xDC;
    const bool quarrin = 0xDC <= product && product <= 0xDF;
    const bool windows8 = 60 <= os && os <= 998;
    return index == 0   ? (touchOnly ? kBack : kTouchToggle)
           : index == 1 ? (quarrin && windows8 ? kDesktop : kForward)
           : index == 2 ? kRightClick
                        : kLeftClick;
}

// A sensor's own size, logical or physical, from its row of the sensor
// table; none where the row gives none (the sensor says it at connect).
inline std::optional<SPoint> OwnSizeOf(SENSOR_ID_ sid, bool logical)
{
    const SENSOR_INFO* row = GetSensorInfoFromList(sid, eSensorFlagsNone, eSensorFlagsNone);
    const SPoint size = logical ? SPoint(static_cast<int>(row->touchLogicalX), static_cast<int>(row->touchLogicalY))
                                : SPoint(static_cast<int>(row->touchPhysicalX), static_cast<int>(row->touchPhysicalY));
    return size.x > 0 && size.y > 0 ? std::optional(size) : std::nullopt;
}

// The sensor a saved device's entry names: its SensorID element a whole
// number of 32 bits, as written, of a sensor with a built model; none when
// it names none (the driver reads the device past).
inline std::optional<SENSOR_ID_> SavedSensorOf(const SFileMap& device)
{
    const SEntryVerdict verdict = JudgeEntry(SensorIDRow(), device.elements.FormOr("SensorID", device.entries));
    if (verdict.state != SEntryVerdict::EState::eFits ||
        !CClassFactory::HasModel(static_cast<SENSOR_ID_>(verdict.number))) {
        return std::nullopt;
    }
    return static_cast<SENSOR_ID_>(verdict.number);
}

// A side button's fields as a file holds them: its command's type, a
// display name and data.
inline std::span<const SSetting> CommandFieldRows()
{
    static constexpr SSetting kFields[] = {
        Setting("commandID", EParameterIDFunction, ESettingType::eInt32, ESettingLife::eSaved),
        Setting("commandDisplayName", EParameterIDKeyboardShortcutNameString, ESettingType::eText,
                ESettingLife::eSaved),
        Setting("commandData", EParameterIDKeystrokeString, ESettingType::eText, ESettingLife::eSaved),
    };
    return kFields;
}

// An element of the file that is no device's, which the driver must say in
// one line and read nothing of: its place and that line.
struct SNotOwnElement {
    std::string place;
    std::string line;
};

// Each element of the file the driver must not read as written, in no
// particular order, and each it must say is none of the device's. A target
// that meets a device of a model it knows nothing of below its map fails.
class CRefusedElements {
public:
    // What a line names as used where a map of settings is not read: the
    // manager's, the device list's, a device's, and every other map's.
    static constexpr const char* kManagerNotRead = "(the manager's defaults, and no saved device)";
    static constexpr const char* kListNotRead = "(no saved device)";
    static constexpr const char* kDeviceNotRead = "(none: the device is not read, nor saved again)";
    static constexpr const char* kMapNotRead = "(what it holds at its defaults)";

    // With the system the devices are made for, a side button's data is
    // judged against the command the device then uses: the file's commandID
    // where it takes it, else the model's. Without, only against a
    // commandID the file gives that fits, as the utility judges a package:
    // the model's command only a device knows.
    CRefusedElements(const CFileDocument& document, const CSettingsMapPtr& read, const char* target,
                     std::optional<int32_t> system = std::nullopt)
        : mTarget(target), mSystem(system)
    {
        const SFileMap root{document.Root(), read};
        // A version held as text is an older writer's; an older form's is
        // outside its settings.
        const SEntryForm version = root.elements.FormOr(VersionRow().name, read);
        if (document.TodaysForm() && version.kind != SEntryForm::EKind::eAbsent &&
            !(version.kind == SEntryForm::EKind::eText && version.numberElement.empty())) {
            const SEntryVerdict verdict = JudgeEntry(VersionRow(), version);
            if (verdict.state == SEntryVerdict::EState::eUnfit) {
                mRefused.push_back({VersionRow().name, verdict.shown, ReasonOf(VersionRow(), verdict), ""});
            }
        }
        if (!Map(root, "TDManager", "TDManager", kManagerNotRead)) {
            return;
        }
        const SFileMap own = root.Child("TDManager");
        Rows(CTDManager::Settings(), own, "", true);
        if (!Map(own, "TDList", "TDManager/TDList", kListNotRead)) {
            return;
        }
        const SFileMap list = own.Child("TDList");
        for (const std::string& key : list.elements.Names(list.entries)) {
            const std::string place = "TDManager/TDList/" + key;
            if (!Map(list, key, place, kDeviceNotRead)) {
                continue;
            }
            Device(list.Child(key), place);
        }
    }

    const std::vector<SRefusedElement>& All() const { return mRefused; }
    const std::vector<SNotOwnElement>& NotOwn() const { return mNotOwn; }
    // The elements refused at a place below the tables' rows (a map, a
    // SensorID, a stage's setting, a size's side, a button's field).
    bool HasPlace(const std::string& place) const
    {
        for (const SRefusedElement& refused : mRefused) {
            if (refused.place == place) {
                return true;
            }
        }
        return false;
    }

private:
    // True when the entry is a map; one of another kind is refused.
    bool Map(const SFileMap& parent, const std::string& name, const std::string& place, const std::string& used)
    {
        const SMapVerdict verdict = JudgeMapEntry(parent.elements, name, parent.entries);
        if (verdict.state == SMapVerdict::EState::eNoMap) {
            mRefused.push_back({place, verdict.shown, verdict.reason, used});
        }
        return verdict.state == SMapVerdict::EState::eMap;
    }

    // The rows read from a file; a table's by their name, any other's by
    // their place, a stage's naming its default as used. A size of a pad
    // is its own (`sid`), whatever the file holds.
    void Rows(std::span<const SSetting> table, const SFileMap& map, const std::string& place, bool byName,
              std::optional<SENSOR_ID_> sid = std::nullopt)
    {
        for (const SSetting& row : table) {
            const bool read = row.Saved() || (row.setter == ESettingSetter::eSensor && row.Chosen());
            if (!read || row.type == ESettingType::eSensorID) {
                continue;
            }
            const std::string at = byName ? std::string(row.name) : place + "/" + row.name;
            if (row.type == ESettingType::eSize) {
                const std::optional<SPoint> own =
                    sid ? OwnSizeOf(*sid, std::string_view(row.name) == "LogicalExtents") : std::nullopt;
                // Read through value_or: GCC takes the optional's sides for
                // unset on some paths otherwise.
                const SPoint ownSize = own.value_or(SPoint());
                const std::string used =
                    own ? "(" + std::to_string(ownSize.x) + ", " + std::to_string(ownSize.y) + ")" : std::string();
                if (Map(map, row.name, place + "/" + row.name, used)) {
                    const SFileMap size = map.Child(row.name);
                    for (const SSetting& side : SizeSideRows()) {
                        const SEntryVerdict verdict = JudgeEntry(side, size.elements.FormOr(side.name, size.entries));
                        const auto ownSide = side.name[0] == 'x' ? ownSize.x : ownSize.y;
                        if (verdict.state == SEntryVerdict::EState::eUnfit) {
                            mRefused.push_back({place + "/" + row.name + "/" + side.name, verdict.shown,
                                                ReasonOf(side, verdict), own ? std::to_string(ownSide) : ""});
                        }
                    }
                }
                continue;
            }
            const SEntryVerdict verdict = JudgeEntry(row, map.elements.FormOr(row.name, map.entries));
            if (verdict.state == SEntryVerdict::EState::eUnfit) {
                mRefused.push_back({at, verdict.shown, ReasonOf(row, verdict), byName ? "" : NamedDefault(row)});
            }
        }
    }

    void Device(const SFileMap& device, const std::string& place)
    {
        const SEntryVerdict sensor = JudgeEntry(SensorIDRow(), device.elements.FormOr("SensorID", device.entries));
        if (sensor.state == SEntryVerdict::EState::eUnfit) {
            mRefused.push_back({place + "/SensorID", sensor.shown, ReasonOf(SensorIDRow(), sensor), kDeviceNotRead});
            return;
        }
        const std::optional<SENSOR_ID_> sid = SavedSensorOf(device);
        if (!sid) {
            return;
        }
        Rows(CTouchDevice::Settings(), device, place, true, sid);
        Rows(CClassFactory::ModelSettings(*sid), device, place, true, sid);
        const std::optional<SModelFacts> model = ModelFactsOf(*sid);
        if (!model) {
            Fail(mTarget, "a saved device of sensor " + std::to_string(*sid) +
                              ", whose model this oracle knows nothing of below the device");
        }
        Map(device, "FilterList", place + "/FilterList", kMapNotRead);
        if (model->sidebuttons > 0 && Map(device, "Sidebuttons", place + "/Sidebuttons", kMapNotRead)) {
            const SFileMap buttons = device.Child("Sidebuttons");
            const std::string last = "K" + std::to_string(model->sidebuttons - 1);
            const std::string has = "its side buttons are K0" + std::string(model->sidebuttons == 2 ? " and " : " to ") +
                                    last;
            for (const std::string& key : buttons.elements.Names(buttons.entries)) {
                const bool button = key.size() > 1 && key[0] == 'K' &&
                                    key.find_first_not_of("0123456789", 1) == std::string::npos;
                const std::string at = place + "/Sidebuttons/" + key;
                std::optional<uint32_t> own;
                for (uint32_t index = 0; index < model->sidebuttons; ++index) {
                    if (key == "K" + std::to_string(index)) {
                        own = index;
                    }
                }
                if (button && !own) {
                    const SMapVerdict verdict = JudgeMapEntry(buttons.elements, key, buttons.entries);
                    const std::string shown = verdict.state == SMapVerdict::EState::eMap ? "(a map)" : verdict.shown;
                    mNotOwn.push_back({at, "The saved value " + shown + " of " + at + " is not the device's own; " +
                                               has + ", and it is not read, nor saved again."});
                } else if (own && Map(buttons, key, at, "")) {
                    Button(buttons.Child(key), at,
                           mSystem ? std::optional<int64_t>(ModelButtonCommand(*sid, *own, *mSystem)) : std::nullopt);
                }
            }
        }
        for (const SStagePlace& stage : model->stages) {
            SFileMap at = device;
            std::string atPlace = place;
            bool reached = true;
            const std::string path = stage.path;
            for (size_t from = 0; reached && from <= path.size();) {
                const size_t end = std::min(path.find('/', from), path.size());
                const std::string key = path.substr(from, end - from);
                from = end + 1;
                atPlace += "/" + key;
                // A map on the way said once, by the first stage below it.
                const SMapVerdict verdict = JudgeMapEntry(at.elements, key, at.entries);
                if (verdict.state == SMapVerdict::EState::eNoMap && !HasPlace(atPlace)) {
                    mRefused.push_back({atPlace, verdict.shown, verdict.reason, kMapNotRead});
                }
                reached = verdict.state == SMapVerdict::EState::eMap;
                at = at.Child(key);
            }
            if (reached) {
                Rows(stage.rows, at, atPlace, false);
            }
        }
    }

    // A button's fields: a commandID of 32 bits, a display name and data of
    // text, and data only for a type that keeps some: the commandID's where
    // it fits, else `type`, the model's, where known.
    void Button(const SFileMap& button, const std::string& place, std::optional<int64_t> type)
    {
        for (const SSetting& field : CommandFieldRows()) {
            const SEntryVerdict verdict = JudgeEntry(field, button.elements.FormOr(field.name, button.entries));
            const std::string at = place + "/" + field.name;
            if (verdict.state == SEntryVerdict::EState::eUnfit) {
                mRefused.push_back({at, verdict.shown, ReasonOf(field, verdict), ""});
            } else if (verdict.state == SEntryVerdict::EState::eFits && field.type == ESettingType::eInt32) {
                type = static_cast<int64_t>(verdict.number);
            } else if (verdict.state == SEntryVerdict::EState::eFits && field.id == EParameterIDKeystrokeString &&
                       type && !CCommand::TypeTakesData(static_cast<ECommandType>(*type))) {
                mRefused.push_back(
                    {at, NamedText(verdict.text), "the command " + std::to_string(*type) + " takes no data", ""});
            }
        }
    }

    const char* mTarget;
    std::optional<int32_t> mSystem;
    std::vector<SRefusedElement> mRefused;
    std::vector<SNotOwnElement> mNotOwn;
};

} // namespace orvelfuzz
