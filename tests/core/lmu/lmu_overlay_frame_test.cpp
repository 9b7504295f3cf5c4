/*
 * Checks the frame that the overlay gets for a given LMU monitor status. The frame tests write
 * values into a raw block, read and validate it into a sample, place that sample in a status by
 * hand and convert the status. Names come from a catalog file where one has been written, and
 * otherwise from the texts in the block. The catalog is remembered between calls, so the fixture
 * clears it around each test, and a test that needs one writes the file before it asks for a
 * frame.
 */
#include "lmu/lmu_overlay_frame.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "lmu/lmu_catalog.h"
#include "lmu/lmu_resolved_layout.h"
#include "lmu_block_writer.h"
#include "support/test_env.h"

namespace velorin::lmu {
namespace {

using lmu_standin::LmuBlockWriter;

// The setup edits the raw block before it is read, so its values go through the same reading and
// validation as the defaults. The results are dereferenced without a check: a setup must leave a
// block that is accepted and has a player vehicle, or there is no sample to take.
LmuStatus live_status(const std::function<void(LmuBlockWriter&)>& setup = {}) {
  LmuBlockWriter writer;
  if (setup) setup(writer);
  // No monitor cycle runs here, so state, message, freshness and age, which a cycle would work
  // out, are set by hand.
  LmuStatus status = new_lmu_monitor_state();
  status.state = "live";
  status.message = LMU_MESSAGE_LIVE;
  status.fresh = true;
  status.age_ms = 0;
  status.sample = *validate_lmu_snapshot(*read_lmu_snapshot_from(writer.view()))->sample;
  return status;
}

// As a member, app_data is constructed before SetUp and destroyed after TearDown, so both resets
// run while it is in force.
class LmuOverlayFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_lmu_catalog_memory_for_tests();
    clear_resolved_lmu_layout();
  }
  void TearDown() override { reset_lmu_catalog_memory_for_tests(); }
  testing::ScopedAppData app_data;
};

// Each case starts from a status that would give a connected frame and spoils one condition. Apart
// from "waiting", the cases leave state at "live", so the refusal has to come from the sample or
// the freshness and not from the state text.
TEST_F(LmuOverlayFrameTest, NoValuesUnlessThePlayerDrivesLive) {
  struct Case {
    const char* name;
    std::function<void(LmuStatus&)> change;
    std::string message;
  };
  // The message is normally passed on from the status, which is why a missing scoring record still
  // shows the live text. Only the two control cases replace it, because the status has no message
  // of its own for a car that the player is not driving.
  const Case cases[] = {
      {"waiting", [](LmuStatus& s) { s = new_lmu_monitor_state(); }, std::string(LMU_MESSAGE_WAITING)},
      {"monitor", [](LmuStatus& s) { s.message = LMU_MESSAGE_MONITOR; s.sample->realtime = false; },
       std::string(LMU_MESSAGE_MONITOR)},
      {"stale", [](LmuStatus& s) { s.message = LMU_MESSAGE_STALE; s.fresh = false; }, std::string(LMU_MESSAGE_STALE)},
      {"no scoring record", [](LmuStatus& s) { s.sample->scoring_matched = false; }, std::string(LMU_MESSAGE_LIVE)},
      {"AI control", [](LmuStatus& s) { s.sample->control = 1; }, std::string(LMU_MESSAGE_PLAYER_CONTROL)},
      {"no control value", [](LmuStatus& s) { s.sample->control.reset(); }, std::string(LMU_MESSAGE_PLAYER_CONTROL)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so a change made by one case cannot reach the next.
    LmuStatus status = live_status();
    c.change(status);
    const auto frame = lmu_overlay_frame_from(status);
    EXPECT_EQ(frame.source, "lmu");
    EXPECT_FALSE(frame.connected);
    EXPECT_EQ(frame.message, c.message);
    EXPECT_FALSE(frame.driver);
    EXPECT_FALSE(frame.telemetry);
    EXPECT_FALSE(frame.track_name);
    EXPECT_FALSE(frame.replay_detected);
  }
}

TEST_F(LmuOverlayFrameTest, LiveFrameWithoutACatalog) {
  const auto frame = lmu_overlay_frame_from(live_status());
  ASSERT_TRUE(frame.connected);
  EXPECT_EQ(frame.message, LMU_MESSAGE_LIVE);
  // Without a catalog entry the raw track name is kept, in its original case, behind a prefix that
  // marks it as unresolved.
  EXPECT_EQ(frame.track_name, "lmu:unresolved:Circuit de la Sarthe");
  EXPECT_EQ(frame.track_display_name, "Circuit de la Sarthe");
  EXPECT_FALSE(frame.track_config_name);
  // The block gives metres. 5000 m becomes "5 km" with no trailing zeros, while 13,626 m in the
  // table below keeps its three decimals.
  EXPECT_EQ(frame.track_length, "5 km");
  EXPECT_EQ(frame.session_num, 10);
  EXPECT_EQ(frame.session_type, "Race");
  ASSERT_TRUE(frame.driver);
  EXPECT_EQ(frame.driver->car_path, "lmu:car:velorin hypercar #7");  // lower case, as catalog car keys
  EXPECT_EQ(frame.driver->car_screen_name, "Velorin Hypercar #7");
  EXPECT_FALSE(frame.driver->rating_reliable);
  EXPECT_FALSE(frame.driver->user_name);
  ASSERT_TRUE(frame.telemetry);
  const auto& t = *frame.telemetry;
  EXPECT_EQ(t.world_x, 100.0);
  EXPECT_EQ(t.world_z, -300.0);
  EXPECT_EQ(t.session_time, 600.0);
  // The tick count is the sample clock in milliseconds: 600.0 s gives 600000.
  EXPECT_EQ(t.tick_count, 600000);
  EXPECT_EQ(t.lap, 3);
  // The lap in progress is not complete, so lap 3 means two completed laps.
  EXPECT_EQ(t.lap_completed, 2);
  EXPECT_DOUBLE_EQ(*t.lap_dist_pct, 1200.0 / 5000.0);
  EXPECT_EQ(t.lap_current_time, 40.0);
  EXPECT_EQ(t.lap_last_time, 93.25);
  EXPECT_EQ(t.lap_best_time, 92.5);
  EXPECT_EQ(t.lap_invalid, false);
  EXPECT_EQ(t.fuel_level, 61.5);
  EXPECT_EQ(t.fuel_unit, "L");
  EXPECT_DOUBLE_EQ(*t.speed_mps, 50.0);
  EXPECT_EQ(t.gear, 3);
  EXPECT_EQ(t.rpm, 7200.0);
  EXPECT_EQ(t.throttle, 0.8);
  // The two clutch values are complements: raw is 1 minus clutch, so 0.0 here goes with 1.0, and
  // 0.25 goes with 0.75.
  EXPECT_EQ(t.clutch, 0.0);
  EXPECT_EQ(t.clutch_raw, 1.0);
  EXPECT_EQ(t.steering_input, -0.05);
  EXPECT_EQ(t.position, 1);
  EXPECT_EQ(t.on_pit_road, false);
  EXPECT_EQ(t.is_on_track, true);
  EXPECT_EQ(t.air_temp, 21.5);
  EXPECT_EQ(t.track_temp, 32.0);
  ASSERT_EQ(t.tyre_temps.size(), 4u);
  EXPECT_EQ(t.tyre_pressures.size(), 4u);
  EXPECT_EQ(t.tyre_pressure_unit, "kPa");
  // Only the player's car is described, so the lists of other cars stay empty even in a live
  // frame.
  EXPECT_FALSE(t.field_data_included);
  EXPECT_TRUE(t.relative.empty());
  EXPECT_TRUE(t.cars.empty());
}

TEST(LmuCarKey, LowerCasesTheWholeName) {
  // The literals are split after some escapes because a hex escape takes in as many hex digits as
  // follow it, and the C of "CURIE" would count as one. The accented pairs are two-byte UTF-8
  // letters: C3 89 becomes C3 A9, and C3 9C becomes C3 BC.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Velorin Hypercar #7", "lmu:car:velorin hypercar #7"},
      {"\xC3\x89" "CURIE \xC3\x9C 499P", "lmu:car:\xC3\xA9" "curie \xC3\xBC 499p"},  // not ASCII only
      {"", "lmu:car:"},
  };
  for (const auto& [name, key] : cases) EXPECT_EQ(lmu_car_key(name), key) << name;
}

TEST_F(LmuOverlayFrameTest, ValuesOfTheTable) {
  struct Case {
    const char* name;
    std::function<void(LmuBlockWriter&)> setup;
    // Receives the whole frame, not only its telemetry, so a case can also check track and session
    // fields.
    std::function<void(const game_data::TelemetrySnapshot&)> check;
  };
  // Each case changes the raw block and checks what follows from it. The session cases probe the
  // edges of the number ranges: 4 is practice, 5 qualifying, 9 warmup, and 10 (the default) and 13
  // are race. 0, -1 and 14 fall outside the named ranges and give the neutral "Session".
  const Case cases[] = {
      {"length 13,626 m", [](LmuBlockWriter& w) { w.set("trackLength", 13626); },
       [](const auto& f) { EXPECT_EQ(f.track_length, "13.626 km"); }},
      {"no length", [](LmuBlockWriter& w) { w.set("trackLength", 0); },
       [](const auto& f) {
         // A length of 0 counts as unknown, so there is no text for it and no lap fraction is
         // formed by dividing by it.
         EXPECT_FALSE(f.track_length);
         EXPECT_FALSE(f.telemetry->lap_dist_pct);
       }},
      {"session 0", [](LmuBlockWriter& w) { w.set("session", 0); }, [](const auto& f) { EXPECT_EQ(f.session_type, "Session"); }},
      {"session 4", [](LmuBlockWriter& w) { w.set("session", 4); }, [](const auto& f) { EXPECT_EQ(f.session_type, "Practice"); }},
      {"session 5", [](LmuBlockWriter& w) { w.set("session", 5); }, [](const auto& f) { EXPECT_EQ(f.session_type, "Qualifying"); }},
      {"session 9", [](LmuBlockWriter& w) { w.set("session", 9); }, [](const auto& f) { EXPECT_EQ(f.session_type, "Warmup"); }},
      {"session 13", [](LmuBlockWriter& w) { w.set("session", 13); }, [](const auto& f) { EXPECT_EQ(f.session_type, "Race"); }},
      {"session 14", [](LmuBlockWriter& w) { w.set("session", 14); }, [](const auto& f) { EXPECT_EQ(f.session_type, "Session"); }},
      {"session -1", [](LmuBlockWriter& w) { w.set("session", -1); }, [](const auto& f) { EXPECT_EQ(f.session_type, "Session"); }},
      {"lap 0", [](LmuBlockWriter& w) { w.set("slot[0].lap", 0); }, [](const auto& f) { EXPECT_EQ(f.telemetry->lap_completed, 0); }},
      {"lap 1", [](LmuBlockWriter& w) { w.set("slot[0].lap", 1); }, [](const auto& f) { EXPECT_EQ(f.telemetry->lap_completed, 0); }},
      {"lap 5", [](LmuBlockWriter& w) { w.set("slot[0].lap", 5); }, [](const auto& f) { EXPECT_EQ(f.telemetry->lap_completed, 4); }},
      {"past the line", [](LmuBlockWriter& w) {
         // 13700 / 13626 is about 1.005. A fraction above 1 is dropped, not clamped to 1, and a
         // negative distance is dropped in the same way.
         w.set("trackLength", 13626);
         w.set("vehicle[0].lapDistance", 13700);
       },
       [](const auto& f) { EXPECT_FALSE(f.telemetry->lap_dist_pct); }},
      {"negative distance", [](LmuBlockWriter& w) { w.set("vehicle[0].lapDistance", -5); },
       [](const auto& f) { EXPECT_FALSE(f.telemetry->lap_dist_pct); }},
      {"clutch 0.25", [](LmuBlockWriter& w) { w.set("slot[0].clutch", 0.25); },
       [](const auto& f) {
         EXPECT_EQ(f.telemetry->clutch, 0.25);
         EXPECT_EQ(f.telemetry->clutch_raw, 0.75);
       }},
      {"no clutch", [](LmuBlockWriter& w) { w.set("slot[0].clutch", 2); },
       [](const auto& f) {
         // A clutch of 2 is outside the accepted range, and the raw value must vanish with it,
         // since 1 - 2 would give -1.
         EXPECT_FALSE(f.telemetry->clutch);
         EXPECT_FALSE(f.telemetry->clutch_raw);
       }},
      {"clock 12.3456", [](LmuBlockWriter& w) { w.set("slot[0].clock", 12.3456); w.set("slot[0].lapStart", 0); },
       [](const auto& f) {
         // 12.3456 s is 12345.6 ms, cut down to 12345 and not rounded, while the session time
         // keeps its full precision. In the next case 1e9 s would be 1e12 ms, so the count stops
         // at the largest 32-bit signed value.
         EXPECT_EQ(f.telemetry->tick_count, 12345);
         EXPECT_EQ(f.telemetry->session_time, 12.3456);
       }},
      {"clock 1e9 is limited", [](LmuBlockWriter& w) { w.set("slot[0].clock", 1e9); },
       [](const auto& f) { EXPECT_EQ(f.telemetry->tick_count, 2147483647); }},
      {"one tyre absent", [](LmuBlockWriter& w) { w.set("slot[0].tyreTemperature2", 50); },
       [](const auto& f) {
         // An absent reading leaves an empty place in the list, so the index of the other tyres
         // does not shift. A failed ASSERT here leaves only the lambda, not the test.
         ASSERT_EQ(f.telemetry->tyre_temps.size(), 4u);
         EXPECT_FALSE(f.telemetry->tyre_temps[2]);
         EXPECT_TRUE(f.telemetry->tyre_temps[3]);
       }},
      {"no gear", [](LmuBlockWriter& w) { w.set("slot[0].gear", 20); },
       [](const auto& f) { EXPECT_FALSE(f.telemetry->gear); }},
      {"in the pits", [](LmuBlockWriter& w) { w.set("vehicle[0].inPits", 1); },
       [](const auto& f) { EXPECT_EQ(f.telemetry->on_pit_road, true); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto frame = lmu_overlay_frame_from(live_status(c.setup));
    // The checks dereference the telemetry, so a frame without it ends the test here, and the
    // remaining cases do not run.
    ASSERT_TRUE(frame.connected);
    ASSERT_TRUE(frame.telemetry);
    c.check(frame);
  }
}

// The stream is a temporary that is closed at the end of its statement, so the file is complete
// before the catalog code is told about it.
void write_catalog(const nlohmann::json& catalog) {
  std::filesystem::create_directories(lmu_assets_dir());
  std::ofstream(lmu_assets_dir() / "catalog.json") << catalog.dump();
  note_lmu_asset_written();
}

TEST_F(LmuOverlayFrameTest, NamesFromTheCatalog) {
  // The first track alias differs from the block's name only in case and still matches. The
  // numeric "key" is deliberate: the entry must go on supplying name and layout although its key
  // cannot be used.
  write_catalog({{"cached", false},
                 {"schema", 1},
                 {"cars", {{{"aliases", {"Velorin Hypercar #7"}}, {"key", "lmu:car:velorin hypercar"}, {"name", "Velorin Hypercar"}}}},
                 {"tracks",
                  {{{"aliases", {"circuit de la sarthe", "Le Mans"}},
                    {"id", "a1"},
                    {"key", 17},
                    {"layout", "Mulsanne"},
                    {"name", "Circuit de la Sarthe 24h"}}}}});
  const auto frame = lmu_overlay_frame_from(live_status());
  EXPECT_EQ(frame.track_name, "lmu:unresolved:Circuit de la Sarthe");  // "key" is not a text
  EXPECT_EQ(frame.track_display_name, "Circuit de la Sarthe 24h");
  EXPECT_EQ(frame.track_config_name, "Mulsanne");
  // The catalog key is used as it stands. Derived from the block's name it would still end in "
  // #7".
  EXPECT_EQ(frame.driver->car_path, "lmu:car:velorin hypercar");
  EXPECT_EQ(frame.driver->car_screen_name, "Velorin Hypercar");
}

TEST_F(LmuOverlayFrameTest, ReadsTheStoredStatus) {
  record_lmu_capture_frame(live_status());
  EXPECT_TRUE(lmu_overlay_frame().connected);
  // Replaces the live status stored above, and also leaves a waiting one behind for whatever runs
  // next in this process.
  record_lmu_capture_frame(new_lmu_monitor_state());
  const auto frame = lmu_overlay_frame();
  EXPECT_FALSE(frame.connected);
  EXPECT_EQ(frame.message, LMU_MESSAGE_WAITING);
}

}  // namespace
}  // namespace velorin::lmu
