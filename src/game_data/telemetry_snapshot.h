#pragma once
// TelemetrySnapshot: the one normalised record of live simulator state. Every game reader fills it,
// the snapshot caches hold copies of it, and windows receive it as JSON (telemetry_json.h).
// A snapshot is a value: threads hand each other copies, never references.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "game_data/telemetry_values.h"

namespace velorin::game_data {

// "source" always names one of the program's fixed tag literals, so copying a snapshot never copies it.
using SourceTag = std::string_view;

struct PlayerDriverInfo {
  std::optional<std::string> user_name;
  std::optional<std::int64_t> user_id;
  std::optional<std::int64_t> irating;
  std::optional<std::int64_t> license_level;
  std::optional<std::int64_t> license_sub_level;
  std::optional<std::string> license_string;
  std::optional<std::string> car_path;
  std::optional<std::string> car_screen_name;
  std::optional<std::int64_t> car_class_id;
  std::optional<std::int64_t> car_idx;
  bool rating_reliable = false;  // set with is_rating_reliable() by the producer
  std::optional<double> shift_first_rpm;
  std::optional<double> shift_rpm;
  std::optional<double> shift_last_rpm;
  std::optional<double> shift_blink_rpm;
  std::optional<double> redline_rpm;
  std::optional<double> fuel_max_ltr;
  std::optional<double> est_lap_time;
  std::optional<std::string> setup_name;
};

struct TelemetrySnapshot {
  bool connected = false;
  SourceTag source;
  std::optional<std::int32_t> session_info_update;
  std::optional<std::int64_t> track_id;
  std::optional<std::string> track_name;
  std::optional<std::string> track_display_name;
  std::optional<std::string> track_config_name;
  std::optional<std::string> track_length;           // as the simulator words it, e.g. "5.79 km"
  std::optional<std::string> track_pit_speed_limit;  // e.g. "60.00 kph"
  std::optional<std::string> track_weather_type;
  std::optional<std::string> track_direction;
  std::optional<std::string> session_type;
  std::optional<std::int64_t> session_id;
  std::optional<std::int64_t> subsession_id;
  std::optional<std::int64_t> session_num;
  std::vector<std::pair<std::int64_t, std::string>> session_types;  // (number, type name), simulator order
  std::optional<PlayerDriverInfo> driver;
  std::optional<TelemetryValues> telemetry;
  bool replay_detected = false;
  std::string message;
};

// An iRating above 99, unless the licence reads exactly "R 0.01" (an absent licence does not block it).
bool is_rating_reliable(const std::optional<std::int64_t>& irating, const std::optional<std::string>& license_string);

// The reduced form of a producer that has nothing to show: tag and message, everything else absent.
TelemetrySnapshot make_status_snapshot(bool connected, SourceTag source, std::string message,
                                       std::optional<std::int32_t> session_info_update = std::nullopt);

// An independent deep copy (the records own everything but the tag, so a plain copy is deep).
TelemetrySnapshot clone_telemetry_snapshot(const TelemetrySnapshot& snapshot);

// The light copy for windows that show no field list: "field_data_included" false and both lists
// empty; a snapshot without telemetry comes back unchanged. Pass an rvalue to skip copying the lists.
TelemetrySnapshot strip_field_data(TelemetrySnapshot snapshot);

}  // namespace velorin::game_data
