// The JSON form of settings trees. Byte vectors travel as {"SbyteS": Base64}.
#include "Common/Foundation/StringUtilities.h"
#include "Common/Settings/SettingsArray.h"
#include "Common/Settings/SettingsBool.h"
#include "Common/Settings/SettingsBytes.h"
#include "Common/Settings/SettingsDouble.h"
#include "Common/Settings/SettingsFileWriter.h"
#include "Common/Settings/SettingsInteger.h"
#include "Common/Settings/SettingsKEString.h"
#include "Common/Settings/SettingsMap.h"
#include "Common/Settings/SettingsNULL.h"
#include "Common/Settings/SettingsNumber.h"
#include "Common/Settings/SettingsString.h"

#include <fstream>
#include <iterator>
#include <string_view>

namespace {

// Key of the one-entry map that stands for a byte vector: the map reader turns such a map's text
// into bytes, the node reader unwraps the map to the bytes alone, and the bytes writer emits the
// same shape.
const char* const kBytesKey = "SbyteS";

// Texts come from files anyone may hand us: their nesting must not decide
// how deep the reader recurses.
constexpr int kMaxNestingDepth = 128;
// Count of maps and arrays the reader has open on this thread. Only NestingGuard changes it, so it
// returns to its old value when each container read ends, through failure or exception as well.
thread_local int tNestingDepth = 0;

// Admits one more level only while fewer than kMaxNestingDepth are open, and remembers whether it
// did, so the destructor gives back only a level it took. With 128 levels open, the next '{' or
// '[' is refused, its reader returns null and each enclosing container fails in turn.
class NestingGuard {
public:
    NestingGuard() : mEntered(tNestingDepth < kMaxNestingDepth)
    {
        if (mEntered) {
            ++tNestingDepth;
        }
    }
    ~NestingGuard()
    {
        if (mEntered) {
            --tNestingDepth;
        }
    }
    // Not copyable, because a copy would run the destructor again and lower the count for a level
    // entered once.
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;
    bool Entered() const { return mEntered; }

private:
    bool mEntered;
};

// The six ASCII white-space characters; a byte above 0x7F is never space.
bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// White space, and comments from "//" to the end of the line.
void SkipSpaceAndComments(const std::string& text, size_t& pos)
{
    while (pos < text.size()) {
        if (IsSpace(text[pos])) {
            ++pos;
        } else if (text.compare(pos, 2, "//") == 0) {
            const size_t lineEnd = text.find('\n', pos);
            pos = lineEnd == std::string::npos ? text.size() : lineEnd;
        } else {
            break;
        }
    }
}

// The compare count is clipped at the end of the text, so a word cut short there ("tru") does not
// match. No word boundary is checked: "trueX" reads as true and leaves X to be passed over. pos
// must not be past the end, or compare throws std::out_of_range; the callers have checked that it
// is inside.
bool WordAt(const std::string& text, size_t pos, std::string_view word)
{
    return text.compare(pos, word.size(), word) == 0;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The text between double quotes, escaped so that the reader gets it back.
std::string Quoted(const std::string& text)
{
    static const char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                out += "\\u00";
                out += kHex[(c >> 4) & 0x0F];
                out += kHex[c & 0x0F];
            } else {
                out += c;
            }
            break;
        }
    }
    return out + "\"";
}

std::string Indent(int depth)
{
    return std::string(depth > 0 ? static_cast<size_t>(depth) : 0, '\t');
}

// A value that does not read: the position goes back to where it began.
template <class Ptr>
Ptr Fail(size_t& pos, size_t start)
{
    // Every failing reader returns through here, so a caller that gets null finds position where
    // the value began.
    pos = start;
    return nullptr;
}

} // namespace

// Readers ------------------------------------------------------------------

CSettingsObjectPtr CSettingsObject::ReadFromJSONBuffer(const std::string& text)
{
    // Skips everything, stray characters included, up to the first '[' or '{', and reads only that
    // container. A text with no bracket gives null, and text after the container is ignored. A
    // top-level single-entry bytes map stays a map, because only the node reader unwraps it. An
    // exception from any reader gives null.
    try {
        size_t pos = 0;
        while (true) {
            SkipSpaceAndComments(text, pos);
            if (pos >= text.size()) {
                return nullptr;
            }
            if (text[pos] == '[') {
                return CSettingsArray::ReadFromJSONNode(text, pos);
            }
            if (text[pos] == '{') {
                return CSettingsMap::ReadFromJSONNode(text, pos);
            }
            // A stray character of the text is passed over.
            ++pos;
        }
    } catch (const std::exception&) {
        return nullptr;
    }
}

CSettingsObjectPtr CSettingsObject::ReadFromJSONFile(const std::string& path)
{
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            return nullptr;
        }
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Only the text before the first 0x04 byte is read.
        const size_t stop = text.find('\x04');
        if (stop != std::string::npos) {
            text.resize(stop);
        }
        return ReadFromJSONBuffer(text);
    } catch (const std::exception&) {
        return nullptr;
    }
}

// Picks the node kind from the first character after space and comments; the end of the text gives
// null. A character that starts no value is skipped, so "[x1]" reads as [1].
CSettingsObjectPtr CSettingsObject::ReadFromJSONNode(const std::string& text, size_t& position)
{
    while (true) {
        SkipSpaceAndComments(text, position);
        if (position >= text.size()) {
            return nullptr;
        }
        const char c = text[position];
        if (c == '[') {
            return CSettingsArray::ReadFromJSONNode(text, position);
        }
        if (c == '{') {
            const CSettingsMapPtr map = CSettingsMap::ReadFromJSONNode(text, position);
            // A one-entry map whose value is bytes stands for the bytes themselves; the map reader
            // has already decoded the text under kBytesKey. A map with more entries, or with a
            // non-byte value, stays a map.
            if (map && map->ObjectCount() == 1) {
                if (const CSettingsBytesPtr bytes = CSettingsBytes::CastToBytes(map->ObjectForKey(kBytesKey))) {
                    return bytes;
                }
            }
            return map;
        }
        if (WordAt(text, position, "true")) {
            position += 4;
            return CSettingsBool::New(true);
        }
        if (WordAt(text, position, "false")) {
            position += 5;
            return CSettingsBool::New(false);
        }
        if (WordAt(text, position, "null")) {
            position += 4;
            return CSettingsNULL::New();
        }
        if (c == '"') {
            return CSettingsString::ReadFromJSONNode(text, position);
        }
        if (IsDigit(c) || c == '-') {
            // The run of characters a number may hold decides the reader: any '.', 'e' or 'E'
            // makes it real. In "-12.5e3," the run is "-12.5e3". "1-2" has none of them and goes
            // to the integer reader, which accepts '-' anywhere but fails on '+', so "1+2" fails
            // the enclosing container.
            const size_t end = text.find_first_not_of("0123456789+-.eE", position);
            const std::string_view number =
                std::string_view(text).substr(position, end == std::string::npos ? std::string::npos : end - position);
            const bool real = number.find_first_of(".eE") != std::string_view::npos;
            const size_t start = position;
            const CSettingsObjectPtr read = real ? CSettingsObjectPtr(CSettingsDouble::ReadFromJSONNode(text, position))
                                                 : CSettingsInteger::ReadFromJSONNode(text, position);
            if (!read) {
                return read;
            }
            // A number its type cannot hold exactly (past 64 bits, "1e400",
            // "1-2") is kept as its text, which no setting takes as a number.
            const std::string written = text.substr(start, position - start);
            // The node just read is dropped. Only its success and end position are used, and the
            // exact text it consumed is parsed again by SettingsNumber.
            return real ? SettingsNumber::DoubleOrText(written) : SettingsNumber::IntegerOrText(written);
        }
        // A stray character of the text is passed over.
        ++position;
    }
}

// Reads from '{' to the matching '}'. Each member is a non-empty string key, ':' and a value, with
// ',' between members. A trailing comma before '}' is accepted, but a leading one fails on the
// key. An empty key, a missing colon, an unreadable value or the end of the text fails the whole
// map.
CSettingsMapPtr CSettingsMap::ReadFromJSONNode(const std::string& text, size_t& position)
{
    const size_t start = position;
    if (position >= text.size() || text[position] != '{') {
        return nullptr;
    }
    // Held until return, so this map counts as one level while its values and their children are
    // read.
    const NestingGuard nesting;
    if (!nesting.Entered()) {
        return nullptr;
    }
    ++position;
    const CSettingsMapPtr map = New();
    size_t members = 0;
    std::string lastKey;
    bool afterValue = false;
    while (true) {
        SkipSpaceAndComments(text, position);
        if (position >= text.size()) {
            return Fail<CSettingsMapPtr>(position, start);
        }
        const char c = text[position];
        if (c == '}') {
            ++position;
            break;
        }
        if (afterValue) {
            if (c != ',') {
                return Fail<CSettingsMapPtr>(position, start);
            }
            ++position;
            afterValue = false;
            continue;
        }
        const CSettingsStringPtr key = CSettingsString::ReadFromJSONNode(text, position);
        if (!key || key->GetValue().empty()) {
            return Fail<CSettingsMapPtr>(position, start);
        }
        SkipSpaceAndComments(text, position);
        if (position >= text.size() || text[position] != ':') {
            return Fail<CSettingsMapPtr>(position, start);
        }
        ++position;
        const CSettingsObjectPtr value = CSettingsObject::ReadFromJSONNode(text, position);
        if (!value) {
            return Fail<CSettingsMapPtr>(position, start);
        }
        lastKey = key->GetValue();
        map->StoreEntry(lastKey, value);
        ++members;
        afterValue = true;
    }
    // members counts every entry stored, a repeated key included, so only a map with exactly one
    // entry, under kBytesKey, is converted.
    if (members == 1 && lastKey == kBytesKey) {
        // Only a text is a Base64 payload; any other value stays as it is.
        if (const CSettingsStringPtr payload = CSettingsString::CastToString(map->ObjectForKey(kBytesKey))) {
            map->SetKeyAndObject(kBytesKey, CSettingsBytes::New(StringUtilities::GetBytesFromBase64(payload->GetValue())));
        }
    }
    return map;
}

// Same grammar as the map reader, with bare values. A trailing comma before ']' is accepted; an
// empty slot, as in "[,1]" or "[1,,2]", fails.
CSettingsArrayPtr CSettingsArray::ReadFromJSONNode(const std::string& text, size_t& position)
{
    const size_t start = position;
    if (position >= text.size() || text[position] != '[') {
        return nullptr;
    }
    const NestingGuard nesting;
    if (!nesting.Entered()) {
        return nullptr;
    }
    ++position;
    const CSettingsArrayPtr array = New();
    bool afterValue = false;
    while (true) {
        SkipSpaceAndComments(text, position);
        if (position >= text.size()) {
            return Fail<CSettingsArrayPtr>(position, start);
        }
        const char c = text[position];
        if (c == ']') {
            ++position;
            return array;
        }
        if (afterValue) {
            if (c != ',') {
                return Fail<CSettingsArrayPtr>(position, start);
            }
            ++position;
            afterValue = false;
            continue;
        }
        if (c == ',') {
            return Fail<CSettingsArrayPtr>(position, start);
        }
        const CSettingsObjectPtr item = CSettingsObject::ReadFromJSONNode(text, position);
        if (!item) {
            return Fail<CSettingsArrayPtr>(position, start);
        }
        array->AddObject(item);
        afterValue = true;
    }
}

CSettingsStringPtr CSettingsString::ReadFromJSONNode(const std::string& text, size_t& position)
{
    const size_t start = position;
    if (position >= text.size() || text[position] != '"') {
        return nullptr;
    }
    ++position;
    std::string value;
    while (position < text.size()) {
        const char c = text[position++];
        if (c == '"') {
            return New(std::move(value));
        }
        if (c != '\\') {
            value += c;
            continue;
        }
        if (position >= text.size()) {
            break;
        }
        const char escape = text[position++];
        switch (escape) {
        case '"':
        case '/':
        case '\\': value += escape; break;
        case 'b': value += '\b'; break;
        case 'f': value += '\f'; break;
        case 'n': value += '\n'; break;
        case 'r': value += '\r'; break;
        case 't': value += '\t'; break;
        case 'u': {
            // Fewer than four characters are left. position is at most the size here, so the
            // subtraction cannot wrap.
            if (text.size() - position < 4) {
                return Fail<CSettingsStringPtr>(position, start);
            }
            int32_t codePoint = 0;
            for (int i = 0; i < 4; ++i) {
                const int digit = HexValue(text[position++]);
                if (digit < 0) {
                    return Fail<CSettingsStringPtr>(position, start);
                }
                codePoint = codePoint * 16 + digit;
            }
            // Surrogate pairs are not combined.
            value += StringUtilities::EncodeUnicodePointToUTF8(codePoint);
            break;
        }
        default: return Fail<CSettingsStringPtr>(position, start);
        }
    }
    return Fail<CSettingsStringPtr>(position, start);
}

// Takes digits and '-' from the first character on, so "--5" and "1-2" are read whole and handed
// to StringToInteger. A '+', '.', 'e' or 'E' in the run fails the read instead of ending it.
CSettingsIntegerPtr CSettingsInteger::ReadFromJSONNode(const std::string& text, size_t& position)
{
    const size_t start = position;
    if (position >= text.size() || !(IsDigit(text[position]) || text[position] == '-')) {
        return nullptr;
    }
    while (position < text.size()) {
        const char c = text[position];
        if (IsDigit(c) || c == '-') {
            ++position;
        } else if (c == '+' || c == '.' || c == 'e' || c == 'E') {
            return Fail<CSettingsIntegerPtr>(position, start);
        } else {
            break;
        }
    }
    return New(StringToInteger(text.substr(start, position - start), 0));
}

// The form is not checked: the whole run of number characters, even "1e+" or "..", goes to
// StringToDouble. Only an empty run gives null.
CSettingsDoublePtr CSettingsDouble::ReadFromJSONNode(const std::string& text, size_t& position)
{
    const size_t start = position;
    const size_t end = text.find_first_not_of("0123456789+-.eE", position);
    position = end == std::string::npos ? text.size() : end;
    if (position == start) {
        return nullptr;
    }
    return New(StringToDouble(text.substr(start, position - start), 0.0));
}

// Writers ------------------------------------------------------------------

std::string CSettingsObject::CreateJSONNode(int depth) const
{
    // Leaf nodes other than strings and bytes: null is written as the literal null, and any other
    // node as its GetStringValue text, unquoted.
    if (GetTypeName() == CSettingsNULL::GetClassTypeName()) {
        return "null";
    }
    return GetStringValue();
}

std::string CSettingsString::CreateJSONNode(int depth) const
{
    return Quoted(mValue);
}

std::string CSettingsKEString::CreateJSONNode(int depth) const
{
    return Quoted(mValue);
}

std::string CSettingsBytes::CreateJSONNode(int depth) const
{
    // The single-key map form that the readers turn back into bytes. The GetStringValue text goes
    // in without Quoted escaping.
    return std::string("{\"") + kBytesKey + "\":\"" + GetStringValue() + "\"}";
}

std::string CSettingsMap::CreateJSONNode(int depth) const
{
    // Each entry is on its own line, indented depth + 1 tabs, with ",\n" between entries and the
    // closing brace at depth tabs. An empty map at depth 0 gives "{\n\n}", which the reader
    // accepts.
    std::string out = "{\n";
    bool first = true;
    for (const auto& [key, node] : mEntries) {
        if (!first) {
            out += ",\n";
        }
        first = false;
        out += Indent(depth + 1) + Quoted(key) + ": " + node->CreateJSONNode(depth + 1);
    }
    return out + "\n" + Indent(depth) + "}";
}

std::string CSettingsArray::CreateJSONNode(int depth) const
{
    std::string out = "[\n";
    bool first = true;
    for (const CSettingsObjectPtr& node : mObjectVector) {
        if (!first) {
            out += ",\n";
        }
        first = false;
        out += Indent(depth + 1) + node->CreateJSONNode(depth + 1);
    }
    return out + "\n" + Indent(depth) + "]";
}

// Only a map or an array gets a JSON text, since the buffer reader starts only at a bracket; any
// other node gives empty. A tree that NestsWithin refuses for kMaxNestingDepth also gives empty,
// so what is written stays within the depth the reader admits.
std::string CSettingsObject::GetJSONString() const
{
    const std::string type = GetTypeName();
    if (type != CSettingsMap::GetClassTypeName() && type != CSettingsArray::GetClassTypeName()) {
        return std::string();
    }
    if (!NestsWithin(kMaxNestingDepth, false)) {
        return std::string();
    }
    return CreateJSONNode(0);
}

// An empty text writes nothing and gives false. Otherwise the text plus a final newline goes to
// ReplaceFileContents, and an exception gives false.
bool CSettingsObject::SaveJSONToFile(const std::string& path) const
{
    try {
        const std::string text = GetJSONString();
        if (text.empty()) {
            return false;
        }
        return SettingsFileWriter::ReplaceFileContents(path, text + "\n");
    } catch (const std::exception&) {
        return false;
    }
}
