// The posted-event log's lines: what the event is, decoded into plainly named
// fields, then the post as it was handed over, so that a person or a script
// reading the log needs no knowledge of the records. The raw record comes
// last: it is most of a line and mostly zeros.

#include "Platform/EventSink.h"

#include "Platform/SystemInfo.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <span>

namespace plat {

namespace {

// Appends to a caller's string, which keeps its capacity between lines: a
// log that runs for days formats its lines without allocating.
class Line {
public:
    // Only a reference to the caller's string is held; each call appends to it and nothing is ever
    // cleared, so several Line objects over one string (as AppendTap and AppendEventLogLine use)
    // continue the same line.
    explicit Line(std::string& out) : mOut(out) {}

    Line& Raw(const char* text)
    {
        // The text goes in as it stands, unescaped, so it must already be valid JSON at that spot.
        mOut.append(text);
        return *this;
    }
    Line& Int(int64_t value)
    {
        // 24 characters hold any int64_t: the longest, the minimum, is 20 characters with its
        // sign.
        char text[24];
        const auto end = std::to_chars(text, text + sizeof text, value).ptr;
        mOut.append(text, static_cast<size_t>(end - text));
        return *this;
    }
    Line& UInt(uint64_t value)
    {
        // The largest uint64_t has 20 digits, so to_chars cannot run out of room here.
        char text[24];
        const auto end = std::to_chars(text, text + sizeof text, value).ptr;
        mOut.append(text, static_cast<size_t>(end - text));
        return *this;
    }
    // As "%.17g" prints it (to_chars with a precision is specified so),
    // whole numbers without a detour through it.
    Line& Double(double value)
    {
        // JSON has no NaN or infinity, so these become null.
        if (!std::isfinite(value)) {
            return Raw("null");
        }
        // Whole values under 1e15 go through Int, e.g. 3.0 prints "3" rather than "3". Negative
        // zero is kept out of Int so that it prints "-0" and not "0".
        if (value == std::trunc(value) && std::fabs(value) < 1e15 && !(value == 0 && std::signbit(value))) {
            return Int(static_cast<int64_t>(value));
        }
        char text[32];
        // Seventeen significant digits round-trip any double; 0.1 prints "0.10000000000000001".
        const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 17).ptr;
        mOut.append(text, static_cast<size_t>(end - text));
        return *this;
    }
    // The shortest text that reads back as the same float.
    Line& Float(float value)
    {
        if (!std::isfinite(value)) {
            return Raw("null");
        }
        char text[32];
        // Without a precision, to_chars gives the shortest round-trip text, so 0.1f prints "0.1".
        const auto end = std::to_chars(text, text + sizeof text, value).ptr;
        mOut.append(text, static_cast<size_t>(end - text));
        return *this;
    }
    Line& Bool(bool value) { return Raw(value ? "true" : "false"); }
    Line& Hex(const uint8_t* bytes, size_t size)
    {
        // Two digits per byte from one table: a gesture's record is 256 bytes.
        static constexpr std::array<char, 512> kPairs = [] {
            constexpr char kDigits[] = "0123456789abcdef";
            std::array<char, 512> pairs{};
            for (size_t b = 0; b < 256; ++b) {
                pairs[2 * b] = kDigits[b >> 4];
                pairs[2 * b + 1] = kDigits[b & 0xF];
            }
            return pairs;
        }();
        // Two characters per byte plus the opening and closing quotes; e.g. a 48-byte record takes
        // 98 characters.
        char* out = Grow(2 * size + 2);
        *out++ = '"';
        for (size_t i = 0; i < size; ++i, out += 2) {
            // Byte 0x3c indexes pairs 120 and 121 of the table and copies "3c".
            std::memcpy(out, &kPairs[2 * size_t{bytes[i]}], 2);
        }
        *out = '"';
        return *this;
    }
    // `,"name":`
    Line& Key(const char* name)
    {
        const size_t length = std::strlen(name);
        // Four characters around the name: the comma, two quotes and the colon. Every key starts
        // with a comma, so a line must already hold its first key before Key is used.
        char* out = Grow(length + 4);
        *out++ = ',';
        *out++ = '"';
        std::memcpy(out, name, length);
        out += length;
        *out++ = '"';
        *out = ':';
        return *this;
    }
    // The value is not escaped either, so callers pass only fixed names from this file.
    Line& Text(const char* name, const char* value)
    {
        Key(name);
        mOut.push_back('"');
        mOut.append(value);
        mOut.push_back('"');
        return *this;
    }

private:
    // Room for `size` more characters, to be written at the pointer.
    char* Grow(size_t size)
    {
        const size_t at = mOut.size();
        // resize fills the new room with zeros, which the caller overwrites at once; capacity kept
        // from earlier lines makes this cheap.
        mOut.resize(at + size);
        return mOut.data() + at;
    }

    std::string& mOut;
};

// Names of the integer fields a reader knows; the others are "field<n>".
const char* FieldName(uint32_t field)
{
    // Indexed by the field's distance from kFieldTabletPointX, so it relies on the fields from
    // kFieldTabletPointX through kFieldTabletProximityEnterProximity being consecutive and in
    // exactly this order: 24 names for 24 fields.
    static const char* const kTabletNames[] = {
        "tabletX",         "tabletY",           "tabletZ",          "tabletButtons",      "tabletPressure",
        "tabletTiltX",     "tabletTiltY",       "tabletRotation",   "tabletTangential",   "tabletDeviceID",
        "tabletVendor1",   "tabletVendor2",     "tabletVendor3",    "proximityVendorID",  "proximityTabletID",
        "proximityPointerID", "proximityDeviceID", "proximitySystemTabletID", "proximityVendorPointerType",
        "proximitySerialNumber", "proximityUniqueID", "proximityCapabilities", "proximityPointerType",
        "proximityEnterProximity"};
    switch (field) {
    case kFieldMouseEventNumber:
        return "mouseEventNumber";
    case kFieldMouseClickState:
        return "clickState";
    case kFieldMousePressure:
        return "pressure";
    case kFieldMouseButtonNumber:
        return "buttonNumber";
    case kFieldMouseDeltaX:
        return "deltaX";
    case kFieldMouseDeltaY:
        return "deltaY";
    case kFieldMouseSubtype:
        return "subtype";
    case kFieldKeyboardKeycode:
        return "keycode";
    case kFieldEventSourceState:
        return "sourceState";
    case kFieldGestureSubtype:
        return "gestureSubtype";
    case kFieldGestureSwipeMask:
        return "swipeMask";
    default:
        break;
    }
    if (field >= kFieldTabletPointX && field <= kFieldTabletProximityEnterProximity) {
        return kTabletNames[field - kFieldTabletPointX];
    }
    // Null tells FieldKey to fall back to the numbered form.
    return nullptr;
}

// Writes a quoted key and its colon; a field with no name, say 55, becomes "field55":.
void FieldKey(std::string& out, uint32_t field)
{
    out.push_back('"');
    if (const char* name = FieldName(field)) {
        out.append(name);
    } else {
        out.append("field");
        Line(out).UInt(field);
    }
    out.append("\":");
}

// --- What the event is ------------------------------------------------------

const char* EventName(uint32_t type)
{
    switch (type) {
    case kEventNull: return "null";
    case kEventLeftMouseDown: return "leftDown";
    case kEventLeftMouseUp: return "leftUp";
    case kEventRightMouseDown: return "rightDown";
    case kEventRightMouseUp: return "rightUp";
    case kEventMouseMoved: return "move";
    case kEventLeftMouseDragged: return "leftDrag";
    case kEventRightMouseDragged: return "rightDrag";
    case kEventKeyDown: return "keyDown";
    case kEventKeyUp: return "keyUp";
    case kEventFlagsChanged: return "flagsChanged";
    case kEventSystemDefined: return "systemDefined";
    case kEventScrollWheel: return "scroll";
    case kEventTabletPointer: return "tabletPoint";
    case kEventTabletProximity: return "tabletProximity";
    case kEventOtherMouseDown: return "otherDown";
    case kEventOtherMouseUp: return "otherUp";
    case kEventOtherMouseDragged: return "otherDrag";
    case kEventGesture: return "gesture";
    // Unknown types get no "event" key at all; the numeric "type" key still records them.
    default: return nullptr;
    }
}

bool IsButtonType(uint32_t type)
{
    // The range test relies on left down, left up, right down and right up being consecutive type
    // numbers.
    return (type >= kEventLeftMouseDown && type <= kEventRightMouseUp) || type == kEventOtherMouseDown ||
           type == kEventOtherMouseUp;
}

bool IsMoveType(uint32_t type)
{
    // Likewise for move, left drag and right drag.
    return (type >= kEventMouseMoved && type <= kEventRightMouseDragged) || type == kEventOtherMouseDragged;
}

// "left", "right" or "other" (then with the button's number).
void AppendButton(Line& line, uint32_t type, int64_t otherNumber)
{
    switch (type) {
    case kEventLeftMouseDown:
    case kEventLeftMouseUp:
    case kEventLeftMouseDragged:
        line.Text("button", "left");
        return;
    case kEventRightMouseDown:
    case kEventRightMouseUp:
    case kEventRightMouseDragged:
        line.Text("button", "right");
        return;
    case kEventOtherMouseDown:
    case kEventOtherMouseUp:
    case kEventOtherMouseDragged:
        // Only the "other" button carries a number, since left and right are already told apart by
        // type.
        line.Text("button", "other").Key("buttonNumber").Int(otherNumber);
        return;
    default:
        return;
    }
}

bool IsDownType(uint32_t type)
{
    return type == kEventLeftMouseDown || type == kEventRightMouseDown || type == kEventOtherMouseDown;
}

// The modifier keys of an event-flag word, as a list of names.
void AppendModifiers(Line& line, uint64_t flags)
{
    struct Modifier {
        uint64_t flag;
        const char* name;
    };
    // A flag word can carry several of these bits; each set one adds its name, in this table's
    // order.
    static constexpr Modifier kModifiers[] = {
        {0x10000, "capsLock"}, {0x20000, "shift"},    {0x40000, "control"},
        {0x80000, "option"},   {0x100000, "command"}, {0x800000, "fn"},
    };
    line.Key("modifiers").Raw("[");
    bool first = true;
    for (const Modifier& m : kModifiers) {
        if (flags & m.flag) {
            // The first name has no leading comma, so a word with none of these bits gives an
            // empty list [].
            line.Raw(first ? "\"" : ",\"").Raw(m.name).Raw("\"");
            first = false;
        }
    }
    line.Raw("]");
}

// A typed character as a JSON string; nothing for none or a control code.
void AppendCharacter(Line& line, std::string& out, uint16_t character)
{
    // Control codes, DEL and lone UTF-16 surrogate halves write nothing, not even the key.
    if (character < 0x20 || character == 0x7F || (character >= 0xD800 && character <= 0xDFFF)) {
        return;
    }
    line.Key("character");
    // Printable ASCII is written as itself; the quote and backslash would break the JSON string,
    // so they take the escape form below.
    if (character < 0x80 && character != '"' && character != '\\') {
        out.push_back('"');
        out.push_back(static_cast<char>(character));
        out.push_back('"');
        return;
    }
    static const char kDigits[] = "0123456789abcdef";
    const char text[] = {'"', '\\', 'u', kDigits[character >> 12], kDigits[(character >> 8) & 0xF],
                         kDigits[(character >> 4) & 0xF], kDigits[character & 0xF], '"', '\0'};
    line.Raw(text);
}

// --- Gesture events ---------------------------------------------------------

constexpr uint32_t kGestureRotate = 5;
constexpr uint32_t kGestureScroll = 6;
constexpr uint32_t kGestureZoom = 8;
constexpr uint32_t kGestureSwipe = 16;
constexpr uint32_t kGestureSmartZoom = 22;
constexpr uint32_t kGestureBegin = 61;
constexpr uint32_t kGestureEnd = 62;

const char* GestureName(uint32_t kind)
{
    switch (kind) {
    case kGestureRotate: return "rotate";
    case kGestureScroll: return "scroll";
    case kGestureZoom: return "zoom";
    case kGestureSwipe: return "swipe";
    case kGestureSmartZoom: return "smartZoom";
    default: return nullptr;
    }
}

void AppendGestureKind(Line& line, uint32_t kind)
{
    if (const char* name = GestureName(kind)) {
        line.Text("gesture", name);
    } else {
        // A kind with no name is logged as its number rather than dropped.
        line.Key("gesture").UInt(kind);
    }
}

// Where a blank gesture event's record holds its parts. The record's layout
// changed with the 10.10 generation of the window server (framework
// versions above 1342): the sub-type stays at 160, the state and the amount
// (or, in a begin or end, the gesture kind) moved.
struct GestureLayout {
    // Only subType has a default, because ScrollGestureBoundary reads it before choosing a layout;
    // state and amount are always filled by CurrentGestureLayout.
    size_t subType = 160;
    size_t state;
    size_t amount;
};

GestureLayout CurrentGestureLayout()
{
    // The version is floored so that any point release of 1342 still counts as the older layout.
    if (std::floor(AppKitVersionNumber()) > 1342) {
        return {160, 174, 188};
    }
    return {160, 180, 184};
}

void AppendSwipeDirection(Line& line, int64_t mask)
{
    static constexpr const char* kDirections[] = {"up", "down", "left", "right"};
    line.Key("direction");
    // Counts the four direction bits first: only a mask with exactly one of them is named.
    int named = 0;
    for (int bit = 0; bit < 4; ++bit) {
        if (mask & (int64_t{1} << bit)) {
            ++named;
        }
    }
    if (named != 1) {
        // Several directions or none are logged as the raw mask, e.g. 5 rather than a name.
        line.Int(mask);
        return;
    }
    for (int bit = 0; bit < 4; ++bit) {
        if (mask & (int64_t{1} << bit)) {
            // For mask 4 only bit 2 is set, giving "left".
            line.Raw("\"").Raw(kDirections[bit]).Raw("\"");
        }
    }
}

void AppendGesture(Line& line, const SystemEvent& e)
{
    // An event made from serialized data has its gesture parts as fields, not at raw record
    // offsets.
    if (e.FromData()) {
        // A serialized gesture keeps its sub-type and swipe mask as fields.
        const auto kind = static_cast<uint32_t>(e.IntegerField(kFieldGestureSubtype));
        AppendGestureKind(line, kind);
        if (kind == kGestureSwipe) {
            AppendSwipeDirection(line, e.IntegerField(kFieldGestureSwipeMask));
        }
        return;
    }
    const std::span<const uint8_t> record = e.Raw();
    const GestureLayout layout = CurrentGestureLayout();
    // The amount is the last part read and a float wide, so the record must reach its end: 192
    // bytes in the newer layout, 188 in the older. A shorter record logs no gesture details.
    if (record.size() < layout.amount + sizeof(float)) {
        return;
    }
    const uint32_t subType = record[layout.subType];
    // In a begin or end event the amount slot holds the gesture kind, not an amount.
    if (subType == kGestureBegin || subType == kGestureEnd) {
        AppendGestureKind(line, record[layout.amount]);
        line.Text("phase", subType == kGestureBegin ? "begin" : "end");
        return;
    }
    AppendGestureKind(line, subType);
    // States other than 1, 2 and 4 simply leave out the phase key.
    switch (record[layout.state]) {
    case 1:
        line.Text("phase", "begin");
        break;
    case 2:
        line.Text("phase", "change");
        break;
    case 4:
        line.Text("phase", "end");
        break;
    default:
        break;
    }
    float amount = 0;
    // Copied byte by byte because the offset need not be aligned for a float.
    std::memcpy(&amount, record.data() + layout.amount, sizeof amount);
    line.Key("amount").Float(amount);
}

// --- Legacy records ---------------------------------------------------------

// The 48-byte record is in the poster's own byte order.
int32_t RecordI32(const std::array<uint8_t, kLegacyEventRecordSize>& r, size_t at)
{
    // Read unaligned with memcpy, in the host's byte order, which matches the poster's when both
    // run on one machine.
    int32_t value;
    std::memcpy(&value, r.data() + at, sizeof value);
    return value;
}

int16_t RecordI16(const std::array<uint8_t, kLegacyEventRecordSize>& r, size_t at)
{
    int16_t value;
    std::memcpy(&value, r.data() + at, sizeof value);
    return value;
}

void AppendScrollPhase(Line& line, ScrollPhase phase)
{
    // Any other phase adds no key.
    if (phase == ScrollPhase::Change) {
        line.Text("phase", "change");
    } else if (phase == ScrollPhase::Momentum) {
        line.Text("phase", "momentum");
    }
}

void AppendScroll(Line& line, const std::array<uint8_t, kLegacyEventRecordSize>& r)
{
    // Axis 1 is vertical, axis 2 horizontal; fixed deltas are 16.16 lines.
    line.Key("lineDeltaY").Int(RecordI16(r, 0));
    line.Key("lineDeltaX").Int(RecordI16(r, 2));
    // A 16.16 value of 98304 (0x00018000) divided by 65536 logs as 1.5 lines.
    line.Key("fixedDeltaY").Double(RecordI32(r, 8) / 65536.0);
    line.Key("fixedDeltaX").Double(RecordI32(r, 12) / 65536.0);
    line.Key("pointDeltaY").Int(RecordI32(r, 20));
    line.Key("pointDeltaX").Int(RecordI32(r, 24));
    // Only a value of exactly 1 at offset 6 counts as continuous.
    line.Key("continuous").Bool(RecordI16(r, 6) == 1);
}

void AppendLegacyDecoded(Line& line, const PostedEvent& posted)
{
    const uint32_t type = posted.legacyType;
    const auto& r = posted.legacyRecord;
    if (const char* name = EventName(type)) {
        line.Text("event", name);
    }
    if (IsButtonType(type)) {
        // Byte 9 of the record supplies the number for the other button.
        AppendButton(line, type, r[9]);
        line.Key("down").Bool(IsDownType(type));
        line.Key("clicks").Int(RecordI32(r, 4));
    } else if (IsMoveType(type)) {
        line.Key("dx").Int(RecordI32(r, 0)).Key("dy").Int(RecordI32(r, 4));
        AppendButton(line, type, r[9]);
    } else if (type == kEventScrollWheel) {
        AppendScroll(line, r);
        AppendScrollPhase(line, posted.scrollPhase);
    } else if (type == kEventSystemDefined) {
        const int16_t subType = RecordI16(r, 2);
        line.Key("subtype").Int(subType);
        constexpr int16_t kAuxControlButtons = 8;
        // For this sub-type the word at offset 4 packs the key in its top 16 bits and a state byte
        // in bits 8 to 15, where 0x0A is logged as down.
        if (subType == kAuxControlButtons) {
            const auto data = static_cast<uint32_t>(RecordI32(r, 4));
            line.Key("auxKey").UInt(data >> 16).Key("down").Bool(((data >> 8) & 0xFF) == 0x0A);
        }
    }
}

void AppendTapDecoded(Line& line, const SystemEvent& e)
{
    const uint32_t type = e.Type();
    if (const char* name = EventName(type)) {
        line.Text("event", name);
    }
    if (IsButtonType(type)) {
        AppendButton(line, type, e.IntegerField(kFieldMouseButtonNumber));
        line.Key("down").Bool(IsDownType(type));
        line.Key("clicks").Int(e.IntegerField(kFieldMouseClickState));
    } else if (IsMoveType(type)) {
        line.Key("dx").Int(e.IntegerField(kFieldMouseDeltaX)).Key("dy").Int(e.IntegerField(kFieldMouseDeltaY));
        AppendButton(line, type, e.IntegerField(kFieldMouseButtonNumber));
    } else if (type == kEventFlagsChanged) {
        // Flag changes carry no key code, only the resulting modifiers.
        AppendModifiers(line, e.Flags());
    } else if (type == kEventKeyDown || type == kEventKeyUp) {
        line.Key("keyCode").Int(e.IntegerField(kFieldKeyboardKeycode)).Key("down").Bool(type == kEventKeyDown);
        AppendModifiers(line, e.Flags());
    } else if (type == kEventGesture) {
        AppendGesture(line, e);
    }
}

void AppendTap(std::string& out, const SystemEvent& e)
{
    Line line(out);
    // A second Line over the same string continues the line that AppendEventLogLine began.
    line.Text("post", "tap").Key("type").UInt(e.Type());
    AppendTapDecoded(line, e);
    line.Key("time").UInt(e.Timestamp());
    line.Key("x").Double(e.X()).Key("y").Double(e.Y());
    line.Key("flags").UInt(e.Flags());
    line.Key("source").Int(e.SourceState());
    line.Key("fields").Raw("{");
    // Up to the last field set only: most events set a few low ones.
    bool first = true;
    // Stops once as many set fields have been written as the count reports, so it never scans past
    // the highest set field; fields appear in ascending number.
    for (uint32_t f = 0, left = e.IntegerFieldCount(); left > 0; ++f) {
        if (e.HasIntegerField(f)) {
            --left;
            // No comma before the first entry of the object.
            line.Raw(first ? "" : ",");
            first = false;
            FieldKey(out, f);
            line.Int(e.IntegerField(f));
        }
    }
    line.Raw("}").Key("doubleFields").Raw("{");
    first = true;
    for (uint32_t f = 0, left = e.DoubleFieldCount(); left > 0; ++f) {
        if (e.HasDoubleField(f)) {
            --left;
            line.Raw(first ? "" : ",");
            first = false;
            FieldKey(out, f);
            line.Double(e.DoubleField(f));
        }
    }
    line.Raw("}");
    // The raw bytes come last and only when present; serialized events label them "data", others
    // "record".
    if (!e.Raw().empty()) {
        line.Key(e.FromData() ? "data" : "record").Hex(e.Raw().data(), e.Raw().size());
    }
}

} // namespace

// Gives 1 when a blank gesture event opens a scroll gesture, -1 when it closes one, and 0 for
// every other event, including serialized gestures, whose record offsets mean nothing here.
int ScrollGestureBoundary(const SystemEvent& event)
{
    if (event.Type() != kEventGesture || event.FromData()) {
        return 0;
    }
    const std::span<const uint8_t> record = event.Raw();
    // The sub-type stands where it does in either layout: the events of a
    // gesture's changes are passed over before the layout is asked for.
    const size_t subType = GestureLayout{}.subType;
    // The cheap test on the shared sub-type offset runs first, so the far more frequent change
    // events return before the version lookup.
    if (record.size() <= subType || (record[subType] != kGestureBegin && record[subType] != kGestureEnd)) {
        return 0;
    }
    const GestureLayout layout = CurrentGestureLayout();
    // The kind is read from the amount slot, which holds it in begin and end events.
    if (record.size() < layout.amount + sizeof(float) || record[layout.amount] != kGestureScroll) {
        return 0;
    }
    return record[subType] == kGestureBegin ? 1 : -1;
}

void AppendEventLogLine(std::string& out, const PostedEvent& posted)
{
    Line line(out);
    // The line opens with "seq" and no comma; every later key then adds its own leading comma.
    line.Raw("{\"seq\":").UInt(posted.sequence).Key("at").UInt(posted.postedAt);
    switch (posted.kind) {
    case PostKind::Tap:
        AppendTap(out, posted.event);
        break;
    case PostKind::Legacy:
        line.Text("post", "legacy").Key("type").UInt(posted.legacyType);
        AppendLegacyDecoded(line, posted);
        // Legacy positions are logged as integers, unlike the doubles of a tap.
        line.Key("x").Int(posted.legacyX).Key("y").Int(posted.legacyY);
        line.Key("options").UInt(posted.legacyOptions);
        line.Key("version").UInt(posted.legacyVersion);
        line.Key("eventFlags").UInt(posted.legacyFlags);
        line.Key("record").Hex(posted.legacyRecord.data(), posted.legacyRecord.size());
        break;
    case PostKind::Keyboard:
        line.Text("post", "keyboard").Text("event", posted.keyDown ? "keyDown" : "keyUp");
        line.Key("keyCode").UInt(posted.keyCode);
        // Writes nothing for control codes, while "char" below always holds the raw number.
        AppendCharacter(line, out, posted.character);
        AppendModifiers(line, posted.modifierFlags);
        line.Key("down").Bool(posted.keyDown);
        line.Key("char").UInt(posted.character).Key("key").UInt(posted.keyCode);
        break;
    }
    // Closes the object opened with "seq"; no newline is added.
    line.Raw("}");
}

// Builds a fresh string for each call; AppendEventLogLine reuses the caller's buffer instead.
std::string EventLogLine(const PostedEvent& posted)
{
    std::string out;
    AppendEventLogLine(out, posted);
    return out;
}

} // namespace plat
