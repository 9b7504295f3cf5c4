/*
 * Checks the snapshot caches and the JSON text of the fast snapshot. Two tests use a local cache
 * to fix the freshness limit and what a failed lock does; another covers the process-wide caches,
 * which empty_snapshot_caches clears. The JSON test compares text instead of parsed values, so
 * field order and number format count as well.
 */
#include <gtest/gtest.h>

#include "game_data/fast_telemetry_snapshot.h"
#include "lib/telemetry/telemetry_state.h"
#include "support/platform_fakes.h"

namespace velorin {
namespace {

using namespace std::chrono_literals;
using game_data::FastTelemetrySnapshot;
using game_data::TelemetrySnapshot;

TEST(SnapshotCaches, FreshStrictlyBelowTheLimit) {
  testing::FakeClock clock;
  SnapshotCache<TelemetrySnapshot> cache(250ms);
  EXPECT_EQ(cache.read_if_fresh().status, CacheReadStatus::stale_or_empty) << "an empty cache is never fresh";
  TelemetrySnapshot snapshot;
  snapshot.message = "one";
  ASSERT_TRUE(cache.store(snapshot));
  // Changing the caller's copy must not reach the cache, which returns the value as it was at the
  // store.
  snapshot.message = "changed after the store";
  clock.advance(249ms);
  auto read = cache.read_if_fresh();
  ASSERT_EQ(read.status, CacheReadStatus::fresh);
  EXPECT_EQ(read.snapshot->message, "one");
  clock.advance(1ms);
  EXPECT_EQ(cache.read_if_fresh().status, CacheReadStatus::stale_or_empty);
  // Storing again gives empty() a fresh entry to remove, so the missing snapshot cannot be put
  // down to age.
  ASSERT_TRUE(cache.store(snapshot));
  ASSERT_TRUE(cache.empty());
  EXPECT_FALSE(cache.read_if_fresh().snapshot);
}

TEST(SnapshotCaches, FailedLockStaysFailed) {
  SnapshotCache<TelemetrySnapshot> cache(250ms);
  // The exception reaches the caller and leaves the lock failed for good. Later calls do not
  // throw: they report it through false or lock_failed.
  EXPECT_THROW(cache.with_entry([](auto&) { throw std::runtime_error("holder failed"); }), std::runtime_error);
  EXPECT_FALSE(cache.store(TelemetrySnapshot{}));
  EXPECT_FALSE(cache.empty());
  EXPECT_EQ(cache.read_if_fresh().status, CacheReadStatus::lock_failed);
}

TEST(SnapshotCaches, ProcessWideCachesAndLimits) {
  EXPECT_EQ(SDK_SNAPSHOT_CACHE.limit(), 250ms);
  EXPECT_EQ(RELATIVE_SNAPSHOT_CACHE.limit(), 250ms);
  EXPECT_EQ(FAST_SNAPSHOT_CACHE.limit(), 2000ms);
  EXPECT_FALSE(replay_support());
  // Both caches are filled first, so that finding nothing afterwards is the work of the emptying.
  ASSERT_TRUE(SDK_SNAPSHOT_CACHE.store(TelemetrySnapshot{}));
  ASSERT_TRUE(FAST_SNAPSHOT_CACHE.store(FastTelemetrySnapshot{}));
  empty_snapshot_caches();
  EXPECT_FALSE(SDK_SNAPSHOT_CACHE.read_if_fresh().snapshot);
  EXPECT_FALSE(FAST_SNAPSHOT_CACHE.read_if_fresh().snapshot);
}

TEST(FastTelemetryJson, EmptySnapshotAndIntegerKinds) {
  FastTelemetrySnapshot empty{false, "external-full-only", {}};
  std::string text;
  serialize_fast_telemetry_snapshot(empty, text);
  // Unset fields are written as null, not left out, so a reader finds the same keys in each
  // snapshot.
  EXPECT_EQ(text,
            R"({"connected":false,"source":"external-full-only","telemetry":{"tick_count":null,"session_time":null,)"
            R"("lap":null,"lap_dist_pct":null,"lap_current_time":null,"fuel_level":null,"speed_mps":null,"gear":null,)"
            R"("rpm":null,"throttle":null,"brake":null,"brake_abs_active":null,"clutch":null,"clutch_raw":null,)"
            R"("steering_wheel_angle":null,"steering_wheel_angle_max":null,"incidents":null,"on_pit_road":null,)"
            R"("is_in_garage":null,"player_in_pit_stall":null,"session_flags":null,"session_state":null,)"
            R"("pits_open":null,"pitstop_active":null,"pit_repair_left":null,"pit_opt_repair_left":null,)"
            R"("lat_accel":null,"long_accel":null,"vert_accel":null,"engine_warnings":null,)"
            R"("shift_indicator_pct":null,"delta_to_best":null,"delta_to_best_ok":null,"delta_to_optimal":null,)"
            R"("delta_to_optimal_ok":null,"car_left_right":null}})");
  FastTelemetrySnapshot frame{true, "irsdk-frame-event", {}};
  // Zero, false and a negative number are real values and must not turn into null.
  frame.telemetry.gear = -1;
  frame.telemetry.session_flags = 4;
  frame.telemetry.car_left_right = 2;
  frame.telemetry.incidents = 0;
  frame.telemetry.brake_abs_active = false;
  text.clear();
  serialize_fast_telemetry_snapshot(frame, text);
  // The character after each number is part of the search, so -1.0 in place of -1 would fail.
  for (const char* part : {R"("gear":-1,)", R"("session_flags":4,)", R"("car_left_right":2})", R"("incidents":0,)",
                           R"("brake_abs_active":false,)"})
    EXPECT_NE(text.find(part), std::string::npos) << part;
}

}  // namespace
}  // namespace velorin
