#pragma once
// The overlay game: which simulator feeds the widgets (iRacing, Le Mans Ultimate, F1 25/26 or Assetto
// Corsa), the F1 UDP port, and the latest snapshot the game-feed thread built for that selection.
//
// Thread contract: one process-wide record behind one lock (Guarded), created on first use.
//   writers: set_overlay_game (the selection: game, port, message, waiting snapshot, generation + 1, all in
//            one hold) and the game-feed thread (publish: snapshot and message, only under the current
//            generation);
//   readers: the game-feed thread, the telemetry threads, the session commands and the widget commands,
//            each copying out under the lock and working on the copy.
// The operations below treat a poisoned lock as fatal (PoisonedLock escapes); set_overlay_game checks for it
// itself and answers a text instead.

#include <cstdint>
#include <string>
#include <string_view>

#include "game_data/telemetry_snapshot.h"
#include "base/guarded.h"

namespace velorin::overlay_games {

struct OverlayGameState {
  game_data::TelemetrySnapshot latest_snapshot;  // always complete: readers never find it missing
  std::string game = "iracing";
  std::string message;  // the message of the latest published snapshot, or "Waiting for telemetry"
  std::uint16_t port = 20777;
  std::uint64_t generation = 0;  // only grows; a snapshot built under an older one is dropped
};

// The selection as the pages see it.
struct OverlayGameStatus {
  std::string game;
  std::string message;
  std::uint16_t port = 0;
};

// What the game-feed thread copies at the start of each cycle.
struct OverlayGameSelection {
  std::string game;
  std::uint16_t port = 0;
  std::uint64_t generation = 0;
};

inline constexpr std::string_view WAITING_SOURCE = "overlay-game-waiting";
inline constexpr const char* WAITING_STATUS_MESSAGE = "Waiting for telemetry";
inline constexpr const char* WAITING_SNAPSHOT_MESSAGE = "Waiting for selected game";

// Exactly "iracing", "lmu", "f1" or "ac" (case-sensitive, whole text).
bool is_overlay_game_id(std::string_view game);

base::Guarded<OverlayGameState>& overlay_game_state();

// Replaces the latest snapshot (and copies its message) when `generation` is still the current one;
// otherwise drops it silently.
void publish_overlay_game_snapshot(std::uint64_t generation, game_data::TelemetrySnapshot snapshot);

OverlayGameStatus read_overlay_game_settings();
OverlayGameSelection read_overlay_game_selection();
game_data::TelemetrySnapshot clone_overlay_game_snapshot();

// Whether the widget may be shown for the game selected now (iRacing: every id).
bool overlay_game_supports_widget(std::string_view widget);
bool game_supports_widget(std::string_view game, std::string_view widget);

// The selection step of set_overlay_game, inside one hold of the lock: game, "Waiting for telemetry",
// port, the waiting snapshot, generation + 1. Answers the copy for the command's answer. Throws
// PoisonedLock when the lock is poisoned (nothing changes then).
OverlayGameStatus select_overlay_game(const std::string& game, std::uint16_t port);

// The snapshot put in place by a selection; `message` is WAITING_SNAPSHOT_MESSAGE in the state and empty
// in the event the windows get.
game_data::TelemetrySnapshot overlay_game_waiting_snapshot(std::string message);

}  // namespace velorin::overlay_games
