// One read of the LMU block and its validation, as the monitor does about sixty times a second while
// the game runs: goal, a median under 100 microseconds. Run with --benchmark_repetitions to see the median.
// The shared variant opens, maps and releases the named block each time, as the reader does.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <string>

#include "lmu/lmu_block.h"
#include "lmu/lmu_sample.h"
#include "lmu_block_writer.h"
#include "platform/object_names.h"

namespace {

using namespace velorin;

void read_and_validate_in_memory(benchmark::State& state) {
  lmu_standin::LmuBlockWriter writer;
  writer.set("scoringVehicleCount", 40);
  writer.set("telemetryVehicleCount", 40);
  for (auto _ : state) {
    auto snapshot = lmu::read_lmu_snapshot_from(writer.view());
    auto validation = lmu::validate_lmu_snapshot(*snapshot);
    benchmark::DoNotOptimize(validation);
  }
}
BENCHMARK(read_and_validate_in_memory);

void read_and_validate_shared(benchmark::State& state) {
  platform::set_object_namespace("lmu-bench-" + std::to_string(::getpid()));
  lmu_standin::LmuBlockWriter writer;
  writer.set("scoringVehicleCount", 40);
  writer.set("telemetryVehicleCount", 40);
  auto publisher = lmu_standin::LmuSharedMemoryPublisher::create();
  if (!publisher || !publisher->publish(writer)) {
    state.SkipWithError("cannot publish the LMU block");
    return;
  }
  for (auto _ : state) {
    auto snapshot = lmu::read_lmu_snapshot();
    if (!snapshot.ok()) {
      state.SkipWithError(snapshot.error().c_str());
      break;
    }
    auto validation = lmu::validate_lmu_snapshot(*snapshot);
    benchmark::DoNotOptimize(validation);
  }
}
BENCHMARK(read_and_validate_shared)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace
