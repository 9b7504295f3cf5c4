#pragma once
// Attaches the LMU content commands (catalog, track map, track resolution) to the dispatcher. Start-up
// calls it once, before the event loop runs.

#include "lib/commands/dispatcher.h"
#include "lmu_assets/lmu_content.h"

namespace velorin {

// `fetch` stands in for the game's web interface in tests; empty means lmu_rest_get.
void register_lmu_asset_commands(Dispatcher& dispatcher, lmu_assets::LmuFetch fetch = {});

}  // namespace velorin
