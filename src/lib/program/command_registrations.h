#pragma once
// The one list of command registrations: every concern's bodies attached to the dispatcher. Start-up calls
// it once, before the event loop runs.

#include "lib/commands/dispatcher.h"

namespace velorin {

void register_program_commands(Dispatcher& dispatcher);

}  // namespace velorin
