#include "game_data/fast_telemetry_snapshot.h"

#include <cmath>

#include "game_data/json_record_builder.h"
#include "game_data/telemetry_json.h"

namespace velorin::game_data {
namespace {

using Json = nlohmann::ordered_json;

}  // namespace

Json fast_telemetry_snapshot_json(const FastTelemetrySnapshot& s) {
  const FastTelemetryValues& v = s.telemetry;
  JsonRecordBuilder t(36);
  t["tick_count"] = optional_value(v.tick_count);
  t["session_time"] = number(v.session_time);
  t["lap"] = optional_value(v.lap);
  t["lap_dist_pct"] = number(v.lap_dist_pct);
  t["lap_current_time"] = number(v.lap_current_time);
  t["fuel_level"] = number(v.fuel_level);
  t["speed_mps"] = number(v.speed_mps);
  t["gear"] = optional_value(v.gear);
  t["rpm"] = number(v.rpm);
  t["throttle"] = number(v.throttle);
  t["brake"] = number(v.brake);
  t["brake_abs_active"] = optional_value(v.brake_abs_active);
  t["clutch"] = number(v.clutch);
  t["clutch_raw"] = number(v.clutch_raw);
  t["steering_wheel_angle"] = number(v.steering_wheel_angle);
  t["steering_wheel_angle_max"] = number(v.steering_wheel_angle_max);
  t["incidents"] = optional_value(v.incidents);
  t["on_pit_road"] = optional_value(v.on_pit_road);
  t["is_in_garage"] = optional_value(v.is_in_garage);
  t["player_in_pit_stall"] = optional_value(v.player_in_pit_stall);
  t["session_flags"] = optional_value(v.session_flags);
  t["session_state"] = optional_value(v.session_state);
  t["pits_open"] = optional_value(v.pits_open);
  t["pitstop_active"] = optional_value(v.pitstop_active);
  t["pit_repair_left"] = number(v.pit_repair_left);
  t["pit_opt_repair_left"] = number(v.pit_opt_repair_left);
  t["lat_accel"] = number(v.lat_accel);
  t["long_accel"] = number(v.long_accel);
  t["vert_accel"] = number(v.vert_accel);
  t["engine_warnings"] = optional_value(v.engine_warnings);
  t["shift_indicator_pct"] = number(v.shift_indicator_pct);
  t["delta_to_best"] = number(v.delta_to_best);
  t["delta_to_best_ok"] = optional_value(v.delta_to_best_ok);
  t["delta_to_optimal"] = number(v.delta_to_optimal);
  t["delta_to_optimal_ok"] = optional_value(v.delta_to_optimal_ok);
  t["car_left_right"] = optional_value(v.car_left_right);
  JsonRecordBuilder j(3);
  j["connected"] = s.connected;
  j["source"] = std::string(s.source);
  j["telemetry"] = std::move(t).take();
  return std::move(j).take();
}

void serialize_fast_telemetry_snapshot(const FastTelemetrySnapshot& snapshot, std::string& out) {
  out += compact_json_text(fast_telemetry_snapshot_json(snapshot));
}

}  // namespace velorin::game_data
