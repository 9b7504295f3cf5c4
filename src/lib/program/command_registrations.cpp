#include "lib/program/command_registrations.h"

#include "lib/laps/laps_registration.h"
#include "lib/lmu/lmu_registration.h"
#include "lib/lmu_assets/lmu_assets_registration.h"
#include "lib/member_site/member_site_registration.h"
#include "lib/shell/shell_registration.h"
#include "lib/telemetry/telemetry_registration.h"
#include "lib/track_assets/track_assets_registration.h"
#include "lib/updates/updates_registration.h"
#include "lib/widgets/widget_registration.h"

namespace velorin {

void register_program_commands(Dispatcher& dispatcher) {
  register_shell_commands(dispatcher);
  register_widget_commands(dispatcher);
  register_telemetry_commands(dispatcher);
  register_lmu_commands(dispatcher);
  register_member_site_commands(dispatcher);
  register_update_commands(dispatcher);
  register_track_assets_commands(dispatcher);
  register_lmu_asset_commands(dispatcher);
  register_lap_commands(dispatcher);
}

}  // namespace velorin
