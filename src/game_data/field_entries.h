#pragma once
// One car of the field ("cars") and one car of the relative list ("relative") inside TelemetryValues.
// Plain value records that own their texts; written as JSON by telemetry_json.h with every key, in the
// order declared here.

#include <cstdint>
#include <optional>
#include <string>

namespace velorin::game_data {

struct CarEntry {
  std::int64_t car_idx = 0;  // index into the simulator's per-car arrays; 0 is a real car
  std::string name;
  std::optional<std::string> car_number;
  std::optional<std::string> car_name;
  std::optional<std::int64_t> class_id;
  std::optional<std::string> class_name;
  std::optional<std::string> class_color;  // the simulator's notation; pages turn it into a colour
  std::optional<std::int64_t> irating;
  std::optional<std::string> license_string;
  std::optional<std::int64_t> position;
  std::optional<std::int64_t> class_position;
  std::optional<std::int64_t> lap;
  std::optional<std::int64_t> lap_completed;
  std::optional<double> lap_dist_pct;
  std::optional<double> best_lap_time;
  std::optional<double> last_lap_time;
  bool on_pit_road = false;  // false also when the producer has no reading
  std::optional<std::int64_t> tire_compound;
  std::optional<std::int64_t> track_surface;
};

struct RelativeEntry {
  std::string name;
  std::optional<std::string> car_number;
  std::optional<std::int64_t> class_id;
  std::optional<std::string> class_name;
  std::optional<std::string> class_color;
  std::optional<std::int64_t> irating;
  std::optional<std::int64_t> position;
  std::optional<std::int64_t> class_position;
  std::optional<double> gap_seconds;  // >= 0: the car is ahead of the player; < 0: behind
  bool on_pit_road = false;
  bool ahead = false;  // exactly gap_seconds >= 0 (-0.0 included)
};

}  // namespace velorin::game_data
