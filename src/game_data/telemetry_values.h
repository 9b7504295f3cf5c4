#pragma once
// The per-frame values of one telemetry snapshot ("telemetry"). Every value is optional: absent means
// the producer has no reading, or its reading fell outside the plausibility window of its key; a
// producer never puts a default such as 0 in its place. Values keep the simulator's units.
// Declaration order is the JSON key order (102 keys); the two field lists always come last.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "game_data/field_entries.h"

namespace velorin::game_data {

struct TelemetryValues {
  std::optional<bool> field_data_included;  // the lists below were built (false: both are empty)
  std::optional<std::string> fuel_unit;
  std::optional<double> fuel_remaining_laps;
  std::optional<double> steering_input;
  std::vector<std::optional<double>> tyre_pressures;  // FL, FR, RL, RR; null keeps a wheel's place
  std::vector<std::optional<double>> tyre_temps;
  std::optional<std::string> tyre_pressure_unit;
  std::optional<std::string> tyre_compound_name;
  std::optional<double> world_x;
  std::optional<double> world_y;
  std::optional<double> world_z;
  std::optional<bool> lap_invalid;
  std::optional<double> latitude;
  std::optional<double> longitude;
  std::optional<double> altitude;
  std::optional<double> yaw_north;
  std::optional<double> pitch;
  std::optional<double> roll;
  std::optional<std::int64_t> session_num;
  std::optional<std::int32_t> tick_count;
  std::optional<double> session_time;
  std::optional<double> session_time_remain;
  std::optional<std::int64_t> lap;
  std::optional<std::int64_t> lap_completed;
  std::optional<double> lap_dist_pct;
  std::optional<double> lap_current_time;
  std::optional<double> lap_last_time;
  std::optional<double> lap_best_time;
  std::optional<double> fuel_level;
  std::optional<double> fuel_level_pct;
  std::optional<double> fuel_use_per_hour;
  std::optional<double> speed_mps;
  std::optional<std::int64_t> gear;  // -1 reverse, 0 neutral
  std::optional<double> rpm;
  std::optional<double> throttle;
  std::optional<double> brake;
  std::optional<bool> brake_abs_active;
  std::optional<double> clutch;
  std::optional<double> clutch_raw;
  std::optional<bool> is_on_track;
  std::optional<double> steering_wheel_angle;
  std::optional<double> steering_wheel_angle_max;
  std::optional<std::int64_t> position;
  std::optional<std::int64_t> class_position;
  std::optional<std::int64_t> incidents;
  std::optional<bool> on_pit_road;
  std::optional<bool> is_in_garage;
  std::optional<bool> player_in_pit_stall;
  std::optional<std::uint64_t> session_flags;  // the simulator's bits, unchanged
  std::optional<std::int64_t> session_state;
  std::optional<std::int64_t> session_laps_remain;
  std::optional<std::int64_t> session_laps_total;
  std::optional<bool> pits_open;
  std::optional<bool> pitstop_active;
  std::optional<double> pit_repair_left;
  std::optional<double> pit_opt_repair_left;
  std::optional<std::uint64_t> pit_sv_flags;
  std::optional<double> pit_sv_fuel;
  std::optional<double> pit_sv_lfp;
  std::optional<double> pit_sv_rfp;
  std::optional<double> pit_sv_lrp;
  std::optional<double> pit_sv_rrp;
  std::optional<std::int64_t> pit_sv_tire_compound;
  std::optional<std::int64_t> player_tire_compound;
  std::optional<std::int64_t> tire_sets_available;
  std::optional<std::int64_t> tire_sets_used;
  std::optional<std::int64_t> left_tire_sets_available;
  std::optional<std::int64_t> left_tire_sets_used;
  std::optional<std::int64_t> right_tire_sets_available;
  std::optional<std::int64_t> right_tire_sets_used;
  std::optional<std::int64_t> rear_tire_sets_available;
  std::optional<std::int64_t> rear_tire_sets_used;
  std::optional<double> air_temp;
  std::optional<double> track_temp;
  std::optional<double> track_temp_crew;
  std::optional<double> precipitation;
  std::optional<double> relative_humidity;
  std::optional<double> fog_level;
  std::optional<double> wind_vel;
  std::optional<double> wind_dir;
  std::optional<std::int64_t> skies;
  std::optional<std::int64_t> track_wetness;
  std::optional<bool> weather_declared_wet;
  std::optional<double> lat_accel;
  std::optional<double> long_accel;
  std::optional<double> vert_accel;
  std::optional<std::uint64_t> engine_warnings;
  std::optional<double> water_temp;
  std::optional<double> oil_temp;
  std::optional<double> oil_press;
  std::optional<double> voltage;
  std::optional<double> shift_indicator_pct;
  std::optional<double> delta_to_best;
  std::optional<bool> delta_to_best_ok;
  std::optional<double> delta_to_optimal;
  std::optional<bool> delta_to_optimal_ok;
  std::optional<std::int64_t> car_left_right;
  std::optional<bool> is_replay_playing;
  std::optional<std::int64_t> replay_frame_num;
  std::optional<std::int64_t> replay_frame_num_end;
  std::vector<RelativeEntry> relative;
  std::vector<CarEntry> cars;
};

}  // namespace velorin::game_data
