/*
 * Checks the stored monitor status and the JSON made from it. A cycle goes in through
 * record_lmu_capture_frame, comes back through build_lmu_status and becomes text in
 * serialize_lmu_status; recording also decides whether the resolved track layout is still valid.
 * The store is shared by the whole process, so the first test must run before anything is
 * recorded, and tests that alter the store tidy up at their end. The last tests cover the number
 * and string writers by themselves.
 */
#include "lmu/lmu_status.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "lmu/lmu_json.h"
#include "lmu/lmu_resolved_layout.h"
#include "lmu_block_writer.h"

namespace velorin::lmu {
namespace {

// Compared as one whole text, so key order and number form count too: reads is an integer and
// prints as 0, receivedHz is a double and prints as 0.0.
constexpr const char* INITIAL_JSON =
    R"({"state":"waiting","message":"Start Le Mans Ultimate on this Windows PC.","runningGames":[],"mappingOpen":false,)"
    R"("gameVersion":null,"location":null,"fresh":false,"ageMs":null,"sample":null,"reads":0,"rejected":0,)"
    R"("receivedHz":0.0,"capture":{"active":false,"path":null,"samples":0,"bytes":0,"seconds":0,"error":null}})";

// Relies on the untouched writer describing a valid block with a player vehicle, because neither
// the results nor the optional is checked. The arrow binds tighter than the outer star, which
// therefore opens the optional sample.
LmuCaptureSample standin_sample() {
  lmu_standin::LmuBlockWriter writer;
  return *validate_lmu_snapshot(*read_lmu_snapshot_from(writer.view()))->sample;
}

// Runs first in this executable: nothing has stored a cycle yet.
TEST(LmuStatus, AAnswersTheInitialStatusBeforeTheFirstCycle) {
  EXPECT_EQ(serialize_lmu_status(build_lmu_status()), INITIAL_JSON);
}

// The capture member belongs to the store and the rest to the cycle: recording replaces everything
// except capture. The second half shows that recording and building still work after a lock holder
// has thrown.
TEST(LmuStatus, StoreKeepsTheCaptureMemberAndWorksThroughAPoisonedLock) {
  lmu_monitor_state().with_even_if_poisoned([](LmuMonitorState& state) {
    state.status.capture.path = "C:\\captures\\a.jsonl";
    state.status.capture.samples = 3;
  });
  LmuStatus cycle = new_lmu_monitor_state();
  cycle.state = "connected";
  cycle.reads = 5;
  cycle.capture.samples = 99;  // the cycle's placeholder never replaces the stored capture
  record_lmu_capture_frame(cycle);
  LmuStatus stored = build_lmu_status();
  EXPECT_EQ(stored.state, "connected");
  EXPECT_EQ(stored.reads, 5u);
  EXPECT_EQ(stored.capture.samples, 3u);
  EXPECT_EQ(stored.capture.path, "C:\\captures\\a.jsonl");

  // An exception that leaves the callback while the lock is held is what poisons the lock.
  EXPECT_THROW(lmu_monitor_state().with([](LmuMonitorState&) -> int { throw std::runtime_error("holder failed"); }),
               std::runtime_error);
  ASSERT_TRUE(lmu_monitor_state().is_poisoned());
  cycle.state = "live";
  record_lmu_capture_frame(cycle);
  EXPECT_EQ(build_lmu_status().state, "live");
  // The lock outlives this test, so the poison has to be cleared for the tests that follow.
  lmu_monitor_state().clear_poison();
  // Recording an empty cycle resets everything but capture, which recording preserves by design,
  // so capture needs its own reset on the next line.
  record_lmu_capture_frame(new_lmu_monitor_state());
  lmu_monitor_state().with([](LmuMonitorState& state) { state.status.capture = {}; });
}

TEST(LmuStatus, TheStoreForgetsTheLayoutWhenTheSessionMovesOn) {
  struct Case {
    const char* name;
    std::function<void(LmuCaptureSample&)> change;
    bool cleared;
  };
  // The clock may step back by up to 1.0: from 100.0 to 99.0 keeps the layout, to 98.9 clears it.
  // Track, session and track length each clear it when they differ, with an absent or NaN length
  // counted as different; another car does not.
  const Case cases[] = {
      {"same sample", [](LmuCaptureSample&) {}, false},
      {"clock back by 1.0", [](LmuCaptureSample& s) { s.elapsed -= 1.0; }, false},
      {"clock back by 1.1", [](LmuCaptureSample& s) { s.elapsed -= 1.1; }, true},
      {"clock forward", [](LmuCaptureSample& s) { s.elapsed += 100; }, false},
      {"track", [](LmuCaptureSample& s) { s.track += "x"; }, true},
      {"session", [](LmuCaptureSample& s) { s.session += 1; }, true},
      {"length to absent", [](LmuCaptureSample& s) { s.track_length.reset(); }, true},
      {"length changed", [](LmuCaptureSample& s) { *s.track_length += 1; }, true},
      {"length NaN", [](LmuCaptureSample& s) { s.track_length = std::nan(""); }, true},
      {"car", [](LmuCaptureSample& s) { s.car = "other"; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LmuStatus first = new_lmu_monitor_state();
    first.sample = standin_sample();
    first.sample->elapsed = 100.0;
    // Recorded before the layout is set, because this frame is itself compared with the one left
    // by the previous row. After the track row, for instance, the name changes back here, and a
    // layout set earlier would be cleared too soon.
    record_lmu_capture_frame(first);
    ASSERT_TRUE(set_resolved_lmu_layout("Circuit de la Sarthe", "ab").ok());
    LmuStatus next = first;
    c.change(*next.sample);
    record_lmu_capture_frame(next);
    EXPECT_EQ(!copy_resolved_lmu_layout().has_value(), c.cleared);
  }
  // A cycle without a sample never clears, nor does the one after it.
  ASSERT_TRUE(set_resolved_lmu_layout("Circuit de la Sarthe", "ab").ok());
  record_lmu_capture_frame(new_lmu_monitor_state());
  LmuStatus later = new_lmu_monitor_state();
  later.sample = standin_sample();
  // The default session is 10, so this would clear the layout if it were compared with the last
  // known sample. The comparison looks just at the frame directly before, and that one had no
  // sample.
  later.sample->session = 3;
  record_lmu_capture_frame(later);
  EXPECT_TRUE(copy_resolved_lmu_layout().has_value());
  record_lmu_capture_frame(new_lmu_monitor_state());
}

TEST(LmuStatus, SerializedSampleKeysAndValues) {
  LmuStatus status = new_lmu_monitor_state();
  status.state = "monitor";
  status.message = LMU_MESSAGE_MONITOR;
  status.running_games = {"f1", "lmu"};
  status.mapping_open = true;
  status.game_version = -5;
  status.location = 3;
  status.fresh = true;
  status.age_ms = 12;
  status.sample = standin_sample();
  // An absent member must keep its key, or its position in an array, and be written as null.
  status.sample->gear.reset();
  status.sample->tyre_kpa[1].reset();
  status.sample->steering = -0.05;
  // The largest 64-bit value catches a detour through double, which would round it up to
  // 18446744073709551616.
  status.reads = 18446744073709551615ull;
  status.received_hz = 62.25;
  const std::string text = serialize_lmu_status(status);
  EXPECT_NE(text.find("\"message\":\"LMU connected \xE2\x80\x94 menus"), std::string::npos);
  EXPECT_NE(text.find(R"("runningGames":["f1","lmu"],"mappingOpen":true,"gameVersion":-5,"location":3,"fresh":true,"ageMs":12,)"),
            std::string::npos);
  EXPECT_NE(text.find(R"("reads":18446744073709551615,"rejected":0,"receivedHz":62.25,)"), std::string::npos);
  EXPECT_NE(text.find(R"("sample":{"elapsed":600.0,"vehicleId":7,"lap":3,"car":"Velorin Hypercar #7",)"),
            std::string::npos);
  EXPECT_NE(text.find(R"("position":[100.0,2.0,-300.0],"velocity":[30.0,0.0,40.0],)"), std::string::npos);
  EXPECT_NE(text.find(R"("gear":null,"rpm":7200.0,"throttle":0.8,"brake":0.0,"steering":-0.05,)"), std::string::npos);
  EXPECT_NE(text.find(R"("tyreKpa":[165.0,null,167.0,168.0],)"), std::string::npos);
  EXPECT_NE(text.find(R"("scoringMatched":true,"control":0},"reads")"), std::string::npos);

  // ordered_json keeps the keys in the order of the text. The plain json type sorts them, which
  // would hide a change of order.
  const auto parsed = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (const auto& [key, value] : parsed["sample"].items()) keys.push_back(key);
  const std::vector<std::string> expected = {
      "elapsed", "vehicleId", "lap", "car", "track", "position", "velocity", "orientation", "speedKph", "gear",
      "rpm", "throttle", "brake", "steering", "clutch", "fuelLitres", "lapTime", "lapDistance", "trackLength",
      "bestLap", "lastLap", "sector", "inPits", "place", "invalidLap", "session", "gamePhase", "realtime",
      "tyreCelsius", "tyreKpa", "airCelsius", "trackCelsius", "scoringElapsed", "scoringMatched", "control"};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(parsed.size(), 13u);
}

// Writes the fewest digits that read back as the same double, with ".0" on whole numbers. Plain
// notation runs from 1e-5 to just below 1e16, and an exponent is used outside that.
// 9999999999999998.0 is the last double before 1e16, since doubles there are 2 apart. Infinity and
// NaN have no JSON form and become null.
TEST(LmuJson, TheOneNumberWriter) {
  const std::pair<double, const char*> cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {62.5, "62.5"},
      {0.1, "0.1"},
      {1e-5, "0.00001"},
      {9.99e-6, "9.99e-6"},
      {1e-7, "1e-7"},
      {123456789012345.0, "123456789012345.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e16"},
      {1.5e300, "1.5e300"},
      {-2.5e-10, "-2.5e-10"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
      {600.0 - 560.0, "40.0"},
      {373.15 + (-273.15), "100.0"},
      {0.1 + 0.2, "0.30000000000000004"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(json_number_text(value), text) << value;

  // The plain form differs on three points: whole numbers get no ".0", an exponent is never used
  // in these cases, and NaN gives no text at all instead of null.
  EXPECT_EQ(plain_decimal_text(13.626), "13.626");
  EXPECT_EQ(plain_decimal_text(5.0), "5");
  EXPECT_EQ(plain_decimal_text(1e-7), "0.0000001");
  EXPECT_EQ(plain_decimal_text(2e20), "200000000000000000000");
  EXPECT_EQ(plain_decimal_text(std::nan("")), std::nullopt);
}

TEST(LmuJson, StringsEscapeAndReplaceBadBytes) {
  std::string out;
  append_json_string(out, "a\"b\\c\n\x01\x1f\xC3\xA9\xE2\x80\x94\xFF");
  EXPECT_EQ(out, "\"a\\\"b\\\\c\\n\\u0001\\u001f\xC3\xA9\xE2\x80\x94\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace velorin::lmu
