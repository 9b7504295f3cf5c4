#include "lib/command_registration.h"
#include "lib/telemetry_commands.h"
#include "lib/widget_command_registration.h"

namespace velorin {

void register_program_commands(Dispatcher& dispatcher) {
  register_shell_commands(dispatcher);
  register_widget_commands(dispatcher);
  register_telemetry_commands(dispatcher);
}

}  // namespace velorin
