#include "overlay_games/game_feed.h"

#include <chrono>
#include <thread>

#include "logging/fatal.h"

namespace velorin::overlay_games {

void spawn_overlay_game_feed() {
  if (auto error = logging::spawn_worker_thread("", [] { overlay_game_feed_loop(); })) logging::panic("failed to spawn thread: " + *error);
}

void overlay_game_feed_loop() {
  for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

}  // namespace velorin::overlay_games
