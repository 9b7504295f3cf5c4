#pragma once
// Whether one LMU snapshot can be relied on, and the player's sample taken from it. The checks run from
// the layout outwards (sizes, game version, location, counts, then the player's clock, position, velocity
// and orientation, where a shifted layout shows up as absurd numbers); the first failure ends the check
// with a text for the user. An optional member out of its window is absent, never a failure.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/result.h"
#include "lmu/lmu_block.h"

namespace velorin::lmu {

// The player's car in one snapshot. Members in the order of the status's JSON keys (the name in the
// comment); absent optionals are written as null.
struct LmuCaptureSample {
  double elapsed = 0;       // elapsed: telemetry clock, s
  std::int32_t vehicle_id = 0;  // vehicleId
  std::int32_t lap = 0;     // lap
  std::string car;          // car
  std::string track;        // track
  std::array<double, 3> position{};     // position, m
  std::array<double, 3> velocity{};     // velocity, m/s
  std::array<double, 9> orientation{};  // orientation
  double speed_kph = 0;                 // speedKph
  std::optional<std::int32_t> gear;     // gear
  std::optional<double> rpm;            // rpm
  std::optional<double> throttle;       // throttle
  std::optional<double> brake;          // brake
  std::optional<double> steering;       // steering
  std::optional<double> clutch;         // clutch
  std::optional<double> fuel_litres;    // fuelLitres
  std::optional<double> lap_time;       // lapTime
  std::optional<double> lap_distance;   // lapDistance
  std::optional<double> track_length;   // trackLength
  std::optional<double> best_lap;       // bestLap
  std::optional<double> last_lap;       // lastLap
  std::optional<std::uint8_t> sector;   // sector
  std::optional<bool> in_pits;          // inPits
  std::optional<std::uint8_t> place;    // place
  bool invalid_lap = false;             // invalidLap
  std::int32_t session = 0;             // session
  std::uint8_t game_phase = 0;          // gamePhase
  bool realtime = false;                // realtime
  std::array<std::optional<double>, 4> tyre_celsius{};  // tyreCelsius
  std::array<std::optional<double>, 4> tyre_kpa{};      // tyreKpa
  std::optional<double> air_celsius;      // airCelsius
  std::optional<double> track_celsius;    // trackCelsius
  std::optional<double> scoring_elapsed;  // scoringElapsed
  bool scoring_matched = false;           // scoringMatched
  std::optional<std::int8_t> control;     // control

  bool operator==(const LmuCaptureSample&) const = default;
};

struct LmuValidation {
  std::int32_t game_version = 0;  // 12,000 to 19,999
  std::uint8_t location = 0;      // 0 to 3
  std::optional<LmuCaptureSample> sample;  // absent when the snapshot holds no player telemetry
};

// The failure texts, in the order of the checks.
inline constexpr std::string_view LMU_TEXT_TRUNCATED = "Unsupported or truncated LMU layout";
inline constexpr std::string_view LMU_TEXT_LOCATION = "Invalid LMU application location";
inline constexpr std::string_view LMU_TEXT_SCORING_COUNT = "Invalid LMU scoring count";
inline constexpr std::string_view LMU_TEXT_TELEMETRY_SIZE = "Unsupported player telemetry size";
inline constexpr std::string_view LMU_TEXT_CLOCK = "Invalid telemetry clock";
inline constexpr std::string_view LMU_TEXT_POSITION = "Invalid world position";
inline constexpr std::string_view LMU_TEXT_VELOCITY = "Invalid velocity";
inline constexpr std::string_view LMU_TEXT_IMPLAUSIBLE = "Implausible position or velocity; layout may differ";
inline constexpr std::string_view LMU_TEXT_ORIENTATION = "Invalid orientation";
inline constexpr std::string_view LMU_TEXT_LAP = "Invalid lap number";
// "Unrecognised LMU game version {version}; please send diagnostic details"
std::string lmu_game_version_text(std::int32_t version);

base::Result<LmuValidation> validate_lmu_snapshot(const LmuSnapshot& snapshot);

// The first record, in block order, flagged as the player's with this vehicle id.
std::optional<std::span<const std::byte>> find_player_vehicle_scoring(std::span<const std::byte> records,
                                                                      std::int32_t vehicle_id);

// The 64-byte text at `offset` of a telemetry slot: cut at the first NUL, UTF-8 when valid, otherwise
// Windows-1252 (its five undefined bytes kept as the same code points), control characters dropped and
// Unicode white space trimmed at both ends.
std::string read_lmu_text_field(std::span<const std::byte> slot, std::size_t offset);

// Per wheel 0..3: Celsius from kelvin, present when -100 to 400.
std::array<std::optional<double>, 4> sanitize_wheel_temperatures(std::span<const std::byte> slot);
// Per wheel 0..3: kPa, present when 0 to 1,000.
std::array<std::optional<double>, 4> sanitize_wheel_pressures(std::span<const std::byte> slot);

}  // namespace velorin::lmu
