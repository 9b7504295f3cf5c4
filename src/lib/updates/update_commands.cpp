/*
 * Answers the main window's update commands by joining the app_updates functions to a set of
 * replaceable services. Each command first refuses any other window label, before a service is
 * called. Failures of the version check, the manifest fetch or the simulator search travel back as
 * text, while finding nothing newer is a normal answer. The install packs the same services, plus
 * callbacks for progress and exit, into one structure and leaves the sequence of steps to
 * app_updates.
 */
#include "lib/updates/update_commands.h"

#include <string_view>

#include "app_updates/installer.h"
#include "app_updates/installer_start.h"
#include "app_updates/semantic_version.h"
#include "app_updates/simulator_guard.h"
#include "desktop/app_config.h"
#include "desktop/cache_folder.h"
#include "logging/process_end.h"
#include "net/hosts.h"
#include "platform/environment.h"
#include "platform/processes.h"

namespace velorin {

namespace {

// Succeeds only on a definite no: if the search itself fails, its error is returned, so an unknown
// state blocks just as a running simulator does.
base::Status ensure_closed_with(const UpdateServices& services) {
  auto running = services.find_running_simulator();
  if (!running) return base::fail(running.error());
  if (*running) return base::fail(app_updates::CLOSE_SIMULATOR);
  return base::done();
}

}  // namespace

UpdateServices default_update_services() {
  UpdateServices services;
  services.running_version = desktop::application_description().identity.version;
  services.build_client = [] { return app_updates::build_update_http_client(); };
  services.clock = [] { return std::chrono::system_clock::now(); };
  services.find_running_simulator = [] { return app_updates::find_running_simulator(); };
  services.notify = [](const desktop::Notification& notification) { return desktop::show_notification(notification); };
  // Makes the folder absolute, so later use does not depend on the working directory. The
  // error_code overload reports a failure as a value, which becomes this function's own failure.
  services.local_data_folder = []() -> base::Result<std::filesystem::path> {
    auto data_folder = desktop::application_local_data_folder();
    if (!data_folder) return base::fail(data_folder.error());
    std::error_code error;
    auto folder = std::filesystem::absolute(*data_folder, error);
    if (error) return base::fail(error.message());
    return folder;
  };
  // On other systems start_program stays empty, and install_app_update takes that as the sign to
  // refuse.
  if (std::string_view(platform::system_name()) == "windows") {
    services.start_program = &app_updates::start_program_by_path;
  }
#ifdef VELORIN_TEST_HOOKS
  // End-to-end runs on Linux hand the verified installer to a recording launcher instead.
  if (auto launcher = platform::environment_variable("VELORIN_TEST_INSTALLER_LAUNCHER")) {
    // Replaces whatever was chosen above. The launcher receives the installer's path as its first
    // argument and the installer's own arguments after it, in order.
    services.start_program = [launcher = *launcher](const std::filesystem::path& program,
                                                    const std::vector<std::string>& arguments) {
      std::vector<std::string> launch = {program.string()};
      launch.insert(launch.end(), arguments.begin(), arguments.end());
      return platform::start_detached_process(launcher, launch);
    };
  }
#endif
  return services;
}

base::Result<Json> check_app_update(const UpdateServices& services, const std::string& window_label) {
  if (window_label != "main") return base::fail(UPDATES_MAIN_WINDOW_ONLY);
  auto client = services.build_client();
  if (!client) return base::fail(client.error());
  auto fetched = app_updates::fetch_update_manifest(*client, services.clock);
  if (!fetched) return base::fail(fetched.error());
  Json answer = {{"configured", true}, {"available", false}};
  // An empty manifest result is not an error; like a release that is not newer, it leaves
  // available false, and version and notes are then absent from the answer.
  if (*fetched && app_updates::release_is_newer(**fetched, services.running_version)) {
    answer["available"] = true;
    answer["version"] = (*fetched)->version;
    answer["notes"] = (*fetched)->notes;
  }
  return answer;
}

base::Result<bool> update_simulator_running(const UpdateServices& services, const std::string& window_label) {
  if (window_label != "main") return base::fail(UPDATES_MAIN_WINDOW_ONLY);
  return services.find_running_simulator();
}

base::Result<bool> notify_app_update(const UpdateServices& services, const std::string& window_label,
                                     const std::string& version) {
  if (window_label != "main") return base::fail(UPDATES_MAIN_WINDOW_ONLY);
  const auto parsed = app_updates::parse_semantic_version(version);
  // A version the caller sends must parse, or the command fails; an unreadable running version
  // only means no reminder. With 1.4.0 running, 1.4.0 and 1.3.9 answer false, while 1.4.1 goes on
  // to the simulator question.
  if (!parsed) return base::fail(app_updates::INVALID_UPDATE_VERSION);
  const auto running = app_updates::parse_semantic_version(services.running_version);
  if (!running || app_updates::compare_semantic_versions(*parsed, *running) <= 0) return false;
  auto simulator = services.find_running_simulator();
  if (!simulator) return base::fail(simulator.error());
  if (*simulator) return false;
  (void)services.notify({UPDATE_NOTIFICATION_TITLE, "Velorin " + app_updates::render_semantic_version(*parsed) +
                                                        " is ready. Open Velorin to update directly to the newest version."});
  // True means a reminder was due and handed to notify, whose own status is not passed on.
  return true;
}

base::Status install_app_update(const UpdateServices& services, const std::string& window_label,
                                const desktop::AppHandle& app, const std::string& version) {
  if (window_label != "main") return base::fail(UPDATES_MAIN_WINDOW_ONLY);
  // Tested before anything is built, since calling an empty std::function would throw.
  if (!services.start_program) return base::fail(INSTALL_WINDOWS_ONLY);
  app_updates::InstallServices install;
  install.running_version = services.running_version;
  install.maker_host = std::string(net::MAKER_HOST);
  install.build_client = services.build_client;
  install.clock = services.clock;
  // Refers to services rather than copying them, so this callback must not be used after the call
  // returns; the other members are copies.
  install.ensure_simulators_closed = [&services] { return ensure_closed_with(services); };
  install.local_data_folder = services.local_data_folder;
  // The payload has one of two shapes: installing alone once that stage is reached, otherwise the
  // downloaded and total counts. Without an application the progress is dropped and the install
  // goes on.
  install.emit_progress = [app](const app_updates::UpdateProgress& progress) {
    if (!app) return;
    Json payload = progress.installing ? Json{{"installing", true}}
                                       : Json{{"downloaded", progress.downloaded}, {"total", progress.total}};
    (void)app->emit_to("main", UPDATE_PROGRESS_EVENT, payload);
  };
  install.start_program = services.start_program;
  // The reason is recorded before the exit is asked for, so that it is in place when the process
  // ends.
  install.request_exit = [app] {
    logging::set_end_reason("INFO", "The update installer started; quitting.");
    if (app) app->exit(0);
  };
  return app_updates::install_app_update(install, version);
}

}  // namespace velorin
