#pragma once
// FastTelemetrySnapshot: the small per-frame record of the instant stream. Its 36 values carry the same
// names and kinds as in TelemetryValues, so pages can lay them over a full snapshot key by key. It owns no
// text or list ("source" is a tag literal), so copying it never allocates.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "game_data/telemetry_snapshot.h"

namespace velorin::game_data {

struct FastTelemetryValues {
  std::optional<std::int32_t> tick_count;
  std::optional<double> session_time;
  std::optional<std::int64_t> lap;
  std::optional<double> lap_dist_pct;
  std::optional<double> lap_current_time;
  std::optional<double> fuel_level;
  std::optional<double> speed_mps;
  std::optional<std::int64_t> gear;
  std::optional<double> rpm;
  std::optional<double> throttle;
  std::optional<double> brake;
  std::optional<bool> brake_abs_active;
  std::optional<double> clutch;
  std::optional<double> clutch_raw;
  std::optional<double> steering_wheel_angle;
  std::optional<double> steering_wheel_angle_max;
  std::optional<std::int64_t> incidents;
  std::optional<bool> on_pit_road;
  std::optional<bool> is_in_garage;
  std::optional<bool> player_in_pit_stall;
  std::optional<std::uint64_t> session_flags;
  std::optional<std::int64_t> session_state;
  std::optional<bool> pits_open;
  std::optional<bool> pitstop_active;
  std::optional<double> pit_repair_left;
  std::optional<double> pit_opt_repair_left;
  std::optional<double> lat_accel;
  std::optional<double> long_accel;
  std::optional<double> vert_accel;
  std::optional<std::uint64_t> engine_warnings;
  std::optional<double> shift_indicator_pct;
  std::optional<double> delta_to_best;
  std::optional<bool> delta_to_best_ok;
  std::optional<double> delta_to_optimal;
  std::optional<bool> delta_to_optimal_ok;
  std::optional<std::int64_t> car_left_right;
};

struct FastTelemetrySnapshot {
  bool connected = false;
  SourceTag source;
  FastTelemetryValues telemetry;  // always present, possibly all absent
};

nlohmann::ordered_json fast_telemetry_snapshot_json(const FastTelemetrySnapshot& snapshot);
void serialize_fast_telemetry_snapshot(const FastTelemetrySnapshot& snapshot, std::string& out);

}  // namespace velorin::game_data
