/*
 * Builds a synthetic game block, reads it into a snapshot, validates that snapshot and compares
 * the outcome with fixed expectations. LmuBlockWriter starts as a complete, valid block, so a test
 * writes just the fields it is about and leans on the defaults for the rest. The outcome takes one
 * of two forms: an error text that refuses the whole block, or a sample in which single members
 * may be absent. The helpers validate and sample_of carry most tests along this path, while the
 * size test edits the snapshot between reading and validation.
 */
#include "lmu/lmu_sample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "lmu_block_writer.h"

namespace velorin::lmu {
namespace {

using lmu_standin::LmuBlockWriter;

// Ordered comparisons with NaN are false, so a window check written as "below the low end or above
// the high end" would let it through. The NaN rows in the tables below pin that it is caught, as
// is infinity.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// The prefix keeps a read failure apart from a validation error: the tables compare exact texts,
// so a block that could not be read cannot pass for one that was refused by a check.
base::Result<LmuValidation> validate(const LmuBlockWriter& writer) {
  auto snapshot = read_lmu_snapshot_from(writer.view());
  if (!snapshot.ok()) return base::fail("read failed: " + snapshot.error());
  return validate_lmu_snapshot(*snapshot);
}

// Uses EXPECT_TRUE and ADD_FAILURE because gtest's ASSERT macros return void and cannot stand in a
// function with a result. After a failure the caller goes on with a default sample, and the test
// is already marked as failed. A block without a player vehicle also counts as a failure here.
LmuCaptureSample sample_of(const LmuBlockWriter& writer) {
  auto validation = validate(writer);
  EXPECT_TRUE(validation.ok()) << validation.error();
  // The order matters: the sample may be looked at only once the result is known to hold a value.
  if (!validation.ok() || !validation->sample) {
    ADD_FAILURE() << "no sample";
    return {};
  }
  return *validation->sample;
}

// Fields are written in list order, and each value travels as a double whatever type the block
// stores. Integers such as 2^31 are exact in a double, so nothing is lost on the way.
struct CheckCase {
  const char* name;
  std::vector<std::pair<const char*, double>> fields;
  std::string error;  // empty: passes
};

TEST(LmuValidation, ChecksOfTheBlockWithTheirTexts) {
  // Limits come in pairs, one row on the last accepted value and one just past it: versions 12000
  // and 19999 pass, 11999 and 20000 do not. Rows with two bad fields pin the order of the checks,
  // since the first failing one supplies the text: location comes before the clock, position
  // before velocity, and the plausibility limits before orientation. The 2^31 row shows that the
  // version is read as a signed 32-bit number.
  const CheckCase cases[] = {
      {"version 11,999", {{"gameVersion", 11999}}, "Unrecognised LMU game version 11999; please send diagnostic details"},
      {"version 20,000", {{"gameVersion", 20000}}, "Unrecognised LMU game version 20000; please send diagnostic details"},
      {"version 2^31 is negative", {{"gameVersion", 2147483648.0}},
       "Unrecognised LMU game version -2147483648; please send diagnostic details"},
      {"version 12,000", {{"gameVersion", 12000}}, ""},
      {"version 19,999", {{"gameVersion", 19999}}, ""},
      {"location 4 before a bad clock", {{"location", 4}, {"slot[0].clock", -1}}, "Invalid LMU application location"},
      {"location 3", {{"location", 3}}, ""},
      {"clock -0.5", {{"slot[0].clock", -0.5}}, "Invalid telemetry clock"},
      {"clock NaN", {{"slot[0].clock", NaN}}, "Invalid telemetry clock"},
      {"clock 1e9", {{"slot[0].clock", 1e9}}, ""},
      {"clock over 1e9", {{"slot[0].clock", 1e9 + 1}}, "Invalid telemetry clock"},
      {"position NaN", {{"slot[0].positionY", NaN}}, "Invalid world position"},
      {"position infinite before velocity", {{"slot[0].positionZ", INF}, {"slot[0].velocityX", NaN}}, "Invalid world position"},
      {"velocity NaN", {{"slot[0].velocityZ", NaN}}, "Invalid velocity"},
      {"position 10,000,000.5", {{"slot[0].positionX", 10000000.5}}, "Implausible position or velocity; layout may differ"},
      {"position -10,000,000", {{"slot[0].positionX", -10000000}}, ""},
      {"velocity 500.0", {{"slot[0].velocityX", 500.0}, {"slot[0].velocityZ", 0}}, ""},
      {"velocity -500.1", {{"slot[0].velocityY", -500.1}}, "Implausible position or velocity; layout may differ"},
      {"velocity checked before orientation", {{"slot[0].velocityY", 501}, {"slot[0].orientation0", 2}},
       "Implausible position or velocity; layout may differ"},
      {"orientation 1.01", {{"slot[0].orientation3", 1.01}, {"slot[0].orientation8", -1.01}}, ""},
      {"orientation 1.0100001", {{"slot[0].orientation5", 1.0100001}}, "Invalid orientation"},
      {"orientation NaN", {{"slot[0].orientation8", NaN}}, "Invalid orientation"},
      {"lap -1", {{"slot[0].lap", -1}}, "Invalid lap number"},
      {"lap 100,000", {{"slot[0].lap", 100000}}, "Invalid lap number"},
      {"lap 99,999", {{"slot[0].lap", 99999}}, ""},
      {"lap 0", {{"slot[0].lap", 0}}, ""},
      {"lap checked without a scoring record", {{"slot[0].lap", -5}, {"vehicle[0].isPlayer", 0}}, "Invalid lap number"},
      {"no player vehicle skips the player checks", {{"playerHasVehicle", 0}, {"slot[0].clock", NaN}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new writer for each row, so a bad field from one row cannot decide the outcome of the
    // next.
    LmuBlockWriter writer;
    for (const auto& [field, value] : c.fields) writer.set(field, value);
    auto validation = validate(writer);
    if (c.error.empty()) {
      EXPECT_TRUE(validation.ok()) << validation.error();
    } else {
      // ASSERT ends the whole test at an unexpected success, before error() is asked of a result
      // that holds none.
      ASSERT_FALSE(validation.ok());
      EXPECT_EQ(validation.error(), c.error);
    }
  }
}

// The damage is done to the snapshot after a good read, so the validator has to notice sizes that
// disagree by itself and cannot rely on the reader having produced them.
TEST(LmuValidation, SizesOfTheCopies) {
  LmuBlockWriter writer;
  writer.set("scoringVehicleCount", 2);
  const LmuSnapshot good = *read_lmu_snapshot_from(writer.view());
  // Two records of 584 bytes each make 1168. The rows below resize in steps of 584 and depend on
  // this.
  ASSERT_EQ(good.vehicle_scoring.size(), 1168u);
  EXPECT_TRUE(validate_lmu_snapshot(good).ok());

  struct Case {
    const char* name;
    std::function<void(LmuSnapshot&)> change;
    std::string_view error;
  };
  // In the row for 105, index 104 is where the count sits in the scoring copy and 105 is the count
  // written there. The records are resized to 105 * 584 = 61320 bytes to match it, so the size
  // agrees and the count itself must be what is refused. The row with one record does the reverse:
  // the count of 2 is fine and the size is wrong.
  const Case cases[] = {
      {"short generic", [](LmuSnapshot& s) { s.generic.pop_back(); }, LMU_TEXT_TRUNCATED},
      {"long scoring", [](LmuSnapshot& s) { s.scoring.push_back({}); }, LMU_TEXT_TRUNCATED},
      {"one record for a count of 2", [](LmuSnapshot& s) { s.vehicle_scoring.resize(584); }, LMU_TEXT_SCORING_COUNT},
      {"count 105", [](LmuSnapshot& s) { s.scoring[104] = std::byte{105}; s.vehicle_scoring.resize(105 * 584); },
       LMU_TEXT_SCORING_COUNT},
      {"short player slot", [](LmuSnapshot& s) { s.player_telemetry->pop_back(); }, LMU_TEXT_TELEMETRY_SIZE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row edits its own copy; good must stay intact for the rows after it.
    LmuSnapshot snapshot = good;
    c.change(snapshot);
    auto validation = validate_lmu_snapshot(snapshot);
    ASSERT_FALSE(validation.ok());
    EXPECT_EQ(validation.error(), c.error);
  }
}

// Validation succeeds here with an absent sample, which is why the test calls validate directly:
// sample_of would report the missing sample as a failure.
TEST(LmuValidation, NoPlayerVehicleGivesVersionAndLocationOnly) {
  LmuBlockWriter writer;
  writer.set("playerHasVehicle", 0);
  writer.set("gameVersion", 13001);
  writer.set("location", 2);
  auto validation = validate(writer);
  ASSERT_TRUE(validation.ok()) << validation.error();
  EXPECT_EQ(validation->game_version, 13001);
  EXPECT_EQ(validation->location, 2);
  EXPECT_FALSE(validation->sample);
}

// Pins the defaults of the writer as they arrive in the sample. Other tests build on them, for
// example on vehicle id 7, clock 600.0 and place 1, so a changed default shows up here first.
TEST(LmuValidation, TheStandInsSampleInFull) {
  LmuBlockWriter writer;
  const LmuCaptureSample sample = sample_of(writer);
  EXPECT_EQ(sample.elapsed, 600.0);
  EXPECT_EQ(sample.vehicle_id, 7);
  EXPECT_EQ(sample.lap, 3);
  EXPECT_EQ(sample.car, "Velorin Hypercar #7");
  EXPECT_EQ(sample.track, "Circuit de la Sarthe");
  // The outer parentheses are needed: the preprocessor does not treat braces or angle brackets as
  // grouping, so the commas would otherwise split the macro's arguments.
  EXPECT_EQ(sample.position, (std::array<double, 3>{100, 2, -300}));
  EXPECT_EQ(sample.velocity, (std::array<double, 3>{30, 0, 40}));
  EXPECT_EQ(sample.orientation, (std::array<double, 9>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
  // The velocity (30, 0, 40) has length 50 in metres per second, and 50 * 3.6 = 180.
  EXPECT_DOUBLE_EQ(sample.speed_kph, 180);
  EXPECT_EQ(sample.gear, 3);
  EXPECT_EQ(sample.rpm, 7200);
  EXPECT_EQ(sample.throttle, 0.8);
  EXPECT_EQ(sample.brake, 0.0);
  EXPECT_EQ(sample.steering, -0.05);
  EXPECT_EQ(sample.clutch, 0.0);
  EXPECT_EQ(sample.fuel_litres, 61.5);
  // Lap time is the clock minus the lap start: 600 - 560 = 40.
  EXPECT_EQ(sample.lap_time, 40.0);
  EXPECT_EQ(sample.lap_distance, 1200.0);
  EXPECT_EQ(sample.track_length, 5000.0);
  EXPECT_EQ(sample.best_lap, 92.5);
  EXPECT_EQ(sample.last_lap, 93.25);
  EXPECT_EQ(sample.sector, 1);
  EXPECT_EQ(sample.in_pits, false);
  EXPECT_EQ(sample.place, 1);
  EXPECT_FALSE(sample.invalid_lap);
  EXPECT_EQ(sample.session, 10);
  EXPECT_EQ(sample.game_phase, 5);
  EXPECT_TRUE(sample.realtime);
  // Must be an ASSERT, because the next line dereferences the optional.
  ASSERT_TRUE(sample.tyre_celsius[3]);
  EXPECT_NEAR(*sample.tyre_celsius[3], 83.0, 1e-9);
  EXPECT_EQ(sample.tyre_kpa[2], 167.0);
  EXPECT_EQ(sample.air_celsius, 21.5);
  EXPECT_EQ(sample.track_celsius, 32.0);
  EXPECT_EQ(sample.scoring_elapsed, 600.0);
  EXPECT_TRUE(sample.scoring_matched);
  EXPECT_EQ(sample.control, 0);
}

// One optional member at a time: the value written and what the sample holds.
struct WindowCase {
  const char* field;
  double value;
  // Reads one member as an optional double, so that integer and floating-point members fit in the
  // same table.
  std::function<std::optional<double>(const LmuCaptureSample&)> member;
  std::optional<double> expected;
};

// Turns a pointer to an optional member into a reader for the table. T is deduced from the
// pointer, an absent member stays absent, and a present one is widened to double, so a gear of -1
// compares as -1.0.
template <class T>
std::function<std::optional<double>(const LmuCaptureSample&)> member(std::optional<T> LmuCaptureSample::*pointer) {
  return [pointer](const LmuCaptureSample& s) -> std::optional<double> {
    if (!(s.*pointer)) return std::nullopt;
    return static_cast<double>(*(s.*pointer));
  };
}

// The same for one wheel of a four-wheel array. The index is not checked, so it has to be 0 to 3.
std::function<std::optional<double>(const LmuCaptureSample&)> wheel(
    std::array<std::optional<double>, 4> LmuCaptureSample::*pointer, std::size_t index) {
  return [pointer, index](const LmuCaptureSample& s) { return (s.*pointer)[index]; };
}

// A value outside its window costs the sample that one member and nothing else. sample_of enforces
// the second half, since it fails the test if the block as a whole is refused.
TEST(LmuValidation, OptionalMembersOutsideTheirWindowAreAbsent) {
  const auto gear = member(&LmuCaptureSample::gear);
  const auto throttle = member(&LmuCaptureSample::throttle);
  const auto lap_time = member(&LmuCaptureSample::lap_time);
  const auto air = member(&LmuCaptureSample::air_celsius);
  const auto track = member(&LmuCaptureSample::track_celsius);
  const auto temperature = wheel(&LmuCaptureSample::tyre_celsius, 1);
  const auto pressure = wheel(&LmuCaptureSample::tyre_kpa, 0);
  const std::optional<double> absent;
  // Lap start is judged against the default clock of 600.0: 600.0 gives a lap time of 0.0, while
  // 600.5 would give -0.5 and is dropped. Tyre temperatures arrive in kelvin, so 373.15 becomes
  // about 100 and a raw 100, which would be -173.15, is absent. Their expected values repeat the
  // same sum instead of a rounded literal, because the comparison is exact.
  const WindowCase cases[] = {
      {"slot[0].gear", -1, gear, -1},
      {"slot[0].gear", 12, gear, 12},
      {"slot[0].gear", 13, gear, absent},
      {"slot[0].gear", -2, gear, absent},
      {"slot[0].throttle", 1.0, throttle, 1.0},
      {"slot[0].throttle", 1.0000001, throttle, absent},
      {"slot[0].throttle", NaN, throttle, absent},
      {"slot[0].rpm", 30000, member(&LmuCaptureSample::rpm), 30000},
      {"slot[0].rpm", 30000.5, member(&LmuCaptureSample::rpm), absent},
      {"slot[0].brake", -0.01, member(&LmuCaptureSample::brake), absent},
      {"slot[0].steering", -1, member(&LmuCaptureSample::steering), -1},
      {"slot[0].steering", 1.001, member(&LmuCaptureSample::steering), absent},
      {"slot[0].clutch", INF, member(&LmuCaptureSample::clutch), absent},
      {"slot[0].fuel", 500, member(&LmuCaptureSample::fuel_litres), 500},
      {"slot[0].fuel", 500.5, member(&LmuCaptureSample::fuel_litres), absent},
      {"slot[0].lapStart", 600.5, lap_time, absent},  // after the clock
      {"slot[0].lapStart", 600.0, lap_time, 0.0},
      {"slot[0].lapStart", -0.1, lap_time, absent},
      {"slot[0].lapStart", NaN, lap_time, absent},
      {"vehicle[0].lapDistance", -1000, member(&LmuCaptureSample::lap_distance), -1000},
      {"vehicle[0].lapDistance", 100000.5, member(&LmuCaptureSample::lap_distance), absent},
      {"trackLength", 99.9, member(&LmuCaptureSample::track_length), absent},
      {"trackLength", 13626, member(&LmuCaptureSample::track_length), 13626},
      {"vehicle[0].bestLap", 0.0, member(&LmuCaptureSample::best_lap), absent},
      {"vehicle[0].bestLap", 0.001, member(&LmuCaptureSample::best_lap), 0.001},
      {"vehicle[0].lastLap", 86400.5, member(&LmuCaptureSample::last_lap), absent},
      {"slot[0].tyreTemperature1", 373.15, temperature, 373.15 + (-273.15)},
      {"slot[0].tyreTemperature1", 100, temperature, absent},
      {"slot[0].tyreTemperature1", 673.15, temperature, 673.15 + (-273.15)},
      {"slot[0].tyreTemperature1", NaN, temperature, absent},
      {"slot[0].tyrePressure0", -1, pressure, absent},
      {"slot[0].tyrePressure0", 1000.5, pressure, absent},
      {"slot[0].tyrePressure0", 0, pressure, 0},
      {"slot[0].tyrePressure0", 1000, pressure, 1000},
      {"airTemperature", -100, air, -100},
      {"airTemperature", 100, air, 100},
      {"airTemperature", 100.5, air, absent},
      {"trackTemperature", 150, track, 150},
      {"trackTemperature", 150.5, track, absent},
      {"scoringClock", -1, member(&LmuCaptureSample::scoring_elapsed), absent},
      {"vehicle[0].control", -1, member(&LmuCaptureSample::control), -1},
      {"vehicle[0].place", 255, member(&LmuCaptureSample::place), 255},
  };
  for (const auto& c : cases) {
    // std::to_string prints six decimals, so the throttle row with 1.0000001 appears in the trace
    // as 1.000000, just like the row before it.
    SCOPED_TRACE(std::string(c.field) + " = " + std::to_string(c.value));
    LmuBlockWriter writer;
    writer.set(c.field, c.value);
    EXPECT_EQ(c.member(sample_of(writer)), c.expected);
  }
  // Ties the sum used as an expected value above to the temperature it stands for, with room for
  // rounding.
  EXPECT_NEAR(373.15 + (-273.15), 100.0, 1e-12);
}

// A record is the player's when its flag is exactly 1, its id equals that of the telemetry slot (7
// by default) and its index lies below the scoring count. The first such record wins. Finding none
// is no error: the sample still comes back, without the members taken from the record.
TEST(LmuValidation, ThePlayersScoringRecord) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, double>> fields;
    bool matched;
    std::optional<std::uint8_t> place;
  };
  // The default count is 3, so vehicle[2] is the last record looked at and vehicle[3] is ignored
  // even with the right flag and id.
  const Case cases[] = {
      {"only AI records", {{"vehicle[0].isPlayer", 0}}, false, std::nullopt},
      {"the ids differ", {{"vehicle[0].id", 8}}, false, std::nullopt},
      {"player flag 2 is not the player", {{"vehicle[0].isPlayer", 2}}, false, std::nullopt},
      {"a later record", {{"vehicle[0].isPlayer", 0}, {"vehicle[2].isPlayer", 1}, {"vehicle[2].id", 7}}, true, 3},
      {"the first of two", {{"vehicle[1].isPlayer", 1}, {"vehicle[1].id", 7}}, true, 1},
      {"beyond the scoring count", {{"vehicle[0].isPlayer", 0}, {"vehicle[3].isPlayer", 1}, {"vehicle[3].id", 7}},
       false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LmuBlockWriter writer;
    for (const auto& [field, value] : c.fields) writer.set(field, value);
    // Gives the record past the count a place of its own, so matching it by mistake would show up
    // as place 4.
    writer.set("vehicle[3].place", 4);
    const LmuCaptureSample sample = sample_of(writer);
    EXPECT_EQ(sample.scoring_matched, c.matched);
    EXPECT_EQ(sample.place, c.place);
    if (!c.matched) {
      // EXPECT_FALSE on an optional asks whether a value is present, so even a lap distance of 0.0
      // would fail here.
      EXPECT_FALSE(sample.lap_distance);
      EXPECT_FALSE(sample.best_lap);
      EXPECT_FALSE(sample.last_lap);
      EXPECT_FALSE(sample.sector);
      EXPECT_FALSE(sample.in_pits);
      EXPECT_FALSE(sample.control);
    }
  }
}

// The value 2 separates two ways of reading a flag: inPits and realtime are true for exactly 1,
// while invalidLap is true for 2 as well. The writer is shared by all the steps, so earlier
// settings stay in force.
TEST(LmuValidation, InPitsOnlyForOne) {
  LmuBlockWriter writer;
  writer.set("vehicle[0].inPits", 1);
  EXPECT_EQ(sample_of(writer).in_pits, true);
  writer.set("vehicle[0].inPits", 2);
  EXPECT_EQ(sample_of(writer).in_pits, false);
  writer.set("slot[0].invalidLap", 2);
  EXPECT_TRUE(sample_of(writer).invalid_lap);
  writer.set("realtime", 2);
  EXPECT_FALSE(sample_of(writer).realtime);
}

// The default velocity has no Y part, so this is the test that shows Y counts: the length of (3,
// 4, 0) is 5, and 5 * 3.6 = 18.
TEST(LmuValidation, SpeedFromTheVelocity) {
  LmuBlockWriter writer;
  writer.set("slot[0].velocityX", 3);
  writer.set("slot[0].velocityY", 4);
  writer.set("slot[0].velocityZ", 0);
  EXPECT_DOUBLE_EQ(sample_of(writer).speed_kph, 18.0);
}

// Text ends at the first NUL, or at the end of the field if there is none. It is kept if it is
// valid UTF-8 and otherwise read in full as Windows-1252; then control characters are dropped and
// white space, Unicode spaces included, is trimmed at both ends but not inside.
TEST(LmuTextField, TheTextRule) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
  };
  // Strings with a NUL inside need an explicit length, since a plain literal would end there:
  // "Spa", the NUL and "junk" make 8 bytes. Some literals are split because a hex escape takes in
  // every hex digit that follows, and the B after \x9D or the F of Fuji would become part of it.
  // In the last row E2 82 is an incomplete UTF-8 sequence, so its two bytes turn into two separate
  // characters.
  const Case cases[] = {
      {"name, NUL, leftovers", std::string("Spa\0junk", 8), "Spa"},
      {"64 letters, no NUL", std::string(64, 'a'), std::string(64, 'a')},
      {"Windows-1252", "Caf\xE9", "Caf\xC3\xA9"},
      {"valid UTF-8 stays", "Caf\xC3\xA9", "Caf\xC3\xA9"},
      {"undefined bytes keep their value, then go as controls", "A\x81\x8D\x8F\x90\x9D" "B\xE9", "AB\xC3\xA9"},
      {"euro sign and quotes", "\x80 \x93x\x94\xFF", "\xE2\x82\xAC \xE2\x80\x9Cx\xE2\x80\x9D\xC3\xBF"},
      {"leading space and tab, trailing space", " \tMonza ", "Monza"},
      {"controls inside are dropped", "Le\x01 Mans\x7F", "Le Mans"},
      {"no-break and ideographic spaces trimmed", "\xC2\xA0" "Fuji\xE3\x80\x80", "Fuji"},
      {"inner white space stays", "Circuit  de  Test", "Circuit  de  Test"},
      {"only white space", " \t\xC2\xA0 ", ""},
      {"empty", std::string("\0abc", 4), ""},
      {"a cut sequence is Windows-1252", "\xE2\x82", "\xC3\xA2\xE2\x80\x9A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LmuBlockWriter writer;
    writer.set_text("slot[0].trackName", c.bytes);
    EXPECT_EQ(sample_of(writer).track, c.text);
  }
}

}  // namespace
}  // namespace velorin::lmu
