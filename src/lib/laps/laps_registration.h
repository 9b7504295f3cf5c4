#pragma once
// Attaches the lap commands to the dispatcher (once, at start-up).

#include "lib/commands/dispatcher.h"

namespace velorin {

void register_lap_commands(Dispatcher& dispatcher);

}  // namespace velorin
