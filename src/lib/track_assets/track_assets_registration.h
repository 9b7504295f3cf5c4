#pragma once
// Attaches the body of get_track_layout: the artwork loader over the application cache folder, the HTTP
// client and the member-site metadata window.

#include "lib/commands/dispatcher.h"

namespace velorin {

void register_track_assets_commands(Dispatcher& dispatcher);

}  // namespace velorin
