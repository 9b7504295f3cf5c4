#pragma once
// Attaches the bodies of the update commands to the dispatcher.

#include "lib/commands/dispatcher.h"
#include "lib/updates/update_commands.h"

namespace velorin {

void register_update_commands(Dispatcher& dispatcher, UpdateServices services = default_update_services());

}  // namespace velorin
