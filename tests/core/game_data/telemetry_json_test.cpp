/*
 * Pins the exact JSON text of telemetry snapshots, and with it the copy helpers and the rating
 * check. Expected texts are compared character by character, so key order and spacing count as
 * much as values. A value the snapshot lacks is written as null and an empty list as [], which
 * keeps the set of keys the same whatever is known.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "game_data/telemetry_json.h"

namespace velorin::game_data {
namespace {

using Json = nlohmann::ordered_json;

// Works on the ordered Json type, which keeps the keys as they came; the plain nlohmann::json
// sorts them and would hide a change of order.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

// Starts from an empty string on each call, so no earlier output can end up in the result.
std::string text_of(const TelemetrySnapshot& snapshot) {
  std::string out;
  serialize_telemetry_snapshot(snapshot, out);
  return out;
}

// The 102 telemetry keys in output order, written by hand so that they do not follow the
// serializer. A new field needs its key here in the same place, and also a higher null count in
// the test below or, for a list, an entry in its loop.
const std::vector<std::string> TELEMETRY_KEYS = {
    "field_data_included", "fuel_unit", "fuel_remaining_laps", "steering_input", "tyre_pressures", "tyre_temps",
    "tyre_pressure_unit", "tyre_compound_name", "world_x", "world_y", "world_z", "lap_invalid", "latitude",
    "longitude", "altitude", "yaw_north", "pitch", "roll", "session_num", "tick_count", "session_time",
    "session_time_remain", "lap", "lap_completed", "lap_dist_pct", "lap_current_time", "lap_last_time",
    "lap_best_time", "fuel_level", "fuel_level_pct", "fuel_use_per_hour", "speed_mps", "gear", "rpm", "throttle",
    "brake", "brake_abs_active", "clutch", "clutch_raw", "is_on_track", "steering_wheel_angle",
    "steering_wheel_angle_max", "position", "class_position", "incidents", "on_pit_road", "is_in_garage",
    "player_in_pit_stall", "session_flags", "session_state", "session_laps_remain", "session_laps_total",
    "pits_open", "pitstop_active", "pit_repair_left", "pit_opt_repair_left", "pit_sv_flags", "pit_sv_fuel",
    "pit_sv_lfp", "pit_sv_rfp", "pit_sv_lrp", "pit_sv_rrp", "pit_sv_tire_compound", "player_tire_compound",
    "tire_sets_available", "tire_sets_used", "left_tire_sets_available", "left_tire_sets_used",
    "right_tire_sets_available", "right_tire_sets_used", "rear_tire_sets_available", "rear_tire_sets_used",
    "air_temp", "track_temp", "track_temp_crew", "precipitation", "relative_humidity", "fog_level", "wind_vel",
    "wind_dir", "skies", "track_wetness", "weather_declared_wet", "lat_accel", "long_accel", "vert_accel",
    "engine_warnings", "water_temp", "oil_temp", "oil_press", "voltage", "shift_indicator_pct", "delta_to_best",
    "delta_to_best_ok", "delta_to_optimal", "delta_to_optimal_ok", "car_left_right", "is_replay_playing",
    "replay_frame_num", "replay_frame_num_end", "relative", "cars"};

// A status snapshot sets little more than the flag, the source and the message, yet the other keys
// are still written, so a reader need not test whether a key exists.
TEST(TelemetryJson, StatusSnapshotWritesAllTwentyKeysInOrder) {
  auto snapshot = make_status_snapshot(false, "iracing-process", "iRacing simulator process is not running.");
  EXPECT_EQ(text_of(snapshot),
            R"({"connected":false,"source":"iracing-process","session_info_update":null,"track_id":null,)"
            R"("track_name":null,"track_display_name":null,"track_config_name":null,"track_length":null,)"
            R"("track_pit_speed_limit":null,"track_weather_type":null,"track_direction":null,"session_type":null,)"
            R"("session_id":null,"subsession_id":null,"session_num":null,"session_types":[],"driver":null,)"
            R"("telemetry":null,"replay_detected":false,"message":"iRacing simulator process is not running."})");
}

TEST(TelemetryJson, EmptyTelemetryHasAllKeysNullOrEmptyLists) {
  TelemetrySnapshot snapshot;
  snapshot.telemetry.emplace();
  Json json = Json::parse(text_of(snapshot));
  const Json& values = json["telemetry"];
  EXPECT_EQ(keys_of(values), TELEMETRY_KEYS);
  int nulls = 0;
  for (const auto& item : values.items()) nulls += item.value().is_null() ? 1 : 0;
  // 102 keys less the four lists checked next.
  EXPECT_EQ(nulls, 98);
  for (const char* list : {"tyre_pressures", "tyre_temps", "relative", "cars"}) EXPECT_EQ(values[list], Json::array());
}

// JSON has no NaN or infinity, so such doubles become null, and inside a list the null keeps its
// place. The flags are written as unsigned: 0x8000000000000001 is 9223372036854775809, which is
// beyond a signed 64-bit number.
TEST(TelemetryJson, NumbersIntegersAndBitsKeepTheirForms) {
  TelemetrySnapshot snapshot;
  snapshot.session_info_update = -7;
  snapshot.track_id = -1;
  snapshot.session_types = {{0, "Practice"}, {2, "Race"}};
  auto& values = snapshot.telemetry.emplace();
  values.field_data_included = false;
  values.session_flags = 0x8000000000000001ULL;
  values.gear = -1;
  values.rpm = std::numeric_limits<double>::quiet_NaN();
  values.speed_mps = std::numeric_limits<double>::infinity();
  values.throttle = 0.1;
  values.tyre_pressures = {170.5, std::nullopt, 168.0, std::numeric_limits<double>::quiet_NaN()};
  auto& driver = snapshot.driver.emplace();
  driver.est_lap_time = -std::numeric_limits<double>::infinity();
  driver.redline_rpm = std::numeric_limits<double>::quiet_NaN();
  const std::string text = text_of(snapshot);
  EXPECT_NE(text.find(R"("session_info_update":-7,"track_id":-1,)"), std::string::npos);
  EXPECT_NE(text.find(R"("session_types":[[0,"Practice"],[2,"Race"]])"), std::string::npos);
  EXPECT_NE(text.find(R"("session_flags":9223372036854775809,)"), std::string::npos);
  // The three keys are neighbours in the output, so one search checks both their forms and their
  // order.
  EXPECT_NE(text.find(R"("gear":-1,"rpm":null,"throttle":0.1,)"), std::string::npos);
  EXPECT_NE(text.find(R"("speed_mps":null,)"), std::string::npos);
  EXPECT_NE(text.find(R"("tyre_pressures":[170.5,null,168.0,null],)"), std::string::npos);
  EXPECT_NE(text.find(R"("redline_rpm":null,"fuel_max_ltr":null,"est_lap_time":null,)"), std::string::npos);
  // Works because none of the texts set above contains a space.
  EXPECT_EQ(text.find(' '), std::string::npos) << "compact output";
}

TEST(TelemetryJson, TextsAreEscapedAndNonAsciiStaysUtf8) {
  TelemetrySnapshot snapshot;
  snapshot.message = "a \"quoted\\name\"\nwith\ttab\x01 and Jos\xC3\xA9";
  const std::string text = text_of(snapshot);
  EXPECT_NE(text.find(R"("message":"a \"quoted\\name\"\nwith\ttab\u0001 and José")"), std::string::npos) << text;
}

// The driver is checked by its keys alone, the two entries by their whole text. Unset optionals
// show as null there, and the plain bools as false.
TEST(TelemetryJson, DriverAndEntriesWriteEveryKeyInOrder) {
  PlayerDriverInfo driver;
  EXPECT_EQ(keys_of(player_driver_info_json(driver)),
            (std::vector<std::string>{"user_name", "user_id", "irating", "license_level", "license_sub_level",
                                      "license_string", "car_path", "car_screen_name", "car_class_id", "car_idx",
                                      "rating_reliable", "shift_first_rpm", "shift_rpm", "shift_last_rpm",
                                      "shift_blink_rpm", "redline_rpm", "fuel_max_ltr", "est_lap_time", "setup_name"}));
  CarEntry car;
  car.car_idx = 0;
  car.name = "Ana \"Fast\" Kovač";
  std::string car_text;
  serialize_car_entry(car, car_text);
  EXPECT_EQ(car_text,
            R"({"car_idx":0,"name":"Ana \"Fast\" Kovač","car_number":null,"car_name":null,"class_id":null,)"
            R"("class_name":null,"class_color":null,"irating":null,"license_string":null,"position":null,)"
            R"("class_position":null,"lap":null,"lap_completed":null,"lap_dist_pct":null,"best_lap_time":null,)"
            R"("last_lap_time":null,"on_pit_road":false,"tire_compound":null,"track_surface":null})");
  RelativeEntry relative;
  relative.name = "B";
  relative.gap_seconds = -0.4;
  std::string relative_text;
  serialize_relative_entry(relative, relative_text);
  EXPECT_EQ(relative_text,
            R"({"name":"B","car_number":null,"class_id":null,"class_name":null,"class_color":null,"irating":null,)"
            R"("position":null,"class_position":null,"gap_seconds":-0.4,"on_pit_road":false,"ahead":false})");
}

// A rating needs an irating of at least 100; 99 or none is not enough. The licence "R 0.01" rules
// it out even at 2500, while a missing licence does not count against it.
TEST(TelemetryJson, RatingReliability) {
  struct Case {
    std::optional<std::int64_t> irating;
    std::optional<std::string> license;
    bool reliable;
  };
  const Case cases[] = {
      {99, "A 3.00", false}, {std::nullopt, "A 3.00", false}, {2500, "R 0.01", false},
      {100, std::nullopt, true}, {100, "R 0.02", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_rating_reliable(c.irating, c.license), c.reliable) << c.irating.value_or(-1);
}

// Changes the clone and then looks at the source, which would show any shared data. The light copy
// empties `cars` and `relative` and sets field_data_included to false, so its empty lists can be
// told from a field without cars.
TEST(TelemetrySnapshotCopies, CloneIsIndependentAndLightCopyDropsOnlyTheLists) {
  TelemetrySnapshot snapshot;
  snapshot.track_name = "spa";
  auto& values = snapshot.telemetry.emplace();
  values.field_data_included = true;
  values.speed_mps = 50.0;
  CarEntry car;
  car.car_idx = 3;
  car.name = "C";
  values.cars.push_back(car);
  RelativeEntry near;
  near.name = "C";
  values.relative.push_back(near);

  TelemetrySnapshot copy = clone_telemetry_snapshot(snapshot);
  copy.track_name = "monza";
  copy.telemetry->cars.clear();
  EXPECT_EQ(snapshot.track_name, "spa");
  EXPECT_EQ(snapshot.telemetry->cars.size(), 1u);

  TelemetrySnapshot light = strip_field_data(snapshot);
  EXPECT_EQ(light.telemetry->field_data_included, false);
  EXPECT_TRUE(light.telemetry->cars.empty());
  EXPECT_TRUE(light.telemetry->relative.empty());
  EXPECT_EQ(light.telemetry->speed_mps, 50.0);
  EXPECT_EQ(light.track_name, "spa");
  EXPECT_EQ(snapshot.telemetry->cars.size(), 1u) << "the source keeps its lists";

  auto status = make_status_snapshot(false, "irsdk-shared-memory", "waiting", 4);
  // With no telemetry there is nothing to strip, and the copy must not add an empty object:
  // `telemetry` stays null and the texts are equal.
  EXPECT_EQ(text_of(strip_field_data(status)), text_of(status));
}

}  // namespace
}  // namespace velorin::game_data
