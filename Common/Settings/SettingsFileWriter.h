#pragma once

#include <string>
#include <string_view>

// Replacing a settings file without ever leaving it half written.
namespace SettingsFileWriter {

// Writes the text to a new file in the target's folder and renames it over
// the target once every write, the flush to disk and the close have
// succeeded; the old file's mode and owner are kept. On any failure the old
// file is left as it was, false returned and errno says why. A target that is a symbolic
// link has the file it points at replaced.
bool ReplaceFileContents(const std::string& path, std::string_view text);

} // namespace SettingsFileWriter
