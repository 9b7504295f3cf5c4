#include "lib/program/setup.h"

#include <algorithm>
#include <mutex>

#include "logging/log.h"
#include "lib/telemetry/telemetry_threads.h"
#include "lib/shell/tray.h"
#include "lmu/lmu_monitor.h"
#include "overlay_games/game_feed.h"

namespace velorin {
namespace {

// Written once by run() before the event loop starts; read by the setup hook on the same thread.
std::mutex arguments_mutex;
std::vector<std::string> process_arguments;

}  // namespace

void remember_process_arguments(int argc, char** argv) {
  std::lock_guard lock(arguments_mutex);
  process_arguments.assign(argv, argv + argc);
}

bool launched_with_autostart_flag(const std::vector<std::string>& arguments) {
  return std::find(arguments.begin(), arguments.end(), "--autostart") != arguments.end();
}

bool launched_with_autostart_flag() {
  std::lock_guard lock(arguments_mutex);
  return launched_with_autostart_flag(process_arguments);
}

base::Status setup_app(const desktop::AppHandle& app) {
  (void)logging::write_log("INFO", "Velorin " VELORIN_VERSION " starting.");
  overlay_games::spawn_overlay_game_feed();
  lmu::spawn_lmu_monitor();
  spawn_instant_telemetry_thread(app);
  spawn_detail_telemetry_thread(app);
  if (auto tray = build_tray(app); !tray) return tray;
  if (launched_with_autostart_flag()) {
    if (auto main = app->window("main")) (void)main->hide();
  }
  return base::done();
}

}  // namespace velorin
