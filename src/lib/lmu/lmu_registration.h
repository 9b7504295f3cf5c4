#pragma once
// Attaches the bodies of the Le Mans Ultimate monitor commands (its status and the diagnostic capture)
// and registers the capture's closer with the end of the process, so a capture open at exit gets its end line.

#include "lib/commands/dispatcher.h"

namespace velorin {

void register_lmu_commands(Dispatcher& dispatcher);

}  // namespace velorin
