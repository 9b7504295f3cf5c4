#include "overlay_games/game_feed.h"

#include <thread>

#include "lmu/lmu_overlay_frame.h"
#include "logging/fatal.h"
#include "logging/log.h"

// The feed thread binds the LMU frame to the feed, apart from the cycle, which builds without the LMU
// catalog and its case mapping (the Windows core has no ICU).

namespace velorin::overlay_games {

void spawn_overlay_game_feed() {
  if (auto started = logging::spawn_worker_thread("", [] { overlay_game_feed_loop(); }); !started) {
    // The fatal line carries the fixed text; the system's reason goes to the log just before it.
    (void)logging::write_log("ERROR", "The game feed thread could not be started: " + started.error());
    logging::panic("failed to spawn thread");
  }
}

void overlay_game_feed_loop() {
  GameFeedHooks hooks = default_game_feed_hooks();
  hooks.read_lmu_frame = [] { return lmu::lmu_overlay_frame(); };
  GameFeed feed(std::move(hooks));
  for (;;) std::this_thread::sleep_for(feed.run_cycle());
}

}  // namespace velorin::overlay_games
