#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "lib/program/command_registrations.h"
#include "lib/shell/shell_registration.h"
#include "lib/commands/command_table.h"

namespace velorin {
namespace {

// The command list as the pages know it, written out by hand: name, parameters in order, mode.
const std::vector<std::string> DOCUMENTED_COMMANDS = {
    "hide_to_tray(app) sync",
    "show_main_window(app) sync",
    "send_notification(app, title: text, body: text) sync",
    "send_test_notification(app) sync",
    "open_external_url(url: text) sync",
    "open_lmu_capture_folder() sync",
    "get_log_path() sync",
    "open_log_folder() sync",
    "write_client_log(level: text, message: text) sync",
    "get_autostart() async, pool",
    "set_autostart(enabled: boolean) async, pool",
    "toggle_autostart() async, pool",
    "set_overlay_game(app, game: text, port: uint16) sync",
    "set_replay_support(enabled: boolean) sync",
    "get_replay_support() sync",
    "get_app_diagnostics() sync",
    "mirror_page_storage(key: text, value: text, present: boolean, order: int64) async",
    "forget_page_storage_removal(key: text, order: int64) async",
    "keep_page_storage_aside(key: text, value: text) async",
    "page_storage_settled(window) sync",
    "toggle_widget(app, widget: text) sync",
    "set_widget_visible(app, widget: text, visible: boolean) sync",
    "hide_all_widgets(app) sync",
    "set_overlay_visible(app, visible: boolean) sync",
    "set_auto_hide_widgets(enabled: boolean) sync",
    "set_widget_size(app, widget: text, width: uint32, height: uint32) sync",
    "set_widget_scale(app, widget: text, baseWidth: uint32, baseHeight: uint32, scale: float) sync",
    "set_inputs_scale(app, baseWidth: uint32, baseHeight: uint32, scale: float) sync",
    "set_widget_position(app, widget: text, x: int32, y: int32) sync",
    "get_widget_position(app, widget: text) sync",
    "set_overlay_position(app, x: int32, y: int32) sync",
    "start_widget_drag(app, widget: text) sync",
    "set_widget_clickthrough(app, widget: text, enabled: boolean) sync",
    "set_overlay_clickthrough(app, enabled: boolean) sync",
    "get_local_iracing_session() async, pool",
    "get_local_iracing_session_relative() async, pool",
    "get_fast_telemetry_snapshot() sync",
    "get_overlay_game_settings() sync",
    "get_lmu_status() sync",
    "start_lmu_capture() sync",
    "stop_lmu_capture() sync",
    "sync_iracing_ownership(app) async",
    "open_iracing_ownership(app) async",
    "get_iracing_race_guide(app) async",
    "get_public_week_planner(app) async",
    "get_public_schedule() async",
    "get_track_layout(app, trackId: int64) async, pool",
    "get_lmu_catalog(refresh: boolean) async",
    "get_lmu_track_map(id: text, refresh: boolean) async",
    "resolve_lmu_track(track: text) async",
    "export_lap_file(window, app, filename: text, contents: text) async, pool",
    "check_app_update(window, app) async",
    "install_app_update(window, app, version: text) async",
    "notify_app_update(window, app, version: text) sync",
    "update_simulator_running(window) sync",
};

// The commands whose bodies exist in this build; each later module adds its own here as it lands.
const std::set<std::string> SERVED_BY_THE_SHELL = {
    "hide_to_tray",      "show_main_window", "send_notification", "send_test_notification", "open_external_url",
    "open_lmu_capture_folder", "get_log_path", "open_log_folder",  "write_client_log",       "get_autostart",
    "set_autostart",     "toggle_autostart", "set_auto_hide_widgets", "get_app_diagnostics",
    "set_overlay_game",  "get_overlay_game_settings", "set_replay_support", "get_replay_support",
    "mirror_page_storage", "forget_page_storage_removal", "keep_page_storage_aside", "page_storage_settled",
};

TEST(CommandTable, MatchesTheDocumentedListRowForRow) {
  std::vector<std::string> table;
  for (const auto& spec : command_table()) table.push_back(describe_command(spec));
  EXPECT_EQ(table, DOCUMENTED_COMMANDS);
}

TEST(CommandTable, NamesAreUniqueAndWithinTheirLengthBounds) {
  std::set<std::string_view> names;
  for (const auto& spec : command_table()) {
    EXPECT_TRUE(names.insert(spec.name).second) << spec.name;
    EXPECT_GE(spec.name.size(), 12u) << spec.name;
    EXPECT_LE(spec.name.size(), 34u) << spec.name;
    EXPECT_EQ(find_command(spec.name), &spec);
  }
  int async_rows = 0;
  for (const auto& spec : command_table()) async_rows += spec.is_async() ? 1 : 0;
  EXPECT_EQ(async_rows, 20);
}

TEST(CommandTable, TheShellServesExactlyItsOwnRows) {
  Dispatcher dispatcher({1, 1});
  register_shell_commands(dispatcher);
  std::set<std::string> served;
  for (const auto* spec : dispatcher.served_commands()) served.insert(std::string(spec->name));
  EXPECT_EQ(served, SERVED_BY_THE_SHELL);
}

TEST(CommandTable, TheProgramServesTheShellWidgetAndTelemetryRows) {
  Dispatcher dispatcher({1, 1});
  register_program_commands(dispatcher);
  std::set<std::string> served;
  for (const auto* spec : dispatcher.served_commands()) served.insert(std::string(spec->name));
  std::set<std::string> expected = SERVED_BY_THE_SHELL;
  for (const char* name : {"toggle_widget", "set_widget_visible", "set_overlay_visible", "hide_all_widgets",
                           "set_widget_size", "set_widget_scale", "set_inputs_scale", "get_widget_position",
                           "set_widget_position", "set_overlay_position", "start_widget_drag",
                           "set_widget_clickthrough", "set_overlay_clickthrough", "get_local_iracing_session",
                           "get_local_iracing_session_relative", "get_fast_telemetry_snapshot",
                           "get_lmu_catalog", "get_lmu_track_map", "resolve_lmu_track"})
    expected.insert(name);
  for (const char* name : {"get_lmu_status", "start_lmu_capture", "stop_lmu_capture"}) expected.insert(name);
  for (const char* name : {"check_app_update", "install_app_update", "notify_app_update", "update_simulator_running"}) {
    expected.insert(name);
  }
  expected.insert("get_track_layout");
  for (const char* name : {"sync_iracing_ownership", "open_iracing_ownership", "get_iracing_race_guide",
                           "get_public_week_planner", "get_public_schedule"}) {
    expected.insert(name);
  }
  expected.insert("export_lap_file");
  EXPECT_EQ(served, expected);
}

}  // namespace
}  // namespace velorin
