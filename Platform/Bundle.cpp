#include "Platform/Bundle.h"

#include "Platform/Files.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <unistd.h>

namespace plat {

namespace {

// A small reader of the XML subset property lists use. A later full reader
// can take its place behind ParsePropertyListXML.
class PlistReader {
public:
    explicit PlistReader(std::string_view text) : mText(text) {}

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
        if (!SkipMisc() || mPos != mText.size()) {
            return std::nullopt;
        }
        return value;
    }

private:
    static constexpr int kMaxDepth = 128;

    struct Tag {
        std::string name;
        bool empty = false;   // <name/>
    };

    bool AtEnd() const { return mPos >= mText.size(); }
    bool StartsWith(std::string_view s) const { return mText.substr(mPos, s.size()) == s; }

    static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    void SkipSpace()
    {
        while (!AtEnd() && IsSpace(mText[mPos])) {
            ++mPos;
        }
    }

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
                tag.empty = mText[mPos - 2] == '/';
                return true;
            }
        }
        return false;
    }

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

    static void AppendUtf8(std::string& out, uint32_t cp)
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

    bool ReadReference(std::string& out)
    {
        const size_t semi = mText.find(';', mPos);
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
        if (errno != 0 || *end != '\0' || cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        AppendUtf8(out, static_cast<uint32_t>(cp));
        return true;
    }

    // Character data up to the element's end tag; no child elements.
    std::optional<std::string> ReadText(const Tag& tag)
    {
        std::string out;
        if (tag.empty) {
            return out;
        }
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

    static std::string_view Trim(std::string_view s)
    {
        while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
        while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
        return s;
    }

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
        if (tag.empty) {
            return true;
        }
        for (;;) {
            if (!SkipMisc()) {
                return false;
            }
            if (StartsWith("</")) {
                return ReadEndTag(tag.name);
            }
            Tag childTag;
            if (!ReadStartTag(childTag) || !child(childTag)) {
                return false;
            }
        }
    }

    std::optional<PlistValue> ReadValue(const Tag& tag, int depth)
    {
        if (depth > kMaxDepth) {
            return std::nullopt;
        }
        const std::string& n = tag.name;
        if (n == "dict") {
            PlistValue::Dict dict;
            const bool ok = ReadChildren(tag, [&](const Tag& keyTag) {
                if (keyTag.name != "key") {
                    return false;
                }
                auto key = ReadText(keyTag);
                Tag valueTag;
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
        if (number.empty()) {
            return std::nullopt;
        }
        char* end = nullptr;
        errno = 0;
        if (n == "integer") {
            const long long v = std::strtoll(number.c_str(), &end, 10);
            if (errno != 0 || *end != '\0') {
                return std::nullopt;
            }
            return PlistValue(static_cast<int64_t>(v));
        }
        if (n == "real") {
            const double v = std::strtod(number.c_str(), &end);
            if (*end != '\0') {
                return std::nullopt;
            }
            return PlistValue(v);
        }
        return std::nullopt;
    }

    std::string_view mText;
    size_t mPos = 0;
};

std::string StripTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

std::string ExecutableOfThisProcess()
{
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

} // namespace

std::optional<PlistValue> ParsePropertyListXML(std::string_view text)
{
    // Info.plist files are small; anything huge is not one.
    if (text.size() > (16u << 20)) {
        return std::nullopt;
    }
    return PlistReader(text).Read();
}

Bundle::Bundle(std::string path, PlistValue::Dict info) : mPath(std::move(path)), mInfo(std::move(info)) {}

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
            break;
        }
    }
    return std::make_shared<Bundle>(root, std::move(info));
}

std::shared_ptr<const Bundle> Bundle::Main()
{
    if (const char* env = std::getenv("ORVEL_MAIN_BUNDLE"); env && *env) {
        return AtPath(env);
    }
    const std::string exe = ExecutableOfThisProcess();
    const std::string bundle = BundlePathForExecutable(exe);
    if (!bundle.empty()) {
        return AtPath(bundle);
    }
    const auto slash = exe.find_last_of('/');
    return slash == std::string::npos ? nullptr : AtPath(slash == 0 ? "/" : exe.substr(0, slash));
}

const PlistValue* Bundle::InfoValue(const std::string& key) const
{
    const auto it = mInfo.find(key);
    return it == mInfo.end() ? nullptr : &it->second;
}

std::optional<std::string> Bundle::Identifier() const
{
    const PlistValue* v = InfoValue("CFBundleIdentifier");
    if (v && v->AsString()) {
        return *v->AsString();
    }
    return std::nullopt;
}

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
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        return {};
    }
    const std::string path = mPath + "/Contents/MacOS/" + name;
    return PathExists(path) && !IsDirectory(path) ? path : std::string();
}

std::string Bundle::ResourcesPath() const
{
    return mPath + "/Contents/Resources";
}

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

} // namespace plat
