#include "irsdk/frame_values.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "irsdk/sdk_variables.h"

namespace velorin::irsdk {
namespace {

using game_data::TelemetryValues;

enum class ReadKind { number, symmetric, count, signed_count, flags, flag };

using NumberField = std::optional<double> TelemetryValues::*;
using IntegerField = std::optional<std::int64_t> TelemetryValues::*;
using BitsField = std::optional<std::uint64_t> TelemetryValues::*;
using FlagField = std::optional<bool> TelemetryValues::*;
using Field = std::variant<NumberField, IntegerField, BitsField, FlagField>;

struct Rule {
  ReadKind kind;
  double low;
  double high;
  Field field;
  bool first_present_wins = false;
};

Rule number(NumberField field, double low, double high) { return {ReadKind::number, low, high, field}; }
Rule symmetric(NumberField field, double bound, bool first_wins = false) {
  return {ReadKind::symmetric, -bound, bound, field, first_wins};
}
Rule count(IntegerField field, double high, bool first_wins = false) {
  return {ReadKind::count, 0, high, field, first_wins};
}
Rule signed_count(IntegerField field, double high, bool first_wins = false) {
  return {ReadKind::signed_count, -1, high, field, first_wins};
}
Rule flags(BitsField field) { return {ReadKind::flags, 0, 0, field}; }
Rule flag(FlagField field) { return {ReadKind::flag, 0, 0, field}; }

using V = TelemetryValues;

// A name of printable ASCII only has nothing to decode or trim, so it is looked up where it lies; any
// other name (empty when this one is) goes through the full decoding.
std::string_view plain_var_name(const SdkVarHeader& var) {
  std::size_t length = 0;
  while (length < SDK_VAR_NAME_BYTES && var.name[length] != '\0') {
    if (var.name[length] <= ' ' || var.name[length] > '~') return {};
    ++length;
  }
  return std::string_view(var.name, length);
}

const std::unordered_map<std::string_view, Rule>& value_rules() {
  static const std::unordered_map<std::string_view, Rule> rules = {
      {"Lat", symmetric(&V::latitude, 90)},
      {"Lon", symmetric(&V::longitude, 180)},
      {"Alt", number(&V::altitude, -1000, 10000)},
      {"YawNorth", symmetric(&V::yaw_north, 7)},
      {"Pitch", symmetric(&V::pitch, 7)},
      {"Roll", symmetric(&V::roll, 7)},
      {"SessionNum", count(&V::session_num, 1000)},
      {"SessionTime", number(&V::session_time, 0, 604800)},
      {"SessionTimeRemain", number(&V::session_time_remain, -1, 604800)},
      {"Lap", count(&V::lap, 10000)},
      {"LapCompleted", count(&V::lap_completed, 10000)},
      {"LapDistPct", number(&V::lap_dist_pct, -1, 1.5)},
      {"LapCurrentLapTime", number(&V::lap_current_time, -1, 7200)},
      {"LapLastLapTime", number(&V::lap_last_time, -1, 7200)},
      {"LapBestLapTime", number(&V::lap_best_time, -1, 7200)},
      {"FuelLevel", number(&V::fuel_level, 0, 1000)},
      {"FuelLevelPct", number(&V::fuel_level_pct, 0, 1.5)},
      {"FuelUsePerHour", number(&V::fuel_use_per_hour, 0, 10000)},
      {"Speed", number(&V::speed_mps, 0, 200)},
      {"Gear", signed_count(&V::gear, 12)},
      {"RPM", number(&V::rpm, 0, 30000)},
      {"Throttle", number(&V::throttle, 0, 1)},
      {"Brake", number(&V::brake, 0, 1)},
      {"BrakeABSactive", flag(&V::brake_abs_active)},
      {"Clutch", number(&V::clutch, 0, 1)},
      {"ClutchRaw", number(&V::clutch_raw, 0, 1)},
      {"IsOnTrack", flag(&V::is_on_track)},
      {"SteeringWheelAngle", symmetric(&V::steering_wheel_angle, 20)},
      {"SteeringWheelAngleMax", number(&V::steering_wheel_angle_max, 0.01, 20)},
      {"PlayerCarPosition", count(&V::position, 500)},
      {"PlayerCarClassPosition", count(&V::class_position, 500)},
      {"PlayerCarMyIncidentCount", count(&V::incidents, 10000, true)},
      {"PlayerCarTeamIncidentCount", count(&V::incidents, 10000, true)},
      {"OnPitRoad", flag(&V::on_pit_road)},
      {"IsInGarage", flag(&V::is_in_garage)},
      {"PlayerCarInPitStall", flag(&V::player_in_pit_stall)},
      {"SessionFlags", flags(&V::session_flags)},
      {"SessionState", count(&V::session_state, 20)},
      {"SessionLapsRemain", signed_count(&V::session_laps_remain, 100000, true)},
      {"SessionLapsRemainEx", signed_count(&V::session_laps_remain, 100000, true)},
      {"SessionLapsTotal", signed_count(&V::session_laps_total, 100000)},
      {"PitsOpen", flag(&V::pits_open)},
      {"PitstopActive", flag(&V::pitstop_active)},
      {"PitRepairLeft", number(&V::pit_repair_left, 0, 86400)},
      {"PitOptRepairLeft", number(&V::pit_opt_repair_left, 0, 86400)},
      {"PitSvFlags", flags(&V::pit_sv_flags)},
      {"PitSvFuel", number(&V::pit_sv_fuel, 0, 1000)},
      {"PitSvLFP", number(&V::pit_sv_lfp, 0, 1000)},
      {"PitSvRFP", number(&V::pit_sv_rfp, 0, 1000)},
      {"PitSvLRP", number(&V::pit_sv_lrp, 0, 1000)},
      {"PitSvRRP", number(&V::pit_sv_rrp, 0, 1000)},
      {"PitSvTireCompound", signed_count(&V::pit_sv_tire_compound, 100)},
      {"PlayerTireCompound", signed_count(&V::player_tire_compound, 100)},
      {"TireSetsAvailable", signed_count(&V::tire_sets_available, 1000)},
      {"TireSetsUsed", signed_count(&V::tire_sets_used, 1000)},
      {"LeftTireSetsAvailable", signed_count(&V::left_tire_sets_available, 1000)},
      {"LeftTireSetsUsed", signed_count(&V::left_tire_sets_used, 1000)},
      {"RightTireSetsAvailable", signed_count(&V::right_tire_sets_available, 1000)},
      {"RightTireSetsUsed", signed_count(&V::right_tire_sets_used, 1000)},
      {"RearTireSetsAvailable", signed_count(&V::rear_tire_sets_available, 1000)},
      {"RearTireSetsUsed", signed_count(&V::rear_tire_sets_used, 1000)},
      {"AirTemp", number(&V::air_temp, -100, 150)},
      {"TrackTemp", number(&V::track_temp, -100, 200)},
      {"TrackTempCrew", number(&V::track_temp_crew, -100, 200)},
      {"Precipitation", number(&V::precipitation, 0, 100)},
      {"RelativeHumidity", number(&V::relative_humidity, 0, 1.5)},
      {"FogLevel", number(&V::fog_level, 0, 1.5)},
      {"WindVel", number(&V::wind_vel, 0, 200)},
      {"WindDir", symmetric(&V::wind_dir, 20)},
      {"Skies", count(&V::skies, 20)},
      {"TrackWetness", count(&V::track_wetness, 20)},
      {"WeatherDeclaredWet", flag(&V::weather_declared_wet)},
      {"LatAccel", symmetric(&V::lat_accel, 200, true)},
      {"LatAccel_ST", symmetric(&V::lat_accel, 200, true)},
      {"LongAccel", symmetric(&V::long_accel, 200, true)},
      {"LongAccel_ST", symmetric(&V::long_accel, 200, true)},
      {"VertAccel", symmetric(&V::vert_accel, 200, true)},
      {"VertAccel_ST", symmetric(&V::vert_accel, 200, true)},
      {"EngineWarnings", flags(&V::engine_warnings)},
      {"WaterTemp", number(&V::water_temp, -100, 300)},
      {"OilTemp", number(&V::oil_temp, -100, 300)},
      {"OilPress", number(&V::oil_press, 0, 10000)},
      {"Voltage", number(&V::voltage, 0, 100)},
      {"ShiftIndicatorPct", number(&V::shift_indicator_pct, 0, 2)},
      {"LapDeltaToBestLap", symmetric(&V::delta_to_best, 120)},
      {"LapDeltaToBestLap_OK", flag(&V::delta_to_best_ok)},
      {"LapDeltaToOptimalLap", symmetric(&V::delta_to_optimal, 120)},
      {"LapDeltaToOptimalLap_OK", flag(&V::delta_to_optimal_ok)},
      {"CarLeftRight", count(&V::car_left_right, 10)},
      {"IsReplayPlaying", flag(&V::is_replay_playing)},
      {"ReplayFrameNum", count(&V::replay_frame_num, 10000000)},
      {"ReplayFrameNumEnd", count(&V::replay_frame_num_end, 10000000)},
  };
  return rules;
}

using ArrayField = std::vector<double> CarIdxArrays::*;

const std::unordered_map<std::string_view, ArrayField>& array_rules() {
  static const std::unordered_map<std::string_view, ArrayField> rules = {
      {"CarIdxLap", &CarIdxArrays::lap},
      {"CarIdxLapCompleted", &CarIdxArrays::lap_completed},
      {"CarIdxLapDistPct", &CarIdxArrays::lap_dist_pct},
      {"CarIdxPosition", &CarIdxArrays::position},
      {"CarIdxClassPosition", &CarIdxArrays::class_position},
      {"CarIdxOnPitRoad", &CarIdxArrays::on_pit_road},
      {"CarIdxBestLapTime", &CarIdxArrays::best_lap_time},
      {"CarIdxLastLapTime", &CarIdxArrays::last_lap_time},
      {"CarIdxEstTime", &CarIdxArrays::est_time},
      {"CarIdxF2Time", &CarIdxArrays::f2_time},
      {"CarIdxTireCompound", &CarIdxArrays::tire_compound},
      {"CarIdxTrackSurface", &CarIdxArrays::track_surface},
  };
  return rules;
}

bool holds_value(const TelemetryValues& values, const Field& field) {
  return std::visit([&](auto member) { return (values.*member).has_value(); }, field);
}

void apply_rule(TelemetryValues& values, const Rule& rule, ByteView buffer, const SdkVarHeader& var) {
  const auto offset = static_cast<std::uint32_t>(var.offset);
  switch (rule.kind) {
    case ReadKind::number:
      values.*std::get<NumberField>(rule.field) =
          plausible_number(sdk_var_as_f64(buffer, var.var_type, offset), rule.low, rule.high);
      break;
    case ReadKind::symmetric:
      values.*std::get<NumberField>(rule.field) =
          plausible_symmetric(sdk_var_as_f64(buffer, var.var_type, offset), rule.high);
      break;
    case ReadKind::count:
      values.*std::get<IntegerField>(rule.field) =
          plausible_count(sdk_var_as_f64(buffer, var.var_type, offset), rule.high);
      break;
    case ReadKind::signed_count:
      values.*std::get<IntegerField>(rule.field) =
          plausible_signed_count(sdk_var_as_f64(buffer, var.var_type, offset), rule.high);
      break;
    case ReadKind::flags:
      values.*std::get<BitsField>(rule.field) = sdk_var_as_u64(buffer, var.var_type, offset);
      break;
    case ReadKind::flag:
      values.*std::get<FlagField>(rule.field) = sdk_var_as_bool(buffer, var.var_type, offset);
      break;
  }
}

}  // namespace

std::optional<double> plausible_number(std::optional<double> value, double low, double high) {
  if (!value || !std::isfinite(*value) || *value < low || *value > high) return std::nullopt;
  return value;
}

std::optional<double> plausible_symmetric(std::optional<double> value, double bound) {
  if (!value || !std::isfinite(*value) || std::fabs(*value) > bound) return std::nullopt;
  return value;
}

std::optional<std::int64_t> plausible_count(std::optional<double> value, double high) {
  if (!value || !std::isfinite(*value) || *value < 0.0 || *value > high) return std::nullopt;
  return static_cast<std::int64_t>(std::trunc(*value));
}

std::optional<std::int64_t> plausible_signed_count(std::optional<double> value, double high) {
  if (!value || !std::isfinite(*value) || *value < -1.0 || *value > high) return std::nullopt;
  return static_cast<std::int64_t>(std::trunc(*value));
}

namespace {

// `table` holds the variable headers from the first; a header past its end ends the walk (no later one
// can be inside it either).
FrameRead frame_values_from(ByteView table, std::int32_t variable_count, ByteView buffer, const SdkBufferEntry& latest,
                            bool include_field_data) {
  FrameRead frame;
  TelemetryValues& values = frame.values;
  values.tick_count = latest.tick_count;
  values.field_data_included = include_field_data;

  const auto& rules = value_rules();
  const auto& arrays = array_rules();
  for (std::int32_t i = 0; i < variable_count; ++i) {
    SdkVarHeader var{};
    if (!platform::copy_from_view(table, static_cast<std::size_t>(i) * sizeof(SdkVarHeader), var)) break;
    if (var.count < 1) continue;
    std::string decoded;
    std::string_view name = plain_var_name(var);
    if (name.empty()) {
      decoded = sdk_var_name(var);
      name = decoded;
    }
    if (auto rule = rules.find(name); rule != rules.end()) {
      if (rule->second.first_present_wins && holds_value(values, rule->second.field)) continue;
      apply_rule(values, rule->second, buffer, var);
    } else if (include_field_data) {
      if (auto array = arrays.find(name); array != arrays.end()) {
        frame.arrays.*(array->second) = read_sdk_array(buffer, var.var_type, var.offset, var.count);
      }
    }
  }
  return frame;
}

}  // namespace

std::optional<FrameRead> read_frame_values(ByteView view, const SdkHeader& header, bool include_field_data) {
  if (!variable_table_in_bounds(header)) return std::nullopt;
  const SdkBufferEntry latest = *select_latest_buffer(header);
  const auto table_offset = static_cast<std::size_t>(header.variable_header_offset);
  const ByteView table = table_offset <= view.size() ? view.subspan(table_offset) : ByteView{};
  return frame_values_from(table, header.variable_count, sdk_buffer_view(view, latest), latest, include_field_data);
}

BlockFrameRead read_frame_values(const platform::BlockSource& block, const SdkHeader& header, bool include_field_data) {
  BlockFrameRead read;
  if (!variable_table_in_bounds(header)) return read;
  const SdkBufferEntry latest = *select_latest_buffer(header);
  const auto table = read_sdk_var_table(block, header);
  if (!table) {
    read.whole = false;
    return read;
  }
  std::size_t extent = 0;
  for (const SdkVarHeader& var : *table) extent = std::max(extent, sdk_var_extent(var.var_type, var.offset, var.count));
  std::vector<std::byte> buffer(extent);
  if (!platform::read_whole(block, static_cast<std::size_t>(latest.buffer_offset), buffer)) {
    read.whole = false;
    return read;
  }
  read.frame = frame_values_from(std::as_bytes(std::span(*table)), header.variable_count, buffer, latest, include_field_data);
  return read;
}

}  // namespace velorin::irsdk
