#pragma once
// The two field lists of a frame: "relative", the (at most eight) cars nearest the player in time,
// nearest first; and "cars", every real car in position order. Pure functions of the per-car arrays
// and the session's driver rows; nothing here fails, missing data only shortens a list or leaves a
// value null.

#include <cstdint>
#include <optional>
#include <vector>

#include "game_data/field_entries.h"
#include "irsdk/frame_values.h"
#include "irsdk/session_info_rows.h"

namespace velorin::irsdk {

inline constexpr double RELATIVE_GAP_LIMIT_SECONDS = 120.0;
inline constexpr std::size_t RELATIVE_LIST_LENGTH = 8;

// Gaps come from the estimated-time array, or from the F2-time array (player's minus the car's) when
// that difference is usable; a positive gap means the car is ahead. Spectator and pace-car rows stay.
std::vector<game_data::RelativeEntry> build_relative_list(const CarIdxArrays& arrays,
                                                          const std::vector<SessionDriverRow>& rows,
                                                          std::optional<std::int64_t> player_car_idx);

// Cars with a valid position or lap distance, spectators and the pace car left out, stably sorted by
// position with the cars without one behind.
std::vector<game_data::CarEntry> build_car_list(const CarIdxArrays& arrays, const std::vector<SessionDriverRow>& rows);

}  // namespace velorin::irsdk
