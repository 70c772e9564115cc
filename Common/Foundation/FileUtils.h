#pragma once

#include "Common/Foundation/MacPaths.h"

#include <cstdint>

// File existence, deletion, renaming and size. Failures are written to the
// system log here, with the system's reason, so callers only look at the
// result; only a missing path, the caller's own mistake, is asserted.
namespace FileUtils {

// False for none.
bool FileExistsAtPath(const PlatformString& path);

// True when nothing is at the path afterwards (also when nothing was).
bool DeleteFileAtPath(const PlatformString& path);

// Moves `from` to `to`. Equal paths succeed without touching anything.
// Without `deleteDestination` an existing destination makes it fail; with
// it a destination file is replaced, in one step where the file system
// allows it, and kept when the move fails. A folder is never replaced by a
// file. On failure errno says why.
bool RenameFileAtPath(const PlatformString& from, const PlatformString& to, bool deleteDestination);

// Bytes; 0 for none or when the size cannot be read.
uint64_t SizeOfFileAtPath(const PlatformString& path);

} // namespace FileUtils
