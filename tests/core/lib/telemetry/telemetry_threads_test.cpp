// Both telemetry threads against the SDK stand-in publishing at 60 frames a second: what two shown
// widgets receive, and that nothing reaches a hidden one.
#include "lib/telemetry/telemetry_threads.h"

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "irsdk/full_reader.h"
#include "irsdk/process_check.h"
#include "irsdk/session_info_rows.h"
#include "lib/telemetry/detail_telemetry.h"
#include "lib/telemetry/instant_telemetry.h"
#include "lib/telemetry/telemetry_state.h"
#include "race_scenario.h"
#include "sdk_block_writer.h"
#include "support/fake_desktop.h"
#include "support/platform_fakes.h"

namespace velorin {
namespace {

using namespace std::chrono_literals;

struct Received {
  std::string label;
  std::string event;
  platform::MonotonicTime at;
};

TEST(TelemetryThreadsWithStandIn, ShownWidgetsGetTheirCadencesHiddenOnesNothing) {
  velorin::testing::ScopedObjectNamespace names;
  velorin::testing::FakeProcessList processes({"iRacingSim64DX11.exe"});
  irsdk::iracing_process_cache().with([](irsdk::IracingProcessCache& c) { c = irsdk::new_iracing_process_cache(); });
  irsdk::reset_sdk_heartbeat();
  irsdk::clear_session_cache();
  empty_snapshot_caches();

  std::string error;
  auto publisher = irsdk_standin::SdkSharedMemoryPublisher::create(&error);
  ASSERT_TRUE(publisher) << error;
  irsdk_standin::RaceScenario race;
  irsdk_standin::SdkBlockWriter writer;
  writer.set_session_info(race.session_info_text());
  std::atomic<bool> stop{false};
  std::thread simulator([&] {
    double session_time = 100.0;
    while (!stop) {
      race.write_frame(writer, session_time);
      writer.publish_frame();
      publisher->publish(writer);
      session_time += 1.0 / 60.0;
      std::this_thread::sleep_for(16ms);
    }
  });

  auto app = velorin::testing::FakeApp::with_window_table();
  std::mutex mutex;
  std::vector<Received> received;
  auto make_env = [&] {
    TelemetryThreadEnv env = telemetry_env_for(app);
    auto forward = env.emit;
    env.emit = [&, forward](const std::string& label, std::string_view event, const desktop::Json& payload) {
      {
        std::lock_guard lock(mutex);
        received.push_back({label, std::string(event), platform::monotonic_now()});
      }
      return forward(label, event, payload);
    };
    env.visible_widgets = [] { return TelemetryLabelSet{"overlay-gear", "overlay-fuel"}; };
    return env;
  };
  auto detail_env = make_env();
  auto instant_env = make_env();
  std::thread detail([&] {
    DetailTelemetryThread thread(detail_env, [](bool field, bool replay) {
      return irsdk::read_iracing_snapshot(field, replay);
    });
    while (!stop) detail_env.sleep(thread.step());
  });
  std::thread instant([&] {
    InstantTelemetryThread thread(instant_env, direct_fast_frame_source());
    while (!stop) instant_env.sleep(thread.step());
  });
  const std::string full(TELEMETRY_EVENT);
  const std::string fast(TELEMETRY_FAST_EVENT);
  const std::map<std::pair<std::string, std::string>, std::pair<std::chrono::milliseconds, std::size_t>> rules = {
      {{"main", full}, {100ms, 5}},
      {{"overlay-fuel", full}, {50ms, 10}},
      {{"overlay-gear", full}, {250ms, 2}},
      {{"overlay-gear", fast}, {8ms, 20}},
  };
  // Runs until every stream has had its count, however long a busy machine makes that take.
  const auto counts_reached = [&] {
    std::lock_guard lock(mutex);
    std::map<std::pair<std::string, std::string>, std::size_t> counts;
    for (const auto& r : received) ++counts[{r.label, r.event}];
    for (const auto& [key, rule] : rules) {
      if (counts[key] < rule.second) return false;
    }
    return true;
  };
  for (const auto deadline = std::chrono::steady_clock::now() + 30s;
       !counts_reached() && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(50ms);
  }
  stop = true;
  detail.join();
  instant.join();
  simulator.join();

  std::map<std::pair<std::string, std::string>, std::vector<platform::MonotonicTime>> times;
  for (const auto& r : received) times[{r.label, r.event}].push_back(r.at);
  // Only the two shown widgets and "main" were addressed, each with its own events.
  std::set<std::pair<std::string, std::string>> keys;
  for (const auto& [key, _] : times) keys.insert(key);
  EXPECT_EQ(keys, (std::set<std::pair<std::string, std::string>>{
                      {"main", full}, {"overlay-fuel", full}, {"overlay-gear", full}, {"overlay-gear", fast}}));

  // Each stream kept flowing, and no delivery came sooner than half its group's interval after the one
  // before (the schedule keeps the interval from due time to due time, so a late one is followed sooner).
  for (const auto& [key, rule] : rules) {
    const auto& list = times[key];
    EXPECT_GE(list.size(), rule.second) << key.first << " " << key.second;
    for (std::size_t i = 1; i < list.size(); ++i) {
      // The first fast frame (connection) and a gear change may come at once; a tick never comes twice.
      if (key.second == fast) continue;
      EXPECT_GE(list[i] - list[i - 1], rule.first / 2) << key.first << " " << key.second << " #" << i;
    }
  }
  const auto fast_read = get_fast_telemetry_snapshot("iracing");
  ASSERT_TRUE(fast_read.ok());
  EXPECT_TRUE(fast_read->connected);

  // The recorded app saw the same deliveries.
  for (const auto& e : app->events()) {
    EXPECT_TRUE(e.target == "main" || e.target == "overlay-gear" || e.target == "overlay-fuel") << e.target;
  }
  irsdk::reset_sdk_heartbeat();
  irsdk::clear_session_cache();
}

}  // namespace
}  // namespace velorin
