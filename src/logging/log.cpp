/*
 * Appends single-line entries to one log file and moves it aside once it has grown past a limit.
 * Ordinary writers wait for a shared mutex, while the two fatal-path writers wait only briefly and
 * then write regardless. All of them end in write_line_unlocked, which creates the folder,
 * rotates, formats and appends. Failures are returned as a status, since the log itself cannot
 * record them.
 */
#include "logging/log.h"

#include <chrono>
#include <mutex>
#include <system_error>

#include "base/text.h"
#include "platform/environment.h"
#include "platform/new_file.h"
#include "platform/processes.h"

namespace velorin::logging {
namespace fs = std::filesystem;

namespace {

// Created on first use, so code running during static initialization can log too.
std::recursive_timed_mutex& log_mutex() {
  static std::recursive_timed_mutex mutex;
  return mutex;
}

base::Status create_log_dir(const fs::path& dir) {
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) return base::fail(error.message());
  return base::done();
}

// Takes no lock itself; callers hold log_mutex or have given up waiting for it.
base::Status write_line_unlocked(std::string_view level, std::string_view message) {
  const fs::path dir = log_dir();
  if (auto created = create_log_dir(dir); !created) {
    return base::fail("Could not create Velorin log directory: " + created.error());
  }
  const fs::path current = dir / "velorin.log";
  std::error_code error;
  const std::uintmax_t size = fs::file_size(current, error);
  // A missing file sets `error` and skips the rotation. The size is tested before the append, so
  // the file can pass the limit by the line that crosses it.
  if (!error && size > LOG_ROTATE_BYTES) {
    const fs::path previous = dir / "velorin.previous.log";
    // Only one older file is kept. Errors here are not reported: if the rename fails, the line is
    // still appended to the current file.
    fs::remove(previous, error);
    fs::rename(current, previous, error);
  }

  std::string line = format_log_line(current_unix_seconds(), level, message);
  line.push_back('\n');

  // Never waits: a pipe in the log's place is refused at once instead of holding every writer.
  auto file = platform::open_regular_file_for_writing(current, platform::ExistingFile::append);
  if (!file) return base::fail("Could not open Velorin log " + current.string() + ": " + file.error());
  if (auto written = (*file)->write_all(line); !written) {
    return base::fail("Could not write Velorin log " + current.string() + ": " + written.error());
  }
  return base::done();
}

}  // namespace

fs::path log_dir() { return platform::velorin_data_dir() / "logs"; }

std::int64_t current_unix_seconds() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  // A clock set before 1970 gives 0 rather than a negative stamp.
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

std::string format_log_line(std::int64_t unix_seconds, std::string_view level, std::string_view message) {
  std::string cleaned(message);
  // Keeps each entry on one line, so a message cannot start what looks like another entry. Each
  // character is replaced singly: "a\r\nb" becomes "a", two spaces, "b".
  for (char& c : cleaned) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  std::string line = std::to_string(unix_seconds < 0 ? 0 : unix_seconds);
  line += " [";
  line += level;
  line += "] ";
  line += base::truncate_chars(cleaned, LOG_MESSAGE_MAX_CHARS);
  return line;
}

base::Status write_log(std::string_view level, std::string_view message) {
  try {
    std::lock_guard lock(log_mutex());
    // The lock is held over rotation and append together, so no other ordinary writer can use the
    // file between the two.
    return write_line_unlocked(level, message);
  } catch (const std::exception& error) {
    return base::fail(std::string("Could not write Velorin log: ") + error.what());
  }
}

namespace {

// Same thread: the recursive mutex lets it in. Another thread stuck inside: write anyway after a while.
base::Status write_after_a_short_wait(std::string_view level, std::string_view message, bool keep_lock) {
  try {
    std::unique_lock lock(log_mutex(), std::defer_lock);
    // After 500 ms without the lock the line is written anyway. Releasing the lock object leaves
    // the mutex locked, as its destructor then no longer unlocks it.
    if (lock.try_lock_for(std::chrono::milliseconds(500)) && keep_lock) (void)lock.release();
    return write_line_unlocked(level, message);
  } catch (...) {
    return base::fail("Could not write Velorin log");
  }
}

}  // namespace

base::Status write_log_from_fatal_hook(std::string_view level, std::string_view message) {
  return write_after_a_short_wait(level, message, false);
}

base::Status write_last_log_line(std::string_view level, std::string_view message) {
  // Other threads calling write_log block from here on, which keeps this line the last ordinary
  // one. Call it only when the process is about to end.
  return write_after_a_short_wait(level, message, true);  // held until the process ends
}

base::Result<std::string> log_file_path() {
  const fs::path dir = log_dir();
  // Creates the folder, but not the file, which may not exist until the first line is written.
  if (auto created = create_log_dir(dir); !created) return base::fail(created.error());
  return (dir / "velorin.log").string();
}

std::string client_log_level(std::string_view word) {
  std::string lower(word);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "warn" || lower == "warning") return "WARN";
  if (lower == "error") return "ERROR";
  if (lower == "debug") return "DEBUG";
  // Any other word becomes INFO, "fatal" included, so the client's own text never reaches the
  // level field, which format_log_line does not clean.
  return "INFO";
}

base::Status write_client_log(std::string_view level, std::string_view message) {
  return write_log(client_log_level(level), message);
}

base::Result<std::string> get_log_path() { return log_file_path(); }

base::Status open_log_folder() {
  const fs::path dir = log_dir();
  // The folder is created first, so it can be opened even before anything was logged.
  if (auto created = create_log_dir(dir); !created) return created;
  return platform::open_folder(dir.string());
}

}  // namespace velorin::logging
