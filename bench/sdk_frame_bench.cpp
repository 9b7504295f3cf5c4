// One full per-frame read of an SDK block with 64 cars: header copy, buffer choice, the whole variable
// table with every player value and the twelve per-car arrays. Run with the default repetitions and
// read the median line.

#include <benchmark/benchmark.h>

#include "irsdk/frame_values.h"
#include "irsdk/sdk_memory.h"
#include "race_scenario.h"
#include "sdk_block_writer.h"

namespace {

using namespace velorin;

void full_frame_read_64_cars(benchmark::State& state) {
  irsdk_standin::RaceScenarioOptions options;
  options.cars = 63;  // and the pace car: 64 driver rows, one per array element
  options.array_length = 64;
  irsdk_standin::RaceScenario race(options);
  irsdk_standin::SdkBlockWriter writer;
  writer.set_session_info(race.session_info_text());
  race.write_frame(writer, 1234.5);
  writer.publish_frame();
  const auto view = writer.view();
  for (auto _ : state) {
    auto header = irsdk::read_sdk_header(view);
    auto frame = irsdk::read_frame_values(view, *header, true);
    benchmark::DoNotOptimize(frame);
  }
}
BENCHMARK(full_frame_read_64_cars)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace
