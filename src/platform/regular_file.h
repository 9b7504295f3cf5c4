#pragma once
// Reads a file that must be an ordinary file: a link, a folder, a pipe or a device is refused without
// being followed or read (opening a pipe for reading would wait for a writer; a device may never end),
// and so is a file larger than the caller's limit.
//
// Pure function over the file system; safe from any thread.

#include <cstddef>
#include <filesystem>
#include <string>

#include "base/result.h"

namespace velorin::platform {

// The whole file. Fails with "is not a regular file", "is too large" or "cannot be read: " and the
// system's text.
base::Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit);

}  // namespace velorin::platform
