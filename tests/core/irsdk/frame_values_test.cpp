/*
 * Builds telemetry blocks by hand and checks what read_frame_values takes out of them. A test
 * fills a SdkBlockWriter, publishes a frame, reads the header back from the same bytes and hands
 * view and header to the reader. The result is compared either as JSON, where a rejected value
 * shows as null, or field by field. The header has to be read after publish_frame, since it
 * describes the buffers the reader chooses from. Together the tests cover value windows, competing
 * variables, malformed table entries, header bounds, the choice of buffer and the optional per-car
 * arrays.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <variant>

#include "game_data/telemetry_json.h"
#include "irsdk/frame_values.h"
#include "race_scenario.h"
#include "sdk_block_writer.h"

namespace velorin::irsdk {
namespace {

using game_data::TelemetryValues;
using irsdk_standin::RaceScenario;
using irsdk_standin::SdkBlockWriter;
using Json = nlohmann::ordered_json;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// The frame's JSON after publishing `writer` (the reader's view of the stand-in's block).
Json read_json(SdkBlockWriter& writer, bool field_data = false) {
  writer.publish_frame();
  auto header = read_sdk_header(writer.view());
  auto frame = read_frame_values(writer.view(), *header, field_data);
  // A refused frame becomes a JSON null, and indexing a null with a key gives null again. Through
  // this helper a refused frame therefore looks the same as a rejected value.
  if (!frame) return nullptr;
  return game_data::telemetry_values_json(frame->values);
}

// One variable, one value: what the key reads.
Json read_one(const char* variable, SdkVarType type, double value, const char* key) {
  // Each call starts from an empty block, so no earlier case can leave a variable behind that
  // would answer for this one.
  SdkBlockWriter writer;
  writer.set_value(variable, type, value);
  return read_json(writer)[key];
}

TEST(FrameValues, PlausibilityWindowsAndReadKinds) {
  using T = SdkVarType;
  // The value is given as a double whatever type the block stores. An expected nullptr means that
  // the reader must turn the value away.
  struct Case {
    const char* variable;
    T type;
    double value;
    const char* key;
    Json expected;
  };
  // The cases sit on the edges of the windows: a speed of 200.0 passes while 200.0001 gives null,
  // and a steering maximum of 0.0 is refused where 0.01 is kept. Whole-number keys drop their
  // fraction towards zero, so gear -0.5 gives 0 and 11.9 gives 11, but -1.5 gives null although
  // cutting it would leave a valid -1. A boolean key reads NaN as true, as a comparison with zero
  // does. Flags are unsigned: 2147483648 + 4 would not fit a signed 32-bit number.
  const Case cases[] = {
      {"Speed", T::float64, 200.0, "speed_mps", 200.0},
      {"Speed", T::float64, 200.0001, "speed_mps", nullptr},
      {"Speed", T::float64, -0.001, "speed_mps", nullptr},
      {"Speed", T::float64, NaN, "speed_mps", nullptr},
      {"Gear", T::float64, -1.0, "gear", -1},
      {"Gear", T::float64, -1.5, "gear", nullptr},
      {"Gear", T::float64, -0.5, "gear", 0},
      {"Gear", T::float64, 12.0, "gear", 12},
      {"Gear", T::float64, 11.9, "gear", 11},
      {"Gear", T::float64, 12.9, "gear", nullptr},  // the window is tested before truncating, as for "Lap"
      {"Gear", T::integer, 13, "gear", nullptr},
      {"Lap", T::float64, -0.0, "lap", 0},
      {"Lap", T::float64, 10000.5, "lap", nullptr},
      {"Lap", T::float64, 9999.9, "lap", 9999},
      {"LapLastLapTime", T::float64, -1.0, "lap_last_time", -1.0},
      {"LapLastLapTime", T::float64, -1.01, "lap_last_time", nullptr},
      {"LapDistPct", T::float64, 1.5, "lap_dist_pct", 1.5},
      {"LapDistPct", T::float64, -1.0, "lap_dist_pct", -1.0},
      {"SteeringWheelAngleMax", T::float64, 0.0, "steering_wheel_angle_max", nullptr},
      {"SteeringWheelAngleMax", T::float64, 0.01, "steering_wheel_angle_max", 0.01},
      {"Lat", T::float64, -90.0, "latitude", -90.0},
      {"Lat", T::float64, 90.5, "latitude", nullptr},
      {"SessionFlags", T::bit_field, 2147483648.0 + 4, "session_flags", 2147483652u},
      {"SessionFlags", T::float32, -1.0, "session_flags", nullptr},
      {"OnPitRoad", T::boolean, 1, "on_pit_road", true},
      {"OnPitRoad", T::float32, NaN, "on_pit_road", true},
      {"IsOnTrack", T::float32, 0, "is_on_track", false},
      {"SessionLapsTotal", T::integer, -1, "session_laps_total", -1},
      {"ReplayFrameNumEnd", T::integer, 10000001, "replay_frame_num_end", nullptr},
      {"WindDir", T::float32, -20.0, "wind_dir", -20.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_one(c.variable, c.type, c.value, c.key), c.expected) << c.variable << " = " << c.value;
  }
}

TEST(FrameValues, FirstPresentValueWinsForTheAlternatives) {
  using T = SdkVarType;
  {
    SdkBlockWriter writer;  // a null first candidate does not block the second
    writer.set_value("LatAccel", T::float32, NaN);
    writer.set_value("LatAccel_ST", T::float32, 3.2f);
    // Widening 3.2f to double gives about 3.20000005, so an exact comparison with 3.2 would fail.
    EXPECT_NEAR(read_json(writer)["lat_accel"].get<double>(), 3.2, 1e-6);
  }
  {
    SdkBlockWriter writer;  // both present: header order decides
    // The team count is written first and its 5 must win; an answer of 2 would mean that a fixed
    // preference had replaced the table order.
    writer.set_value("PlayerCarTeamIncidentCount", T::integer, 5);
    writer.set_value("PlayerCarMyIncidentCount", T::integer, 2);
    EXPECT_EQ(read_json(writer)["incidents"], 5);
  }
  {
    SdkBlockWriter writer;  // a plain key published twice: the later header decides, even as null
    // Raw entries are used because the test needs two table entries with one name. Unlike the
    // alternatives above, a null here does replace the 50 read before it.
    writer.add_raw_variable("Speed", 4, 1, {50.0});
    writer.add_raw_variable("Speed", 4, 1, {NaN});
    EXPECT_EQ(read_json(writer)["speed_mps"], nullptr);
  }
}

TEST(FrameValues, SkippedHeadersAndUnknownTypes) {
  SdkBlockWriter writer;
  writer.add_raw_variable("Speed", 4, 0, {50.0});  // count 0: skipped
  writer.add_raw_variable("RPM", 6, 1, {5000.0});  // unknown type: nothing
  // 0x400001 is one more than 4 MiB (0x400000).
  writer.add_raw_variable("Throttle", 4, 1, {0.5}, 0x400001);  // beyond the offset bound
  // A good entry after three bad ones shows that the reader passes over them and goes on. 0.25 is
  // exact in binary, so it can be compared with EXPECT_EQ.
  writer.set_value("Brake", SdkVarType::float32, 0.25);
  Json values = read_json(writer);
  EXPECT_EQ(values["speed_mps"], nullptr);
  EXPECT_EQ(values["rpm"], nullptr);
  EXPECT_EQ(values["throttle"], nullptr);
  EXPECT_EQ(values["brake"], 0.25);
}

TEST(FrameValues, FrameWithoutKnownVariables) {
  SdkBlockWriter writer;
  writer.set_value("SomethingElse", SdkVarType::float32, 1.0);
  const std::int32_t tick = writer.publish_frame();
  auto frame = read_frame_values(writer.view(), *read_sdk_header(writer.view()), false);
  ASSERT_TRUE(frame);
  Json values = game_data::telemetry_values_json(frame->values);
  // Walking over every key, not a fixed list, means that a key added later is checked here too.
  // The tick and the field-data flag are exempt because they do not come from a named variable.
  for (const auto& item : values.items()) {
    if (item.key() == "tick_count") EXPECT_EQ(item.value(), tick);
    else if (item.key() == "field_data_included") EXPECT_EQ(item.value(), false);
    else if (item.value().is_array()) EXPECT_TRUE(item.value().empty()) << item.key();
    else EXPECT_TRUE(item.value().is_null()) << item.key();
  }
}

TEST(FrameValues, OutOfRangeHeaderGivesNothing) {
  SdkBlockWriter writer;
  writer.set_value("Speed", SdkVarType::float32, 1.0);
  writer.publish_frame();
  const SdkHeader real = *read_sdk_header(writer.view());
  // The unary plus turns each lambda into a plain function pointer, which gives the list one
  // element type. 4097 is one above the largest accepted count, and 0x4000001 is one above 64 MiB;
  // that offset goes into all buffers so that none is left to fall back on.
  for (auto change : {+[](SdkHeader& h) { h.variable_count = 0; }, +[](SdkHeader& h) { h.variable_count = 4097; },
                      +[](SdkHeader& h) { h.variable_header_offset = 0; }, +[](SdkHeader& h) { h.buffer_count = 0; },
                      +[](SdkHeader& h) { for (auto& b : h.buffers) b.buffer_offset = 0x4000001; }}) {
    // Each change is made to a fresh copy, so exactly one thing is wrong at a time. The bytes in
    // the view stay valid, and only the header passed beside them differs.
    SdkHeader header = real;
    change(header);
    EXPECT_FALSE(read_frame_values(writer.view(), header, true));
  }
  // A header that claims more variables than the view holds reads what is there.
  SdkHeader claims_more = real;
  claims_more.variable_count = 4096;
  auto frame = read_frame_values(writer.view(), claims_more, false);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->values.speed_mps, 1.0);
}

TEST(FrameValues, ReadsTheNewestBufferOnly) {
  // Four frames go into three buffers, so at least one buffer is written twice and the newest
  // frame cannot be found by taking the last buffer as a rule.
  SdkBlockWriter writer(3);
  for (double speed : {10.0, 20.0, 30.0, 40.0}) {
    writer.set_value("Speed", SdkVarType::float64, speed);
    writer.publish_frame();
  }
  auto frame = read_frame_values(writer.view(), *read_sdk_header(writer.view()), false);
  EXPECT_EQ(frame->values.speed_mps, 40.0);
  EXPECT_EQ(frame->values.tick_count, 4);
}

TEST(FrameValues, FieldDataReadsThePerCarArraysOnlyWhenAsked) {
  RaceScenario race;
  SdkBlockWriter writer;
  writer.set_session_info(race.session_info_text());
  race.write_frame(writer, 300.0);
  writer.publish_frame();
  const SdkHeader header = *read_sdk_header(writer.view());

  // The same block is read twice with only the flag changed, so any difference comes from the flag
  // and not from the data.
  auto without = read_frame_values(writer.view(), header, false);
  ASSERT_TRUE(without);
  EXPECT_EQ(without->values.field_data_included, false);
  EXPECT_TRUE(without->arrays.position.empty());

  auto with = read_frame_values(writer.view(), header, true);
  ASSERT_TRUE(with);
  EXPECT_EQ(with->values.field_data_included, true);
  // The lists have one slot per car index, 64 in all, however many cars take part, so a car index
  // can be used directly as a subscript.
  for (const auto* list : {&with->arrays.lap, &with->arrays.lap_completed, &with->arrays.lap_dist_pct,
                           &with->arrays.position, &with->arrays.class_position, &with->arrays.on_pit_road,
                           &with->arrays.best_lap_time, &with->arrays.last_lap_time, &with->arrays.est_time,
                           &with->arrays.f2_time, &with->arrays.tire_compound, &with->arrays.track_surface})
    EXPECT_EQ(list->size(), 64u);
  EXPECT_EQ(with->arrays.position[0], 0.0) << "the pace car has no position";
  // The race gives every player value a reading inside its window.
  Json values = game_data::telemetry_values_json(with->values);
  for (const char* key : {"speed_mps", "gear", "rpm", "lap", "position", "class_position", "session_time",
                          "fuel_level", "session_flags", "incidents", "lat_accel", "delta_to_best", "latitude"})
    EXPECT_FALSE(values[key].is_null()) << key;
  EXPECT_EQ(values["session_num"], 2);
}

}  // namespace
}  // namespace velorin::irsdk
