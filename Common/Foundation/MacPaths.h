#pragma once

#include <optional>
#include <string>

// A platform string: text, or none where the platform would hand over a
// null reference. Null and empty differ for several operations below.
using PlatformString = std::optional<std::string>;

// Well-known folders and path arithmetic. Folder queries create a missing
// folder and give "" when the system has none.
namespace MacPaths {

std::string GetApplicationsFolderPath();
std::string GetApplicationSupportFolderPath();
std::string GetPreferencePanesFolderPath();
std::string GetSystemPreferencePanesPath();
// The local Library folder + "Preferences".
std::string GetPreferencesFolderPath();
// The user's Library folder + "Preferences".
std::string GetUserPreferencesFolderPath();
// The local Application Support folder + "Tablet".
std::string GetTabletDriverFolderPath();

// The main bundle's resource; none when an argument is none or the
// resource is missing.
PlatformString GetBundleResourcePathOfType(const PlatformString& name, const PlatformString& type);

// Paths and file URLs ("file:///path", percent-encoded). A URL that is not
// a file URL, or none, gives none.
PlatformString PathFromURL(const PlatformString& url);
// None for none; a relative path is taken from the working folder.
PlatformString CopyURLForPath(const PlatformString& path);

// The standardised path: "~" expanded, "//" and "/./" collapsed, ".."
// resolved in absolute paths, no trailing "/". "" for none.
std::string PathFromString(const PlatformString& path);

// base + "/" + component (one slash between them); the component alone when
// the base is none or "".
std::string AppendPathComponent(const PlatformString& base, const PlatformString& component);
// base + "." + extension; the base unchanged for an empty extension; "" and
// the system-log error "cannot append extension '<ext>' to nothing" for a
// none or empty base (or one that names no file, like "/").
std::string AppendPathExtension(const PlatformString& base, const PlatformString& extension);
// "" for none or "".
std::string DeleteLastPathComponent(const PlatformString& path);
std::string DeletePathExtension(const PlatformString& path);
std::string LastPathComponent(const PlatformString& path);
std::string PathExtension(const PlatformString& path);

} // namespace MacPaths
