/*
 * Checks how build_relative_list and build_car_list turn per-car arrays and session driver rows
 * into the cars near the player and the cars of the session. A row's car_idx picks its element in
 * each array, so a test sets array values by index and then checks which rows are listed, in what
 * order and with which values. The relative list needs the player's index and keeps the pace car
 * and spectators; the car list needs no player and leaves both out. Values outside their window
 * come back absent. The helpers supply inputs that pass the filters, so a test overrides only what
 * it examines.
 */
#include "irsdk/field_lists.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace velorin::irsdk {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// An empty name becomes "Car 5" for index 5, which lets a test read the order of a list from the
// names alone.
SessionDriverRow row(std::int64_t car_idx, std::string name = {}) {
  SessionDriverRow r;
  r.car_idx = car_idx;
  r.name = name.empty() ? "Car " + std::to_string(car_idx) : name;
  return r;
}

// Arrays for `cars` car indexes with positions 1.., lap distances and estimated times all set.
CarIdxArrays arrays_for(std::size_t cars) {
  // Arrays not filled here, such as f2_time and on_pit_road, stay empty, so tests built on this
  // also cover data that is absent.
  CarIdxArrays a;
  for (std::size_t c = 0; c < cars; ++c) {
    a.position.push_back(static_cast<double>(c + 1));
    a.lap_dist_pct.push_back(0.5);
    a.est_time.push_back(0);
  }
  return a;
}

std::vector<std::string> names(const std::vector<game_data::RelativeEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

TEST(RelativeList, GapRules) {
  struct Case {
    const char* what;
    double est_gap;                 // E[c] - E[p]
    std::optional<double> f2_gap;   // F[p] - F[c]; absent: no F2 array
    std::optional<double> listed_gap;
  };
  // The F2 difference is preferred while it is a number within 120 seconds; otherwise the
  // estimated time counts, under the same limit. With 200 estimated and 10 from F2 the car is
  // listed at 10, though the estimate alone would drop it.
  const std::vector<Case> cases = {
      {"estimated time alone", 20, {}, 20},
      {"F2 difference too large: estimated time", 20, 130, 20},
      {"F2 difference usable", 200, 10, 10},
      {"F2 not a number: estimated time", 15, nan, 15},
      {"exactly 120 stays", 120, {}, 120},
      {"just over 120 goes", 120.0001, {}, {}},
      {"minus 120 stays", -120, {}, -120},
      {"not a number goes", nan, {}, {}},
      {"F2 positive means ahead", -5, 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CarIdxArrays a = arrays_for(2);
    a.est_time = {100, 100 + c.est_gap};
    // The signs are opposite: the estimated gap is car minus player, the F2 gap player minus car.
    // For 10 the car gets 50 - 10 = 40, and 50 - 40 gives 10 again.
    if (c.f2_gap) a.f2_time = {50, 50 - *c.f2_gap};
    auto list = build_relative_list(a, {row(0), row(1)}, 0);
    // An absent expected gap means the car is dropped altogether, not listed without a gap.
    if (!c.listed_gap) {
      EXPECT_TRUE(list.empty());
      continue;
    }
    ASSERT_EQ(list.size(), 1u);
    EXPECT_DOUBLE_EQ(*list[0].gap_seconds, *c.listed_gap);
    EXPECT_EQ(list[0].ahead, *c.listed_gap >= 0);
  }
}

TEST(RelativeList, AheadIncludesBothZeros) {
  CarIdxArrays a = arrays_for(3);
  a.est_time = {10, 10, 9.8};
  auto list = build_relative_list(a, {row(1), row(2)}, 0);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(list[0].ahead);   // 0.0
  EXPECT_FALSE(list[1].ahead);  // -0.2

  a.est_time = {10, 50};
  // The estimate would give 50 - 10 = 40, so a gap of zero also proves that F2 was used. signbit
  // is needed below because -0.0 compares equal to 0.0.
  a.f2_time = {-0.0, 0.0};  // F[p] - F[c] is -0.0
  auto negative_zero = build_relative_list(a, {row(1)}, 0);
  ASSERT_EQ(negative_zero.size(), 1u);
  EXPECT_TRUE(std::signbit(*negative_zero[0].gap_seconds));
  EXPECT_TRUE(negative_zero[0].ahead);
}

TEST(RelativeList, PlayerIndexOutsideTheEstimatedTimes) {
  CarIdxArrays a = arrays_for(3);
  const std::vector<SessionDriverRow> rows = {row(0), row(1), row(2)};
  EXPECT_TRUE(build_relative_list(a, rows, std::nullopt).empty());
  EXPECT_TRUE(build_relative_list(a, rows, -1).empty());
  // Index 3 is the first one past three estimated times; index 2 is the last valid one and leaves
  // the two other cars.
  EXPECT_TRUE(build_relative_list(a, rows, 3).empty());
  EXPECT_EQ(build_car_list(a, rows).size(), 3u);  // the car list does not need the player
  EXPECT_EQ(build_relative_list(a, rows, 2).size(), 2u);
}

TEST(RelativeList, NearestEightStableAndWithoutQuota) {
  CarIdxArrays a = arrays_for(12);
  // Player car 0; cars 1..11 with gaps: two equal absolute gaps (cars 4 and 5) keep row order.
  a.est_time = {0, 1, -2, 3, -4, 4, 6, -7, 8, 9, 10, 200};
  std::vector<SessionDriverRow> rows;
  // Reversed rows make the tie visible: car 5 comes before car 4 at an absolute gap of 4, which a
  // sort by car index would turn round.
  for (int c = 11; c >= 0; --c) rows.push_back(row(c));  // rows in reverse order of car index
  auto list = build_relative_list(a, rows, 0);
  const std::vector<std::string> expected = {"Car 1", "Car 2", "Car 3", "Car 5", "Car 4", "Car 6", "Car 7", "Car 8"};
  EXPECT_EQ(names(list), expected);
}

TEST(RelativeList, SkipsThePlayerAndIndexesOutsideButKeepsPaceCarAndSpectators) {
  CarIdxArrays a = arrays_for(4);
  a.est_time = {0, 1, 2, 3};
  a.on_pit_road = {0, nan, 1};
  SessionDriverRow pace = row(1, "Pace Car");
  pace.is_pace_car = true;
  SessionDriverRow spectator = row(2, "Booth");
  spectator.is_spectator = true;
  spectator.class_color = "0xffda59";
  spectator.car_number = "12";
  // Car 3 has array values but no row and is not listed: rows decide who can appear. Indexes -1
  // and 300 fall outside the arrays and are skipped.
  auto list = build_relative_list(a, {row(0), pace, spectator, row(-1), row(300)}, 0);
  ASSERT_EQ(names(list), (std::vector<std::string>{"Pace Car", "Booth"}));
  EXPECT_TRUE(list[0].on_pit_road);  // not-a-number counts as on pit road
  EXPECT_TRUE(list[1].on_pit_road);
  EXPECT_EQ(list[1].class_color, "0xffda59");
  EXPECT_EQ(list[1].car_number, "12");
  EXPECT_EQ(list[1].position, 3);
}

TEST(CarList, WhoIsListedAndHowItSorts) {
  CarIdxArrays a;
  //              car:  0     1     2     3     4     5     6
  a.position =        {3,    0,    -1,   600,  1,    2,    1};
  // A usable position or lap distance is enough to be listed. Car 2 stays through its distance of
  // -1.0 although position -1 is rejected; car 3, with 600 and 2.0, has neither and goes.
  a.lap_dist_pct =    {0.1,  0.2,  -1.0, 2.0,  0.3,  0.4,  0.5};
  a.lap = {5, -1, -2, 5, 100001, 7, 7};
  // This and the next two arrays are shorter than the car count on purpose, so later cars read
  // past their end. The -1 of car 1 is kept as a value, while 7201 is above the window.
  a.best_lap_time = {90, -1, 7201};
  a.track_surface = {3, -1, 101};
  a.on_pit_road = {0, 1};
  SessionDriverRow pace = row(5, "Pace Car");
  pace.is_pace_car = true;
  SessionDriverRow spectator = row(6, "Booth");
  spectator.is_spectator = true;
  // Car 4 has two rows, and both are listed: rows are not merged by index.
  auto cars = build_car_list(a, {row(0), row(1), row(2), row(3), row(4), pace, spectator, row(-1), row(300), row(4, "Twin")});
  std::vector<std::string> order;
  for (const auto& c : cars) order.push_back(c.name);
  // position 0 first, then 1 (two rows of car 4 in row order), 3, and the car without a position last.
  EXPECT_EQ(order, (std::vector<std::string>{"Car 1", "Car 4", "Twin", "Car 0", "Car 2"}));
  const auto& no_position = cars.back();
  EXPECT_EQ(no_position.car_idx, 2);
  EXPECT_FALSE(no_position.position);
  EXPECT_EQ(no_position.lap_dist_pct, -1.0);
  EXPECT_FALSE(no_position.lap);  // -2 is below the window
  EXPECT_FALSE(no_position.best_lap_time);
  EXPECT_FALSE(no_position.track_surface);
  EXPECT_FALSE(no_position.on_pit_road);  // beyond the array: off pit road, never null
  EXPECT_EQ(cars[0].lap, -1);
  EXPECT_EQ(cars[0].best_lap_time, -1.0);
  EXPECT_TRUE(cars[0].on_pit_road);
  EXPECT_EQ(cars[1].position, 1);
  EXPECT_FALSE(cars[1].lap);  // above 100,000
  EXPECT_EQ(cars[1].lap_dist_pct, cars[2].lap_dist_pct);  // same index, same values
}

TEST(CarList, CopiesTheRowFields) {
  CarIdxArrays a = arrays_for(1);
  // The arrays hold doubles even for whole numbers, so a fraction can reach an integer field.
  a.class_position = {2.9};
  a.tire_compound = {1};
  SessionDriverRow r = row(0, "Ana");
  r.car_number = "7";
  r.car_name = "GT3";
  r.class_id = 2708;
  r.class_name = "GT3 Class";
  r.class_color = "0xffda59";
  r.irating = 1875;
  r.license_string = "B 3.12";
  auto cars = build_car_list(a, {r});
  ASSERT_EQ(cars.size(), 1u);
  const auto& c = cars[0];
  EXPECT_EQ(c.car_idx, 0);
  EXPECT_EQ(c.name, "Ana");
  EXPECT_EQ(c.car_number, "7");
  EXPECT_EQ(c.car_name, "GT3");
  EXPECT_EQ(c.class_id, 2708);
  EXPECT_EQ(c.class_name, "GT3 Class");
  EXPECT_EQ(c.class_color, "0xffda59");
  EXPECT_EQ(c.irating, 1875);
  EXPECT_EQ(c.license_string, "B 3.12");
  EXPECT_EQ(c.class_position, 2);  // truncated toward zero
  EXPECT_EQ(c.tire_compound, 1);
  // Its array was never filled, and a lap time without data is absent rather than zero.
  EXPECT_FALSE(c.last_lap_time);
}

TEST(FieldLists, EmptyInputsGiveEmptyLists) {
  // With no estimated times even player index 0 is out of range.
  EXPECT_TRUE(build_relative_list({}, {row(0), row(1)}, 0).empty());
  // Rows alone are not enough, as neither a position nor a lap distance exists for them.
  EXPECT_TRUE(build_car_list({}, {row(0), row(1)}).empty());
  EXPECT_TRUE(build_car_list(arrays_for(3), {}).empty());
}

}  // namespace
}  // namespace velorin::irsdk
