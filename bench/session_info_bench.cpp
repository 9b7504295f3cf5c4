// Session-information parse of a realistic 60-driver text (strict reading plus the text reader, the
// work done once per change of the simulator's counter) and its parts; and building both field lists
// for 64 cars (done on every read with field data). Report medians: --benchmark_repetitions=9
// --benchmark_report_aggregates_only=true.

#include <benchmark/benchmark.h>

#include "irsdk/field_lists.h"
#include "irsdk/session_info.h"
#include "irsdk/session_info_rows.h"
#include "irsdk/session_info_text.h"
#include "support/session_text_fixture.h"

namespace {

std::string sixty_driver_text() {
  velorin::testing::SessionTextOptions options;
  options.cars = 60;
  options.player_car_idx = 23;
  return velorin::testing::make_session_text(options);
}

void BM_ParseSessionInformation60(benchmark::State& state) {
  const std::string text = sixty_driver_text();
  for (auto _ : state) {
    auto parsed = velorin::irsdk::parse_session_information(text, 1);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseSessionInformation60)->Unit(benchmark::kMicrosecond);

void BM_StrictYamlOnly60(benchmark::State& state) {
  const std::string text = sixty_driver_text();
  for (auto _ : state) {
    auto tree = velorin::irsdk::parse_session_yaml(text);
    benchmark::DoNotOptimize(tree);
  }
}
BENCHMARK(BM_StrictYamlOnly60)->Unit(benchmark::kMicrosecond);

void BM_TextReaderOnly60(benchmark::State& state) {
  const std::string text = sixty_driver_text();
  for (auto _ : state) {
    velorin::irsdk::SessionTemplate session;
    velorin::irsdk::parse_session_info_text(session, text);
    auto rows = velorin::irsdk::build_session_driver_rows(velorin::irsdk::parse_session_text_drivers(text));
    benchmark::DoNotOptimize(session);
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_TextReaderOnly60)->Unit(benchmark::kMicrosecond);

void BM_BuildFieldLists64(benchmark::State& state) {
  velorin::testing::SessionTextOptions options;
  options.cars = 63;  // plus the pace car: 64 rows
  options.player_car_idx = 30;
  const auto rows = velorin::irsdk::parse_session_information(velorin::testing::make_session_text(options), 1).rows;
  velorin::irsdk::CarIdxArrays arrays;
  const std::size_t cars = 64;
  for (std::size_t c = 0; c < cars; ++c) {
    const double d = static_cast<double>(c);
    arrays.position.push_back(d);
    arrays.class_position.push_back(d);
    arrays.lap.push_back(5);
    arrays.lap_completed.push_back(4);
    arrays.lap_dist_pct.push_back(d / 64.0);
    arrays.best_lap_time.push_back(137.0 + d / 10.0);
    arrays.last_lap_time.push_back(138.0 + d / 10.0);
    arrays.tire_compound.push_back(0);
    arrays.track_surface.push_back(3);
    arrays.on_pit_road.push_back(0);
    arrays.est_time.push_back(d * 2.1);
    arrays.f2_time.push_back(100.0 - d * 2.1);
  }
  for (auto _ : state) {
    auto relative = velorin::irsdk::build_relative_list(arrays, rows, 30);
    auto car_list = velorin::irsdk::build_car_list(arrays, rows);
    benchmark::DoNotOptimize(relative);
    benchmark::DoNotOptimize(car_list);
  }
}
BENCHMARK(BM_BuildFieldLists64)->Unit(benchmark::kMicrosecond);

}  // namespace
