/*
 * Finds the system's standard folders through the platform layer and does path and file-URL
 * arithmetic on strings, touching the system only for the working folder and home-folder lookups.
 * Most path operations first drop trailing slashes with StripTrailingSlashes, then locate the last
 * component and its extension dot with LastComponentOf and ExtensionDot, so they all agree on what
 * the last component is. PathFromURL percent-decodes with HexValue, and CopyURLForPath
 * percent-encodes every byte IsUnreserved rejects.
 */
#include "Common/Foundation/MacPaths.h"

#include "Platform/Bundle.h"
#include "Platform/Diagnostics.h"
#include "Platform/Folders.h"

#include <climits>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace MacPaths {

namespace {

// Every folder getter goes through here with the same true flag, so all of them behave alike.
std::string Folder(plat::Domain domain, plat::FolderKind kind)
{
    return plat::FolderPath(domain, kind, true);
}

std::string FolderPlus(plat::Domain domain, plat::FolderKind kind, const char* name)
{
    // An empty folder stays empty rather than becoming the bare name: no Library folder gives ""
    // and not "Preferences".
    const std::string folder = Folder(domain, kind);
    return folder.empty() ? std::string() : AppendPathComponent(folder, std::string(name));
}

// Without trailing slashes; "/" stays "/".
std::string StripTrailingSlashes(std::string path)
{
    // Stops at one character, so "/a//" becomes "/a" and "///" becomes "/".
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// The last component of a path without trailing slashes.
std::string_view LastComponentOf(std::string_view stripped)
{
    // The root has no later component, so it is its own last component; "/a/b.txt" gives "b.txt",
    // and "name" without a slash is returned whole.
    if (stripped == "/") {
        return stripped;
    }
    const auto slash = stripped.find_last_of('/');
    return slash == std::string_view::npos ? stripped : stripped.substr(slash + 1);
}

// Where the extension's dot is in the last component, or npos. A leading
// dot (a hidden file) starts no extension.
size_t ExtensionDot(std::string_view stripped)
{
    const std::string_view last = LastComponentOf(stripped);
    if (last == "/") {
        return std::string_view::npos;
    }
    const auto dot = last.find_last_of('.');
    // ".profile" has its only dot at 0 and so no extension, while "name." has one that is empty.
    if (dot == std::string_view::npos || dot == 0) {
        return std::string_view::npos;
    }
    // Turns the dot's place in the last component into a place in the whole path: for "/a/b.txt"
    // the last component is "b.txt" with its dot at 1, so 8 - 5 + 1 = 4. Dots in folder names
    // never count, and "a.b.c" uses its last dot.
    return stripped.size() - last.size() + dot;
}

bool IsUnreserved(unsigned char c)
{
    // The URL-unreserved characters plus '/', so separators stay literal; everything else,
    // including each byte of a multibyte character, is percent-encoded.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '/';
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // -1 marks a non-hex character, so the caller copies a malformed escape literally.
    return -1;
}

std::string HomeOf(const std::string& user)
{
    // For the current user a set, non-empty HOME wins; otherwise, and for a named user, the
    // password database is asked.
    if (user.empty()) {
        if (const char* home = std::getenv("HOME"); home && *home) {
            return home;
        }
    }
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system sets no limit, and then 16384 bytes are used.
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    const int rc = user.empty() ? ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found)
                                : ::getpwnam_r(user.c_str(), &pw, buf.data(), buf.size(), &found);
    // A missing entry or a failed lookup gives "", which PathFromString treats as no expansion.
    return rc == 0 && found && found->pw_dir ? std::string(found->pw_dir) : std::string();
}

} // namespace

std::string GetApplicationsFolderPath()
{
    return Folder(plat::Domain::Local, plat::FolderKind::Applications);
}

std::string GetApplicationSupportFolderPath()
{
    return Folder(plat::Domain::Local, plat::FolderKind::ApplicationSupport);
}

std::string GetPreferencePanesFolderPath()
{
    return Folder(plat::Domain::Local, plat::FolderKind::PreferencePanes);
}

std::string GetSystemPreferencePanesPath()
{
    return Folder(plat::Domain::System, plat::FolderKind::PreferencePanes);
}

std::string GetPreferencesFolderPath()
{
    return FolderPlus(plat::Domain::Local, plat::FolderKind::Library, "Preferences");
}

std::string GetUserPreferencesFolderPath()
{
    return FolderPlus(plat::Domain::User, plat::FolderKind::Library, "Preferences");
}

std::string GetTabletDriverFolderPath()
{
    return FolderPlus(plat::Domain::Local, plat::FolderKind::ApplicationSupport, "Tablet");
}

PlatformString GetBundleResourcePathOfType(const PlatformString& name, const PlatformString& type)
{
    if (!name || !type) {
        return std::nullopt;
    }
    const auto bundle = plat::Bundle::Main();
    // An absent main bundle also gives none.
    return bundle ? bundle->PathForResource(*name, *type) : std::nullopt;
}

PlatformString PathFromURL(const PlatformString& url)
{
    if (!url) {
        return std::nullopt;
    }
    static constexpr std::string_view kScheme = "file://";
    std::string_view rest(*url);
    if (rest.size() < kScheme.size() || rest.substr(0, kScheme.size()) != kScheme) {
        return std::nullopt;
    }
    rest.remove_prefix(kScheme.size());
    // An empty host or "localhost" only.
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") {
        return std::nullopt;
    }
    rest.remove_prefix(slash);
    // Query and fragment are cut before decoding, so an encoded "%3F" stays part of the path.
    const auto cut = rest.find_first_of("?#");
    if (cut != std::string_view::npos) {
        rest = rest.substr(0, cut);
    }
    std::string path;
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%' && i + 2 < rest.size() && HexValue(rest[i + 1]) >= 0 && HexValue(rest[i + 2]) >= 0) {
            path += static_cast<char>(HexValue(rest[i + 1]) * 16 + HexValue(rest[i + 2]));
            i += 2;
        } else {
            path += rest[i];
        }
    }
    return StripTrailingSlashes(path);
}

PlatformString CopyURLForPath(const PlatformString& path)
{
    if (!path) {
        return std::nullopt;
    }
    std::string absolute = *path;
    // An empty path counts as relative and so yields the working folder itself.
    if (absolute.empty() || absolute[0] != '/') {
        char cwd[PATH_MAX];
        // getcwd fails, for example, when the working folder's path does not fit in PATH_MAX
        // bytes.
        if (::getcwd(cwd, sizeof cwd) == nullptr) {
            return std::nullopt;
        }
        absolute = AppendPathComponent(std::string(cwd), absolute);
    }
    absolute = StripTrailingSlashes(absolute);
    static const char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (const char ch : absolute) {
        const auto c = static_cast<unsigned char>(ch);
        if (IsUnreserved(c)) {
            url += ch;
        } else {
            url += '%';
            // Upper-case hex, high nibble first: byte 0xC3 becomes "%C3".
            url += kHex[c >> 4];
            url += kHex[c & 0x0F];
        }
    }
    return url;
}

std::string PathFromString(const PlatformString& path)
{
    if (!path || path->empty()) {
        return {};
    }
    std::string text = *path;
    // Only a leading '~' is expanded: "~" and "~/x" use the current user, "~bob/x" the user bob.
    // With no home found the '~' stays and the text is then handled as relative.
    if (text[0] == '~') {
        const auto slash = text.find('/');
        const std::string user = text.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
        const std::string home = HomeOf(user);
        if (!home.empty()) {
            text = home + (slash == std::string::npos ? std::string() : text.substr(slash));
        }
    }
    const bool absolute = text[0] == '/';
    std::vector<std::string> parts;
    size_t pos = 0;
    // The <= lets the loop see a final empty part after a trailing slash, skipped like any empty
    // part.
    while (pos <= text.size()) {
        const auto next = text.find('/', pos);
        const std::string part = text.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
        if (part.empty() || part == ".") {
            // "//" and "/./" name nothing
        } else if (part == ".." && absolute) {
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else {
            parts.push_back(part);
        }
        if (next == std::string::npos) {
            break;
        }
        pos = next + 1;
    }
    std::string out = absolute ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            out += '/';
        }
        out += parts[i];
    }
    // Worked: "/a/./b//../c/" leaves parts a and c and gives "/a/c"; a relative path with no parts
    // left, like "./", gives ".".
    return out.empty() ? std::string(".") : out;
}

std::string AppendPathComponent(const PlatformString& base, const PlatformString& component)
{
    const std::string comp = component.value_or(std::string());
    if (!base || base->empty()) {
        // The component comes back untouched here, leading slashes included.
        return comp;
    }
    std::string out = StripTrailingSlashes(*base);
    size_t skip = 0;
    // Skipping the component's leading slashes leaves exactly one joining slash: ("/a/", "//b")
    // gives "/a/b" and ("/", "x") gives "/x". An empty or all-slash component gives the stripped
    // base.
    while (skip < comp.size() && comp[skip] == '/') {
        ++skip;
    }
    if (skip == comp.size()) {
        return out;
    }
    if (out != "/") {
        out += '/';
    }
    out.append(comp, skip, std::string::npos);
    return out;
}

std::string AppendPathExtension(const PlatformString& base, const PlatformString& extension)
{
    const std::string ext = extension.value_or(std::string());
    const std::string stripped = base ? StripTrailingSlashes(*base) : std::string();
    // A base of only slashes strips to "/" and is refused like none.
    if (stripped.empty() || stripped == "/") {
        plat::Syslog(plat::LogLevel::Error, "cannot append extension '" + ext + "' to nothing");
        return {};
    }
    if (ext.empty()) {
        // The base comes back as given, trailing slashes kept, whereas ("/a/b/", "txt") gives
        // "/a/b.txt".
        return *base;
    }
    return stripped + "." + ext;
}

std::string DeleteLastPathComponent(const PlatformString& path)
{
    if (!path || path->empty()) {
        return {};
    }
    const std::string stripped = StripTrailingSlashes(*path);
    if (stripped == "/") {
        return stripped;
    }
    // Worked: "/a/b/" gives "/a"; "/a" gives "/"; "a" gives ""; "a//b" cuts to "a/" and the second
    // strip gives "a".
    const auto slash = stripped.find_last_of('/');
    if (slash == std::string::npos) {
        return {};
    }
    return slash == 0 ? std::string("/") : StripTrailingSlashes(stripped.substr(0, slash));
}

std::string DeletePathExtension(const PlatformString& path)
{
    if (!path || path->empty()) {
        return {};
    }
    const std::string stripped = StripTrailingSlashes(*path);
    const size_t dot = ExtensionDot(stripped);
    // Without an extension the stripped path comes back, so "/a/" gives "/a"; "/a/b.txt" gives
    // "/a/b".
    return dot == std::string::npos ? stripped : stripped.substr(0, dot);
}

std::string LastPathComponent(const PlatformString& path)
{
    if (!path || path->empty()) {
        return {};
    }
    return std::string(LastComponentOf(StripTrailingSlashes(*path)));
}

std::string PathExtension(const PlatformString& path)
{
    if (!path || path->empty()) {
        return {};
    }
    const std::string stripped = StripTrailingSlashes(*path);
    const size_t dot = ExtensionDot(stripped);
    // "archive.tar.gz" gives "gz"; "name." gives "".
    return dot == std::string::npos ? std::string() : stripped.substr(dot + 1);
}

} // namespace MacPaths
