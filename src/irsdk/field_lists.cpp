#include "irsdk/field_lists.h"

#include <algorithm>
#include <cmath>

namespace velorin::irsdk {

namespace {

// The element for a car index, absent outside the array.
std::optional<double> element(const std::vector<double>& array, std::int64_t car_idx) {
  if (car_idx < 0 || static_cast<std::uint64_t>(car_idx) >= array.size()) return std::nullopt;
  return array[static_cast<std::size_t>(car_idx)];
}

std::optional<std::int64_t> position_of(const CarIdxArrays& a, std::int64_t c) {
  return plausible_count(element(a.position, c), 500);
}
std::optional<std::int64_t> class_position_of(const CarIdxArrays& a, std::int64_t c) {
  return plausible_count(element(a.class_position, c), 500);
}
std::optional<double> lap_dist_pct_of(const CarIdxArrays& a, std::int64_t c) {
  return plausible_number(element(a.lap_dist_pct, c), -1, 1.5);
}
// Not-a-number counts as on pit road (it is not 0.0); no element counts as off it.
bool on_pit_road_of(const CarIdxArrays& a, std::int64_t c) {
  auto value = element(a.on_pit_road, c);
  return value && !(*value == 0.0);
}

}  // namespace

std::vector<game_data::RelativeEntry> build_relative_list(const CarIdxArrays& arrays,
                                                          const std::vector<SessionDriverRow>& rows,
                                                          std::optional<std::int64_t> player_car_idx) {
  std::vector<game_data::RelativeEntry> entries;
  const std::vector<double>& est = arrays.est_time;
  const std::vector<double>& f2 = arrays.f2_time;
  if (!player_car_idx || *player_car_idx < 0 || static_cast<std::uint64_t>(*player_car_idx) >= est.size()) {
    return entries;
  }
  const std::size_t player = static_cast<std::size_t>(*player_car_idx);
  const double base = est[player];
  for (const SessionDriverRow& row : rows) {
    const std::int64_t c = row.car_idx;
    if (c == *player_car_idx || c < 0 || static_cast<std::uint64_t>(c) >= est.size()) continue;
    const std::size_t car = static_cast<std::size_t>(c);
    double gap = est[car] - base;
    if (player < f2.size() && car < f2.size()) {
      const double f2_gap = f2[player] - f2[car];
      if (std::isfinite(f2_gap) && std::fabs(f2_gap) <= RELATIVE_GAP_LIMIT_SECONDS) gap = f2_gap;
    }
    if (!std::isfinite(gap) || std::fabs(gap) > RELATIVE_GAP_LIMIT_SECONDS) continue;
    game_data::RelativeEntry entry;
    entry.name = row.name;
    entry.car_number = row.car_number;
    entry.class_id = row.class_id;
    entry.class_name = row.class_name;
    entry.class_color = row.class_color;
    entry.irating = row.irating;
    entry.position = position_of(arrays, c);
    entry.class_position = class_position_of(arrays, c);
    entry.gap_seconds = gap;
    entry.on_pit_road = on_pit_road_of(arrays, c);
    entry.ahead = gap >= 0.0;
    entries.push_back(std::move(entry));
  }
  std::stable_sort(entries.begin(), entries.end(), [](const auto& left, const auto& right) {
    return std::fabs(*left.gap_seconds) < std::fabs(*right.gap_seconds);
  });
  if (entries.size() > RELATIVE_LIST_LENGTH) entries.resize(RELATIVE_LIST_LENGTH);
  return entries;
}

std::vector<game_data::CarEntry> build_car_list(const CarIdxArrays& arrays, const std::vector<SessionDriverRow>& rows) {
  std::vector<game_data::CarEntry> entries;
  entries.reserve(rows.size());
  for (const SessionDriverRow& row : rows) {
    const std::int64_t c = row.car_idx;
    if (c < 0 || row.is_spectator || row.is_pace_car) continue;
    auto position = position_of(arrays, c);
    auto lap_dist_pct = lap_dist_pct_of(arrays, c);
    if (!position && !lap_dist_pct) continue;
    game_data::CarEntry entry;
    entry.car_idx = c;
    entry.name = row.name;
    entry.car_number = row.car_number;
    entry.car_name = row.car_name;
    entry.class_id = row.class_id;
    entry.class_name = row.class_name;
    entry.class_color = row.class_color;
    entry.irating = row.irating;
    entry.license_string = row.license_string;
    entry.position = position;
    entry.class_position = class_position_of(arrays, c);
    entry.lap = plausible_signed_count(element(arrays.lap, c), 100'000);
    entry.lap_completed = plausible_signed_count(element(arrays.lap_completed, c), 100'000);
    entry.lap_dist_pct = lap_dist_pct;
    entry.best_lap_time = plausible_number(element(arrays.best_lap_time, c), -1, 7200);
    entry.last_lap_time = plausible_number(element(arrays.last_lap_time, c), -1, 7200);
    entry.on_pit_road = on_pit_road_of(arrays, c);
    entry.tire_compound = plausible_signed_count(element(arrays.tire_compound, c), 100);
    entry.track_surface = plausible_signed_count(element(arrays.track_surface, c), 100);
    entries.push_back(std::move(entry));
  }
  std::stable_sort(entries.begin(), entries.end(), [](const auto& left, const auto& right) {
    return left.position.value_or(999) < right.position.value_or(999);
  });
  return entries;
}

}  // namespace velorin::irsdk
