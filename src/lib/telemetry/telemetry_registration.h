#pragma once
// Attaches the telemetry commands (the two iRacing session reads and the fast snapshot) to the dispatcher.
// Start-up calls it once, before the event loop runs.

#include "lib/commands/dispatcher.h"

namespace velorin {

void register_telemetry_commands(Dispatcher& dispatcher);

}  // namespace velorin
