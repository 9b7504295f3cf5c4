#include "overlay_games/overlay_game_state.h"

#include <array>

namespace velorin::overlay_games {

bool is_overlay_game_id(std::string_view game) {
  return game == "iracing" || game == "lmu" || game == "f1" || game == "ac";
}

base::Guarded<OverlayGameState>& overlay_game_state() {
  // Never destroyed: worker threads may still read it while the process ends.
  static auto* state = new base::Guarded<OverlayGameState>();
  return *state;
}

void publish_overlay_game_snapshot(std::uint64_t generation, game_data::TelemetrySnapshot snapshot) {
  overlay_game_state().with([&](OverlayGameState& state) {
    if (state.generation != generation) return;
    state.message = snapshot.message;
    state.latest_snapshot = std::move(snapshot);
  });
}

OverlayGameStatus read_overlay_game_settings() {
  return overlay_game_state().with(
      [](const OverlayGameState& state) { return OverlayGameStatus{state.game, state.message, state.port}; });
}

OverlayGameSelection read_overlay_game_selection() {
  return overlay_game_state().with(
      [](const OverlayGameState& state) { return OverlayGameSelection{state.game, state.port, state.generation}; });
}

game_data::TelemetrySnapshot clone_overlay_game_snapshot() {
  return overlay_game_state().with(
      [](const OverlayGameState& state) { return game_data::clone_telemetry_snapshot(state.latest_snapshot); });
}

namespace {

constexpr std::array<std::string_view, 9> LMU_WIDGETS = {"fuel",  "gear",   "dash",    "speed",   "tyres",
                                                         "inputs", "session", "weather", "laptimes"};
constexpr std::array<std::string_view, 11> AC_WIDGETS = {"fuel",   "gear",    "dash",    "speed",  "tyres",   "flags",
                                                         "inputs", "gforce", "session", "weather", "laptimes"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view widget) {
  for (auto entry : list) {
    if (entry == widget) return true;
  }
  return false;
}

}  // namespace

bool game_supports_widget(std::string_view game, std::string_view widget) {
  if (game == "iracing") return true;
  if (game == "lmu") return listed(LMU_WIDGETS, widget);
  if (game == "ac") return listed(AC_WIDGETS, widget);
  if (game == "f1") return widget == "standings" || listed(AC_WIDGETS, widget);
  return false;
}

bool overlay_game_supports_widget(std::string_view widget) {
  return game_supports_widget(read_overlay_game_settings().game, widget);
}

game_data::TelemetrySnapshot overlay_game_waiting_snapshot(std::string message) {
  return game_data::make_status_snapshot(false, WAITING_SOURCE, std::move(message));
}

OverlayGameStatus select_overlay_game(const std::string& game, std::uint16_t port) {
  auto waiting = overlay_game_waiting_snapshot(WAITING_SNAPSHOT_MESSAGE);
  return overlay_game_state().with([&](OverlayGameState& state) {
    state.game = game;
    state.message = WAITING_STATUS_MESSAGE;
    state.port = port;
    state.latest_snapshot = std::move(waiting);
    ++state.generation;
    return OverlayGameStatus{state.game, state.message, state.port};
  });
}

}  // namespace velorin::overlay_games
