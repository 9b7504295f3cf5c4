// Session-information parse of a realistic 60-driver text (strict reading plus the text reader, the
// work done once per change of the simulator's counter) and its parts; and building both field lists
// for 64 cars (done on every read with field data). Then the texts an attacker may publish within the
// SDK block's 4 MiB: one driver repeated by alias (20,000 times; as often as the node limit lets the
// strict reading through; a million times, past it), and the most the line reader is given to do. Each
// reports the rows and bytes the parse keeps. Report medians: --benchmark_repetitions=9
// --benchmark_report_aggregates_only=true.

#include <benchmark/benchmark.h>

#include "irsdk/field_lists.h"
#include "irsdk/session_info.h"
#include "irsdk/session_info_rows.h"
#include "irsdk/session_info_text.h"
#include "race_scenario.h"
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

// Rows and the bytes of their texts, as every read with field data copies them.
void report_kept(benchmark::State& state, const velorin::irsdk::ParsedSession& parsed) {
  std::size_t bytes = 0;
  for (const auto& row : parsed.rows) {
    bytes += row.name.size() + row.car_number.value_or("").size() + row.car_name.value_or("").size();
  }
  state.counters["rows"] = static_cast<double>(parsed.rows.size());
  state.counters["row_text_bytes"] = static_cast<double>(bytes);
}

void parse_text(benchmark::State& state, const std::string& text) {
  velorin::irsdk::ParsedSession parsed;
  for (auto _ : state) {
    parsed = velorin::irsdk::parse_session_information(text, 1);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  report_kept(state, parsed);
}

// What the simulator stand-in publishes (20 cars).
void BM_ParseStandinSession(benchmark::State& state) {
  parse_text(state, velorin::irsdk_standin::RaceScenario().session_info_text());
}
BENCHMARK(BM_ParseStandinSession)->Unit(benchmark::kMicrosecond);

// 130,000 aliases of the 15-node driver is just below the node limit; 1,000,000 (4 MB) is far past it.
void BM_ParseAliasBomb(benchmark::State& state) {
  parse_text(state, velorin::testing::make_alias_bomb_text(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_ParseAliasBomb)->Arg(20000)->Arg(130000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The most nodes the strict reading takes from the 4 MiB: a driver list of two million numbers.
void BM_ParseLargestTree(benchmark::State& state) {
  std::string text = "DriverInfo:\n Drivers: [0";
  while (text.size() + 4 < 2 * (velorin::irsdk::SESSION_YAML_MAX_NODES - 8)) text += ",0";
  parse_text(state, text + "]\n");
}
BENCHMARK(BM_ParseLargestTree)->Unit(benchmark::kMillisecond);

// 4 MiB that the YAML reader refuses at once (a tab) and the line reader reads whole: driver blocks of one
// car index (so the list never fills and every line is looked at), and then lines of one byte each (the
// most lines for the scans of every key).
std::string text_fallback_worst(bool blocks) {
  std::string text = "\tDriverInfo:\n DriverCarIdx: 1\n Drivers:\n";
  const std::string unit = blocks ? " - CarIdx: 0\n   UserName: A\n" : "\n";
  while (text.size() + unit.size() < 4 * 1024 * 1024) text += unit;
  return text;
}
void BM_ParseTextFallbackWorst(benchmark::State& state) { parse_text(state, text_fallback_worst(state.range(0) != 0)); }
BENCHMARK(BM_ParseTextFallbackWorst)->ArgName("blocks")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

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
