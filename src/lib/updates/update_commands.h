#pragma once
// The main window's update commands: the check, the simulator question, the desktop reminder and the
// install. Each builds what it needs per call; the only shared state is the install's single-flight flag
// (app_updates/installer.h).

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app_updates/manifest_fetch.h"
#include "app_updates/update_client.h"
#include "desktop/app.h"
#include "desktop/notifications.h"
#include "lib/commands/dispatcher.h"

namespace velorin {

inline constexpr const char* UPDATES_MAIN_WINDOW_ONLY = "Updates are available only in the main Velorin window.";
inline constexpr const char* INSTALL_WINDOWS_ONLY = "Installing updates is only available on Windows.";
inline constexpr const char* UPDATE_PROGRESS_EVENT = "velorin://update-progress";
inline constexpr const char* UPDATE_NOTIFICATION_TITLE = "Velorin update available";

// What the commands reach outside the process; the defaults are the program's own, tests pass fakes.
struct UpdateServices {
  std::string running_version;
  std::function<base::Result<app_updates::UpdateClient>()> build_client;
  app_updates::SystemClock clock;
  std::function<base::Result<bool>()> find_running_simulator;
  std::function<base::Status(const desktop::Notification&)> notify;
  std::function<base::Result<std::filesystem::path>()> local_data_folder;
  // Empty where installers cannot be started (Linux without the test launcher).
  std::function<base::Status(const std::filesystem::path& program, const std::vector<std::string>& arguments)> start_program;
};

UpdateServices default_update_services();

base::Result<Json> check_app_update(const UpdateServices& services, const std::string& window_label);
base::Result<bool> update_simulator_running(const UpdateServices& services, const std::string& window_label);
base::Result<bool> notify_app_update(const UpdateServices& services, const std::string& window_label,
                                     const std::string& version);
// Null once the installer has started and the exit has been asked for.
base::Status install_app_update(const UpdateServices& services, const std::string& window_label,
                                const desktop::AppHandle& app, const std::string& version);

}  // namespace velorin
