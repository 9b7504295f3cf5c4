/*
 * Holds the command vocabulary as a table built at compile time, with the lookups and texts drawn
 * from it. The row helpers check and pack each entry while the compiler evaluates the table, so
 * nothing is set up at start-up and threads can read it without a lock. find_command hands out
 * pointers into that one table, and the dispatcher turns such a pointer back into a row index by
 * subtracting command_table().data(). The remaining functions put a row or an argument type into
 * words, for listings and for rejection messages.
 */
#include "lib/commands/command_table.h"

#include <stdexcept>

namespace velorin {
namespace {

using enum ArgumentType;
using enum CommandMode;

// The two framework-supplied parameters have no key, and their type is a filler: extraction and
// describe_command look at the type only when the kind is argument.
constexpr CommandParameter window{ParameterKind::calling_window, {}, text};
constexpr CommandParameter app{ParameterKind::app_handle, {}, text};

constexpr CommandParameter arg(std::string_view key, ArgumentType type) {
  return CommandParameter{ParameterKind::argument, key, type};
}

// Evaluated as part of the constexpr table, so a row with six parameters stops the build and never
// throws at run time. Unused slots keep their defaults and stay out of sight, because parameters()
// spans just the first parameter_count of them.
constexpr CommandSpec row(std::string_view name, CommandMode mode, std::initializer_list<CommandParameter> parameters) {
  if (parameters.size() > MAX_COMMAND_PARAMETERS) throw std::logic_error("too many parameters");
  CommandSpec spec{name, mode, {}, parameters.size()};
  std::size_t slot = 0;
  for (const auto& parameter : parameters) spec.parameter_slots[slot++] = parameter;
  return spec;
}

// The number must equal the count of rows below. Too small does not compile, but too large does,
// and leaves rows with an empty name that find_command would return for an empty string. Parameter
// order within a row is extraction order, so it decides which of several bad arguments is
// reported.
constexpr std::array<CommandSpec, 55> TABLE{{
    // Shell: windows, notifications, links, log, start-up entry, game selection and settings.
    row("hide_to_tray", sync, {app}),
    row("show_main_window", sync, {app}),
    row("send_notification", sync, {app, arg("title", text), arg("body", text)}),
    row("send_test_notification", sync, {app}),
    row("open_external_url", sync, {arg("url", text)}),
    row("open_lmu_capture_folder", sync, {}),
    row("get_log_path", sync, {}),
    row("open_log_folder", sync, {}),
    row("write_client_log", sync, {arg("level", text), arg("message", text)}),
    row("get_autostart", async_pool, {}),
    row("set_autostart", async_pool, {arg("enabled", boolean)}),
    row("toggle_autostart", async_pool, {}),
    row("set_overlay_game", sync, {app, arg("game", text), arg("port", uint16)}),
    row("set_replay_support", sync, {arg("enabled", boolean)}),
    row("get_replay_support", sync, {}),
    row("get_app_diagnostics", sync, {}),
    // The write-through copy of the pages' own web-storage keys.
    row("mirror_page_storage", async, {arg("key", text), arg("value", text), arg("present", boolean), arg("order", int64)}),
    row("forget_page_storage_removal", async, {arg("key", text), arg("order", int64)}),
    row("keep_page_storage_aside", async, {arg("key", text), arg("value", text)}),
    row("page_storage_settled", sync, {window}),
    // Widget windows.
    row("toggle_widget", sync, {app, arg("widget", text)}),
    row("set_widget_visible", sync, {app, arg("widget", text), arg("visible", boolean)}),
    row("hide_all_widgets", sync, {app}),
    row("set_overlay_visible", sync, {app, arg("visible", boolean)}),
    row("set_auto_hide_widgets", sync, {arg("enabled", boolean)}),
    row("set_widget_size", sync, {app, arg("widget", text), arg("width", uint32), arg("height", uint32)}),
    row("set_widget_scale", sync,
        {app, arg("widget", text), arg("baseWidth", uint32), arg("baseHeight", uint32), arg("scale", float64)}),
    row("set_inputs_scale", sync, {app, arg("baseWidth", uint32), arg("baseHeight", uint32), arg("scale", float64)}),
    row("set_widget_position", sync, {app, arg("widget", text), arg("x", int32), arg("y", int32)}),
    row("get_widget_position", sync, {app, arg("widget", text)}),
    row("set_overlay_position", sync, {app, arg("x", int32), arg("y", int32)}),
    row("start_widget_drag", sync, {app, arg("widget", text)}),
    row("set_widget_clickthrough", sync, {app, arg("widget", text), arg("enabled", boolean)}),
    row("set_overlay_clickthrough", sync, {app, arg("enabled", boolean)}),
    // Telemetry.
    row("get_local_iracing_session", async_pool, {}),
    row("get_local_iracing_session_relative", async_pool, {}),
    row("get_fast_telemetry_snapshot", sync, {}),
    // Other simulators.
    row("get_overlay_game_settings", sync, {}),
    row("get_lmu_status", sync, {}),
    row("start_lmu_capture", sync, {}),
    row("stop_lmu_capture", sync, {}),
    // Member site, track artwork and Le Mans Ultimate content.
    row("sync_iracing_ownership", async, {app}),
    row("open_iracing_ownership", async, {app}),
    row("get_iracing_race_guide", async, {app}),
    row("get_public_week_planner", async, {app}),
    row("get_public_schedule", async, {}),
    row("get_track_layout", async_pool, {app, arg("trackId", int64)}),
    row("get_lmu_catalog", async, {arg("refresh", boolean)}),
    row("get_lmu_track_map", async, {arg("id", text), arg("refresh", boolean)}),
    row("resolve_lmu_track", async, {arg("track", text)}),
    // Laps.
    row("export_lap_file", async_pool, {window, app, arg("filename", text), arg("contents", text)}),
    // Updates.
    row("check_app_update", async, {window, app}),
    row("install_app_update", async, {window, app, arg("version", text)}),
    row("notify_app_update", sync, {window, app, arg("version", text)}),
    row("update_simulator_running", sync, {window}),
}};

// Names for describe_command only; rejection messages use expected_type_name, so float64 is
// "float" here and "f64" there.
std::string_view argument_type_name(ArgumentType type) {
  switch (type) {
    case text: return "text";
    case boolean: return "boolean";
    case float64: return "float";
    case int32: return "int32";
    case uint32: return "uint32";
    case uint16: return "uint16";
    case int64: return "int64";
  }
  return "?";
}

std::string_view mode_name(CommandMode mode) {
  switch (mode) {
    case sync: return "sync";
    case async: return "async";
    case async_pool: return "async, pool";
  }
  return "?";
}

}  // namespace

std::span<const CommandSpec> command_table() { return TABLE; }

// A linear scan. The result points into the table itself and stays valid for the life of the
// program; a pointer to a copy of the row would break the dispatcher's index arithmetic.
const CommandSpec* find_command(std::string_view name) {
  for (const auto& spec : TABLE) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

// For set_autostart this gives "set_autostart(enabled: boolean) async, pool"; a row without
// parameters keeps its brackets, as in "get_log_path() sync".
std::string describe_command(const CommandSpec& spec) {
  std::string line(spec.name);
  line += '(';
  bool first = true;
  for (const auto& parameter : spec.parameters()) {
    if (!first) line += ", ";
    first = false;
    switch (parameter.kind) {
      case ParameterKind::calling_window: line += "window"; break;
      case ParameterKind::app_handle: line += "app"; break;
      case ParameterKind::argument:
        line += parameter.key;
        line += ": ";
        line += argument_type_name(parameter.type);
        break;
    }
  }
  line += ") ";
  line += mode_name(spec.mode);
  return line;
}

// These words become part of the rejection text a page receives, so changing one changes that
// text.
std::string_view expected_type_name(ArgumentType type) {
  switch (type) {
    case text: return "a string";
    case boolean: return "a boolean";
    case float64: return "f64";
    case int32: return "i32";
    case uint32: return "u32";
    case uint16: return "u16";
    case int64: return "i64";
  }
  return "?";
}

}  // namespace velorin
