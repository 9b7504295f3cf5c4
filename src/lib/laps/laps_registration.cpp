#include "lib/laps/laps_registration.h"

#include "lib/laps/lap_export_command.h"

namespace velorin {

void register_lap_commands(Dispatcher& dispatcher) { dispatcher.attach("export_lap_file", export_lap_file); }

}  // namespace velorin
