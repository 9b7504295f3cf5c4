#include "lib/program/setup.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "desktop/tray.h"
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
  if (auto logged = logging::write_log("INFO", "Velorin " VELORIN_VERSION " starting."); !logged) {
    // The program runs on without its log; whoever started it learns why there is none.
    std::fprintf(stderr, "Velorin runs without a log: %s\n", logged.error().c_str());
    std::fflush(stderr);
  }
  overlay_games::spawn_overlay_game_feed();
  lmu::spawn_lmu_monitor();
  spawn_instant_telemetry_thread(app);
  spawn_detail_telemetry_thread(app);
  // Without a tray the program still runs; the main window is then minimised where it would be hidden.
  if (auto tray = build_tray(app); !tray) {
    note_tray_missing();
    (void)logging::write_log("WARN", "The system tray is not available (" + tray.error() +
                                         "); the main window minimises instead of hiding.");
  } else if (!desktop::tray_available()) {
    (void)logging::write_log("WARN", "The system tray is not available; the main window minimises instead of hiding.");
  }
  if (launched_with_autostart_flag()) (void)put_main_window_away(app->window("main"));
  return base::done();
}

}  // namespace velorin
