#pragma once
// The overlay-game and replay-support commands: the main page's two choices that reach the telemetry side.

#include <functional>

#include "desktop/app.h"
#include "base/result.h"
#include "overlay_games/overlay_game_state.h"

namespace velorin {

inline constexpr const char* UNSUPPORTED_GAME_OR_PORT = "Choose a supported game and a UDP port from 1024 to 65535";
inline constexpr const char* GAME_SELECTION_UNAVAILABLE = "Game selection unavailable";
inline constexpr std::uint16_t LOWEST_OVERLAY_GAME_PORT = 1024;

// {"game", "port", "message"} in that order.
desktop::Json overlay_game_status_json(const overlay_games::OverlayGameStatus& status);

// What the commands do to the rest of the program after a change; the defaults are the program's own.
struct OverlayGameEffects {
  std::function<void(const desktop::AppHandle&)> hide_all_widgets;
  std::function<void()> empty_snapshot_caches;  // each cache under its own lock; a poisoned one is skipped
  std::function<void(bool)> store_replay_support;
};

OverlayGameEffects default_overlay_game_effects();

// Validates, selects (one hold of the state's lock), hides every widget, empties the caches and sends every
// window a not-connected snapshot. Answers the selection, or one of the two texts above.
base::Result<overlay_games::OverlayGameStatus> set_overlay_game(const OverlayGameEffects& effects, const desktop::AppHandle& app,
                                           const std::string& game, std::uint16_t port);

// Stores the flag, empties the caches and answers the stored value; never fails.
bool set_replay_support(const OverlayGameEffects& effects, bool enabled);

}  // namespace velorin
