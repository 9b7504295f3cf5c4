#include "game_data/telemetry_json.h"

#include <cmath>
#include <utility>

#include "game_data/json_record_builder.h"

namespace velorin::game_data {
namespace {

using Json = nlohmann::ordered_json;

Json number_list(const std::vector<std::optional<double>>& values) {
  Json list = Json::array();
  for (const auto& value : values) list.push_back(number(value));
  return list;
}

}  // namespace

Json car_entry_json(const CarEntry& e) {
  JsonRecordBuilder j(19);
  j["car_idx"] = e.car_idx;
  j["name"] = e.name;
  j["car_number"] = optional_value(e.car_number);
  j["car_name"] = optional_value(e.car_name);
  j["class_id"] = optional_value(e.class_id);
  j["class_name"] = optional_value(e.class_name);
  j["class_color"] = optional_value(e.class_color);
  j["irating"] = optional_value(e.irating);
  j["license_string"] = optional_value(e.license_string);
  j["position"] = optional_value(e.position);
  j["class_position"] = optional_value(e.class_position);
  j["lap"] = optional_value(e.lap);
  j["lap_completed"] = optional_value(e.lap_completed);
  j["lap_dist_pct"] = number(e.lap_dist_pct);
  j["best_lap_time"] = number(e.best_lap_time);
  j["last_lap_time"] = number(e.last_lap_time);
  j["on_pit_road"] = e.on_pit_road;
  j["tire_compound"] = optional_value(e.tire_compound);
  j["track_surface"] = optional_value(e.track_surface);
  return std::move(j).take();
}

Json relative_entry_json(const RelativeEntry& e) {
  JsonRecordBuilder j(11);
  j["name"] = e.name;
  j["car_number"] = optional_value(e.car_number);
  j["class_id"] = optional_value(e.class_id);
  j["class_name"] = optional_value(e.class_name);
  j["class_color"] = optional_value(e.class_color);
  j["irating"] = optional_value(e.irating);
  j["position"] = optional_value(e.position);
  j["class_position"] = optional_value(e.class_position);
  j["gap_seconds"] = number(e.gap_seconds);
  j["on_pit_road"] = e.on_pit_road;
  j["ahead"] = e.ahead;
  return std::move(j).take();
}

Json telemetry_values_json(const TelemetryValues& v) {
  JsonRecordBuilder j(102);
  j["field_data_included"] = optional_value(v.field_data_included);
  j["fuel_unit"] = optional_value(v.fuel_unit);
  j["fuel_remaining_laps"] = number(v.fuel_remaining_laps);
  j["steering_input"] = number(v.steering_input);
  j["tyre_pressures"] = number_list(v.tyre_pressures);
  j["tyre_temps"] = number_list(v.tyre_temps);
  j["tyre_pressure_unit"] = optional_value(v.tyre_pressure_unit);
  j["tyre_compound_name"] = optional_value(v.tyre_compound_name);
  j["world_x"] = number(v.world_x);
  j["world_y"] = number(v.world_y);
  j["world_z"] = number(v.world_z);
  j["lap_invalid"] = optional_value(v.lap_invalid);
  j["latitude"] = number(v.latitude);
  j["longitude"] = number(v.longitude);
  j["altitude"] = number(v.altitude);
  j["yaw_north"] = number(v.yaw_north);
  j["pitch"] = number(v.pitch);
  j["roll"] = number(v.roll);
  j["session_num"] = optional_value(v.session_num);
  j["tick_count"] = optional_value(v.tick_count);
  j["session_time"] = number(v.session_time);
  j["session_time_remain"] = number(v.session_time_remain);
  j["lap"] = optional_value(v.lap);
  j["lap_completed"] = optional_value(v.lap_completed);
  j["lap_dist_pct"] = number(v.lap_dist_pct);
  j["lap_current_time"] = number(v.lap_current_time);
  j["lap_last_time"] = number(v.lap_last_time);
  j["lap_best_time"] = number(v.lap_best_time);
  j["fuel_level"] = number(v.fuel_level);
  j["fuel_level_pct"] = number(v.fuel_level_pct);
  j["fuel_use_per_hour"] = number(v.fuel_use_per_hour);
  j["speed_mps"] = number(v.speed_mps);
  j["gear"] = optional_value(v.gear);
  j["rpm"] = number(v.rpm);
  j["throttle"] = number(v.throttle);
  j["brake"] = number(v.brake);
  j["brake_abs_active"] = optional_value(v.brake_abs_active);
  j["clutch"] = number(v.clutch);
  j["clutch_raw"] = number(v.clutch_raw);
  j["is_on_track"] = optional_value(v.is_on_track);
  j["steering_wheel_angle"] = number(v.steering_wheel_angle);
  j["steering_wheel_angle_max"] = number(v.steering_wheel_angle_max);
  j["position"] = optional_value(v.position);
  j["class_position"] = optional_value(v.class_position);
  j["incidents"] = optional_value(v.incidents);
  j["on_pit_road"] = optional_value(v.on_pit_road);
  j["is_in_garage"] = optional_value(v.is_in_garage);
  j["player_in_pit_stall"] = optional_value(v.player_in_pit_stall);
  j["session_flags"] = optional_value(v.session_flags);
  j["session_state"] = optional_value(v.session_state);
  j["session_laps_remain"] = optional_value(v.session_laps_remain);
  j["session_laps_total"] = optional_value(v.session_laps_total);
  j["pits_open"] = optional_value(v.pits_open);
  j["pitstop_active"] = optional_value(v.pitstop_active);
  j["pit_repair_left"] = number(v.pit_repair_left);
  j["pit_opt_repair_left"] = number(v.pit_opt_repair_left);
  j["pit_sv_flags"] = optional_value(v.pit_sv_flags);
  j["pit_sv_fuel"] = number(v.pit_sv_fuel);
  j["pit_sv_lfp"] = number(v.pit_sv_lfp);
  j["pit_sv_rfp"] = number(v.pit_sv_rfp);
  j["pit_sv_lrp"] = number(v.pit_sv_lrp);
  j["pit_sv_rrp"] = number(v.pit_sv_rrp);
  j["pit_sv_tire_compound"] = optional_value(v.pit_sv_tire_compound);
  j["player_tire_compound"] = optional_value(v.player_tire_compound);
  j["tire_sets_available"] = optional_value(v.tire_sets_available);
  j["tire_sets_used"] = optional_value(v.tire_sets_used);
  j["left_tire_sets_available"] = optional_value(v.left_tire_sets_available);
  j["left_tire_sets_used"] = optional_value(v.left_tire_sets_used);
  j["right_tire_sets_available"] = optional_value(v.right_tire_sets_available);
  j["right_tire_sets_used"] = optional_value(v.right_tire_sets_used);
  j["rear_tire_sets_available"] = optional_value(v.rear_tire_sets_available);
  j["rear_tire_sets_used"] = optional_value(v.rear_tire_sets_used);
  j["air_temp"] = number(v.air_temp);
  j["track_temp"] = number(v.track_temp);
  j["track_temp_crew"] = number(v.track_temp_crew);
  j["precipitation"] = number(v.precipitation);
  j["relative_humidity"] = number(v.relative_humidity);
  j["fog_level"] = number(v.fog_level);
  j["wind_vel"] = number(v.wind_vel);
  j["wind_dir"] = number(v.wind_dir);
  j["skies"] = optional_value(v.skies);
  j["track_wetness"] = optional_value(v.track_wetness);
  j["weather_declared_wet"] = optional_value(v.weather_declared_wet);
  j["lat_accel"] = number(v.lat_accel);
  j["long_accel"] = number(v.long_accel);
  j["vert_accel"] = number(v.vert_accel);
  j["engine_warnings"] = optional_value(v.engine_warnings);
  j["water_temp"] = number(v.water_temp);
  j["oil_temp"] = number(v.oil_temp);
  j["oil_press"] = number(v.oil_press);
  j["voltage"] = number(v.voltage);
  j["shift_indicator_pct"] = number(v.shift_indicator_pct);
  j["delta_to_best"] = number(v.delta_to_best);
  j["delta_to_best_ok"] = optional_value(v.delta_to_best_ok);
  j["delta_to_optimal"] = number(v.delta_to_optimal);
  j["delta_to_optimal_ok"] = optional_value(v.delta_to_optimal_ok);
  j["car_left_right"] = optional_value(v.car_left_right);
  j["is_replay_playing"] = optional_value(v.is_replay_playing);
  j["replay_frame_num"] = optional_value(v.replay_frame_num);
  j["replay_frame_num_end"] = optional_value(v.replay_frame_num_end);
  Json relative = Json::array();
  relative.get_ref<Json::array_t&>().reserve(v.relative.size());
  for (const auto& entry : v.relative) relative.push_back(relative_entry_json(entry));
  j["relative"] = std::move(relative);
  Json cars = Json::array();
  cars.get_ref<Json::array_t&>().reserve(v.cars.size());
  for (const auto& entry : v.cars) cars.push_back(car_entry_json(entry));
  j["cars"] = std::move(cars);
  return std::move(j).take();
}

Json player_driver_info_json(const PlayerDriverInfo& d) {
  JsonRecordBuilder j(19);
  j["user_name"] = optional_value(d.user_name);
  j["user_id"] = optional_value(d.user_id);
  j["irating"] = optional_value(d.irating);
  j["license_level"] = optional_value(d.license_level);
  j["license_sub_level"] = optional_value(d.license_sub_level);
  j["license_string"] = optional_value(d.license_string);
  j["car_path"] = optional_value(d.car_path);
  j["car_screen_name"] = optional_value(d.car_screen_name);
  j["car_class_id"] = optional_value(d.car_class_id);
  j["car_idx"] = optional_value(d.car_idx);
  j["rating_reliable"] = d.rating_reliable;
  j["shift_first_rpm"] = number(d.shift_first_rpm);
  j["shift_rpm"] = number(d.shift_rpm);
  j["shift_last_rpm"] = number(d.shift_last_rpm);
  j["shift_blink_rpm"] = number(d.shift_blink_rpm);
  j["redline_rpm"] = number(d.redline_rpm);
  j["fuel_max_ltr"] = number(d.fuel_max_ltr);
  j["est_lap_time"] = number(d.est_lap_time);
  j["setup_name"] = optional_value(d.setup_name);
  return std::move(j).take();
}

Json telemetry_snapshot_json(const TelemetrySnapshot& s) {
  JsonRecordBuilder j(20);
  j["connected"] = s.connected;
  j["source"] = std::string(s.source);
  j["session_info_update"] = optional_value(s.session_info_update);
  j["track_id"] = optional_value(s.track_id);
  j["track_name"] = optional_value(s.track_name);
  j["track_display_name"] = optional_value(s.track_display_name);
  j["track_config_name"] = optional_value(s.track_config_name);
  j["track_length"] = optional_value(s.track_length);
  j["track_pit_speed_limit"] = optional_value(s.track_pit_speed_limit);
  j["track_weather_type"] = optional_value(s.track_weather_type);
  j["track_direction"] = optional_value(s.track_direction);
  j["session_type"] = optional_value(s.session_type);
  j["session_id"] = optional_value(s.session_id);
  j["subsession_id"] = optional_value(s.subsession_id);
  j["session_num"] = optional_value(s.session_num);
  Json types = Json::array();
  for (const auto& [number_of_session, name] : s.session_types) types.push_back(Json::array({number_of_session, name}));
  j["session_types"] = std::move(types);
  j["driver"] = s.driver ? player_driver_info_json(*s.driver) : Json(nullptr);
  j["telemetry"] = s.telemetry ? telemetry_values_json(*s.telemetry) : Json(nullptr);
  j["replay_detected"] = s.replay_detected;
  j["message"] = s.message;
  return std::move(j).take();
}

std::string compact_json_text(const Json& value) {
  // nlohmann writes NaN and infinities as null, escapes controls as lower-case \u00xx and leaves
  // non-ASCII text as UTF-8; `replace` keeps a bad byte from throwing.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void serialize_car_entry(const CarEntry& entry, std::string& out) { out += compact_json_text(car_entry_json(entry)); }
void serialize_relative_entry(const RelativeEntry& entry, std::string& out) {
  out += compact_json_text(relative_entry_json(entry));
}
void serialize_telemetry_values(const TelemetryValues& values, std::string& out) {
  out += compact_json_text(telemetry_values_json(values));
}
void serialize_player_driver_info(const PlayerDriverInfo& driver, std::string& out) {
  out += compact_json_text(player_driver_info_json(driver));
}
void serialize_telemetry_snapshot(const TelemetrySnapshot& snapshot, std::string& out) {
  out += compact_json_text(telemetry_snapshot_json(snapshot));
}

}  // namespace velorin::game_data
