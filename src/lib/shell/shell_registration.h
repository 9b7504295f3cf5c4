#pragma once
// Attaches the bodies of the shell's own commands to the dispatcher. Every concern attaches its own with a
// register_*_commands function beside its bodies; lib/program lists them all.

#include "lib/commands/dispatcher.h"
#include "lib/shell/overlay_game_commands.h"
#include "lib/shell/shell_commands.h"
#include "platform/autostart.h"

namespace velorin {

struct ShellCommandOptions {
  ShellServices services = default_shell_services();
  platform::AutostartStore autostart = platform::system_autostart_store();
  OverlayGameEffects overlay_game = default_overlay_game_effects();
};

// The shell's commands: main window, notifications, links, folders, log, start-up entry, diagnostics,
// auto-hide, overlay-game selection, replay support and the copy of the pages' own storage.
void register_shell_commands(Dispatcher& dispatcher, ShellCommandOptions options = {});

// The answer of get_app_diagnostics, or the log folder's failure text.
base::Result<Json> app_diagnostics();

}  // namespace velorin
