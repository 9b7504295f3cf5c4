/*
 * Drives InstantTelemetryThread one step() at a time and checks which frames reach which widgets,
 * and when. A Rig stands in for the desktop and the simulator: its env() and source() hand the
 * thread lambdas that read and fill the rig's fields, so a test changes a field, moves the fake
 * clock, steps, and then looks at the recorded sends, waits and log lines. The thread also stores
 * frames in the process-wide FAST_SNAPSHOT_CACHE, which get_fast_telemetry_snapshot reads back, so
 * the fixture empties it before each test.
 */
#include "lib/telemetry/instant_telemetry.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/telemetry/telemetry_state.h"
#include "support/platform_fakes.h"

namespace velorin {
namespace {

using game_data::FastTelemetrySnapshot;
using irsdk::SdkFrameWait;
using std::chrono::milliseconds;

// One delivery that emit accepted, reduced to what the tests compare. The tick is empty when the
// payload carried null.
struct Sent {
  std::string label;
  std::optional<std::int32_t> tick;
  bool connected;
};

// Gear stays 3 unless a test asks otherwise, because a gear change is urgent and would get a frame
// past the 8 ms hold that other tests measure.
FastTelemetrySnapshot frame(std::optional<std::int32_t> tick, bool connected = true, std::int64_t gear = 3) {
  FastTelemetrySnapshot f;
  f.connected = connected;
  f.source = "irsdk-frame-event";
  f.telemetry.tick_count = tick;
  f.telemetry.gear = gear;
  return f;
}

// The lambdas from env() and source() capture this rig by pointer, so it must outlive the thread
// built from them and stay at its address.
struct Rig {
  std::vector<Sent> sent;
  // Windows that exist, as opposed to those shown: emit to a label outside this set answers false
  // and records nothing.
  std::set<std::string> windows = {"overlay-inputs", "overlay-gear", "overlay-fuel"};
  TelemetryLabelSet visible = {"overlay-inputs", "overlay-gear"};
  std::string game = "iracing";
  std::vector<std::pair<std::string, std::string>> log;
  // Handed out again on each read until a test replaces it, so stepping twice without a change
  // presents the same tick twice.
  base::Result<FastTelemetrySnapshot> next = frame(1);
  int reads = 0;
  std::vector<base::Result<SdkFrameWait>> waits;  // consumed in order; signalled when empty
  int wait_calls = 0;
  std::vector<milliseconds> wait_timeouts;

  TelemetryThreadEnv env() {
    TelemetryThreadEnv e;
    e.emit = [this](const std::string& label, std::string_view event, const desktop::Json& payload) {
      if (!windows.count(label)) return false;
      EXPECT_EQ(event, TELEMETRY_FAST_EVENT);
      const auto& tick = payload["telemetry"]["tick_count"];
      sent.push_back({label, tick.is_null() ? std::nullopt : std::optional<std::int32_t>(tick.get<std::int32_t>()),
                      payload["connected"].get<bool>()});
      return true;
    };
    e.visible_widgets = [this] { return visible; };
    e.overlay_game_id = [this] { return game; };
    e.overlay_game_snapshot = [] { return game_data::TelemetrySnapshot{}; };
    e.auto_hide_widgets = [] { return false; };
    e.hide_all_widgets = [] {};
    e.log = [this](std::string_view level, std::string_view message) {
      log.emplace_back(std::string(level), std::string(message));
    };
    // Does nothing, so time passes for the thread only when a test advances the clock.
    e.sleep = [](milliseconds) {};
    return e;
  }
  FastFrameSource source() {
    return FastFrameSource{[this](bool) {
                             ++reads;
                             return next;
                           },
                           [this](milliseconds timeout) -> base::Result<SdkFrameWait> {
                             ++wait_calls;
                             wait_timeouts.push_back(timeout);
                             // With no scripted waits left a frame counts as signalled, so tests
                             // that don't care about waiting need no setup.
                             if (waits.empty()) return SdkFrameWait::signalled;
                             auto w = waits.front();
                             waits.erase(waits.begin());
                             return w;
                           }};
  }
  std::vector<std::optional<std::int32_t>> ticks_to(const std::string& label) const {
    std::vector<std::optional<std::int32_t>> ticks;
    for (const auto& s : sent) {
      if (s.label == label) ticks.push_back(s.tick);
    }
    return ticks;
  }
};

class InstantThread : public ::testing::Test {
 protected:
  // The cache outlives a single test. A frame left by an earlier one would break the checks that
  // expect it to be empty.
  void SetUp() override { FAST_SNAPSHOT_CACHE.empty(); }
  velorin::testing::FakeClock clock_;
  Rig rig_;
};

// The 16 ms between frames is longer than the 8 ms sending interval, so each frame is due on
// arrival and none is merged. The fuel widget is visible here, which shows that visibility alone
// does not earn fast frames.
TEST_F(InstantThread, SixtyHertzFramesGoOutAtOnceToVisibleInstantWidgetsOnly) {
  rig_.visible = {"overlay-inputs", "overlay-gear", "overlay-fuel"};
  InstantTelemetryThread thread(rig_.env(), rig_.source());
  for (int tick = 1; tick <= 5; ++tick) {
    rig_.next = frame(tick);
    EXPECT_EQ(thread.step(), milliseconds(0));
    clock_.advance(milliseconds(16));
  }
  using T = std::vector<std::optional<std::int32_t>>;
  EXPECT_EQ(rig_.ticks_to("overlay-inputs"), (T{1, 2, 3, 4, 5}));
  EXPECT_EQ(rig_.ticks_to("overlay-gear"), (T{1, 2, 3, 4, 5}));
  EXPECT_TRUE(rig_.ticks_to("overlay-fuel").empty());  // not an instant widget
  auto cached = get_fast_telemetry_snapshot("iracing");
  ASSERT_TRUE(cached.ok());
  EXPECT_EQ(cached->telemetry.tick_count, 5);
}

// Timeline: tick 1 goes out at 0 ms, tick 2 is held at 3 ms, tick 3 takes its place at 6 ms, 7 ms
// is still too early, and at 8 ms tick 3 is sent. Tick 2 is dropped, since only the newest values
// matter to a widget.
TEST_F(InstantThread, CoalescesWithinEightMilliseconds) {
  rig_.visible = {"overlay-inputs"};
  InstantTelemetryThread thread(rig_.env(), rig_.source());
  rig_.next = frame(1);
  thread.step();  // first frame: connected changed, urgent
  clock_.advance(milliseconds(3));
  rig_.next = frame(2);
  thread.step();
  EXPECT_TRUE(thread.holds_frame());
  clock_.advance(milliseconds(3));
  rig_.next = frame(3);  // replaces the held frame
  thread.step();
  clock_.advance(milliseconds(1));
  thread.step();  // 7 ms: still held (tick 3 repeated is not new)
  EXPECT_EQ(rig_.sent.size(), 1u);
  clock_.advance(milliseconds(1));
  thread.step();  // 8 ms exactly counts as passed
  using T = std::vector<std::optional<std::int32_t>>;
  EXPECT_EQ(rig_.ticks_to("overlay-inputs"), (T{1, 3}));
  EXPECT_FALSE(thread.holds_frame());
  // The frame wait lasts until the next signal, or until the held frame is due.
  EXPECT_EQ(rig_.wait_timeouts, (std::vector<milliseconds>{milliseconds(16), milliseconds(5), milliseconds(2),
                                                            milliseconds(1), milliseconds(16)}));
}

TEST_F(InstantThread, UrgentChangesAreNeverHeld) {
  struct Case {
    const char* what;
    std::function<void(FastTelemetrySnapshot&)> change;
    bool urgent;
  };
  // The first frame has gear 3 and the other fields unset, so each change is a difference from
  // that. Speed is the counterexample: it changes too, but its frame waits.
  const Case cases[] = {
      {"gear", [](FastTelemetrySnapshot& f) { f.telemetry.gear = 4; }, true},
      {"flags appear", [](FastTelemetrySnapshot& f) { f.telemetry.session_flags = 4; }, true},
      {"car left/right", [](FastTelemetrySnapshot& f) { f.telemetry.car_left_right = 2; }, true},
      {"speed", [](FastTelemetrySnapshot& f) { f.telemetry.speed_mps = 40; }, false},
  };
  for (const auto& c : cases) {
    // A rig and thread of its own for each case, so that the previous case's values and send time
    // cannot influence this one.
    Rig rig;
    rig.visible = {"overlay-inputs"};
    InstantTelemetryThread thread(rig.env(), rig.source());
    rig.next = frame(1);
    thread.step();
    // Two milliseconds is well inside the 8 ms interval, so a second send can only come from
    // urgency.
    clock_.advance(milliseconds(2));
    auto f = frame(2);
    c.change(f);
    rig.next = f;
    thread.step();
    EXPECT_EQ(rig.sent.size(), c.urgent ? 2u : 1u) << c.what;
  }
}

TEST_F(InstantThread, NewFrameTestAndDisconnect) {
  InstantTelemetryThread thread(rig_.env(), rig_.source());
  rig_.next = frame(1);
  thread.step();
  // The interval has passed by now, so the drop below is due to the repeated tick and not to
  // holding.
  clock_.advance(milliseconds(16));
  thread.step();  // same tick, same connection: dropped
  EXPECT_EQ(rig_.sent.size(), 2u);  // one frame, two widgets

  // The simulator closes: one disconnected frame, cached and sent at once, then 25 ms pacing.
  rig_.sent.clear();
  // There is no tick to compare here. The changed connection is what makes this frame new, and the
  // second step, with the same state, sends nothing.
  rig_.next = frame(std::nullopt, false);
  clock_.advance(milliseconds(1));
  // Compared at the end to show that disconnected steps skip the frame wait and rely on the 25 ms
  // pause they return.
  const int waits_before = rig_.wait_calls;
  EXPECT_EQ(thread.step(), milliseconds(25));
  ASSERT_EQ(rig_.sent.size(), 2u);
  EXPECT_FALSE(rig_.sent[0].connected);
  EXPECT_EQ(thread.step(), milliseconds(25));
  EXPECT_EQ(rig_.sent.size(), 2u);
  EXPECT_EQ(rig_.wait_calls, waits_before);
}

// Another game gives a 20 ms pause and no visible instant widget 8 ms. In both cases the thread
// leaves before reading, so the source is not touched and nothing is cached.
TEST_F(InstantThread, IdlesForOtherGamesAndWithoutInstantWidgets) {
  InstantTelemetryThread thread(rig_.env(), rig_.source());
  rig_.game = "lmu";
  EXPECT_EQ(thread.step(), milliseconds(20));
  rig_.game = "iracing";
  rig_.visible = {"overlay-fuel"};
  EXPECT_EQ(thread.step(), milliseconds(8));
  rig_.visible = {};
  EXPECT_EQ(thread.step(), milliseconds(8));
  EXPECT_EQ(rig_.reads, 0);
  EXPECT_TRUE(rig_.sent.empty());
  EXPECT_EQ(FAST_SNAPSHOT_CACHE.read_if_fresh().status, CacheReadStatus::stale_or_empty);

  // After a pause the previous tick is forgotten: the same tick is new again.
  rig_.visible = {"overlay-gear"};
  rig_.next = frame(7);
  thread.step();
  rig_.visible = {};
  // This idle step does the forgetting. Without it tick 7 would still be the last one seen and the
  // repeat would be dropped.
  thread.step();
  rig_.visible = {"overlay-gear"};
  clock_.advance(milliseconds(20));
  thread.step();
  EXPECT_EQ(rig_.ticks_to("overlay-gear").size(), 2u);
}

TEST_F(InstantThread, FailureAndRecoveryLines) {
  InstantTelemetryThread thread(rig_.env(), rig_.source());
  // A failure is logged when its text differs from the last one logged, so A, A, B, A gives three
  // lines, while each failing step still pauses 4 ms.
  for (const char* text : {"A", "A", "B", "A"}) {
    rig_.next = base::fail(text);
    EXPECT_EQ(thread.step(), milliseconds(4));
  }
  rig_.next = frame(1);
  // One entry is used up by each of the three steps below. Neither unavailable nor timed_out
  // produces a warning, and a timeout is an ordinary outcome that returns no pause.
  rig_.waits = {base::fail("broken"), SdkFrameWait::unavailable, SdkFrameWait::timed_out};
  EXPECT_EQ(thread.step(), milliseconds(4));  // the failed wait pauses instead of spinning
  clock_.advance(milliseconds(16));
  rig_.next = frame(2);
  EXPECT_EQ(thread.step(), milliseconds(4));  // no event to wait on: the same pause
  rig_.next = frame(3);
  clock_.advance(milliseconds(16));
  EXPECT_EQ(thread.step(), milliseconds(0));
  const std::string read(INSTANT_READ_FAILED_PREFIX);
  const std::string recovered(INSTANT_RECOVERED_TEXT);
  // The first step after the failures logs twice: its good read reports the recovery, then its
  // broken wait opens a new failure.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"WARN", read + "A"},
      {"WARN", read + "B"},
      {"WARN", read + "A"},
      {"INFO", recovered},
      {"WARN", std::string(INSTANT_WAIT_FAILED_PREFIX) + "broken"},
      {"INFO", recovered}};
  EXPECT_EQ(rig_.log, expected);
}

// The answer falls into three cases: another game gets a fixed disconnected snapshot, a fresh
// cache entry is returned as stored, and otherwise a placeholder with its own source name comes
// back. None of them is an error.
TEST_F(InstantThread, FastSnapshotCommand) {
  auto other = get_fast_telemetry_snapshot("lmu");
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(other->source, "external-full-only");
  EXPECT_FALSE(other->connected);

  auto empty = get_fast_telemetry_snapshot("iracing");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->source, "velorin-fast-snapshot");

  ASSERT_TRUE(FAST_SNAPSHOT_CACHE.store(frame(9)));
  // 1900 ms is under the cache's 2000 ms limit. The further 100 ms below lands exactly on it,
  // which already counts as too old.
  clock_.advance(milliseconds(1900));
  auto young = get_fast_telemetry_snapshot("iracing");
  ASSERT_TRUE(young.ok());
  EXPECT_EQ(young->telemetry.tick_count, 9);
  EXPECT_TRUE(young->connected);
  clock_.advance(milliseconds(100));
  auto old = get_fast_telemetry_snapshot("iracing");
  ASSERT_TRUE(old.ok());
  EXPECT_EQ(old->source, "velorin-fast-snapshot");
  EXPECT_FALSE(old->telemetry.tick_count);
}

}  // namespace
}  // namespace velorin
