/*
 * Binds the names of the shell's commands to the functions that do the work. Each handler reads
 * its arguments from the call, runs the function and turns the outcome into JSON or a failure
 * text. The services, the autostart store and the overlay-game effects are moved out of the
 * options once and shared by the handlers that need them. Autostart work goes through the blocking
 * pool, while the other handlers attached here call their functions directly.
 */
#include "lib/commands/answers.h"
#include "lib/shell/shell_registration.h"

#include "lib/shell/autostart_commands.h"
#include "lib/shell/page_storage_mirror.h"
#include "logging/log.h"
#include "lib/telemetry/telemetry_state.h"
#include "lib/widgets/widget_windows.h"
#include "platform/environment.h"

namespace velorin {
base::Result<Json> app_diagnostics() {
  auto path = logging::log_file_path();
  // Without a log path the whole answer fails, so a page never gets diagnostics with that field
  // left out.
  if (!path) return base::fail(path.error());
  Json diagnostics = Json::object();
  diagnostics["version"] = VELORIN_VERSION;
  diagnostics["platform"] = platform::system_name();
  diagnostics["logPath"] = *path;
  // A fixed text: it stays the same whichever overlay game is selected and whether or not
  // telemetry is connected.
  diagnostics["telemetryMode"] = "irsdk-authorized-events-plus-latest-snapshot";
  return diagnostics;
}

void register_shell_commands(Dispatcher& dispatcher, ShellCommandOptions options) {
  // Handlers run after this function has returned, so they capture these pointers by value; a
  // reference to `options` would dangle by then. The const lets them share one object without
  // changing it.
  const auto services = std::make_shared<const ShellServices>(std::move(options.services));
  const auto autostart = std::make_shared<const platform::AutostartStore>(std::move(options.autostart));
  const auto overlay_game = std::make_shared<const OverlayGameEffects>(std::move(options.overlay_game));

  // Main window, notifications, links and folders.
  dispatcher.attach("hide_to_tray", [](const CommandArguments& call) { return null_or_failure(hide_to_tray(call.app())); });
  dispatcher.attach("show_main_window",
                    [](const CommandArguments& call) { return null_or_failure(show_main_window(call.app())); });
  dispatcher.attach("send_notification", [services](const CommandArguments& call) {
    return null_or_failure(send_notification(*services, call.text("title"), call.text("body")));
  });
  dispatcher.attach("send_test_notification",
                    [services](const CommandArguments&) { return null_or_failure(send_test_notification(*services)); });
  dispatcher.attach("open_external_url", [services](const CommandArguments& call) {
    return null_or_failure(open_external_url(*services, call.text("url")));
  });
  dispatcher.attach("open_lmu_capture_folder",
                    [services](const CommandArguments&) { return null_or_failure(open_lmu_capture_folder(*services)); });

  // Attaches its commands to the same dispatcher from its own function, since they need none of
  // the options moved above.
  register_page_storage_commands(dispatcher);

  // Log.
  dispatcher.attach("get_log_path", [](const CommandArguments&) -> base::Result<Json> {
    auto path = logging::get_log_path();
    if (!path) return base::fail(path.error());
    return Json(*path);
  });
  dispatcher.attach("open_log_folder", [](const CommandArguments&) { return null_or_failure(logging::open_log_folder()); });
  dispatcher.attach("write_client_log", [](const CommandArguments& call) {
    return null_or_failure(logging::write_client_log(call.text("level"), call.text("message")));
  });

  // Start with Windows: every registry run on the blocking pool.
  dispatcher.attach("get_autostart", [autostart](const CommandArguments& call) {
    // The job holds its own copy of the pointer, so the store stays alive for as long as the job
    // does.
    return boolean_or_failure(call.blocking_pool().run<bool>([autostart] { return read_autostart_entry(*autostart); },
                                                             AUTOSTART_WORKER_FAILED));
  });
  dispatcher.attach("set_autostart", [autostart](const CommandArguments& call) {
    // Read before the job is made, so the job carries a plain bool and never touches `call` from a
    // pool thread.
    const bool wanted = call.boolean("enabled");
    return boolean_or_failure(call.blocking_pool().run<bool>(
        [autostart, wanted] { return write_autostart_entry(*autostart, wanted); }, AUTOSTART_WORKER_FAILED));
  });
  dispatcher.attach("toggle_autostart", [autostart](const CommandArguments& call) {
    // The toggle is one job on the pool, so the page need not send a get and then a set.
    return boolean_or_failure(call.blocking_pool().run<bool>(
        [autostart] { return toggle_autostart_entry(*autostart); }, AUTOSTART_WORKER_FAILED));
  });

  // Overlay game and replay support.
  dispatcher.attach("set_overlay_game", [overlay_game](const CommandArguments& call) -> base::Result<Json> {
    // The port is read as a 16-bit number, so 65535 is the largest a handler can pass on. The
    // answer has the same JSON form as get_overlay_game_settings, so a page can read both alike.
    auto status = set_overlay_game(*overlay_game, call.app(), call.text("game"), call.uint16("port"));
    if (!status) return base::fail(status.error());
    return overlay_game_status_json(*status);
  });
  dispatcher.attach("get_overlay_game_settings",
                    [](const CommandArguments&) -> base::Result<Json> { return overlay_game_status_json(overlay_games::read_overlay_game_settings()); });
  dispatcher.attach("set_replay_support", [overlay_game](const CommandArguments& call) -> base::Result<Json> {
    // Answers what set_replay_support returns, which need not be taken as an echo of the flag
    // sent.
    return Json(set_replay_support(*overlay_game, call.boolean("enabled")));
  });
  // The detail telemetry thread asks the same replay_support() anew in each cycle that reads, so a
  // change reaches it without a restart.
  dispatcher.attach("get_replay_support", [](const CommandArguments&) -> base::Result<Json> { return Json(replay_support()); });

  // Settings the page sends after each start.
  dispatcher.attach("set_auto_hide_widgets", [](const CommandArguments& call) -> base::Result<Json> {
    const bool enabled = call.boolean("enabled");
    AUTO_HIDE_WIDGETS.store(enabled);
    // Echoes the flag from the local copy, not from a second load that another call might have
    // changed in between.
    return Json(enabled);
  });
  dispatcher.attach("get_app_diagnostics", [](const CommandArguments&) { return app_diagnostics(); });
}

}  // namespace velorin
