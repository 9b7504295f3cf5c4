#include "lib/telemetry/detail_telemetry.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/telemetry/telemetry_state.h"
#include "support/platform_fakes.h"

namespace velorin {
namespace {

using game_data::TelemetrySnapshot;
using std::chrono::milliseconds;

struct Delivery {
  std::string label;
  bool field_data;  // the payload carried field lists
  platform::MonotonicTime at;
};

// A recording window bus and the other services, all in one place for a test to steer.
struct Rig {
  std::vector<Delivery> deliveries;
  std::set<std::string> windows = {"main", "overlay-relative", "overlay-traffic", "overlay-fuel", "overlay-laptimes",
                                    "overlay-trackmap", "overlay-standings", "overlay-inputs", "overlay-weather"};
  TelemetryLabelSet visible;
  std::string game = "iracing";
  TelemetrySnapshot game_snapshot;
  bool auto_hide = true;
  int hides = 0;
  std::vector<std::pair<std::string, std::string>> log;
  // The next reads, in order; when empty, a connected snapshot.
  std::vector<base::Result<TelemetrySnapshot>> reads;
  std::vector<bool> field_reads;
  std::function<void()> on_read;  // runs in every read, e.g. to let fake time pass

  TelemetryThreadEnv env() {
    TelemetryThreadEnv e;
    e.emit = [this](const std::string& label, std::string_view event, const desktop::Json& payload) {
      if (!windows.count(label)) return false;
      EXPECT_EQ(event, TELEMETRY_EVENT);
      const auto& t = payload["telemetry"];
      deliveries.push_back({label, t.is_object() && t["field_data_included"] == true, platform::monotonic_now()});
      return true;
    };
    e.visible_widgets = [this] { return visible; };
    e.overlay_game_id = [this] { return game; };
    e.overlay_game_snapshot = [this] { return game_snapshot; };
    e.auto_hide_widgets = [this] { return auto_hide; };
    e.hide_all_widgets = [this] { ++hides; };
    e.log = [this](std::string_view level, std::string_view message) {
      log.emplace_back(std::string(level), std::string(message));
    };
    e.sleep = [](milliseconds) {};
    return e;
  }
  IracingSnapshotReader reader() {
    return [this](bool field, bool) -> base::Result<TelemetrySnapshot> {
      field_reads.push_back(field);
      if (on_read) on_read();
      if (!reads.empty()) {
        auto next = reads.front();
        reads.erase(reads.begin());
        return next;
      }
      return connected(field);
    };
  }
  static TelemetrySnapshot connected(bool field = false) {
    TelemetrySnapshot s = game_data::make_status_snapshot(true, "irsdk-shared-memory", "");
    s.telemetry.emplace();
    s.telemetry->field_data_included = field;
    if (field) s.telemetry->cars.emplace_back();
    return s;
  }
  std::map<std::string, int> count_by_label() const {
    std::map<std::string, int> counts;
    for (const auto& d : deliveries) ++counts[d.label];
    return counts;
  }
  std::vector<platform::MonotonicTime> times_of(const std::string& label) const {
    std::vector<platform::MonotonicTime> times;
    for (const auto& d : deliveries) {
      if (d.label == label) times.push_back(d.at);
    }
    return times;
  }
};

class DetailThread : public ::testing::Test {
 protected:
  void SetUp() override { empty_snapshot_caches(); }
  // Runs the thread for `span` of fake time, honouring each step's sleep.
  void run_for(DetailTelemetryThread& thread, milliseconds span) {
    const auto end = clock_.now() + span;
    while (clock_.now() < end) clock_.advance(thread.step());
  }
  velorin::testing::FakeClock clock_;
  Rig rig_;
};

TEST_F(DetailThread, FirstCycleDeliversMainAndVisibleGroupsAtOnce) {
  rig_.visible = {"overlay-relative", "overlay-fuel"};
  DetailTelemetryThread thread(rig_.env(), rig_.reader());
  EXPECT_EQ(thread.step(), milliseconds(16));  // the longest pause: nothing falls due sooner
  EXPECT_TRUE(thread.last_cycle().field_data_wanted);
  ASSERT_EQ(rig_.deliveries.size(), 3u);
  EXPECT_EQ(rig_.deliveries[0].label, "overlay-relative");
  EXPECT_TRUE(rig_.deliveries[0].field_data);
  EXPECT_EQ(rig_.deliveries[1].label, "overlay-fuel");
  EXPECT_FALSE(rig_.deliveries[1].field_data);
  EXPECT_EQ(rig_.deliveries[2].label, "main");
  EXPECT_FALSE(rig_.deliveries[2].field_data);
}

TEST_F(DetailThread, CadencesOverOneSecond) {
  struct Case {
    TelemetryLabelSet visible;
    std::string game;
    // Deliveries in 1 s of fake time: one at 0 ms, then one per interval of the group's own schedule
    // (0, 33, 66, ... for the relative group), however the deliveries were gathered into cycles.
    std::map<std::string, int> expected;
  };
  const Case cases[] = {
      {{}, "iracing", {{"main", 10}}},
      {{"overlay-relative"}, "iracing", {{"main", 10}, {"overlay-relative", 31}}},
      // In the relative group (full, 33 ms) and the instant group (light, 250 ms).
      {{"overlay-traffic"}, "iracing", {{"main", 10}, {"overlay-traffic", 31 + 4}}},
      {{"overlay-fuel"}, "iracing", {{"main", 10}, {"overlay-fuel", 20}}},
      {{"overlay-weather", "overlay-standings"}, "iracing",
       {{"main", 10}, {"overlay-weather", 6}, {"overlay-standings", 20}}},
      {{"overlay-inputs"}, "lmu", {{"main", 10}, {"overlay-inputs", 63}}},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.visible = c.visible;
    rig.game = c.game;
    rig.game_snapshot = Rig::connected();
    rig.game_snapshot.source = "overlay-game-lmu";
    DetailTelemetryThread thread(rig.env(), rig.reader());
    const auto end = clock_.now() + milliseconds(1000);
    while (clock_.now() < end) clock_.advance(thread.step());
    EXPECT_EQ(rig.count_by_label(), c.expected) << c.game << " " << c.visible.size();
    if (c.game != "iracing") {
      EXPECT_TRUE(rig.field_reads.empty());
    }
  }
}

// Milliseconds from `start` of each time.
std::vector<long> offsets(const std::vector<platform::MonotonicTime>& times, platform::MonotonicTime start) {
  std::vector<long> out;
  for (const auto t : times) out.push_back(static_cast<long>(std::chrono::duration_cast<milliseconds>(t - start).count()));
  return out;
}

// Each delivery is due one interval after the previous one was due, so the time a cycle takes does not
// stretch the interval: "main" keeps ten deliveries a second with 20 ms cycles.
TEST_F(DetailThread, GroupsKeepTheirRateWhenCyclesTakeTime) {
  struct Case {
    TelemetryLabelSet visible;
    std::map<std::string, int> expected;  // deliveries in 10 s
  };
  const Case cases[] = {
      {{}, {{"main", 100}}},
      {{"overlay-fuel"}, {{"main", 100}, {"overlay-fuel", 200}}},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.visible = c.visible;
    rig.on_read = [this] { clock_.advance(milliseconds(20)); };
    DetailTelemetryThread thread(rig.env(), rig.reader());
    const auto start = clock_.now();
    run_for(thread, milliseconds(10000));
    std::map<std::string, int> in_span;
    for (const auto& d : rig.deliveries) {
      if (d.at - start < milliseconds(10000)) ++in_span[d.label];
    }
    EXPECT_EQ(in_span, c.expected) << c.visible.size();
  }
}

// A late cycle: the next delivery still keeps to the schedule, but comes no sooner than half an interval
// after the late one; a group more than an interval behind starts again from then, with no catching up.
TEST_F(DetailThread, LateDeliveriesNeitherBurstNorDrift) {
  struct Case {
    milliseconds slow_read;  // the read of the cycle at 300 ms takes this long; every other read 20 ms
    std::vector<long> main_emits;  // ms after the start
  };
  const Case cases[] = {
      {milliseconds(20), {20, 120, 220, 320, 420, 520, 620, 720, 820}},
      // Made at 370, 30 ms before the next is due: that one waits to 420 (half an interval), then 500.
      {milliseconds(70), {20, 120, 220, 370, 440, 520, 620, 720, 820}},
      // Made at 650, far behind: one at 700 (half an interval), which starts the schedule again from there.
      {milliseconds(350), {20, 120, 220, 650, 720, 820}},
  };
  for (const auto& c : cases) {
    Rig rig;
    const auto start = clock_.now();
    rig.on_read = [&, this] { clock_.advance(clock_.now() - start == milliseconds(300) ? c.slow_read : milliseconds(20)); };
    DetailTelemetryThread thread(rig.env(), rig.reader());
    run_for(thread, milliseconds(850));
    EXPECT_EQ(offsets(rig.times_of("main"), start), c.main_emits) << c.slow_read.count();
  }
}

// Deliveries falling due within 2 ms of each other share one cycle: the relative group, due at 99 ms,
// goes with "main" at 100 ms and keeps its own schedule (132 ms next); due at 297 ms, 3 ms before "main",
// it has a cycle of its own.
TEST_F(DetailThread, DeliveriesDueWithinTwoMillisecondsShareACycle) {
  rig_.visible = {"overlay-relative"};
  DetailTelemetryThread thread(rig_.env(), rig_.reader());
  const auto start = clock_.now();
  run_for(thread, milliseconds(420));
  EXPECT_EQ(offsets(rig_.times_of("overlay-relative"), start),
            (std::vector<long>{0, 33, 66, 100, 132, 165, 200, 231, 264, 297, 330, 363, 396}));
  EXPECT_EQ(offsets(rig_.times_of("main"), start), (std::vector<long>{0, 100, 200, 300, 400}));
  // 13 relative cycles, and cycles of its own for "main" at 300 and 400 ms.
  EXPECT_EQ(rig_.field_reads.size(), 15u);
}

// Idle, the thread sleeps until the next delivery is due, but a widget shown meanwhile waits at most
// 16 ms for its first delivery (not until "main" falls due).
TEST_F(DetailThread, IdleSleepsUntilDueButNoticesANewWidgetSoon) {
  DetailTelemetryThread thread(rig_.env(), rig_.reader());
  clock_.advance(thread.step());  // "main", then the 1 ms pause
  int wakes = 0;
  for (auto slept = milliseconds(0); slept < milliseconds(60); ++wakes) {
    const auto pause = thread.step();
    EXPECT_GE(pause, milliseconds(1));
    EXPECT_LE(pause, milliseconds(16));
    slept += pause;
    clock_.advance(pause);
  }
  EXPECT_LE(wakes, 4);
  // Shown while the thread sleeps.
  const auto pause = thread.step();
  rig_.visible = {"overlay-fuel"};
  const auto shown_at = clock_.now();
  clock_.advance(pause);
  for (auto next = thread.step(); rig_.deliveries.size() < 2; next = thread.step()) clock_.advance(next);
  EXPECT_EQ(rig_.deliveries.back().label, "overlay-fuel");
  EXPECT_LE(clock_.now() - shown_at, milliseconds(16));
}

TEST_F(DetailThread, FieldDataOnlyWhenAFieldGroupIsDue) {
  rig_.visible = {"overlay-relative"};
  DetailTelemetryThread thread(rig_.env(), rig_.reader());
  run_for(thread, milliseconds(1000));
  int with_field = 0;
  int without = 0;
  for (bool f : rig_.field_reads) (f ? with_field : without)++;
  EXPECT_EQ(with_field, 31);
  // "main" shares the relative group's cycles, or has one of its own without field data; it always gets
  // the light copy.
  EXPECT_LE(with_field + without, 40);
  int main_deliveries = 0;
  for (const auto& d : rig_.deliveries) {
    if (d.label != "main") continue;
    ++main_deliveries;
    EXPECT_FALSE(d.field_data);
  }
  EXPECT_EQ(main_deliveries, 10);
  EXPECT_EQ(RELATIVE_SNAPSHOT_CACHE.read_if_fresh().status, CacheReadStatus::fresh);

  // Nothing visible: the relative cache is never written.
  empty_snapshot_caches();
  Rig idle;
  DetailTelemetryThread idle_thread(idle.env(), idle.reader());
  const auto end = clock_.now() + milliseconds(500);
  while (clock_.now() < end) clock_.advance(idle_thread.step());
  for (bool f : idle.field_reads) EXPECT_FALSE(f);
  EXPECT_EQ(RELATIVE_SNAPSHOT_CACHE.read_if_fresh().status, CacheReadStatus::stale_or_empty);
  EXPECT_EQ(SDK_SNAPSHOT_CACHE.read_if_fresh().status, CacheReadStatus::fresh);
}

TEST_F(DetailThread, HiddenLabelsAndMissingWindowsGetNothing) {
  rig_.visible = {"overlay-fuel"};
  rig_.windows.erase("main");
  DetailTelemetryThread thread(rig_.env(), rig_.reader());
  run_for(thread, milliseconds(300));
  for (const auto& d : rig_.deliveries) EXPECT_EQ(d.label, "overlay-fuel");
  // The main timer still advanced: no burst of main cycles.
  EXPECT_LE(rig_.field_reads.size(), 10u);
}

TEST_F(DetailThread, DisconnectConfirmation) {
  for (bool auto_hide : {true, false}) {
    Rig rig;
    rig.auto_hide = auto_hide;
    rig.visible = {"overlay-fuel"};
    DetailTelemetryThread thread(rig.env(), rig.reader());
    clock_.advance(thread.step());  // connected
    game_data::FastTelemetrySnapshot fast;
    fast.connected = true;
    ASSERT_TRUE(FAST_SNAPSHOT_CACHE.store(fast));
    ASSERT_TRUE(RELATIVE_SNAPSHOT_CACHE.store(Rig::connected(true)));

    // A failure right after a connected cycle, and the drop lasting: confirmed once it has lasted 1 s.
    const int steps = static_cast<int>(DISCONNECT_CONFIRM_AFTER / milliseconds(100));
    for (int i = 0; i <= steps; ++i) rig.reads.push_back(base::fail("no header"));
    for (int i = 0; i < steps; ++i) {
      clock_.advance(milliseconds(100));
      EXPECT_EQ(thread.step(), milliseconds(100));
    }
    EXPECT_EQ(rig.hides, 0);
    EXPECT_TRUE(FAST_SNAPSHOT_CACHE.read_if_fresh().snapshot);
    clock_.advance(milliseconds(100));
    thread.step();
    EXPECT_EQ(FAST_SNAPSHOT_CACHE.read_if_fresh().status, CacheReadStatus::stale_or_empty);
    EXPECT_EQ(RELATIVE_SNAPSHOT_CACHE.read_if_fresh().status, CacheReadStatus::stale_or_empty);
    EXPECT_EQ(rig.hides, auto_hide ? 1 : 0);
    ASSERT_EQ(rig.log.size(), 2u);
    EXPECT_EQ(rig.log[1], (std::pair<std::string, std::string>{"INFO", std::string(DISCONNECT_CONFIRMED_TEXT)}));
    // The status snapshot is what was cached and delivered.
    auto cached = SDK_SNAPSHOT_CACHE.read_if_fresh();
    ASSERT_TRUE(cached.snapshot);
    EXPECT_FALSE(cached.snapshot->connected);
    EXPECT_EQ(cached.snapshot->message, "iRacing telemetry temporarily unavailable: no header");

    // Still disconnected: no second confirmation.
    rig.reads.push_back(game_data::make_status_snapshot(false, "iracing-process", ""));
    clock_.advance(milliseconds(100));
    thread.step();
    EXPECT_EQ(rig.hides, auto_hide ? 1 : 0);
  }
}

// Short drops, however many, confirm nothing: the main window would keep the widgets hidden.
TEST_F(DetailThread, ShortDropsConfirmNoDisconnect) {
  DetailTelemetryThread thread(rig_.env(), rig_.reader());
  clock_.advance(thread.step());  // connected
  for (int drop = 0; drop < 10; ++drop) {
    rig_.reads.push_back(game_data::make_status_snapshot(false, "irsdk-shared-memory", "cut"));
    rig_.reads.push_back(game_data::make_status_snapshot(false, "irsdk-shared-memory", "cut"));
    clock_.advance(milliseconds(100));
    thread.step();
    clock_.advance(milliseconds(150));
    thread.step();
    rig_.reads.push_back(Rig::connected(true));
    clock_.advance(milliseconds(100));
    thread.step();
  }
  EXPECT_EQ(rig_.hides, 0);
  EXPECT_TRUE(rig_.log.empty());
}

TEST_F(DetailThread, NoDisconnectWithoutAConnectedCycleAndForOtherGames) {
  rig_.reads.push_back(game_data::make_status_snapshot(false, "iracing-process", ""));
  DetailTelemetryThread thread(rig_.env(), rig_.reader());
  thread.step();
  EXPECT_TRUE(rig_.log.empty());

  // Another game going offline is confirmed the same way.
  rig_.game = "ac";
  rig_.game_snapshot = Rig::connected();
  clock_.advance(milliseconds(100));
  thread.step();
  EXPECT_FALSE(thread.last_cycle().read_iracing);
  rig_.game_snapshot = game_data::make_status_snapshot(false, "overlay-game-ac", "AC closed");
  clock_.advance(milliseconds(100));
  thread.step();
  clock_.advance(DISCONNECT_CONFIRM_AFTER);
  thread.step();
  EXPECT_EQ(rig_.hides, 1);
}

TEST_F(DetailThread, FailureLinesOncePerText) {
  DetailTelemetryThread thread(rig_.env(), rig_.reader());
  const std::vector<std::optional<std::string>> sequence = {"A", "A", "A", "B", "A", std::nullopt, "A"};
  for (const auto& text : sequence) {
    if (text) {
      rig_.reads.push_back(base::fail(*text));
    } else {
      rig_.reads.push_back(game_data::make_status_snapshot(false, "iracing-process", ""));
    }
    clock_.advance(milliseconds(100));
    thread.step();
  }
  const std::string prefix(DETAIL_READ_FAILED_PREFIX);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"WARN", prefix + "A"}, {"WARN", prefix + "B"}, {"WARN", prefix + "A"},
      {"INFO", std::string(DETAIL_RECOVERED_TEXT)}, {"WARN", prefix + "A"}};
  EXPECT_EQ(rig_.log, expected);
}

}  // namespace
}  // namespace velorin
