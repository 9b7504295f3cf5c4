/*
 * These tests check how Assetto Corsa's three shared memory pages (physics, graphics and static)
 * become a telemetry snapshot. The parser tests hand page bytes straight to the snapshot builder,
 * so conversions and limits are checked without a clock or a running game. Others take one layer
 * at a time: UTF-16 text, process names, the cached process scan and the copy of a page that
 * changes while it is read. The fixture at the end joins these layers: it publishes named pages,
 * moves a fake clock and reads repeatedly with the same feed state and process cache. Its results
 * therefore depend on the order of publishing, advancing and reading.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "ac_page_writer.h"
#include "game_data/telemetry_json.h"
#include "overlay_games/assetto_corsa/ac_reader.h"
#include "support/platform_fakes.h"
#include "support/test_env.h"

namespace velorin::overlay_games {
namespace {

using namespace std::chrono_literals;
using ac_standin::AcPages;
using ac_standin::make_live_ac_pages;
using ac_standin::page_bytes;
using game_data::TelemetrySnapshot;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// Turns the three page records into raw bytes and parses them directly. Named pages, packet id
// history and the process check play no part here, so a failing case points at the parser.
TelemetrySnapshot build(const AcPages& pages) {
  const auto physics = page_bytes(pages.physics);
  const auto graphics = page_bytes(pages.graphics);
  const auto statics = page_bytes(pages.statics);
  return build_assetto_corsa_snapshot(physics, graphics, statics);
}

// Each case changes the live pages and reads back one key of the snapshot as JSON (null when absent).
TEST(AcPageParser, ConversionsAndWindows) {
  struct Case {
    const char* what;
    // Runs on freshly made live pages, so a case states just its difference from a normal session
    // and cannot affect the next one.
    std::function<void(AcPages&)> change;
    const char* key;  // a telemetry key, or "driver.<key>"
    // The type written here picks the comparison: a floating number is compared with a tolerance,
    // an array element by element, anything else exactly. Write 6543.0 rather than 6543 for a
    // value that should get the tolerance; nullptr means the value must be absent.
    nlohmann::ordered_json expected;
  };
  using J = nlohmann::ordered_json;
  // Limits come in pairs where the edge matters: 1500 km/h gives 1500 / 3.6 = 416.67 m/s while
  // 1500.1 gives null, and a lap of 86,399,999 ms is kept while 86,400,000 is not. Out-of-range
  // readings become null instead of being clamped, except a negative current lap time, which
  // becomes 0. The gear and lap shifts of one are expected in 64 bits, so INT32_MIN - 1 and
  // INT32_MAX + 1 must come out as true numbers.
  const Case cases[] = {
      {"gear 0 is reverse", [](AcPages& p) { p.physics.gear = 0; }, "gear", -1},
      {"gear 1 is neutral", [](AcPages& p) { p.physics.gear = 1; }, "gear", 0},
      {"lowest gear does not wrap", [](AcPages& p) { p.physics.gear = INT32_MIN; }, "gear", std::int64_t{INT32_MIN} - 1},
      {"speed 1500 km/h accepted", [](AcPages& p) { p.physics.speed_kmh = 1500.0F; }, "speed_mps", 1500.0 / 3.6},
      {"speed 1500.1 km/h absent", [](AcPages& p) { p.physics.speed_kmh = 1500.1F; }, "speed_mps", nullptr},
      {"negative speed absent", [](AcPages& p) { p.physics.speed_kmh = -1.0F; }, "speed_mps", nullptr},
      {"throttle NaN absent", [](AcPages& p) { p.physics.throttle = NaN; }, "throttle", nullptr},
      {"brake above 1 absent", [](AcPages& p) { p.physics.brake = 1.01F; }, "brake", nullptr},
      {"steering -1 kept", [](AcPages& p) { p.physics.steering = -1.0F; }, "steering_input", -1.0},
      {"steering beyond 1 absent", [](AcPages& p) { p.physics.steering = -1.5F; }, "steering_input", nullptr},
      {"rpm as a number", [](AcPages& p) { p.physics.rpm = 6543; }, "rpm", 6543.0},
      {"lateral g in m/s2", [](AcPages& p) { p.physics.acceleration_g[0] = 2.0F; }, "lat_accel", 2.0 * 9.80665},
      {"vertical g in m/s2", [](AcPages& p) { p.physics.acceleration_g[1] = -1.0F; }, "vert_accel", -9.80665},
      {"longitudinal g in m/s2", [](AcPages& p) { p.physics.acceleration_g[2] = 0.5F; }, "long_accel", 0.5 * 9.80665},
      {"clutch 0.25 raw", [](AcPages& p) { p.physics.clutch = 0.25F; }, "clutch_raw", 0.25},
      {"clutch 0.25 pedal", [](AcPages& p) { p.physics.clutch = 0.25F; }, "clutch", 0.75},
      {"clutch beyond 1 absent", [](AcPages& p) { p.physics.clutch = 2.0F; }, "clutch", nullptr},
      {"air temperature", [](AcPages& p) { p.physics.air_temperature = -4.5F; }, "air_temp", -4.5},
      {"road temperature infinite", [](AcPages& p) { p.physics.road_temperature = INFINITY; }, "track_temp", nullptr},
      {"fuel above 1000 absent", [](AcPages& p) { p.physics.fuel_litres = 1000.5F; }, "fuel_level", nullptr},
      {"fuel percentage",
       [](AcPages& p) {
         // 10 litres in a 40 litre tank gives 10 / 40 = 0.25: the key ends in pct, yet its value
         // is a fraction of 1. The two inputs come from different pages, which is why both are
         // set.
         p.physics.fuel_litres = 10.0F;
         p.statics.fuel_capacity_litres = 40.0F;
       },
       "fuel_level_pct", 0.25},
      {"tank 0: fuel stays", [](AcPages& p) { p.physics.fuel_litres = 10.0F; p.statics.fuel_capacity_litres = 0.0F; },
       "fuel_level", 10.0},
      {"tank 0: no percentage", [](AcPages& p) { p.physics.fuel_litres = 10.0F; p.statics.fuel_capacity_litres = 0.0F; },
       "fuel_level_pct", nullptr},
      {"tank 0: no capacity", [](AcPages& p) { p.statics.fuel_capacity_litres = 0.0F; }, "driver.fuel_max_ltr", nullptr},
      {"tank 0.01 accepted", [](AcPages& p) { p.statics.fuel_capacity_litres = 0.01F; }, "driver.fuel_max_ltr",
       static_cast<double>(0.01F)},
      {"redline from max rpm", [](AcPages& p) { p.statics.max_rpm = 8200; }, "driver.redline_rpm", 8200.0},
      {"tyre pressures per wheel",
       [](AcPages& p) {
         // One wheel for each outcome: a normal value, not a number, exactly the upper limit
         // (kept) and just above it (dropped). A bad wheel must become null in its own place, so
         // the array keeps four entries and the others keep their positions.
         p.physics.tyre_pressure_psi[0] = 27.5F;
         p.physics.tyre_pressure_psi[1] = NaN;
         p.physics.tyre_pressure_psi[2] = 1000.0F;
         p.physics.tyre_pressure_psi[3] = 1000.5F;
       },
       "tyre_pressures", J::array({27.5, nullptr, 1000.0, nullptr})},
      {"tyre temperatures per wheel", [](AcPages& p) { p.physics.tyre_core_temperature[3] = -1.0F; }, "tyre_temps",
       J::array({0.0, 0.0, 0.0, nullptr})},
      {"completed laps", [](AcPages& p) { p.graphics.completed_laps = 4; }, "lap_completed", 4},
      {"lap is one more", [](AcPages& p) { p.graphics.completed_laps = 4; }, "lap", 5},
      {"lap of the highest count does not wrap", [](AcPages& p) { p.graphics.completed_laps = INT32_MAX; }, "lap",
       std::int64_t{INT32_MAX} + 1},
      {"position", [](AcPages& p) { p.graphics.position = 7; }, "position", 7},
      {"current lap -5 ms is 0", [](AcPages& p) { p.graphics.current_lap_ms = -5; }, "lap_current_time", 0.0},
      {"current lap in seconds", [](AcPages& p) { p.graphics.current_lap_ms = 61234; }, "lap_current_time", 61.234},
      {"last lap 0 absent", [](AcPages& p) { p.graphics.last_lap_ms = 0; }, "lap_last_time", nullptr},
      {"last lap 86400000 absent", [](AcPages& p) { p.graphics.last_lap_ms = 86'400'000; }, "lap_last_time", nullptr},
      {"last lap 86399999", [](AcPages& p) { p.graphics.last_lap_ms = 86'399'999; }, "lap_last_time", 86399.999},
      {"negative best lap absent", [](AcPages& p) { p.graphics.best_lap_ms = -90000; }, "lap_best_time", nullptr},
      {"best lap in seconds", [](AcPages& p) { p.graphics.best_lap_ms = 92001; }, "lap_best_time", 92.001},
      {"session time left", [](AcPages& p) { p.graphics.session_time_left_ms = 90000.0F; }, "session_time_remain", 90.0},
      {"session time left negative", [](AcPages& p) { p.graphics.session_time_left_ms = -1.0F; }, "session_time_remain",
       nullptr},
      {"lap position", [](AcPages& p) { p.graphics.lap_position = 0.5F; }, "lap_dist_pct", 0.5},
      {"lap position beyond 1", [](AcPages& p) { p.graphics.lap_position = 1.5F; }, "lap_dist_pct", nullptr},
      {"session laps", [](AcPages& p) { p.graphics.session_laps = 12; }, "session_laps_total", 12},
      {"flag 0 is none", [](AcPages& p) { p.graphics.flag = 0; }, "session_flags", 0},
      {"flag 1 is blue", [](AcPages& p) { p.graphics.flag = 1; }, "session_flags", 0x20},
      {"flag 2 is yellow", [](AcPages& p) { p.graphics.flag = 2; }, "session_flags", 0x8},
      {"flag 3 is black", [](AcPages& p) { p.graphics.flag = 3; }, "session_flags", 0x10000},
      {"flag 4 is white", [](AcPages& p) { p.graphics.flag = 4; }, "session_flags", 0x2},
      {"flag 5 is checkered", [](AcPages& p) { p.graphics.flag = 5; }, "session_flags", 0x1},
      {"flag 6 absent", [](AcPages& p) { p.graphics.flag = 6; }, "session_flags", nullptr},
      {"flag -1 absent", [](AcPages& p) { p.graphics.flag = -1; }, "session_flags", nullptr},
      {"in pit box", [](AcPages& p) { p.graphics.in_pit_box = 1; }, "player_in_pit_stall", true},
      {"pit box is pit road", [](AcPages& p) { p.graphics.in_pit_box = 1; }, "on_pit_road", true},
      {"pit lane is pit road", [](AcPages& p) { p.graphics.in_pit_lane = 3; }, "on_pit_road", true},
      {"on track", [](AcPages&) {}, "on_pit_road", false},
      {"packet id is the tick", [](AcPages& p) { p.physics.packet_id = 4242; }, "tick_count", 4242},
      {"tyre compound", [](AcPages&) {}, "tyre_compound_name", "Semislick (SM)"},
      {"car model", [](AcPages&) {}, "driver.car_path", "ks_mazda_mx5_cup"},
      {"car model as screen name", [](AcPages&) {}, "driver.car_screen_name", "ks_mazda_mx5_cup"},
      {"empty car model present",
       [](AcPages& p) { ac_standin::set_ac_units(p.statics.car_model, {0, 'x'}); }, "driver.car_path", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AcPages pages = make_live_ac_pages();
    c.change(pages);
    const auto json = game_data::telemetry_snapshot_json(build(pages));
    // rfind with start position 0 can match just at the beginning, so it works as a prefix test,
    // and substr(7) cuts off the seven characters of "driver.". The JSON is const, and indexing a
    // const object does not add a missing key; the key has to be there even when its value is
    // null.
    const std::string key = c.key;
    const auto& value = key.rfind("driver.", 0) == 0 ? json["driver"][key.substr(7)] : json["telemetry"][key];
    // Both sides must be numbers to get the tolerance. If the snapshot holds null where a number
    // is expected, the case falls through to the exact comparison at the end and fails there with
    // both values printed.
    if (c.expected.is_number_float() && value.is_number()) {
      EXPECT_NEAR(value.get<double>(), c.expected.get<double>(), 1e-9);
    } else if (c.expected.is_array() && value.is_array() && value.size() == c.expected.size()) {
      for (std::size_t i = 0; i < value.size(); ++i) {
        // Null has to be tested apart, because asking a JSON null for a double throws and would
        // end the test before the remaining cases ran.
        if (c.expected[i].is_null()) EXPECT_TRUE(value[i].is_null()) << i;
        else EXPECT_NEAR(value[i].get<double>(), c.expected[i].get<double>(), 1e-9) << i;
      }
    } else {
      EXPECT_EQ(value, c.expected);
    }
  }
}

// Checks the parts that do not depend on a single reading: status, source, units, and the optional
// fields that stay unset for this game. Consumers can tell "not supplied" from a zero or an empty
// text by these unset optionals.
TEST(AcPageParser, LiveSnapshotShape) {
  const auto snapshot = build(make_live_ac_pages());
  EXPECT_TRUE(snapshot.connected);
  EXPECT_EQ(snapshot.source, "assetto-corsa");
  EXPECT_EQ(snapshot.message, "Assetto Corsa overlay telemetry connected");
  EXPECT_EQ(snapshot.track_name, "magione");
  EXPECT_FALSE(snapshot.track_display_name);
  EXPECT_FALSE(snapshot.session_type);
  EXPECT_TRUE(snapshot.session_types.empty());
  // ASSERT rather than EXPECT, since the next lines dereference the driver; the same holds for the
  // telemetry below.
  ASSERT_TRUE(snapshot.driver);
  EXPECT_FALSE(snapshot.driver->rating_reliable);
  EXPECT_FALSE(snapshot.driver->user_name);
  ASSERT_TRUE(snapshot.telemetry);
  EXPECT_EQ(snapshot.telemetry->fuel_unit, "L");
  EXPECT_EQ(snapshot.telemetry->tyre_pressure_unit, "psi");
  EXPECT_FALSE(snapshot.telemetry->field_data_included);
  EXPECT_FALSE(snapshot.telemetry->session_time);
  EXPECT_TRUE(snapshot.telemetry->cars.empty());
}

TEST(AcPageParser, NotLiveAndShortPagesGiveStatuses) {
  AcPages pages = make_live_ac_pages();
  // The live pages count as live with status 2, the value the reader tests further down set to go
  // back to live; 1 stands here for a session that is not live.
  pages.graphics.status = 1;
  const auto not_live = build(pages);
  EXPECT_FALSE(not_live.connected);
  EXPECT_EQ(not_live.source, "assetto-corsa");
  EXPECT_EQ(not_live.message, "Waiting for a live Assetto Corsa session");
  EXPECT_FALSE(not_live.telemetry);
  EXPECT_FALSE(not_live.driver);

  // The pages still carry the non-live status, so this also fixes the order of the checks: with
  // one byte missing from the physics page, the answer is the message for missing pages, not the
  // one for a session that is not live.
  auto physics = page_bytes(pages.physics);
  physics.pop_back();
  const auto graphics = page_bytes(pages.graphics);
  const auto statics = page_bytes(pages.statics);
  EXPECT_EQ(build_assetto_corsa_snapshot(physics, graphics, statics).message, "Waiting for Assetto Corsa on this PC");
}

TEST(AcPageParser, TextFields) {
  struct Case {
    // Raw UTF-16 code units, so that halves of surrogate pairs and units after a terminator can be
    // written, which a string literal would not allow as plainly.
    std::vector<std::uint16_t> units;
    std::string expected;
  };
  std::vector<std::uint16_t> full(33, 'a');
  // The pair D83C DFC1 works out as 0x10000 + (0x3C << 10) + 0x3C1 = 0x1F3C1, four bytes in UTF-8.
  // A half without its partner becomes the replacement character EF BF BD, and the unit after it
  // must survive. The expected literals are split before "b" because b is a hex digit and would
  // otherwise be read as part of the escape.
  const Case cases[] = {
      {{'s', 'p', 'a', 0, 'x'}, "spa"},
      {{0, 'x'}, ""},
      {full, std::string(33, 'a')},                         // no zero unit: the field's end ends it
      {{0xD83C, 0xDFC1}, "\xF0\x9F\x8F\x81"},                // a surrogate pair
      {{'a', 0xD83C, 'b'}, "a\xEF\xBF\xBD" "b"},             // unpaired high surrogate
      {{0xDFC1, 'b'}, "\xEF\xBF\xBD" "b"},                   // lone low surrogate
      {{'a', 0x1B, '[', 0x9B, 'b'}, "a[b"},                  // control characters dropped
      {{0x00E9, 0x6F22}, "\xC3\xA9\xE6\xBC\xA2"},
  };
  for (const auto& c : cases) {
    AcPages pages = make_live_ac_pages();
    ac_standin::set_ac_units(pages.statics.track, c.units);
    EXPECT_EQ(build(pages).track_name, c.expected);
  }
  AcPages pages = make_live_ac_pages();
  // Read directly at a byte offset near the end of the static page, because the parser's own field
  // offsets give no way to start a field too late.
  const auto statics = page_bytes(pages.statics);
  EXPECT_EQ(read_utf16_field(statics, 420), "");  // a field running past the page
}

// Matching is on the complete name: both executables are accepted in any letter case, while a
// missing extension, an added suffix or prefix, or a stray space is refused.
TEST(AcProcessCheck, NamesAreWholeAndCaseBlind) {
  struct Case {
    const char* name;
    bool expected;
  };
  const Case cases[] = {
      {"acs.exe", true},     {"ACS.EXE", true},          {"Acs_X86.exe", true}, {"acs.exe.bak", false},
      {"acs", false},        {"acs_x86", false},         {"xacs.exe", false},   {"", false},
      {"acs .exe", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_assetto_corsa_process_name(c.name), c.expected) << c.name;
}

// Follows one cache along a single timeline. The scan at 0 ms answers until 499 ms, and at exactly
// 500 ms the list is read again, so a started or closed game is noticed with up to half a second
// of delay. The scan counter shows which answers came from the cache, which the returned value
// alone could not.
TEST(AcProcessCheck, ScanCachedFor500MsAndUnavailableListLeavesCache) {
  testing::FakeClock clock;
  testing::FakeProcessList processes({"explorer.exe", "ACS.exe"});
  base::Guarded<AcProcessCache> cache;
  EXPECT_TRUE(assetto_corsa_running(cache));
  processes.set({"explorer.exe"});
  clock.advance(499ms);
  EXPECT_TRUE(assetto_corsa_running(cache));
  EXPECT_EQ(processes.scans(), 1);
  clock.advance(1ms);
  EXPECT_FALSE(assetto_corsa_running(cache));
  EXPECT_EQ(processes.scans(), 2);

  processes.set({"acs.exe"});
  clock.advance(500ms);
  EXPECT_TRUE(assetto_corsa_running(cache));
  processes.set_unavailable();
  clock.advance(500ms);
  EXPECT_FALSE(assetto_corsa_running(cache));  // counts as not running for this read
  processes.set({"explorer.exe"});
  clock.advance(100ms);
  EXPECT_FALSE(assetto_corsa_running(cache));  // the cache was left as it was: due for a scan
  // Scans ran at 0, 500, 1000, 1500 (unavailable) and 1600 ms. Had the failed scan at 1500
  // restarted the 500 ms period, the read at 1600 would have been answered from the cache and the
  // count would be 4.
  EXPECT_EQ(processes.scans(), 5);
}

// A page the game writes while the reader copies it: the bulk copy (anything longer than the packet id)
// changes one byte once it has been taken.
class PageWrittenDuringTheCopy final : public platform::BlockSource {
 public:
  PageWrittenDuringTheCopy(std::vector<std::byte>& page, std::size_t changed_offset) : page_(page), changed_(changed_offset) {}
  // Reads of up to four bytes leave the page alone, so a packet id read before the bulk copy sees
  // the old value and one read after it sees the new value.
  std::size_t read(std::size_t offset, std::span<std::byte> out) const override {
    // Copying first means the caller gets the old bytes and the change lands just behind the copy.
    // Swapping these two steps would put the new byte into the copy itself.
    const std::size_t copied = platform::BytesSource(page_).read(offset, out);
    // The test fills its page with 7, so 8 is sure to differ. The method is const, but the write
    // goes through a reference to the test's own vector and is therefore allowed.
    if (out.size() > sizeof(std::int32_t)) page_[changed_] = std::byte{8};
    return copied;
  }

 private:
  // A reference, not a copy: the write must be seen by the next read of the same page. The vector
  // has to outlive this source.
  std::vector<std::byte>& page_;
  std::size_t changed_;
};

// The game writes while the reader copies: a packet id that differs after the copy marks it torn; other
// bytes changing do not, and the static page (copied without the check) is taken as it is.
TEST(AcPageCopy, APacketIdChangedDuringTheCopyMarksItTorn) {
  struct Case {
    const char* what;
    std::size_t changed_offset;  // the byte the game writes during the copy
    bool check_packet_id;
    bool torn;
  };
  // The packet id takes bytes 0 to 3, so offset 3 proves that all four bytes are compared, and
  // offset 8 lies inside the copied 16 bytes but outside the id.
  const Case cases[] = {
      {"packet id changed", 0, true, true},
      {"its last byte changed", 3, true, true},
      {"another field changed", 8, true, false},
      {"packet id changed, no check", 0, false, false},
  };
  for (const auto& c : cases) {
    std::vector<std::byte> page(64, std::byte{7});
    const auto copied = copy_page_bytes(PageWrittenDuringTheCopy(page, c.changed_offset), 16, c.check_packet_id);
    EXPECT_FALSE(copied.short_page) << c.what;
    // A torn copy has no bytes yet is not marked short. Callers can thus tell a page caught in the
    // middle of a write from one that is too small.
    EXPECT_EQ(!copied.bytes.has_value(), c.torn) << c.what;
    if (copied.bytes) {
      // Still all sevens, even at the changed offset, because the page was altered after its bytes
      // had been taken.
      EXPECT_EQ(*copied.bytes, std::vector<std::byte>(16, std::byte{7})) << c.what;
    }
  }
  const std::vector<std::byte> page(16, std::byte{1});
  // One byte more than the page holds is enough to refuse the copy as a whole; no partly filled
  // record comes back.
  const auto longer = copy_page_bytes(platform::BytesSource(page), 17, false);
  EXPECT_FALSE(longer.bytes) << "a page shorter than its record";
  EXPECT_TRUE(longer.short_page);
  EXPECT_FALSE(copy_page_bytes(platform::BytesSource(ByteView(page).first(3)), 3, false).bytes) << "shorter than a packet id";
}

// Reads through the named pages the stand-in writes, with a fake clock and process list.
class AcReader : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can use the publisher
  // without checking it for null.
  void SetUp() override {
    std::string error;
    publisher = ac_standin::AcSharedMemoryPublisher::create(&error);
    ASSERT_TRUE(publisher) << error;
  }
  // Passes the same state and cache each time, so successive reads in a test behave like
  // successive cycles of one running feed.
  TelemetrySnapshot read() { return read_assetto_corsa_snapshot(state, cache); }
  // Gives both changing pages the same packet id, then writes all pages. Publishing an id again
  // leaves the feed looking frozen, so a test that wants fresh data must pass a new one. The
  // ASSERT leaves this helper, not the calling test.
  void publish(std::int32_t packet_id) {
    pages.physics.packet_id = packet_id;
    pages.graphics.packet_id = packet_id;
    ASSERT_TRUE(publisher->publish(pages));
  }

  testing::ScopedAppData app_data;  // the log of short pages
  // Declared before the publisher, so it is destroyed after it: the pages are released while the
  // namespace they were created in is still in place.
  testing::ScopedObjectNamespace object_namespace;
  testing::FakeClock clock;
  testing::FakeProcessList processes{{"acs.exe"}};
  base::Guarded<AcProcessCache> cache;
  std::unique_ptr<ac_standin::AcSharedMemoryPublisher> publisher;
  AcPages pages = make_live_ac_pages();
  // Carries what one read leaves for the next, among it the last snapshot and the time of the last
  // change. A test that needs a first sight of the game relies on this starting out empty.
  AcFeedState state;
};

// Packet 10 is first seen at 0 ms. At 1900 ms it still counts as live and keeps its tick; at
// exactly 2000 ms without a new id it turns to paused. One new id is enough to come back.
TEST_F(AcReader, AdvancingPacketIdKeepsLiveFrozenOneGoesPausedAt2s) {
  publish(10);
  EXPECT_EQ(read().message, "Assetto Corsa overlay telemetry connected");
  clock.advance(1900ms);
  auto still = read();
  EXPECT_EQ(still.message, "Assetto Corsa overlay telemetry connected");
  EXPECT_EQ(still.telemetry->tick_count, 10);
  clock.advance(100ms);
  EXPECT_EQ(read().message, "Assetto Corsa telemetry paused or disconnected");
  publish(11);
  EXPECT_EQ(read().message, "Assetto Corsa overlay telemetry connected");
  // Five seconds pass in all, well over the limit, but no gap between new ids is longer than one
  // second. This shows that every change restarts the 2 s period.
  for (int i = 0; i < 5; ++i) {
    clock.advance(1000ms);
    publish(12 + i);
    EXPECT_TRUE(read().connected) << i;
  }
}

// Without a live reading before it, a session that is not live is reported as paused straight
// away. After a live one, the waiting message is shown first for 2 s.
TEST_F(AcReader, NotLiveAtFirstSightIsPausedLeavingLiveShowsWaitingFor2s) {
  pages.graphics.status = 0;
  publish(1);
  EXPECT_EQ(read().message, "Assetto Corsa telemetry paused or disconnected");

  pages.graphics.status = 2;
  publish(2);
  EXPECT_TRUE(read().connected);
  pages.graphics.status = 0;
  publish(3);
  clock.advance(1000ms);
  EXPECT_EQ(read().message, "Waiting for a live Assetto Corsa session");
  // The period runs from the read that first saw the session leave live, at 1000 ms, not from the
  // last live read at 0 ms. So 2999 ms still says waiting and 3000 ms says paused.
  clock.advance(1999ms);
  EXPECT_EQ(read().message, "Waiting for a live Assetto Corsa session");
  clock.advance(1ms);
  EXPECT_EQ(read().message, "Assetto Corsa telemetry paused or disconnected");
}

TEST_F(AcReader, LostPagesRepeatTheLastSnapshotWithin2s) {
  publish(5);
  ASSERT_TRUE(read().connected);
  // Destroying the publisher takes the pages away while the process list still names the game, so
  // this covers lost pages and not a closed game.
  publisher.reset();  // the pages are gone
  clock.advance(1500ms);
  // The repeated snapshot stays connected and keeps tick 5, which bridges a short gap without a
  // flicker. At 2000 ms since the last change the bridge ends.
  auto repeated = read();
  EXPECT_TRUE(repeated.connected);
  EXPECT_EQ(repeated.telemetry->tick_count, 5);
  clock.advance(500ms);
  EXPECT_EQ(read().message, "Waiting for Assetto Corsa on this PC");
}

// The connected read comes last on purpose: the reads of short pages then have no earlier snapshot
// behind them and must show the waiting message.
TEST_F(AcReader, ShortPagesWaitAndNeverReadPastTheEnd) {
  const std::size_t full[] = {AC_PHYSICS_PAGE_SIZE, AC_GRAPHICS_PAGE_SIZE, AC_STATIC_PAGE_SIZE};
#ifndef _WIN32  // a Windows view is whole pages: a page a byte short reads as whole there, its last byte zero
  // Shortens one page per round and leaves the other two whole, so each page's own length check is
  // exercised.
  for (int short_page = 0; short_page < 3; ++short_page) {
    std::size_t sizes[] = {full[0], full[1], full[2]};
    sizes[short_page] -= 1;
    ASSERT_TRUE(publisher->publish_with_page_sizes(pages, sizes[0], sizes[1], sizes[2]));
    EXPECT_EQ(read().message, "Waiting for Assetto Corsa on this PC") << short_page;
  }
#endif
  ASSERT_TRUE(publisher->publish_with_page_sizes(pages, 0, full[1], full[2]));  // an empty block
  EXPECT_EQ(read().message, "Waiting for Assetto Corsa on this PC");
  // Longer pages are read at their record sizes.
  ASSERT_TRUE(publisher->publish_with_page_sizes(pages, 4096, 4096, 4096));
  EXPECT_TRUE(read().connected);
}

TEST_F(AcReader, GameNotRunningResetsTheState) {
  publish(5);
  ASSERT_TRUE(read().connected);
  processes.set({"explorer.exe"});
  // The process scan is cached for 500 ms; without this step the read would still take the game as
  // running.
  clock.advance(500ms);
  EXPECT_EQ(read().message, "Waiting for the original Assetto Corsa (acs.exe)");
  // Both must be cleared, or a restarted game could be answered with a snapshot, or judged by a
  // change time, from the earlier run.
  EXPECT_FALSE(state.last_snapshot);
  EXPECT_FALSE(state.change_time);
  processes.set({"acs_x86.exe"});
  clock.advance(500ms);
  EXPECT_TRUE(read().connected);  // packet 5 again, but the state starts afresh: a change
}

}  // namespace
}  // namespace velorin::overlay_games
