#pragma once
// Attaches the bodies of the shell's own commands to the dispatcher. Other modules attach theirs with a
// register_*_commands function of their own; start-up calls each once, before the event loop runs.

#include "lib/dispatcher.h"
#include "lib/overlay_game_commands.h"
#include "lib/shell_commands.h"
#include "platform/autostart.h"

namespace velorin {

struct ShellCommandOptions {
  ShellServices services = default_shell_services();
  platform::AutostartStore autostart = platform::system_autostart_store();
  OverlayGameEffects overlay_game = default_overlay_game_effects();
};

// The shell's commands: main window, notifications, links, folders, log, start-up entry, diagnostics,
// auto-hide, overlay-game selection and replay support.
void register_shell_commands(Dispatcher& dispatcher, ShellCommandOptions options = {});

// Every body the program has: the shell's, the widget windows' and the telemetry commands. Called once by
// start-up, before the event loop runs.
void register_program_commands(Dispatcher& dispatcher);

// The answer of get_app_diagnostics, or the log folder's failure text.
base::Result<Json> app_diagnostics();

}  // namespace velorin
