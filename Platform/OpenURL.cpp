/*
 * Checks a URL's shape and hands it to an external opener program, started with the URL as its
 * only argument. FindOpener takes the configured environment value as given, or else the first
 * executable xdg-open in an absolute folder of PATH. OpenURL refuses the URL unless IsOpenableURL
 * accepts it and the opener path is absolute.
 */
#include "Platform/OpenURL.h"

#include "Platform/Applications.h"

#include <cstdlib>
#include <unistd.h>

namespace plat {

namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string FindOpener()
{
    const char* configured = std::getenv("ORVEL_URL_OPENER");
    if (configured && *configured) {
        return configured;
    }
    const char* path = std::getenv("PATH");
    // With PATH unset or empty, these three folders are searched in this order.
    std::string folders = (path && *path) ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // Using <= lets a trailing colon give one last, empty entry, which the check below skips;
    // "/a:" yields "/a" and then "".
    while (start <= folders.size()) {
        const size_t end = folders.find(':', start);
        const std::string folder = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Only absolute folders: a relative entry would depend on where the
        // driver happens to run.
        if (!folder.empty() && folder[0] == '/') {
            const std::string candidate = folder + "/xdg-open";
            if (::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return {};
}

} // namespace

bool IsOpenableURL(const std::string& url)
{
    // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
    if (url.empty() || !IsAlpha(url[0])) {
        return false;
    }
    size_t i = 1;
    while (i < url.size() && (IsAlpha(url[i]) || IsDigit(url[i]) || url[i] == '+' || url[i] == '-' || url[i] == '.')) {
        ++i;
    }
    // At least one character must follow the colon: "mailto:" alone is refused, "a:b" is accepted.
    if (i >= url.size() || url[i] != ':' || i + 1 >= url.size()) {
        return false;
    }
    for (char c : url) {
        const auto u = static_cast<unsigned char>(c);
        // Rejects space, every control byte and DEL; bytes from 0x80 up pass, since the comparison
        // is unsigned.
        if (u <= 0x20 || u == 0x7F) {
            return false;
        }
    }
    return true;
}

bool OpenURL(const std::string& url)
{
    if (!IsOpenableURL(url)) {
        return false;
    }
    const std::string opener = FindOpener();
    // FindOpener returns a configured value unchecked, so a relative configured opener is refused
    // here.
    if (opener.empty() || opener[0] != '/') {
        return false;
    }
    return LaunchApplication(opener, kLaunchDefault, {url}).has_value();
}

} // namespace plat
