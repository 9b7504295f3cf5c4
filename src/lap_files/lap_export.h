#pragma once
// The core's part of saving a lap file that the main window built: the checks on the text (size, JSON,
// format and version; nothing else of the document), the suggested file name, the dialog's answer turned
// into a local path, and the write that never destroys an existing file when it fails.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velorin::lap_files {

inline constexpr std::size_t LAP_EXPORT_MAX_BYTES = 12 * 1024 * 1024;
inline constexpr std::string_view DEFAULT_LAP_FILE_NAME = "Velorin-lap.velorin-lap.json";

inline constexpr const char* LAP_EXPORT_MAIN_ONLY = "Lap export is available only in the main window.";
inline constexpr const char* LAP_EXPORT_TOO_LARGE = "Lap export exceeds 12 MB.";
inline constexpr const char* LAP_EXPORT_INVALID_JSON = "Invalid lap JSON.";
inline constexpr const char* LAP_EXPORT_UNSUPPORTED = "Unsupported lap format.";
inline constexpr const char* URL_NOT_A_PATH = "URL is not a valid path";

// Every character an ASCII letter or digit, "-", "_" or "." (true for an empty name).
bool is_safe_lap_file_name(std::string_view name);
// The caller's name when it is 5 to 130 bytes, safe and ends in ".json"; else the default name.
std::string suggested_lap_file_name(std::string_view name);

// Size, then JSON (read without building the document, so any nesting is safe), then "format"
// "velorin-lap" and an integer "version" 1 at the top level.
base::Status check_lap_export_contents(std::string_view contents);

// The save dialog answers a path, or sometimes a URL: a "file" URL without a host or with "localhost" is a
// local path; one with another host is a network path where the system has them (allow_network_paths),
// else URL_NOT_A_PATH; any other URL is URL_NOT_A_PATH.
base::Result<std::filesystem::path> local_path_from_dialog_answer(std::string_view answer, bool allow_network_paths);

// Writes the bytes unchanged to a new temporary file beside `path` and renames it onto `path`; on any
// failure the temporary file is removed and an existing file at `path` is left as it was. Fails with the
// system's error text.
base::Status write_file_replacing(const std::filesystem::path& path, std::string_view contents);

}  // namespace velorin::lap_files
