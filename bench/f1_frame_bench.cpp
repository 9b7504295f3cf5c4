// One 60 Hz frame of the F1 feed: a full set of datagrams (participants, session, session history,
// motion, lap data, car telemetry, car status and an event) taken by the intake, then one snapshot
// built from them, in each format. Run with the default repetitions and read the median line; the goal
// is under 20 microseconds a frame.

#include <benchmark/benchmark.h>

#include <vector>

#include "f1_session_scenario.h"
#include "game_data/f1/f1_intake.h"
#include "game_data/f1/f1_snapshot.h"

namespace {

using namespace velorin;

void decode_and_build_full_frame(benchmark::State& state) {
  const auto format = static_cast<std::uint16_t>(state.range(0));
  const f1_standin::F1SessionScenario session({.format = format, .player = 4, .cars = 22});
  // Frames a minute in, so laps, history and the whole field are filled; the frame identifiers in
  // each set are equal, which the intake takes again and again.
  const auto datagrams = session.full_set(60 * 60);
  auto feed = game_data::f1::new_f1_feed_state();
  auto now = game_data::f1::ReceiveTime{} + std::chrono::hours(1);
  for (auto _ : state) {
    now += std::chrono::microseconds(16667);
    for (const auto& datagram : datagrams) game_data::f1::accept_f1_datagram(feed, datagram.bytes(), now);
    auto snapshot = game_data::f1::build_f1_snapshot(feed, now);
    benchmark::DoNotOptimize(snapshot);
  }
  if (!feed.snapshot.connected) state.SkipWithError("the frame did not build a connected snapshot");
}
BENCHMARK(decode_and_build_full_frame)->Arg(2025)->Arg(2026)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace
