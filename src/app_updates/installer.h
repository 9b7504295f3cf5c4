#pragma once
// The installer download: a fresh manifest, the published installer streamed into a folder of its own
// (size caps, SHA-256 and the "MZ" signature checked as it arrives), hashed again just before it starts,
// started with "/UPDATE" "/R", then the exit. One install at a time per process.
//
// Thread contract: UPDATE_IN_PROGRESS is the only shared state. The install that sets it (by
// compare-and-swap, after the window check) clears it on every way out; a call that finds it set fails
// and leaves it alone. Everything else lives in the calling task.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app_updates/installer_start.h"
#include "app_updates/manifest_fetch.h"
#include "app_updates/update_client.h"
#include "base/result.h"

namespace velorin::app_updates {

extern std::atomic<bool> UPDATE_IN_PROGRESS;

inline constexpr std::chrono::milliseconds PROGRESS_EMIT_INTERVAL{150};
inline constexpr const char* INSTALLER_FILE_PART = "installer.part";
inline constexpr const char* INSTALLER_FILE_NAME = "Velorin-Setup.exe";

inline constexpr const char* UPDATE_ALREADY_RUNNING = "An update is already running.";
inline constexpr const char* NO_UPDATE_PUBLISHED = "No update is published.";
inline constexpr const char* NO_NEWER_RELEASE = "No newer release is available. Check for updates again.";
inline constexpr const char* NEWER_RELEASE_PUBLISHED = "A newer release was published. Check for updates again.";
inline constexpr const char* INSTALLER_DOWNLOAD_RETURNED = "Installer download returned ";
inline constexpr const char* INSTALLER_SIZE_DIFFERS = "Installer size differs from the published update.";
inline constexpr const char* INSTALLER_TOO_LARGE = "Installer exceeded its expected size.";
inline constexpr const char* INSTALLER_INTEGRITY_FAILED = "Installer integrity check failed. Please retry the download.";

struct UpdateProgress {
  bool installing = false;
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;  // the published size
};

// What an install reaches outside its own logic; lib/updates passes the program's, tests their fakes.
struct InstallServices {
  std::string running_version;
  std::string maker_host;  // named in the start-failure text
  std::function<base::Result<UpdateClient>()> build_client;
  SystemClock clock;
  std::function<base::Status()> ensure_simulators_closed;
  std::function<base::Result<std::filesystem::path>()> local_data_folder;  // the application's own
  std::function<void(const UpdateProgress&)> emit_progress;                // failures are the caller's to ignore
  // Starts the program by its absolute path without waiting; the failure is the system's text.
  std::function<base::Status(const std::filesystem::path& program, const std::vector<std::string>& arguments)> start_program;
  std::function<void()> request_exit;  // exit code 0, returns at once
};

// Everything after the window check, in order. Success: the installer started and the exit was asked for.
base::Status install_app_update(const InstallServices& services, std::string_view requested_version);

}  // namespace velorin::app_updates
