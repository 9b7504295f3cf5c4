#pragma once
// The one log file per user: "velorin.log" (and one older generation, "velorin.previous.log") in
// <local app data>/Quendarix/Velorin/logs. Each line is opened, appended and closed, so it is on disk
// when write_log returns. Writes are serialised by one process-wide mutex so rotation never loses a
// generation and lines never interleave.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velorin::logging {

inline constexpr std::uintmax_t LOG_ROTATE_BYTES = 2'097'152;
inline constexpr std::size_t LOG_MESSAGE_MAX_CHARS = 8000;

// Reads the environment only; never creates the folder.
std::filesystem::path log_dir();

// Appends one line at the given level. Never throws.
base::Status write_log(std::string_view level, std::string_view message);

// The path of "velorin.log" as text, creating the folder first; the error is the system's text alone.
base::Result<std::string> log_file_path();

// The line without its trailing line feed: seconds, " [", level, "] ", cleaned and cut message.
std::string format_log_line(std::int64_t unix_seconds, std::string_view level, std::string_view message);

// Whole seconds since 1970 now; a clock before 1970 gives 0.
std::int64_t current_unix_seconds();

// The page's level word mapped to a log level (ASCII case-insensitive; anything unknown is INFO).
std::string client_log_level(std::string_view word);

// Command bodies.
base::Status write_client_log(std::string_view level, std::string_view message);
base::Result<std::string> get_log_path();
base::Status open_log_folder();

// Used by the fatal-error hook only: the same write, but it never waits long for the lock, so a fatal
// error raised while this thread (or a stuck one) holds it cannot deadlock.
base::Status write_log_from_fatal_hook(std::string_view level, std::string_view message);

// Used by the end of the process only: writes the last line (with the fatal hook's short wait for the
// lock) and keeps the lock, so a worker thread's line cannot follow it before the process ends.
base::Status write_last_log_line(std::string_view level, std::string_view message);

}  // namespace velorin::logging
