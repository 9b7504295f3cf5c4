#pragma once
// Every command the pages may call, as data: its name, its parameters in extraction order and its mode.
// The table is the whole vocabulary; a body is attached to a row by the module that owns the data the
// command touches (see dispatcher.h). A row without a body is refused as unknown by the framework.

#include <array>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace velorin {

enum class ArgumentType { text, boolean, float64, int32, uint32, uint16, int64 };

enum class ParameterKind {
  calling_window,  // supplied by the framework: the label of the window whose page called
  app_handle,      // supplied by the framework
  argument,        // read from the arguments object under `key`
};

struct CommandParameter {
  ParameterKind kind = ParameterKind::argument;
  std::string_view key;  // empty for the two framework-supplied kinds
  ArgumentType type = ArgumentType::text;
};

enum class CommandMode {
  sync,        // runs on the thread that delivers page calls
  async,       // runs as a task on the command runtime
  async_pool,  // a task that also hands blocking work to the blocking pool
};

inline constexpr std::size_t MAX_COMMAND_PARAMETERS = 5;

struct CommandSpec {
  std::string_view name;
  CommandMode mode = CommandMode::sync;
  std::array<CommandParameter, MAX_COMMAND_PARAMETERS> parameter_slots{};
  std::size_t parameter_count = 0;

  std::span<const CommandParameter> parameters() const { return {parameter_slots.data(), parameter_count}; }
  bool is_async() const { return mode != CommandMode::sync; }
};

// The rows in their documented order (shell, widget windows, telemetry, other simulators, member site and
// content, laps, updates).
std::span<const CommandSpec> command_table();

// Exact, whole, case-sensitive lookup; nullptr when the name is not a command. Allocates nothing.
const CommandSpec* find_command(std::string_view name);

// One line per row for comparisons and messages: "name(app, title: text, body: text) sync".
std::string describe_command(const CommandSpec& spec);

// The type's name in the argument mismatch texts: "a string", "a boolean", "f64", "i32", "u32", "u16", "i64".
std::string_view expected_type_name(ArgumentType type);

}  // namespace velorin
