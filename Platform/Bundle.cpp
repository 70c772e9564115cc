/*
 * Reads application bundle folders and their resources. PlistReader, a recursive cursor over a
 * string_view, turns the XML property-list text of Info.plist or a strings table into PlistValue
 * trees. Bundle::AtPath finds and parses the Info.plist. Bundle::Main caches the main bundle,
 * keyed by its path and by a stat stamp of that file. The lookup methods search Resources and its
 * .lproj folders in an order built from the environment's languages, the bundle's development
 * region and Base. Helper functions convert text between UTF-8 and UTF-16, parse strings tables in
 * text or XML form, and sniff image formats from their leading bytes.
 */
#include "Platform/Bundle.h"

#include "Platform/Files.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

namespace {

// Encodes cp as one to four UTF-8 bytes, chosen by range. For example, 0xE9 gives 0xC0|(0xE9>>6) =
// 0xC3, then 0x80|(0xE9&0x3F) = 0xA9. Nothing here rejects surrogates or values above 0x10FFFF, so
// callers either check the range first or pass U+FFFD.
void AppendCodePoint(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// A small reader of the XML subset property lists use. A later full reader
// can take its place behind ParsePropertyListXML.
class PlistReader {
public:
    // Only a view of the text is kept, so the caller's text must outlive the reader;
    // ParsePropertyListXML uses a temporary reader within one call.
    PlistReader(std::string_view text, PlistNumbers numbers) : mText(text), mNumbers(numbers) {}

    // Accepts either a plist element holding exactly one value or a bare value element at the top
    // level, each at depth 0. Only whitespace, comments, processing instructions or a document
    // type may follow it, or the whole parse fails.
    std::optional<PlistValue> Read()
    {
        if (!SkipMisc()) {
            return std::nullopt;
        }
        Tag tag;
        if (!ReadStartTag(tag)) {
            return std::nullopt;
        }
        std::optional<PlistValue> value;
        if (tag.name == "plist") {
            // An empty <plist/> holds no value and so is refused.
            if (tag.empty || !SkipMisc()) {
                return std::nullopt;
            }
            Tag inner;
            if (!ReadStartTag(inner) || !(value = ReadValue(inner, 0)) || !SkipMisc() ||
                !ReadEndTag("plist")) {
                return std::nullopt;
            }
        } else if (!(value = ReadValue(tag, 0))) {
            return std::nullopt;
        }
        // mPos must reach the very end; for example, a second top-level element makes the result
        // nullopt.
        if (!SkipMisc() || mPos != mText.size()) {
            return std::nullopt;
        }
        return value;
    }

private:
    // Bounds the recursion through nested dict and array. ReadValue refuses depth above this, so
    // values at depths 0 to 128 (129 levels) are accepted.
    static constexpr int kMaxDepth = 128;

    struct Tag {
        std::string name;
        // Set when the character before the closing '>' is '/', whether or not attributes came
        // before it.
        bool empty = false;   // <name/>
    };

    bool AtEnd() const { return mPos >= mText.size(); }
    // substr clamps at the end of the text, so a probe near the end just compares short and fails,
    // with no out-of-range access.
    bool StartsWith(std::string_view s) const { return mText.substr(mPos, s.size()) == s; }

    static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    void SkipSpace()
    {
        while (!AtEnd() && IsSpace(mText[mPos])) {
            ++mPos;
        }
    }

    // Moves to just past the first match at or after mPos; leaves mPos where it was when there is
    // none.
    bool SkipPast(std::string_view end)
    {
        const size_t at = mText.find(end, mPos);
        if (at == std::string_view::npos) {
            return false;
        }
        mPos = at + end.size();
        return true;
    }

    // Whitespace, comments, processing instructions and the document type.
    bool SkipMisc()
    {
        // Loops because these items may come in any order and number; it stops at the first
        // character that starts none of them. An unterminated comment or instruction fails.
        for (;;) {
            SkipSpace();
            if (StartsWith("<!--")) {
                if (!SkipPast("-->")) {
                    return false;
                }
            } else if (StartsWith("<?")) {
                if (!SkipPast("?>")) {
                    return false;
                }
            } else if (StartsWith("<!DOCTYPE")) {
                // An internal subset could declare entities; refuse it.
                const size_t close = mText.find('>', mPos);
                // The '[' is searched through the rest of the text, but it only counts when it
                // comes before the first '>'.
                const size_t bracket = mText.find('[', mPos);
                if (close == std::string_view::npos ||
                    (bracket != std::string_view::npos && bracket < close)) {
                    return false;
                }
                mPos = close + 1;
            } else {
                return true;
            }
        }
    }

    // Refuses end tags and nameless tags. The name runs up to whitespace, '>' or '/'. Trace for
    // "<true/>": the name is "true", the attribute loop reads '/' and then '>', and the character
    // two behind mPos is '/', so empty is true.
    bool ReadStartTag(Tag& tag)
    {
        if (AtEnd() || mText[mPos] != '<' || StartsWith("</")) {
            return false;
        }
        ++mPos;
        const size_t start = mPos;
        while (!AtEnd() && !IsSpace(mText[mPos]) && mText[mPos] != '>' && mText[mPos] != '/') {
            ++mPos;
        }
        tag.name = std::string(mText.substr(start, mPos - start));
        if (tag.name.empty()) {
            return false;
        }
        // Attributes are skipped; quoted values may hold '>'.
        char quote = 0;
        while (!AtEnd()) {
            const char c = mText[mPos++];
            if (quote) {
                if (c == quote) {
                    quote = 0;
                }
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                // mPos is already one past '>', so mPos - 2 is the character just before it.
                tag.empty = mText[mPos - 2] == '/';
                return true;
            }
        }
        return false;
    }

    // Matches the name exactly, not just as a prefix: for "</dictx>" the text "dict" matches but
    // 'x' is not '>', so it fails. Whitespace is allowed before the '>'.
    bool ReadEndTag(std::string_view name)
    {
        if (!StartsWith("</")) {
            return false;
        }
        mPos += 2;
        if (mText.substr(mPos, name.size()) != name) {
            return false;
        }
        mPos += name.size();
        SkipSpace();
        if (AtEnd() || mText[mPos] != '>') {
            return false;
        }
        ++mPos;
        return true;
    }

    // Called with mPos on '&'. The ';' must lie within 12 characters of it. The result is one of
    // the five named entities or a numeric one: decimal (&#65;) or hex with a lowercase x
    // (&#x41;), both giving 'A'.
    bool ReadReference(std::string& out)
    {
        const size_t semi = mText.find(';', mPos);
        // On this failure mPos stays on '&'; the caller gives up the whole parse anyway.
        if (semi == std::string_view::npos || semi - mPos > 12) {
            return false;
        }
        const std::string_view ref = mText.substr(mPos + 1, semi - mPos - 1);
        mPos = semi + 1;
        if (ref == "amp") { out += '&'; return true; }
        if (ref == "lt") { out += '<'; return true; }
        if (ref == "gt") { out += '>'; return true; }
        if (ref == "quot") { out += '"'; return true; }
        if (ref == "apos") { out += '\''; return true; }
        if (ref.size() < 2 || ref[0] != '#') {
            return false;
        }
        const bool hex = ref[1] == 'x';
        const std::string digits(ref.substr(hex ? 2 : 1));
        if (digits.empty()) {
            return false;
        }
        char* end = nullptr;
        errno = 0;
        const unsigned long cp = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
        // Refuses code point zero, values beyond 0x10FFFF and surrogate halves, so AppendCodePoint
        // only gets valid scalar values from here.
        if (errno != 0 || *end != '\0' || cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        AppendCodePoint(out, static_cast<uint32_t>(cp));
        return true;
    }

    // Character data up to the element's end tag; no child elements.
    std::optional<std::string> ReadText(const Tag& tag)
    {
        std::string out;
        // A self-closing element such as <string/> gives the empty string without touching the
        // cursor.
        if (tag.empty) {
            return out;
        }
        // References are expanded, CDATA is copied raw and comments are dropped. Any other '<'
        // must be this element's own end tag, so a nested element makes the text, and the parse,
        // fail.
        for (;;) {
            if (AtEnd()) {
                return std::nullopt;
            }
            const char c = mText[mPos];
            if (c == '&') {
                if (!ReadReference(out)) {
                    return std::nullopt;
                }
            } else if (StartsWith("<![CDATA[")) {
                // Nine is the length of "<![CDATA[".
                mPos += 9;
                const size_t end = mText.find("]]>", mPos);
                if (end == std::string_view::npos) {
                    return std::nullopt;
                }
                out.append(mText.substr(mPos, end - mPos));
                mPos = end + 3;
            } else if (StartsWith("<!--")) {
                if (!SkipPast("-->")) {
                    return std::nullopt;
                }
            } else if (c == '<') {
                if (!ReadEndTag(tag.name)) {
                    return std::nullopt;
                }
                return out;
            } else {
                out += c;
                ++mPos;
            }
        }
    }

    // Only the four IsSpace characters are trimmed; other whitespace stays.
    static std::string_view Trim(std::string_view s)
    {
        while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
        while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
        return s;
    }

    // Each data character adds 6 bits to acc. Whenever 8 or more bits are pending, the top 8 of
    // them are emitted, and the uint8_t cast drops older bits. Trace for "TQ==": T=19, Q=16,
    // acc=19<<6|16=1232, bits=12-8=4, byte=1232>>4=77. Whitespace is ignored. After any '='
    // another data character fails. Fewer than 8 leftover bits are dropped.
    static std::optional<std::vector<uint8_t>> DecodeBase64(std::string_view text)
    {
        std::vector<uint8_t> out;
        uint32_t acc = 0;
        int bits = 0;
        bool padding = false;
        for (const char c : text) {
            int v;
            if (c >= 'A' && c <= 'Z') v = c - 'A';
            else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
            else if (c >= '0' && c <= '9') v = c - '0' + 52;
            else if (c == '+') v = 62;
            else if (c == '/') v = 63;
            else if (c == '=') { padding = true; continue; }
            else if (IsSpace(c)) continue;
            else return std::nullopt;
            if (padding) {
                return std::nullopt;
            }
            acc = (acc << 6) | static_cast<uint32_t>(v);
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                out.push_back(static_cast<uint8_t>(acc >> bits));
            }
        }
        return out;
    }

    // Hands each child element's start tag to `child` up to the element's
    // end tag.
    template <typename Child>
    bool ReadChildren(const Tag& tag, Child&& child)
    {
        // A self-closing parent has no children and no end tag to read.
        if (tag.empty) {
            return true;
        }
        for (;;) {
            if (!SkipMisc()) {
                return false;
            }
            // Any end tag ends the list and must name this element; the callback must already have
            // consumed each child through its own end tag.
            if (StartsWith("</")) {
                return ReadEndTag(tag.name);
            }
            Tag childTag;
            if (!ReadStartTag(childTag) || !child(childTag)) {
                return false;
            }
        }
    }

    // Dispatches on the tag name and returns with the cursor after the element. Unknown names read
    // their text and then give nullopt.
    std::optional<PlistValue> ReadValue(const Tag& tag, int depth)
    {
        if (depth > kMaxDepth) {
            return std::nullopt;
        }
        const std::string& n = tag.name;
        if (n == "dict") {
            PlistValue::Dict dict;
            // A dict's children must alternate <key> and a value. A repeated key keeps the last
            // value, because insert_or_assign replaces it.
            const bool ok = ReadChildren(tag, [&](const Tag& keyTag) {
                if (keyTag.name != "key") {
                    return false;
                }
                auto key = ReadText(keyTag);
                Tag valueTag;
                // A key with no value after it fails here, since ReadStartTag refuses the
                // "</dict>" it meets.
                if (!key || !SkipMisc() || !ReadStartTag(valueTag)) {
                    return false;
                }
                auto value = ReadValue(valueTag, depth + 1);
                if (!value) {
                    return false;
                }
                dict.insert_or_assign(std::move(*key), std::move(*value));
                return true;
            });
            return ok ? std::optional<PlistValue>(std::move(dict)) : std::nullopt;
        }
        if (n == "array") {
            PlistValue::Array array;
            // Items keep document order; the first bad item fails the array.
            const bool ok = ReadChildren(tag, [&](const Tag& itemTag) {
                auto item = ReadValue(itemTag, depth + 1);
                if (item) {
                    array.push_back(std::move(*item));
                }
                return item.has_value();
            });
            return ok ? std::optional<PlistValue>(std::move(array)) : std::nullopt;
        }
        if (n == "true" || n == "false") {
            // Both <true/> and <true></true> are accepted; anything but comments or similar items
            // before the end tag fails.
            if (!tag.empty && !(SkipMisc() && ReadEndTag(n))) {
                return std::nullopt;
            }
            return PlistValue(n == "true");
        }
        auto text = ReadText(tag);
        if (!text) {
            return std::nullopt;
        }
        if (n == "string") {
            return PlistValue(std::move(*text));
        }
        if (n == "date") {
            // The date's text is kept trimmed but not checked or parsed.
            return PlistValue(PlistValue::Date{std::string(Trim(*text))});
        }
        if (n == "data") {
            auto bytes = DecodeBase64(*text);
            if (!bytes) {
                return std::nullopt;
            }
            return PlistValue(PlistValue::Data{std::move(*bytes)});
        }
        const std::string number(Trim(*text));
        if (mNumbers == PlistNumbers::AsWritten && (n == "integer" || n == "real")) {
            // In AsWritten mode the tag name and trimmed text are kept as written, even when empty
            // or not a number.
            return PlistValue(PlistValue::Written{n, number});
        }
        if (number.empty()) {
            return std::nullopt;
        }
        char* end = nullptr;
        errno = 0;
        if (n == "integer") {
            // Base 10 with the full-consumption check: "0x10" stops at 'x' and fails; out-of-range
            // values set errno (ERANGE) and fail. A leading '+' or '-' is accepted by strtoll.
            const long long v = std::strtoll(number.c_str(), &end, 10);
            if (errno != 0 || *end != '\0') {
                return std::nullopt;
            }
            return PlistValue(static_cast<int64_t>(v));
        }
        if (n == "real") {
            // Any text that strtod consumes whole is taken, which includes forms such as "inf" and
            // hexadecimal floats.
            const double v = std::strtod(number.c_str(), &end);
            if (*end != '\0') {
                return std::nullopt;
            }
            return PlistValue(v);
        }
        return std::nullopt;
    }

    std::string_view mText;
    PlistNumbers mNumbers;
    // Cursor into mText. Every method that reads advances it, and the methods rely on each other
    // leaving it just past what they consumed.
    size_t mPos = 0;
};

// readlink does not terminate its output, so the string is built from the returned length n; any
// failure gives an empty string.
std::string ExecutableOfThisProcess()
{
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

} // namespace

// Each call builds a fresh reader, so calls share no state. The cap below is 16 << 20 = 16,777,216
// bytes.
std::optional<PlistValue> ParsePropertyListXML(std::string_view text, PlistNumbers numbers)
{
    // Info.plist files are small; anything huge is not one.
    if (text.size() > (16u << 20)) {
        return std::nullopt;
    }
    return PlistReader(text, numbers).Read();
}

Bundle::Bundle(std::string path, PlistValue::Dict info) : mPath(std::move(path)), mInfo(std::move(info)) {}

// Any existing directory yields a Bundle. Its info stays empty when neither candidate can be read
// or when the one read is not a dict.
std::shared_ptr<const Bundle> Bundle::AtPath(const std::string& path)
{
    if (path.empty() || !IsDirectory(path)) {
        return nullptr;
    }
    const std::string root = StripTrailingSlashes(path);
    PlistValue::Dict info;
    for (const char* candidate : {"/Contents/Info.plist", "/Info.plist"}) {
        if (auto text = ReadFile(root + candidate)) {
            if (auto plist = ParsePropertyListXML(*text); plist && plist->AsDict()) {
                info = *plist->AsDict();
            }
            // The loop stops at the first file that could be read even if it failed to parse, so a
            // broken Contents/Info.plist never falls back to the root one.
            break;
        }
    }
    return std::make_shared<Bundle>(root, std::move(info));
}

namespace {

// Order of choice: a non-empty ORVEL_MAIN_BUNDLE; otherwise the bundle that holds the executable;
// otherwise the executable's own folder. That folder is "/" for an executable at the root, and
// empty when the executable path is unknown or has no slash.
std::string MainBundlePath()
{
    if (const char* env = std::getenv("ORVEL_MAIN_BUNDLE"); env && *env) {
        return env;
    }
    const std::string exe = ExecutableOfThisProcess();
    std::string bundle = BundlePathForExecutable(exe);
    if (!bundle.empty()) {
        return bundle;
    }
    const auto slash = exe.find_last_of('/');
    return slash == std::string::npos ? std::string() : slash == 0 ? "/" : exe.substr(0, slash);
}

// What says that a bundle's Info.plist is still the one read: its identity,
// size and change time (all zero when there is none).
struct InfoStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    // The change time in nanoseconds, st_ctim seconds * 10^9 + nanoseconds; for example 2 s and 5
    // ns give 2,000,000,005.
    int64_t changed = 0;
    bool operator==(const InfoStamp&) const = default;
};

// Tries the candidates in the same order as AtPath, so the stamp describes the file AtPath would
// read. When neither can be stat'ed the all-zero stamp comes back.
InfoStamp StampOfInfo(const std::string& bundlePath)
{
    const std::string root = StripTrailingSlashes(bundlePath);
    for (const char* candidate : {"/Contents/Info.plist", "/Info.plist"}) {
        struct stat st {};
        if (::stat((root + candidate).c_str(), &st) == 0) {
            return {st.st_dev, st.st_ino, st.st_size,
                    static_cast<int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
        }
    }
    return {};
}

} // namespace

std::shared_ptr<const Bundle> Bundle::Main()
{
    // Asked for on many paths (pictures, defaults, names): read once, again
    // only when the bundle moves or its Info.plist changes.
    static std::mutex lock;
    // The path and stamp the cached bundle was built for; all three statics are read and written
    // only under lock.
    static std::string cachedPath;
    static InfoStamp cachedStamp;
    static std::shared_ptr<const Bundle> cached;
    const std::string path = MainBundlePath();
    if (path.empty()) {
        return nullptr;
    }
    // The stamp is taken before the file is read. If the file changes during AtPath, the next call
    // sees a different stamp and reads it again.
    const InfoStamp stamp = StampOfInfo(path);
    {
        std::lock_guard<std::mutex> guard(lock);
        // A null cached bundle never counts as a hit, so a missing bundle folder is looked for
        // again on every call.
        if (cached && path == cachedPath && stamp == cachedStamp) {
            return cached;
        }
    }
    // The lock is released while AtPath reads files, so concurrent callers may each build a
    // bundle; the last one to store it sets the cache.
    std::shared_ptr<const Bundle> bundle = AtPath(path);
    std::lock_guard<std::mutex> guard(lock);
    cachedPath = path;
    cachedStamp = stamp;
    cached = bundle;
    return bundle;
}

// The pointer refers into mInfo and stays valid only as long as this Bundle.
const PlistValue* Bundle::InfoValue(const std::string& key) const
{
    const auto it = mInfo.find(key);
    return it == mInfo.end() ? nullptr : &it->second;
}

// Present only when the key exists and holds a string; other value kinds give nullopt.
std::optional<std::string> Bundle::Identifier() const
{
    const PlistValue* v = InfoValue("CFBundleIdentifier");
    if (v && v->AsString()) {
        return *v->AsString();
    }
    return std::nullopt;
}

// The name comes from CFBundleExecutable, or else from the bundle folder's name with its last
// extension removed. For example, "/apps/Foo.app" gives "Foo", while a leading-dot name such as
// ".hidden" keeps its dot because dot > 0 fails.
std::string Bundle::ExecutablePath() const
{
    std::string name;
    if (const PlistValue* v = InfoValue("CFBundleExecutable"); v && v->AsString()) {
        name = *v->AsString();
    } else {
        const auto slash = mPath.find_last_of('/');
        name = slash == std::string::npos ? mPath : mPath.substr(slash + 1);
        const auto dot = name.find_last_of('.');
        if (dot != std::string::npos && dot > 0) {
            name.resize(dot);
        }
    }
    // Keeps the name to one path component so the result stays inside Contents/MacOS.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        return {};
    }
    const std::string path = mPath + "/Contents/MacOS/" + name;
    // An empty string means no regular entry exists by that name; a directory is refused.
    return PathExists(path) && !IsDirectory(path) ? path : std::string();
}

// Built from the bundle path only; whether the folder exists is not checked.
std::string Bundle::ResourcesPath() const
{
    return mPath + "/Contents/Resources";
}

// Refuses any name containing "..". It tries Resources, then Base.lproj, then en.lproj, and
// returns the first path that exists, directories included. A non-empty type is joined with a dot:
// "icon" and "png" give "icon.png".
std::optional<std::string> Bundle::PathForResource(const std::string& name, const std::string& type) const
{
    if (name.empty() || name.find("..") != std::string::npos) {
        return std::nullopt;
    }
    const std::string file = type.empty() ? name : name + "." + type;
    for (const char* sub : {"", "/Base.lproj", "/en.lproj"}) {
        const std::string path = ResourcesPath() + sub + "/" + file;
        if (PathExists(path)) {
            return path;
        }
    }
    return std::nullopt;
}

// Returns an empty string when the main bundle has info and every listed resource is found;
// otherwise a message about the first problem met.
std::string MissingMainBundleResource(std::initializer_list<const char*> resources)
{
    const std::shared_ptr<const Bundle> bundle = Bundle::Main();
    // A bundle whose Info.plist was missing or unparsed has empty info and counts here as no
    // bundle.
    if (!bundle || bundle->Info().empty()) {
        // The variable, when set, is what was wrong, not the program's place.
        if (const char* env = std::getenv("ORVEL_MAIN_BUNDLE"); env && *env) {
            return std::string("ORVEL_MAIN_BUNDLE is ") + env + ", " +
                   (PathExists(env) ? "which is no bundle (no Contents/Info.plist)" : "which does not exist");
        }
        return "no bundle holds " + ExecutableOfThisProcess();
    }
    // Resources are checked in the order given, and only the first missing one is reported.
    for (const char* resource : resources) {
        if (!bundle->PathForResource(resource, "")) {
            return std::string("no ") + resource + " in " + bundle->ResourcesPath();
        }
    }
    return {};
}

// Uses the last "/Contents/MacOS/" in the path. The executable must sit directly in MacOS with a
// non-empty name, and the mark may not start the path. For example, "/a/X.app/Contents/MacOS/X"
// gives "/a/X.app", while ".../MacOS/sub/X" and ".../MacOS/" give empty.
std::string BundlePathForExecutable(const std::string& executablePath)
{
    static constexpr std::string_view kMark = "/Contents/MacOS/";
    const auto at = executablePath.rfind(kMark);
    if (at == std::string::npos || at == 0) {
        return {};
    }
    if (executablePath.find('/', at + kMark.size()) != std::string::npos ||
        at + kMark.size() == executablePath.size()) {
        return {};
    }
    return executablePath.substr(0, at);
}


// ---------------------------------------------------------------------------
// Localized resources

namespace {

constexpr const char* kDefaultStringTable = "Localizable";
constexpr const char* kLprojSuffix = ".lproj";
// The same 16,777,216-byte cap as for property lists; ReadStringsFile checks it before reading.
constexpr size_t kMaxStringsFileSize = 16u << 20;

// The next code point of UTF-8 text; U+FFFD for a malformed sequence, which
// is skipped one byte at a time.
uint32_t NextCodePoint(std::string_view text, size_t& pos)
{
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    // Precondition: pos < text.size(); EncodeUTF16's loop guarantees it.
    const uint8_t first = byte(pos);
    size_t length = 0;
    uint32_t cp = 0;
    uint32_t minimum = 0;
    // The lead byte sets the sequence length and the smallest value that length may encode. The
    // minimum refuses overlong forms: C0 80 decodes to 0, which is below 0x80, so it becomes
    // U+FFFD and pos moves one byte.
    if (first < 0x80) {
        ++pos;
        return first;
    } else if ((first & 0xE0) == 0xC0) {
        length = 2; cp = first & 0x1F; minimum = 0x80;
    } else if ((first & 0xF0) == 0xE0) {
        length = 3; cp = first & 0x0F; minimum = 0x800;
    } else if ((first & 0xF8) == 0xF0) {
        length = 4; cp = first & 0x07; minimum = 0x10000;
    } else {
        ++pos;
        return 0xFFFD;
    }
    // A sequence cut off by the end of the text is treated the same way: one byte is skipped.
    if (pos + length > text.size()) {
        ++pos;
        return 0xFFFD;
    }
    for (size_t i = 1; i < length; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80) {
            ++pos;
            return 0xFFFD;
        }
        cp = (cp << 6) | (byte(pos + i) & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return 0xFFFD;
    }
    pos += length;
    return cp;
}

// Reader of the old text form of string tables.
class StringsReader {
public:
    explicit StringsReader(std::string_view text) : mText(text) {}

    // Each entry is `key = value;`, or `key;` with the value equal to the key. Quoted and
    // bare-word strings may be mixed. A repeated key keeps its last value. Text holding only space
    // and comments gives an empty table. Any syntax error discards the whole table.
    std::optional<StringTable> Read()
    {
        StringTable table;
        for (;;) {
            if (!SkipSpaceAndComments()) {
                return std::nullopt;
            }
            if (AtEnd()) {
                return table;
            }
            auto key = ReadString();
            if (!key || !SkipSpaceAndComments() || AtEnd()) {
                return std::nullopt;
            }
            std::string value;
            if (mText[mPos] == '=') {
                ++mPos;
                if (!SkipSpaceAndComments()) {
                    return std::nullopt;
                }
                auto text = ReadString();
                if (!text || !SkipSpaceAndComments()) {
                    return std::nullopt;
                }
                value = std::move(*text);
            } else {
                value = *key;
            }
            if (AtEnd() || mText[mPos] != ';') {
                return std::nullopt;
            }
            ++mPos;
            table.insert_or_assign(std::move(*key), std::move(value));
        }
    }

private:
    bool AtEnd() const { return mPos >= mText.size(); }

    // The characters allowed in an unquoted string; any other character ends it.
    static bool IsWordChar(char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '$' || c == '+' || c == '/' || c == ':' || c == '.' || c == '-';
    }

    // False for a comment that never ends.
    bool SkipSpaceAndComments()
    {
        while (!AtEnd()) {
            const char c = mText[mPos];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
                ++mPos;
            } else if (mText.substr(mPos, 2) == "/*") {
                const size_t end = mText.find("*/", mPos + 2);
                if (end == std::string_view::npos) {
                    return false;
                }
                mPos = end + 2;
            } else if (mText.substr(mPos, 2) == "//") {
                const size_t end = mText.find('\n', mPos);
                mPos = end == std::string_view::npos ? mText.size() : end + 1;
            } else {
                break;
            }
        }
        return true;
    }

    std::optional<std::string> ReadString()
    {
        if (AtEnd()) {
            return std::nullopt;
        }
        // A bare word needs at least one word character; for example, a lone '=' where a string is
        // expected fails.
        if (mText[mPos] != '"') {
            const size_t start = mPos;
            while (!AtEnd() && IsWordChar(mText[mPos])) {
                ++mPos;
            }
            if (mPos == start) {
                return std::nullopt;
            }
            return std::string(mText.substr(start, mPos - start));
        }
        ++mPos;
        std::string out;
        uint32_t pendingHigh = 0;   // a lone high surrogate from \U
        for (;;) {
            if (AtEnd()) {
                return std::nullopt;
            }
            const char c = mText[mPos++];
            if (c == '"') {
                if (pendingHigh) {
                    AppendCodePoint(out, 0xFFFD);
                }
                return out;
            }
            if (c != '\\') {
                if (pendingHigh) {
                    AppendCodePoint(out, 0xFFFD);
                    pendingHigh = 0;
                }
                out += c;
                continue;
            }
            if (AtEnd()) {
                return std::nullopt;
            }
            const char e = mText[mPos++];
            // Takes one to four hex digits and stops early at a non-hex character. A high
            // surrogate waits for a following \U low half: \UD83D\UDE00 gives 0x10000 + (0x3D <<
            // 10) + 0x200 = 0x1F600. A lone half of a pair becomes U+FFFD.
            if (e == 'U' || e == 'u') {
                uint32_t unit = 0;
                int digits = 0;
                while (digits < 4 && !AtEnd() && std::isxdigit(static_cast<unsigned char>(mText[mPos]))) {
                    const char h = mText[mPos++];
                    // Digit value; h | 0x20 lowercases 'A'–'F' so one subtraction serves both
                    // cases.
                    unit = unit * 16 + static_cast<uint32_t>(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
                    ++digits;
                }
                if (digits == 0) {
                    return std::nullopt;
                }
                if (pendingHigh && unit >= 0xDC00 && unit <= 0xDFFF) {
                    AppendCodePoint(out, 0x10000 + ((pendingHigh - 0xD800) << 10) + (unit - 0xDC00));
                    pendingHigh = 0;
                    continue;
                }
                if (pendingHigh) {
                    AppendCodePoint(out, 0xFFFD);
                    pendingHigh = 0;
                }
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    pendingHigh = unit;
                } else {
                    AppendCodePoint(out, unit >= 0xDC00 && unit <= 0xDFFF ? 0xFFFD : unit);
                }
                continue;
            }
            if (pendingHigh) {
                AppendCodePoint(out, 0xFFFD);
                pendingHigh = 0;
            }
            switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'a': out += '\a'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'v': out += '\v'; break;
            default:
                // Octal escapes take one to three digits in all, so \101 is 65 and the largest
                // value, \777, is 511. The value is encoded as a code point, not as a raw byte.
                if (e >= '0' && e <= '7') {
                    uint32_t value = static_cast<uint32_t>(e - '0');
                    for (int i = 0; i < 2 && !AtEnd() && mText[mPos] >= '0' && mText[mPos] <= '7'; ++i) {
                        value = value * 8 + static_cast<uint32_t>(mText[mPos++] - '0');
                    }
                    AppendCodePoint(out, value);
                } else {
                    out += e;   // \" \\ \' and anything else stand for themselves
                }
            }
        }
    }

    // Only a view is held; Read's table owns copies of the strings.
    std::string_view mText;
    size_t mPos = 0;
};

// The UTF-8 text of a file's bytes: UTF-16 with a mark, UTF-8 with or
// without one.
std::string TextOfBytes(std::string_view bytes)
{
    // Either byte-order mark sends the whole input, mark included, to DecodeUTF16, which reads the
    // order from it. UTF-16 without a mark is treated as UTF-8 text.
    if (bytes.size() >= 2 && ((static_cast<uint8_t>(bytes[0]) == 0xFF && static_cast<uint8_t>(bytes[1]) == 0xFE) ||
                              (static_cast<uint8_t>(bytes[0]) == 0xFE && static_cast<uint8_t>(bytes[1]) == 0xFF))) {
        return DecodeUTF16(bytes);
    }
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        bytes.remove_prefix(3);
    }
    return std::string(bytes);
}

std::string LanguageOfLocale(std::string locale)
{
    // Drops the codeset and modifier: "de_DE.UTF-8@euro" gives "de_DE". With neither present, npos
    // keeps the whole string.
    locale = locale.substr(0, locale.find_first_of(".@"));
    return locale == "C" || locale == "POSIX" ? std::string() : locale;
}

// Does no checking of its own; LocalizedString checks the table name with IsPlainName before
// building the path.
std::string StringsFilePath(const std::string& folder, const std::string& table)
{
    return folder + "/" + table + ".strings";
}

// Tried in this order, and only after the exact name has failed.
constexpr const char* kImageExtensions[] = {"pdf", "png", "tiff", "tif", "jpg", "jpeg", "gif", "bmp", "icns"};

// True only for a single non-empty path component that is neither "." nor "..".
bool IsPlainName(const std::string& name)
{
    return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

} // namespace

// LANGUAGE, a colon-separated list, wins when set. Otherwise the first non-empty of LC_ALL,
// LC_MESSAGES and LANG is used. Each locale adds itself and then its base language, with no
// repeats: LANGUAGE="pt_BR:fr" gives pt_BR, pt, fr. Empty entries such as those from "::" are
// dropped.
std::vector<std::string> PreferredLanguages()
{
    std::vector<std::string> locales;
    if (const char* list = std::getenv("LANGUAGE"); list && *list) {
        std::string_view rest(list);
        while (!rest.empty()) {
            const size_t colon = rest.find(':');
            locales.emplace_back(rest.substr(0, colon));
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
    } else {
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            if (const char* value = std::getenv(name); value && *value) {
                locales.emplace_back(value);
                break;
            }
        }
    }
    std::vector<std::string> languages;
    const auto add = [&languages](const std::string& language) {
        if (!language.empty() && std::find(languages.begin(), languages.end(), language) == languages.end()) {
            languages.push_back(language);
        }
    };
    for (const std::string& locale : locales) {
        const std::string language = LanguageOfLocale(locale);
        add(language);
        add(language.substr(0, language.find_first_of("_-")));
    }
    return languages;
}

// The bytes are first decoded to UTF-8. If the first non-whitespace character is '<', the text
// must be a property-list dict whose values are all strings; a single non-string value fails the
// whole table. Any other text goes to the text-form reader.
std::optional<StringTable> ParseStringsText(std::string_view bytes)
{
    const std::string text = TextOfBytes(bytes);
    const size_t start = text.find_first_not_of(" \t\r\n");
    if (start != std::string::npos && text.compare(start, 1, "<") == 0) {
        const auto plist = ParsePropertyListXML(text);
        if (!plist || !plist->AsDict()) {
            return std::nullopt;
        }
        StringTable table;
        for (const auto& [key, value] : *plist->AsDict()) {
            if (!value.AsString()) {
                return std::nullopt;
            }
            table.emplace(key, *value.AsString());
        }
        return table;
    }
    return StringsReader(text).Read();
}

std::optional<StringTable> ReadStringsFile(const std::string& path)
{
    const auto size = FileSize(path);
    // A missing file, a directory or a file over the cap gives nullopt without reading any bytes.
    if (!size || *size > kMaxStringsFileSize || IsDirectory(path)) {
        return std::nullopt;
    }
    const auto bytes = ReadFile(path);
    if (!bytes) {
        return std::nullopt;
    }
    return ParseStringsText(*bytes);
}

// Writes little-endian units after an FF FE mark. Code points above 0xFFFF are split into a
// surrogate pair: 0x1F600 gives D83D then DE00. Malformed UTF-8 arrives from NextCodePoint as
// U+FFFD.
std::string EncodeUTF16(std::string_view utf8)
{
    std::string out("\xFF\xFE", 2);
    const auto unit = [&out](uint32_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    };
    for (size_t pos = 0; pos < utf8.size();) {
        const uint32_t cp = NextCodePoint(utf8, pos);
        if (cp >= 0x10000) {
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out;
}

// A mark picks the byte order and is dropped; without one, little-endian is assumed. A high unit
// followed by a low one forms a single code point. Any other surrogate becomes U+FFFD, as does an
// odd trailing byte.
std::string DecodeUTF16(std::string_view bytes)
{
    bool bigEndian = false;
    if (bytes.size() >= 2) {
        const auto b0 = static_cast<uint8_t>(bytes[0]);
        const auto b1 = static_cast<uint8_t>(bytes[1]);
        if ((b0 == 0xFF && b1 == 0xFE) || (b0 == 0xFE && b1 == 0xFF)) {
            bigEndian = b0 == 0xFE;
            bytes.remove_prefix(2);
        }
    }
    std::string out;
    const size_t units = bytes.size() / 2;
    const auto unitAt = [&](size_t i) {
        const auto a = static_cast<uint8_t>(bytes[2 * i]);
        const auto b = static_cast<uint8_t>(bytes[2 * i + 1]);
        return bigEndian ? static_cast<uint32_t>(a << 8 | b) : static_cast<uint32_t>(b << 8 | a);
    };
    for (size_t i = 0; i < units; ++i) {
        const uint32_t u = unitAt(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units && unitAt(i + 1) >= 0xDC00 && unitAt(i + 1) <= 0xDFFF) {
            AppendCodePoint(out, 0x10000 + ((u - 0xD800) << 10) + (unitAt(i + 1) - 0xDC00));
            ++i;
        } else {
            AppendCodePoint(out, u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
        }
    }
    if (bytes.size() % 2 != 0) {
        AppendCodePoint(out, 0xFFFD);
    }
    return out;
}

// The text is encoded in full first, then handed to WriteFileAtomically with newMode.
bool WriteUTF16TextFile(const std::string& path, std::string_view utf8, mode_t newMode)
{
    return WriteFileAtomically(path, EncodeUTF16(utf8), newMode);
}

// Names of the Resources subfolders ending in ".lproj", with that suffix removed and sorted. An
// unreadable folder yields an empty list through ec, and a bare ".lproj" is skipped because the
// name must be longer than the suffix.
std::vector<std::string> Bundle::Localizations() const
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(ResourcesPath(), ec)) {
        const std::string name = entry.path().filename().string();
        const size_t suffix = std::string_view(kLprojSuffix).size();
        if (name.size() > suffix && name.compare(name.size() - suffix, suffix, kLprojSuffix) == 0 &&
            entry.is_directory(ec)) {
            names.push_back(name.substr(0, name.size() - suffix));
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string Bundle::DevelopmentLocalization() const
{
    const PlistValue* region = InfoValue("CFBundleDevelopmentRegion");
    // Falls back to "en" when the key is missing, is not a string, or is not a single plain name.
    return region && region->AsString() && IsPlainName(*region->AsString()) ? *region->AsString() : "en";
}

// Only localizations that exist in Resources are kept, without repeats. Each preferred language is
// tried as written and then with dashes, so pt_BR then pt-BR; after them come the development
// region and finally Base.
std::vector<std::string> Bundle::SearchLocalizations() const
{
    const std::vector<std::string> available = Localizations();
    std::vector<std::string> order;
    const auto add = [&](const std::string& name) {
        if (std::find(available.begin(), available.end(), name) != available.end() &&
            std::find(order.begin(), order.end(), name) == order.end()) {
            order.push_back(name);
        }
    };
    for (const std::string& language : PreferredLanguages()) {
        add(language);
        std::string dashed = language;
        std::replace(dashed.begin(), dashed.end(), '_', '-');
        add(dashed);
    }
    add(DevelopmentLocalization());
    add("Base");
    return order;
}

std::string Bundle::LocalizedString(const std::string& key, const std::string& valueIfMissing,
                                    const std::optional<std::string>& table) const
{
    // A missing or empty table name selects Localizable; a name that is not one plain component
    // gives valueIfMissing at once.
    const std::string tableName = table && !table->empty() ? *table : kDefaultStringTable;
    if (!IsPlainName(tableName)) {
        return valueIfMissing;
    }
    std::vector<std::string> folders;
    for (const std::string& localization : SearchLocalizations()) {
        folders.push_back(ResourcesPath() + "/" + localization + kLprojSuffix);
    }
    // The top Resources folder comes after every localization folder, so localized tables take
    // precedence.
    folders.push_back(ResourcesPath());
    for (const std::string& folder : folders) {
        // Files are read again on each call. A missing or malformed table is skipped, and the
        // first table that has the key wins.
        if (const auto strings = ReadStringsFile(StringsFilePath(folder, tableName))) {
            if (const auto it = strings->find(key); it != strings->end()) {
                return it->second;
            }
        }
    }
    return valueIfMissing;
}

std::optional<std::string> Bundle::PathForImageResource(const std::string& name) const
{
    if (!IsPlainName(name)) {
        return std::nullopt;
    }
    // Unlike LocalizedString, the top Resources folder is searched before the localization
    // folders.
    std::vector<std::string> folders{ResourcesPath()};
    for (const std::string& localization : SearchLocalizations()) {
        folders.push_back(ResourcesPath() + "/" + localization + kLprojSuffix);
    }
    for (const std::string& folder : folders) {
        const std::string exact = folder + "/" + name;
        // In each folder the exact name is tried first and then the name with each known
        // extension; directories never match.
        if (PathExists(exact) && !IsDirectory(exact)) {
            return exact;
        }
        for (const char* extension : kImageExtensions) {
            const std::string candidate = exact + "." + extension;
            if (PathExists(candidate) && !IsDirectory(candidate)) {
                return candidate;
            }
        }
    }
    return std::nullopt;
}

std::shared_ptr<const Image> Image::FromBytes(std::vector<uint8_t> bytes)
{
    // True when bytes begins with the signature, compared byte by byte; input shorter than the
    // signature never matches.
    const auto startsWith = [&bytes](std::string_view signature) {
        return bytes.size() >= signature.size() &&
               std::equal(signature.begin(), signature.end(), bytes.begin(),
                          [](char s, uint8_t b) { return static_cast<uint8_t>(s) == b; });
    };
    static const struct {
        std::string_view signature;
        Format format;
    } kSignatures[] = {
        {std::string_view("\x89PNG\r\n\x1A\n", 8), Format::PNG},
        {std::string_view("\xFF\xD8\xFF", 3), Format::JPEG},
        {"GIF87a", Format::GIF},
        {"GIF89a", Format::GIF},
        {std::string_view("II*\0", 4), Format::TIFF},
        {std::string_view("MM\0*", 4), Format::TIFF},
        {"BM", Format::BMP},
        {"icns", Format::ICNS},
        {"%PDF-", Format::PDF},
    };
    // The first signature that matches sets the format; bytes that match none give null.
    for (const auto& known : kSignatures) {
        if (startsWith(known.signature)) {
            return std::make_shared<const Image>(known.format, std::move(bytes));
        }
    }
    return nullptr;
}

std::shared_ptr<const Image> Image::FromFile(const std::string& path)
{
    const auto text = ReadFile(path);
    if (!text) {
        return nullptr;
    }
    // The file's contents are copied from the string into a byte vector and then identified by
    // FromBytes.
    return FromBytes(std::vector<uint8_t>(text->begin(), text->end()));
}

} // namespace plat
