/*
 * Translates the monitor's status into the snapshot that the game feed publishes. Gates come
 * first: a sample that is missing, stale, not realtime, unmatched in scoring or not under player
 * control yields only the source and a message. After them the catalog lookup supplies keys and
 * names, with the game's own texts as fallback, and the telemetry values are copied over with a
 * few unit changes. An optional reading that is absent stays absent or leaves the field's default.
 */
#include "lmu/lmu_overlay_frame.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "lmu/lmu_catalog.h"
#include "lmu/lmu_json.h"
#include "lmu/lmu_resolved_layout.h"

namespace velorin::lmu {

namespace {

// A missing entry, an entry that is no object, an absent key and a member that is no text all give
// nothing, so one value_or at the caller covers every case.
std::optional<std::string> text_member(const std::optional<nlohmann::json>& entry, const char* key) {
  if (!entry || !entry->is_object()) return std::nullopt;
  const auto member = entry->find(key);
  if (member == entry->end() || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

// elapsed x 1000, truncated toward zero, limited to the signed 32-bit range; elapsed is at most 1e9 s.
std::int32_t tick_count_of(double elapsed) {
  // 12.3456 s gives 12345. The clamp must come before the cast, because converting a double
  // outside the integer's range is undefined; the upper limit is reached after about 24.8 days.
  const double ticks = std::trunc(elapsed * 1000);
  constexpr double low = std::numeric_limits<std::int32_t>::min();
  constexpr double high = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::clamp(ticks, low, high));
}

// Keeps the order and the count of four: a wheel without a reading stays as an empty entry, so the
// others do not shift.
std::vector<std::optional<double>> wheels(const std::array<std::optional<double>, 4>& values) {
  return {values.begin(), values.end()};
}

}  // namespace

std::string_view lmu_session_name(std::int32_t session) {
  if (session >= 1 && session <= 4) return "Practice";
  if (session >= 5 && session <= 8) return "Qualifying";
  if (session == 9) return "Warmup";
  if (session >= 10 && session <= 13) return "Race";
  return "Session";
}

game_data::TelemetrySnapshot lmu_overlay_frame() { return lmu_overlay_frame_from(build_lmu_status()); }

game_data::TelemetrySnapshot lmu_overlay_frame_from(const LmuStatus& status) {
  game_data::TelemetrySnapshot snapshot;
  snapshot.source = LMU_SOURCE;
  snapshot.message = status.message;
  const auto& sample = status.sample;
  if (!sample || !status.fresh || !sample->realtime || !sample->scoring_matched) return snapshot;
  // An unknown control value is treated like a nonzero one. This gate stands before the lookup, so
  // the catalog is not touched for such frames.
  if (!sample->control || *sample->control != 0) {
    snapshot.message = LMU_MESSAGE_PLAYER_CONTROL;
    return snapshot;
  }

  const LmuCatalogMatch match = lookup_lmu_catalog_track(sample->track, sample->car);
  snapshot.connected = true;
  // match.track is also empty when several layouts share the name and none is resolved. The prefix
  // then keeps this key apart from the bare track text.
  snapshot.track_name = text_member(match.track, "key").value_or("lmu:unresolved:" + sample->track);
  snapshot.track_display_name = text_member(match.track, "name").value_or(sample->track);
  snapshot.track_config_name = text_member(match.track, "layout");
  if (sample->track_length) {
    // A length of 13626 m gives "13.626 km" and 5000 m gives "5 km".
    if (auto km = plain_decimal_text(*sample->track_length / 1000)) snapshot.track_length = *km + " km";
  }
  snapshot.session_num = sample->session;
  snapshot.session_type = std::string(lmu_session_name(sample->session));

  game_data::PlayerDriverInfo driver;
  driver.car_path = text_member(match.car, "key").value_or(lmu_car_key(sample->car));
  driver.car_screen_name = text_member(match.car, "name").value_or(sample->car);
  driver.rating_reliable = false;
  snapshot.driver = std::move(driver);

  game_data::TelemetryValues values;
  values.world_x = sample->position[0];
  values.world_y = sample->position[1];
  values.world_z = sample->position[2];
  values.session_num = sample->session;
  values.session_time = sample->elapsed;
  values.tick_count = tick_count_of(sample->elapsed);
  values.lap = sample->lap;
  // Lap 5 means four completed laps; lap 1 and anything below it mean none.
  values.lap_completed = sample->lap > 1 ? sample->lap - 1 : 0;
  if (sample->lap_distance && sample->track_length) {
    // The validator lets lap distances down to -1000 m through, so -50 m on a 5000 m track gives
    // -0.01 and the field stays unset. Its lower limit of 100 m for the track length keeps the
    // divisor from being zero.
    const double fraction = *sample->lap_distance / *sample->track_length;
    if (fraction >= 0 && fraction <= 1) values.lap_dist_pct = fraction;
  }
  values.lap_current_time = sample->lap_time;
  values.lap_last_time = sample->last_lap;
  values.lap_best_time = sample->best_lap;
  values.lap_invalid = sample->invalid_lap;
  values.fuel_level = sample->fuel_litres;
  values.fuel_unit = "L";
  // From km/h to m/s: 180 becomes 50.
  values.speed_mps = sample->speed_kph / 3.6;
  if (sample->gear) values.gear = *sample->gear;
  values.rpm = sample->rpm;
  values.throttle = sample->throttle;
  values.brake = sample->brake;
  values.clutch = sample->clutch;
  // The raw value runs the other way: a clutch of 0.25 gives 0.75.
  if (sample->clutch) values.clutch_raw = 1 - *sample->clutch;
  values.steering_input = sample->steering;
  if (sample->place) values.position = *sample->place;
  values.on_pit_road = sample->in_pits;
  values.is_on_track = true;
  values.air_temp = sample->air_celsius;
  values.track_temp = sample->track_celsius;
  values.tyre_temps = wheels(sample->tyre_celsius);
  values.tyre_pressures = wheels(sample->tyre_kpa);
  values.tyre_pressure_unit = "kPa";
  snapshot.telemetry = std::move(values);
  return snapshot;
}

}  // namespace velorin::lmu
