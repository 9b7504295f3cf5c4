#pragma once
// The Le Mans Ultimate frame of the game feed: while LMU is the overlay game, the feed thread calls
// lmu_overlay_frame once per cycle and publishes the snapshot like any other game's. It reads only the
// monitor's findings (build_lmu_status) and, while the player drives live, the content catalog.

#include <string_view>

#include "game_data/telemetry_snapshot.h"
#include "lmu/lmu_status.h"

namespace velorin::lmu {

inline constexpr std::string_view LMU_SOURCE = "lmu";
inline constexpr std::string_view LMU_MESSAGE_PLAYER_CONTROL =
    "Waiting for player control. AI-controlled laps and in-game replays are not recorded.";

// The current status as a snapshot; never fails.
game_data::TelemetrySnapshot lmu_overlay_frame();

// The same for a given status (the frame has no state of its own).
game_data::TelemetrySnapshot lmu_overlay_frame_from(const LmuStatus& status);

// "Practice", "Qualifying", "Warmup", "Race" or "Session" by LMU's session number.
std::string_view lmu_session_name(std::int32_t session);

}  // namespace velorin::lmu
