#pragma once
// The game-feed thread: turns the selected overlay game into a telemetry snapshot for the detail thread.
// Until the other simulators' readers exist it only keeps its cadence (4 ms, 100 ms while iRacing is
// selected) and publishes nothing.

namespace velorin::overlay_games {

// Starts the unnamed, detached game-feed thread; a refusal of the system is a fatal error.
void spawn_overlay_game_feed();

// The thread body; never returns.
[[noreturn]] void overlay_game_feed_loop();

}  // namespace velorin::overlay_games
