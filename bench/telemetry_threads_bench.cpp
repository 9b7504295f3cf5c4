// The instant thread against the SDK stand-in at 60 frames a second: time from the stand-in's frame
// signal to the fast event handed to the window bus (median and 99th percentile), and the CPU time of
// the instant and detail threads with five shown widgets, as a share of one core.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "irsdk/full_reader.h"
#include "lib/telemetry/detail_telemetry.h"
#include "lib/telemetry/instant_telemetry.h"
#include "race_scenario.h"
#include "sdk_block_writer.h"
#include "support/platform_fakes.h"

namespace velorin {
namespace {

using namespace std::chrono_literals;

double thread_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_InstantFrameLatencyAt60Hz(benchmark::State& state) {
  velorin::testing::ScopedObjectNamespace names;
  velorin::testing::FakeProcessList processes({"iRacingSim64DX11.exe"});
  auto publisher = irsdk_standin::SdkSharedMemoryPublisher::create();
  irsdk_standin::RaceScenario race;
  irsdk_standin::SdkBlockWriter writer;
  writer.set_session_info(race.session_info_text());

  std::atomic<std::int64_t> signalled_ns{0};
  std::mutex mutex;
  std::vector<double> latencies_us;
  std::atomic<bool> stop{false};
  std::atomic<double> instant_cpu{0}, detail_cpu{0};
  TelemetryThreadEnv env;
  env.emit = [&](const std::string& label, std::string_view event, const desktop::Json&) {
    if (event == TELEMETRY_FAST_EVENT && label == "overlay-inputs") {
      const auto now = platform::monotonic_now().time_since_epoch().count();
      const auto sent = signalled_ns.exchange(0);
      if (sent != 0) {
        std::lock_guard lock(mutex);
        latencies_us.push_back(static_cast<double>(now - sent) / 1000.0);
      }
    }
    return true;
  };
  env.visible_widgets = [] {
    return TelemetryLabelSet{"overlay-inputs", "overlay-gear", "overlay-relative", "overlay-fuel", "overlay-standings"};
  };
  env.overlay_game_id = [] { return std::string(IRACING_GAME_ID); };
  env.overlay_game_snapshot = [] { return game_data::TelemetrySnapshot{}; };
  env.auto_hide_widgets = [] { return false; };
  env.hide_all_widgets = [] {};
  env.log = [](std::string_view, std::string_view) {};
  env.sleep = [](std::chrono::milliseconds pause) {
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
  };

  std::thread instant([&] {
    InstantTelemetryThread thread(env, direct_fast_frame_source());
    const double start = thread_cpu_seconds();
    while (!stop) env.sleep(thread.step());
    instant_cpu = thread_cpu_seconds() - start;
  });
  std::thread detail([&] {
    DetailTelemetryThread thread(env, [](bool f, bool r) { return irsdk::read_iracing_snapshot(f, r); });
    const double start = thread_cpu_seconds();
    while (!stop) env.sleep(thread.step());
    detail_cpu = thread_cpu_seconds() - start;
  });

  const auto began = platform::monotonic_now();
  double session_time = 100.0;
  for (auto _ : state) {
    race.write_frame(writer, session_time);
    writer.publish_frame();
    signalled_ns = platform::monotonic_now().time_since_epoch().count();
    publisher->publish(writer);
    session_time += 1.0 / 60.0;
    std::this_thread::sleep_for(16ms);
  }
  stop = true;
  instant.join();
  detail.join();
  const double wall = std::chrono::duration<double>(platform::monotonic_now() - began).count();

  std::sort(latencies_us.begin(), latencies_us.end());
  if (!latencies_us.empty()) {
    state.counters["latency_median_us"] = latencies_us[latencies_us.size() / 2];
    state.counters["latency_p99_us"] = latencies_us[std::min(latencies_us.size() - 1, latencies_us.size() * 99 / 100)];
  }
  state.counters["instant_cpu_pct"] = 100.0 * instant_cpu / wall;
  state.counters["detail_cpu_pct"] = 100.0 * detail_cpu / wall;
}
BENCHMARK(BM_InstantFrameLatencyAt60Hz)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace velorin
