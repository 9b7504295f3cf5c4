#include "lmu/lmu_monitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "lmu/lmu_resolved_layout.h"
#include "lmu_block_writer.h"

namespace velorin::lmu {
namespace {

using namespace std::chrono_literals;
using lmu_standin::LmuBlockWriter;

// One monitor cycle at a time with a clock that moves only when told and a block the test writes.
struct ScriptedMonitor {
  platform::MonotonicTime time = platform::MonotonicTime{} + 1000s;
  std::vector<std::string> games = {"lmu"};
  LmuBlockWriter writer;
  std::optional<std::string> read_failure;
  int scans = 0;
  int reads = 0;
  std::chrono::milliseconds clock_step_inside_cycle{0};  // time the cycle itself takes
  LmuMonitorCycle cycle{LmuMonitorSources{
      [this] {
        ++scans;
        return games;
      },
      [this]() -> base::Result<LmuSnapshot> {
        ++reads;
        if (read_failure) return base::fail(*read_failure);
        return read_lmu_snapshot_from(writer.view());
      },
      [this] {
        const auto now = time;
        time += clock_step_inside_cycle;
        return now;
      }}};

  LmuStatus run(std::chrono::milliseconds then_wait = 16ms) {
    LmuStatus status = cycle.run();
    time += then_wait;
    return status;
  }
};

TEST(LmuMonitor, WithoutTheGameNothingIsRead) {
  ScriptedMonitor monitor;
  monitor.games = {"iracing"};
  for (int i = 0; i < 3; ++i) {
    const LmuStatus status = monitor.run(250ms);
    EXPECT_EQ(status.state, "waiting");
    EXPECT_EQ(status.message, LMU_MESSAGE_WAITING);
    EXPECT_EQ(status.running_games, std::vector<std::string>{"iracing"});
    EXPECT_FALSE(status.mapping_open);
    EXPECT_FALSE(status.game_version);
    EXPECT_EQ(lmu_monitor_sleep(status), 250ms);
  }
  EXPECT_EQ(monitor.scans, 1);  // cycles at 0, 250 and 500 ms: the first scans
  monitor.games = {"LMU", "lmu2", " lmu"};
  monitor.run(1000ms);  // 750 ms: the old list still holds
  const LmuStatus status = monitor.run();  // 1,750 ms: scanned again
  EXPECT_EQ(monitor.scans, 2);
  EXPECT_EQ(status.running_games.size(), 3u);
  EXPECT_EQ(status.state, "waiting");
  EXPECT_EQ(monitor.reads, 0);  // only an entry of exactly "lmu" leads to a read
}

TEST(LmuMonitor, TheScanRunsAtMostOnceASecond) {
  ScriptedMonitor monitor;
  for (int i = 0; i < 125; ++i) monitor.run(16ms);  // 2 s of cycles
  EXPECT_EQ(monitor.scans, 2);
  EXPECT_EQ(monitor.reads, 125);
}

TEST(LmuMonitor, StatesOfOneCycle) {
  struct Case {
    const char* name;
    std::function<void(ScriptedMonitor&)> setup;
    std::string_view state;
    std::string message;
    bool mapping_open;
    std::optional<std::int32_t> version;
    bool sample;
    std::uint64_t reads, rejected;
  };
  const Case cases[] = {
      {"read fails", [](ScriptedMonitor& m) { m.read_failure = std::string(LMU_TEXT_NO_BLOCK); }, "waiting-data",
       std::string(LMU_TEXT_NO_BLOCK), false, std::nullopt, false, 0, 0},
      {"version refused", [](ScriptedMonitor& m) { m.writer.set("gameVersion", 11000); }, "layout-error",
       "Unrecognised LMU game version 11000; please send diagnostic details", true, 11000, false, 0, 1},
      {"no player vehicle", [](ScriptedMonitor& m) { m.writer.set("playerHasVehicle", 0); }, "connected",
       std::string(LMU_MESSAGE_CONNECTED), true, 12345, false, 1, 0},
      {"live", [](ScriptedMonitor&) {}, "live", std::string(LMU_MESSAGE_LIVE), true, 12345, true, 1, 0},
      {"not in real time", [](ScriptedMonitor& m) { m.writer.set("realtime", 0); }, "monitor",
       std::string(LMU_MESSAGE_MONITOR), true, 12345, true, 1, 0},
      {"no scoring record", [](ScriptedMonitor& m) { m.writer.set("vehicle[0].isPlayer", 0); }, "monitor",
       std::string(LMU_MESSAGE_MONITOR), true, 12345, true, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedMonitor monitor;
    c.setup(monitor);
    const LmuStatus status = monitor.run();
    EXPECT_EQ(status.state, c.state);
    EXPECT_EQ(status.message, c.message);
    EXPECT_EQ(status.mapping_open, c.mapping_open);
    EXPECT_EQ(status.game_version, c.version);
    EXPECT_EQ(status.location.has_value(), c.version.has_value());
    EXPECT_EQ(status.sample.has_value(), c.sample);
    EXPECT_EQ(status.age_ms.has_value(), c.sample);
    EXPECT_EQ(status.fresh, c.sample);
    EXPECT_EQ(status.reads, c.reads);
    EXPECT_EQ(status.rejected, c.rejected);
    EXPECT_EQ(lmu_monitor_sleep(status), c.mapping_open ? 16ms : 250ms);
  }
  EXPECT_EQ(LMU_MESSAGE_MONITOR.size(), 82u);
}

TEST(LmuMonitor, FreshnessFollowsTheSampleKey) {
  ScriptedMonitor monitor;
  LmuStatus status = monitor.run(1000ms);
  EXPECT_EQ(status.age_ms, 0u);
  EXPECT_EQ(status.state, "live");
  status = monitor.run(499ms);  // same key, 1000 ms after it appeared
  EXPECT_EQ(status.age_ms, 1000u);
  EXPECT_EQ(status.state, "live");
  status = monitor.run(16ms);
  EXPECT_EQ(status.age_ms, 1499u);
  EXPECT_TRUE(status.fresh);
  status = monitor.run(16ms);
  EXPECT_EQ(status.state, "stale");
  EXPECT_EQ(status.message, LMU_MESSAGE_STALE);
  EXPECT_FALSE(status.fresh);
  ASSERT_TRUE(status.sample);
  EXPECT_EQ(status.sample->elapsed, 600.0);  // the frozen values
  EXPECT_EQ(status.age_ms, 1515u);

  // A changed vehicle id or session with the same clock is a new sample.
  monitor.writer.set("slot[0].id", 99);
  EXPECT_EQ(monitor.run().age_ms, 0u);
  monitor.writer.set("session", 11);
  EXPECT_EQ(monitor.run().age_ms, 0u);
  monitor.writer.advance(0.01);
  EXPECT_EQ(monitor.run().age_ms, 0u);
  EXPECT_EQ(monitor.run().age_ms, 16u);
}

TEST(LmuMonitor, AFailedReadMakesTheNextSampleFreshButNotCountedAgain) {
  ScriptedMonitor monitor;
  monitor.run(1600ms);
  EXPECT_EQ(monitor.run().state, "stale");
  monitor.read_failure = "gone";
  EXPECT_EQ(monitor.run().state, "waiting-data");
  monitor.read_failure.reset();
  const LmuStatus status = monitor.run(3000ms);
  EXPECT_EQ(status.age_ms, 0u);
  EXPECT_EQ(status.state, "live");
  // The window of the first 2 s counted the key once; the failed read did not make it count twice.
  const LmuStatus closing = monitor.run();
  EXPECT_GT(closing.received_hz, 0.0);
  EXPECT_NEAR(closing.received_hz, 1 / 4.632, 1e-9);  // one key over the window that closed at 4,632 ms
}

TEST(LmuMonitor, ReceiveRateOverWindowsOfTwoSeconds) {
  ScriptedMonitor monitor;
  double first = -1;
  int cycles = 0;
  // A new key in every cycle, 16 ms apart.
  for (; cycles < 200; ++cycles) {
    monitor.writer.advance(0.016);
    const LmuStatus status = monitor.run(16ms);
    if (status.received_hz != 0.0) {
      first = status.received_hz;
      break;
    }
  }
  EXPECT_EQ(cycles, 125);  // the cycle starting at 2,000 ms closes the window, its own key counted
  EXPECT_NEAR(first, 126 / 2.0, 1e-9);

  // Frozen: no new key in the next window, so it closes with 0.
  double hz = first;
  for (int i = 0; i < 260; ++i) hz = monitor.run(16ms).received_hz;
  EXPECT_EQ(hz, 0.0);
  EXPECT_EQ(monitor.run().state, "stale");
}

TEST(LmuMonitor, RateWindowMeasuresToTheMomentItCloses) {
  ScriptedMonitor monitor;
  monitor.clock_step_inside_cycle = 1ms;  // each clock reading moves on 1 ms
  LmuStatus status;
  for (int i = 0; i < 200 && status.received_hz == 0.0; ++i) {
    monitor.writer.advance(0.016);
    status = monitor.run(15ms);
  }
  // 126 keys counted; the window ran from the thread's start to the second clock reading of the cycle
  // that closes it, which starts at 2,000 ms.
  EXPECT_NEAR(status.received_hz, 126 / 2.001, 1e-9);
}

TEST(LmuMonitor, RawVersionOfARefusedBlock) {
  ScriptedMonitor monitor;
  monitor.writer.set("gameVersion", 2147483648.0);
  monitor.writer.set("location", 7);
  const LmuStatus status = monitor.run();
  EXPECT_EQ(status.state, "layout-error");
  EXPECT_EQ(status.game_version, std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(status.location, 7);
}

}  // namespace
}  // namespace velorin::lmu
