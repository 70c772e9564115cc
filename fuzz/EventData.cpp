// Serialized events are outside bytes: any input is an event or refused,
// never a crash; what is read keeps its bytes. Every post the event log
// can hold (a tap post made from serialized bytes or written field by
// field, a gesture's record included; a legacy post with its record; a
// keyboard post) formats to one JSON object whose fields, read by name,
// say what the post holds: the post as handed over and the event decoded.
// Input: the first byte picks the kind, the rest fills the post.
#include "Platform/EventSink.h"
#include "Platform/SystemInfo.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/JsonLine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

using orvelfuzz::JsonValue;

// Reads the input from the front; past its end every read gives zeros.
class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : mData(data), mSize(size) {}
    template <class T>
    T Next()
    {
        // Zero-filled first, so any bytes a short read cannot supply stay zero; with three bytes
        // left a uint64_t gets those three in its lowest addresses and zeros in the other five.
        uint8_t raw[sizeof(T)] = {};
        // mAt never passes mSize, so this cannot underflow; at the end take is 0 and the memcpy
        // copies nothing.
        const size_t take = std::min(sizeof(T), mSize - mAt);
        std::memcpy(raw, mData + mAt, take);
        mAt += take;
        T value;
        std::memcpy(&value, raw, sizeof(T));
        return value;
    }
    // Hands over everything not yet read and moves to the end, so any later Next gives zeros and a
    // second Rest gives an empty span.
    std::span<const uint8_t> Rest()
    {
        const std::span<const uint8_t> rest(mData + mAt, mSize - mAt);
        mAt = mSize;
        return rest;
    }

private:
    const uint8_t* mData;
    size_t mSize;
    // Count of bytes consumed so far; Next and Rest keep it at most mSize.
    size_t mAt = 0;
};

[[noreturn]] void Fail(const std::string& what, const std::string& line)
{
    // The line that failed goes on its own indented line after the message; the serialized-bytes
    // case passes an empty line.
    orvelfuzz::Fail("EventData", what + "\n  in " + line);
}

// Holds the line's members to the post, by name.
class Check {
public:
    // Keeps references only, so the parsed object and the line must outlive the Check, as the
    // locals in the fuzz entry point do.
    Check(const JsonValue& object, const std::string& line) : mObject(object), mLine(line) {}

    [[noreturn]] void Wrong(const std::string& what) const { Fail(what, mLine); }

    // Every check below goes through here, so a member missing by name fails the run before its
    // value is looked at.
    const JsonValue& Has(const char* name) const
    {
        const JsonValue* member = mObject.Member(name);
        if (member == nullptr) {
            Fail(std::string("no \"") + name + "\"", mLine);
        }
        return *member;
    }
    void Absent(const char* name) const
    {
        if (mObject.Member(name) != nullptr) {
            Fail(std::string("\"") + name + "\" where the post has none", mLine);
        }
    }
    void Int(const char* name, int64_t expected) const
    {
        if (Has(name).Int() != expected) {
            Fail(std::string("\"") + name + "\" is not " + std::to_string(expected), mLine);
        }
    }
    void UInt(const char* name, uint64_t expected) const
    {
        if (Has(name).UInt() != expected) {
            Fail(std::string("\"") + name + "\" is not " + std::to_string(expected), mLine);
        }
    }
    void Bool(const char* name, bool expected) const
    {
        const JsonValue& value = Has(name);
        // The kind is tested as well as the value, so a number or string holding the same truth
        // value is refused.
        if (value.kind != JsonValue::Kind::Bool || value.boolean != expected) {
            Fail(std::string("\"") + name + "\" is not " + (expected ? "true" : "false"), mLine);
        }
    }
    void Text(const char* name, const std::string& expected) const
    {
        const JsonValue& value = Has(name);
        if (value.kind != JsonValue::Kind::String || value.text != expected) {
            Fail(std::string("\"") + name + "\" is not \"" + expected + "\"", mLine);
        }
    }
    // A finite double read back exactly; null for one that is not.
    void Double(const char* name, double expected) const
    {
        const JsonValue& value = Has(name);
        // For a finite value the read-back must equal it exactly; for NaN or an infinity the
        // member must be JSON null.
        const bool same = std::isfinite(expected) ? value.Double() == expected : value.kind == JsonValue::Kind::Null;
        if (!same) {
            Fail(std::string("\"") + name + "\" is not the post's value", mLine);
        }
    }
    void Float(const char* name, float expected) const
    {
        const JsonValue& value = Has(name);
        // A non-finite amount passes only as null; a finite one needs a Number whose text strtof
        // parses back to the same float, so the printed digits must round-trip to that float.
        bool same = value.kind == JsonValue::Kind::Null && !std::isfinite(expected);
        if (std::isfinite(expected) && value.kind == JsonValue::Kind::Number) {
            same = std::strtof(value.text.c_str(), nullptr) == expected;
        }
        if (!same) {
            Fail(std::string("\"") + name + "\" is not the record's amount", mLine);
        }
    }
    void Hex(const char* name, std::span<const uint8_t> expected) const
    {
        static const char kDigits[] = "0123456789abcdef";
        std::string hex;
        for (const uint8_t b : expected) {
            // Lowercase, two digits per byte, high nibble first: the bytes 0x0A 0xFF give "0aff".
            hex.push_back(kDigits[b >> 4]);
            hex.push_back(kDigits[b & 0xF]);
        }
        Text(name, hex);
    }
    // The modifier keys of an event-flag word, by name.
    void Modifiers(uint64_t flags) const
    {
        const JsonValue& value = Has("modifiers");
        std::vector<std::string> expected;
        // Each set bit adds its name; flags 0x120000 expect exactly "shift" and "command", and
        // other bits are ignored.
        const std::pair<uint64_t, const char*> kNames[] = {{0x10000, "capsLock"}, {0x20000, "shift"},
                                                           {0x40000, "control"},  {0x80000, "option"},
                                                           {0x100000, "command"}, {0x800000, "fn"}};
        for (const auto& [bit, name] : kNames) {
            if (flags & bit) {
                expected.emplace_back(name);
            }
        }
        std::vector<std::string> listed;
        for (const JsonValue& item : value.items) {
            // A non-string item becomes "?", which no expected name equals, so it always fails the
            // comparison.
            listed.push_back(item.kind == JsonValue::Kind::String ? item.text : "?");
        }
        // Both lists are sorted so the line may list the keys in any order, but each must appear
        // exactly once.
        std::sort(expected.begin(), expected.end());
        std::sort(listed.begin(), listed.end());
        // A member that is not an array fails here even when its items would match.
        if (value.kind != JsonValue::Kind::Array || listed != expected) {
            Fail("\"modifiers\" are not the flags' modifier keys", mLine);
        }
    }

private:
    const JsonValue& mObject;
    const std::string& mLine;
};

// The name the log gives an event type, or null.
const char* EventName(uint32_t type)
{
    static const std::pair<uint32_t, const char*> kNames[] = {
        {0, "null"},          {1, "leftDown"},     {2, "leftUp"},         {3, "rightDown"},
        {4, "rightUp"},       {5, "move"},         {6, "leftDrag"},       {7, "rightDrag"},
        {10, "keyDown"},      {11, "keyUp"},       {12, "flagsChanged"},  {14, "systemDefined"},
        {22, "scroll"},       {23, "tabletPoint"}, {24, "tabletProximity"}, {25, "otherDown"},
        {26, "otherUp"},      {27, "otherDrag"},   {29, "gesture"}};
    for (const auto& [value, name] : kNames) {
        if (value == type) {
            return name;
        }
    }
    return nullptr;
}

void EventKind(const Check& check, uint32_t type)
{
    // A type missing from the table, such as 8, must have no "event" member at all rather than a
    // guessed name.
    if (const char* name = EventName(type)) {
        check.Text("event", name);
    } else {
        check.Absent("event");
    }
}

// "left", "right" or "other" with its number, for the mouse types.
void Button(const Check& check, uint32_t type, int64_t otherNumber)
{
    // Drag types carry the button of their press: 6 is left and 7 is right, while plain move (5)
    // gets no button member.
    if (type == 1 || type == 2 || type == 6) {
        check.Text("button", "left");
    } else if (type == 3 || type == 4 || type == 7) {
        check.Text("button", "right");
    } else if (type >= 25 && type <= 27) {
        check.Text("button", "other");
        check.Int("buttonNumber", otherNumber);
    }
}

// Button types are left, right and other presses and releases; drags count as moves in IsMove,
// which is why 27 is not here.
bool IsButton(uint32_t type) { return (type >= 1 && type <= 4) || type == 25 || type == 26; }
bool IsMove(uint32_t type) { return (type >= 5 && type <= 7) || type == 27; }
bool IsDown(uint32_t type) { return type == 1 || type == 3 || type == 25; }

const char* GestureName(uint32_t kind)
{
    switch (kind) {
    case 5: return "rotate";
    case 6: return "scroll";
    case 8: return "zoom";
    case 16: return "swipe";
    case 22: return "smartZoom";
    default: return nullptr;
    }
}

void GestureKind(const Check& check, uint32_t kind)
{
    if (const char* name = GestureName(kind)) {
        check.Text("gesture", name);
    } else {
        check.UInt("gesture", kind);
    }
}

void Gesture(const Check& check, const plat::SystemEvent& e)
{
    if (e.FromData()) {
        // Serialized events carry the gesture kind as an integer field rather than in the raw
        // record, so this path never reads record offsets.
        const auto kind = static_cast<uint32_t>(e.IntegerField(plat::kFieldGestureSubtype));
        GestureKind(check, kind);
        if (kind == 16) {
            const int64_t mask = e.IntegerField(plat::kFieldGestureSwipeMask);
            const char* const kDirections[] = {"up", "down", "left", "right"};
            int named = 0;
            const char* direction = nullptr;
            for (int bit = 0; bit < 4; ++bit) {
                // Only bits 0 to 3 are counted: mask 4 names "left", mask 5 sets two bits and is
                // written as the number 5, mask 0 as 0, and 0x11 still names "up".
                if (mask & (int64_t{1} << bit)) {
                    ++named;
                    direction = kDirections[bit];
                }
            }
            if (named == 1) {
                check.Text("direction", direction);
            } else {
                check.Int("direction", mask);
            }
        }
        return;
    }
    // The record's layout by the window server's generation.
    const bool newer = std::floor(plat::AppKitVersionNumber()) > 1342;
    const size_t subTypeAt = 160;
    const size_t stateAt = newer ? 174 : 180;
    const size_t amountAt = newer ? 188 : 184;
    const std::span<const uint8_t> record = e.Raw();
    // The amount's four bytes must fit, so a record shorter than 192 bytes (newer layout) or 188
    // (older) must produce no "gesture" member.
    if (record.size() < amountAt + sizeof(float)) {
        check.Absent("gesture");
        return;
    }
    const uint8_t subType = record[subTypeAt];
    // These two subtypes keep the gesture kind in the amount's first byte and carry their phase in
    // the subtype itself, so no state byte or amount is checked for them.
    if (subType == 61 || subType == 62) {
        GestureKind(check, record[amountAt]);
        check.Text("phase", subType == 61 ? "begin" : "end");
        return;
    }
    GestureKind(check, subType);
    // Only states 1, 2 and 4 name a phase; any other state byte must leave "phase" out.
    switch (record[stateAt]) {
    case 1: check.Text("phase", "begin"); break;
    case 2: check.Text("phase", "change"); break;
    case 4: check.Text("phase", "end"); break;
    default: check.Absent("phase"); break;
    }
    float amount = 0;
    // Copied out rather than cast, since the offset need not be aligned for a float.
    std::memcpy(&amount, record.data() + amountAt, sizeof amount);
    check.Float("amount", amount);
}

void TapPost(const Check& check, const plat::SystemEvent& e)
{
    check.Text("post", "tap");
    check.UInt("type", e.Type());
    check.UInt("time", e.Timestamp());
    check.Double("x", e.X());
    check.Double("y", e.Y());
    check.UInt("flags", e.Flags());
    check.Int("source", e.SourceState());
    // The set fields, each once, with their values (named by number or by
    // what they hold).
    if (check.Has("fields").members.size() != e.IntegerFieldCount() ||
        check.Has("doubleFields").members.size() != e.DoubleFieldCount()) {
        check.Wrong("the fields listed are not the fields set");
    }
    std::vector<int64_t> expected;
    // Walks every field number the event can hold, gathering the values of those that are set, in
    // field order.
    for (uint32_t f = 0; f < plat::kEventFieldCount; ++f) {
        if (e.HasIntegerField(f)) {
            expected.push_back(e.IntegerField(f));
        }
    }
    std::vector<int64_t> listed;
    for (const auto& [key, value] : check.Has("fields").members) {
        // A member that is not an integer reads as INT64_MIN, so it can only match a set field
        // holding exactly that value.
        listed.push_back(value.Int().value_or(INT64_MIN));
    }
    // Values are compared as sorted multisets because the keys may name fields by number or by
    // meaning, so only the count and the values can be matched.
    std::sort(expected.begin(), expected.end());
    std::sort(listed.begin(), listed.end());
    if (listed != expected) {
        check.Wrong("\"fields\" do not hold the set fields' values");
    }
    if (e.Raw().empty()) {
        check.Absent("record");
        check.Absent("data");
    } else {
        // The raw bytes appear under "data" for an event read from serialized bytes and under
        // "record" otherwise, and the other name must not appear.
        check.Hex(e.FromData() ? "data" : "record", e.Raw());
        check.Absent(e.FromData() ? "record" : "data");
    }

    const uint32_t type = e.Type();
    EventKind(check, type);
    if (IsButton(type)) {
        Button(check, type, e.IntegerField(plat::kFieldMouseButtonNumber));
        check.Bool("down", IsDown(type));
        check.Int("clicks", e.IntegerField(plat::kFieldMouseClickState));
    } else if (IsMove(type)) {
        check.Int("dx", e.IntegerField(plat::kFieldMouseDeltaX));
        check.Int("dy", e.IntegerField(plat::kFieldMouseDeltaY));
        Button(check, type, e.IntegerField(plat::kFieldMouseButtonNumber));
    } else if (type == plat::kEventFlagsChanged) {
        check.Modifiers(e.Flags());
    } else if (type == plat::kEventKeyDown || type == plat::kEventKeyUp) {
        check.Int("keyCode", e.IntegerField(plat::kFieldKeyboardKeycode));
        check.Bool("down", type == plat::kEventKeyDown);
        check.Modifiers(e.Flags());
    } else if (type == plat::kEventGesture) {
        Gesture(check, e);
    }
}

// Reads a T at any byte offset through memcpy, so misaligned offsets such as 2 or 6 are fine.
template <class T>
T At(const std::array<uint8_t, plat::kLegacyEventRecordSize>& r, size_t at)
{
    T value;
    std::memcpy(&value, r.data() + at, sizeof value);
    return value;
}

void LegacyPost(const Check& check, const plat::PostedEvent& p)
{
    check.Text("post", "legacy");
    check.UInt("type", p.legacyType);
    check.Int("x", p.legacyX);
    check.Int("y", p.legacyY);
    check.UInt("options", p.legacyOptions);
    check.UInt("version", p.legacyVersion);
    check.UInt("eventFlags", p.legacyFlags);
    check.Hex("record", p.legacyRecord);

    const uint32_t type = p.legacyType;
    const auto& r = p.legacyRecord;
    EventKind(check, type);
    if (IsButton(type)) {
        // Byte 9 of the record is the button number used for the "other" types.
        Button(check, type, r[9]);
        check.Bool("down", IsDown(type));
        check.Int("clicks", At<int32_t>(r, 4));
    } else if (IsMove(type)) {
        check.Int("dx", At<int32_t>(r, 0));
        check.Int("dy", At<int32_t>(r, 4));
        Button(check, type, r[9]);
    } else if (type == plat::kEventScrollWheel) {
        check.Int("lineDeltaY", At<int16_t>(r, 0));
        check.Int("lineDeltaX", At<int16_t>(r, 2));
        // The 32-bit value is read as 16.16 fixed point: a raw 98304 must print as 1.5, and -65536
        // as -1.
        check.Double("fixedDeltaY", At<int32_t>(r, 8) / 65536.0);
        check.Double("fixedDeltaX", At<int32_t>(r, 12) / 65536.0);
        check.Int("pointDeltaY", At<int32_t>(r, 20));
        check.Int("pointDeltaX", At<int32_t>(r, 24));
        // Continuous only when the 16-bit value at offset 6 is exactly 1; 2 or -1 count as false.
        check.Bool("continuous", At<int16_t>(r, 6) == 1);
        // The phase comes from the post, not the record; any value other than Change or Momentum
        // must leave "phase" out.
        if (p.scrollPhase == plat::ScrollPhase::Change) {
            check.Text("phase", "change");
        } else if (p.scrollPhase == plat::ScrollPhase::Momentum) {
            check.Text("phase", "momentum");
        } else {
            check.Absent("phase");
        }
    } else if (type == plat::kEventSystemDefined) {
        const auto subType = At<int16_t>(r, 2);
        check.Int("subtype", subType);
        if (subType == 8) {
            // Split as a 32-bit word: 0x00100A00 expects auxKey 0x10 and down true, while
            // 0x00100B00 gives down false.
            const auto data = static_cast<uint32_t>(At<int32_t>(r, 4));
            check.UInt("auxKey", data >> 16);
            check.Bool("down", ((data >> 8) & 0xFF) == 0x0A);
        }
    }
}

void KeyboardPost(const Check& check, const plat::PostedEvent& p)
{
    check.Text("post", "keyboard");
    // "key" and "keyCode" must both hold the same key code.
    check.UInt("char", p.character);
    check.UInt("key", p.keyCode);
    check.Bool("down", p.keyDown);
    check.Text("event", p.keyDown ? "keyDown" : "keyUp");
    check.UInt("keyCode", p.keyCode);
    check.Modifiers(p.modifierFlags);
    // A typed character as text; none for a control code or half a pair.
    const uint16_t c = p.character;
    // Control codes, DEL and any UTF-16 surrogate half cannot be written as text alone, so the
    // line must omit "character".
    if (c < 0x20 || c == 0x7F || (c >= 0xD800 && c <= 0xDFFF)) {
        check.Absent("character");
        return;
    }
    std::string utf8;
    if (c < 0x80) {
        utf8.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        // Two-byte UTF-8 for 0x80 to 0x7FF: 0xE9 becomes C3 A9.
        utf8 = {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
    } else {
        // Three-byte UTF-8 for the rest of the 16-bit range: 0x20AC becomes E2 82 AC.
        utf8 = {static_cast<char>(0xE0 | c >> 12), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                static_cast<char>(0x80 | (c & 0x3F))};
    }
    check.Text("character", utf8);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    orvelfuzz::RefuseAssertions("EventData");
    // An empty input has no kind byte, and data[0] below would read past it.
    if (size == 0) {
        return 0;
    }
    // The kind byte is skipped here and read directly from data[0] by the switch below.
    Bytes in(data + 1, size - 1);
    plat::PostedEvent posted;
    posted.sequence = in.Next<uint64_t>();
    posted.postedAt = in.Next<uint64_t>();
    // The kind byte modulo 4 picks serialized bytes, field-by-field, legacy or keyboard; 7 gives
    // 3, a keyboard post.
    switch (data[0] % 4) {
    case 0: {
        // Serialized bytes: an event keeping them, or refused.
        const std::span<const uint8_t> bytes = in.Rest();
        // Any bytes may be refused; a refusal ends the run quietly rather than being a failure.
        const auto event = plat::SystemEvent::CreateFromData(bytes);
        if (!event) {
            return 0;
        }
        // An accepted event must report the exact bytes it was read from, same length and same
        // content.
        if (event->Raw().size() != bytes.size() || !std::equal(bytes.begin(), bytes.end(), event->Raw().begin())) {
            Fail("an event read from bytes does not keep them", "");
        }
        posted.event = *event;
        break;
    }
    case 1: {
        // A blank event written field by field, its record last.
        posted.event = plat::SystemEvent::Create(nullptr);
        posted.event.SetType(in.Next<uint8_t>());
        posted.event.SetTimestamp(in.Next<uint64_t>());
        posted.event.SetFlags(in.Next<uint64_t>());
        posted.event.SetLocation(in.Next<double>(), in.Next<double>());
        // Up to 15 integer fields, each a one-byte field number and then an eight-byte value.
        for (uint8_t n = in.Next<uint8_t>() % 16; n > 0; --n) {
            const uint8_t field = in.Next<uint8_t>();
            posted.event.SetIntegerField(field, in.Next<int64_t>());
        }
        // Up to 3 double fields, read the same way.
        for (uint8_t n = in.Next<uint8_t>() % 4; n > 0; --n) {
            const uint8_t field = in.Next<uint8_t>();
            posted.event.SetDoubleField(field, in.Next<double>());
        }
        const std::span<const uint8_t> record = in.Rest();
        if (!record.empty()) {
            // The copy stops at the record's size, so a longer tail is cut off and a shorter one
            // fills only the record's front.
            std::memcpy(posted.event.MutableRecord(), record.data(), std::min(record.size(), plat::kEventRecordSize));
        }
        break;
    }
    case 2:
        posted.kind = plat::PostKind::Legacy;
        posted.legacyType = in.Next<uint8_t>();
        posted.legacyX = in.Next<int16_t>();
        posted.legacyY = in.Next<int16_t>();
        posted.legacyOptions = in.Next<uint32_t>();
        posted.legacyVersion = in.Next<uint32_t>();
        posted.legacyFlags = in.Next<uint32_t>();
        // Modulo 3 keeps the value to the first three enumerator values.
        posted.scrollPhase = static_cast<plat::ScrollPhase>(in.Next<uint8_t>() % 3);
        // The record is filled last, and whatever input is left short of its size leaves zeros.
        for (uint8_t& b : posted.legacyRecord) {
            b = in.Next<uint8_t>();
        }
        break;
    default:
        posted.kind = plat::PostKind::Keyboard;
        posted.character = in.Next<uint16_t>();
        posted.keyCode = in.Next<uint16_t>();
        posted.keyDown = (in.Next<uint8_t>() & 1) != 0;
        posted.modifierFlags = in.Next<uint64_t>();
        break;
    }

    // Formats the post as the log would and parses it back, so every check below reads fields by
    // name from the parsed object.
    const std::string line = plat::EventLogLine(posted);
    const std::optional<JsonValue> object = orvelfuzz::JsonReader::Read(line);
    if (!object || object->kind != JsonValue::Kind::Object) {
        Fail("the line is not one JSON object", line);
    }
    const Check check(*object, line);
    // Sequence and post time are checked for every kind before the kind-specific checks.
    check.UInt("seq", posted.sequence);
    check.UInt("at", posted.postedAt);
    switch (posted.kind) {
    case plat::PostKind::Tap: TapPost(check, posted.event); break;
    case plat::PostKind::Legacy: LegacyPost(check, posted); break;
    case plat::PostKind::Keyboard: KeyboardPost(check, posted); break;
    }
    return 0;
}
