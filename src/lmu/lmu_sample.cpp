/*
 * Checks a raw snapshot of the game's block and decodes the player's part of it into an
 * LmuCaptureSample. Bad values are handled in two ways: one that casts doubt on the layout, such
 * as a wrong size, version, clock or position, fails the whole snapshot, while a single gauge
 * outside its range only leaves its optional field empty. The checks run from the region sizes
 * inward, and the field readers depend on that order because they read by byte offset.
 */
#include "lmu/lmu_sample.h"

#include <cmath>
#include <string_view>

#include "base/text.h"

namespace velorin::lmu {

namespace {

// Windows-1252 0x80..0x9F. The five bytes the code page leaves undefined stay the code points of the
// same value, so no byte of a name is lost.
constexpr char32_t WINDOWS_1252_HIGH[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Out-of-range reads give zero; every caller has checked the region's size first.
template <class T>
T read_at(std::span<const std::byte> bytes, std::size_t offset) {
  T value{};
  platform::copy_from_view(bytes, offset, value);
  return value;
}

double read_double(std::span<const std::byte> bytes, std::size_t offset) { return read_at<double>(bytes, offset); }

// Both limits are included. A value outside them is dropped, not clamped: a throttle of 1.0 is
// kept, 1.01 gives nothing, and so do NaN and the infinities.
std::optional<double> within(double value, double low, double high) {
  if (std::isfinite(value) && value >= low && value <= high) return value;
  return std::nullopt;
}

std::string decode_windows_1252(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    // Outside 0x80..0x9F a byte equals its code point, so 0xE9 becomes U+00E9; inside that range
    // the table decides, so 0x80 becomes U+20AC.
    base::append_utf8(text, byte >= 0x80 && byte < 0xA0 ? WINDOWS_1252_HIGH[byte - 0x80] : char32_t{byte});
  }
  return text;
}

// Trims Unicode White_Space at both ends; `text` is valid UTF-8.
std::string trim_white_space(const std::string& text) {
  // These starting values make an empty or all-white text fail begin < end and return an empty
  // string.
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t position = 0; position < text.size();) {
    const std::size_t start = position;
    const char32_t code_point = base::decode_utf8_at(text, position);
    if (base::is_white_space(code_point)) continue;
    if (begin == text.size()) begin = start;
    // `end` follows each character that is not white space, so inner spaces survive: " GT3 car "
    // gives begin 1 and end 8, which is "GT3 car".
    end = position;
  }
  return begin < end ? text.substr(begin, end - begin) : std::string();
}

}  // namespace

std::string lmu_game_version_text(std::int32_t version) {
  return "Unrecognised LMU game version " + std::to_string(version) + "; please send diagnostic details";
}

std::optional<std::span<const std::byte>> find_player_vehicle_scoring(std::span<const std::byte> records,
                                                                      std::int32_t vehicle_id) {
  // `offset` grows only after a whole record has fitted, so the unsigned subtraction cannot wrap.
  // A partial record at the end is ignored.
  for (std::size_t offset = 0; records.size() - offset >= LMU_VEHICLE_SCORING_SIZE; offset += LMU_VEHICLE_SCORING_SIZE) {
    const auto record = records.subspan(offset, LMU_VEHICLE_SCORING_SIZE);
    // The player mark alone is not enough: the id ties the scoring record to the vehicle whose
    // telemetry is being decoded. The first record with both wins.
    if (read_at<std::uint8_t>(record, LMU_VEHICLE_IS_PLAYER) == 1 && read_at<std::int32_t>(record, LMU_VEHICLE_ID) == vehicle_id)
      return record;
  }
  return std::nullopt;
}

std::string read_lmu_text_field(std::span<const std::byte> slot, std::size_t offset) {
  const ByteView field = platform::sub_view(slot, offset, LMU_TEXT_FIELD_SIZE);
  std::string_view bytes(reinterpret_cast<const char*>(field.data()), field.size());
  // Cuts at the first NUL; a field filled to its end has none and is used whole.
  bytes = bytes.substr(0, bytes.find('\0'));
  // UTF-8 is tried first, because its multi-byte characters would turn into several wrong ones
  // under the code page. A lone 0xE9 is not valid UTF-8 and so goes through Windows-1252.
  const std::string decoded = base::is_valid_utf8(bytes) ? std::string(bytes) : decode_windows_1252(bytes);
  // Control characters go before the trim, so white space that stood behind one at either end is
  // trimmed as well.
  return trim_white_space(base::strip_control_chars(decoded));
}

std::array<std::optional<double>, 4> sanitize_wheel_temperatures(std::span<const std::byte> slot) {
  std::array<std::optional<double>, 4> celsius{};
  for (std::size_t wheel = 0; wheel < 4; ++wheel) {
    const double kelvin = read_double(slot, LMU_SLOT_WHEELS + wheel * LMU_WHEEL_SIZE + LMU_WHEEL_TEMPERATURE);
    // 353.15 K becomes 80 °C. A wheel reading of 0 K becomes -273.15, falls below the lower limit
    // and stays empty.
    if (std::isfinite(kelvin)) celsius[wheel] = within(kelvin + (-273.15), -100, 400);
  }
  return celsius;
}

std::array<std::optional<double>, 4> sanitize_wheel_pressures(std::span<const std::byte> slot) {
  std::array<std::optional<double>, 4> kpa{};
  for (std::size_t wheel = 0; wheel < 4; ++wheel)
    kpa[wheel] = within(read_double(slot, LMU_SLOT_WHEELS + wheel * LMU_WHEEL_SIZE + LMU_WHEEL_PRESSURE), 0, 1000);
  return kpa;
}

base::Result<LmuValidation> validate_lmu_snapshot(const LmuSnapshot& snapshot) {
  // Sizes come first because read_at answers zero beyond the end, which would make a truncated
  // region look like real zeros.
  if (snapshot.generic.size() != LMU_GENERIC_SIZE || snapshot.scoring.size() != LMU_SCORING_SIZE)
    return base::fail(std::string(LMU_TEXT_TRUNCATED));
  LmuValidation result;
  result.game_version = read_at<std::int32_t>(snapshot.generic, LMU_GENERIC_GAME_VERSION);
  if (result.game_version < 12000 || result.game_version > 19999) return base::fail(lmu_game_version_text(result.game_version));
  result.location = read_at<std::uint8_t>(snapshot.generic, LMU_GENERIC_LOCATION);
  if (result.location >= 4) return base::fail(std::string(LMU_TEXT_LOCATION));
  // The count is held to the maximum before it is multiplied, and the record bytes must then fit
  // it exactly. Zero vehicles with no bytes passes.
  const auto scoring_count = read_at<std::uint32_t>(snapshot.scoring, LMU_SCORING_VEHICLE_COUNT);
  if (scoring_count > LMU_MAX_VEHICLES || snapshot.vehicle_scoring.size() != scoring_count * LMU_VEHICLE_SCORING_SIZE)
    return base::fail(std::string(LMU_TEXT_SCORING_COUNT));
  // Missing player telemetry is not an error: the result goes back without a sample, which the
  // monitor reports as connected.
  if (!snapshot.player_telemetry) return result;

  const std::span<const std::byte> slot = *snapshot.player_telemetry;
  if (slot.size() != LMU_TELEMETRY_SLOT_SIZE) return base::fail(std::string(LMU_TEXT_TELEMETRY_SIZE));
  const double elapsed = read_double(slot, LMU_SLOT_CLOCK);
  if (!within(elapsed, 0, 1e9)) return base::fail(std::string(LMU_TEXT_CLOCK));

  LmuCaptureSample sample;
  sample.elapsed = elapsed;
  for (std::size_t i = 0; i < 3; ++i) {
    sample.position[i] = read_double(slot, LMU_SLOT_POSITION + i * 8);
    sample.velocity[i] = read_double(slot, LMU_SLOT_VELOCITY + i * 8);
  }
  // The finite tests must come before the magnitude tests below, since NaN > limit is false and
  // would pass them.
  for (double value : sample.position)
    if (!std::isfinite(value)) return base::fail(std::string(LMU_TEXT_POSITION));
  for (double value : sample.velocity)
    if (!std::isfinite(value)) return base::fail(std::string(LMU_TEXT_VELOCITY));
  for (std::size_t i = 0; i < 3; ++i)
    if (std::fabs(sample.position[i]) > 10'000'000 || std::fabs(sample.velocity[i]) > 500)
      return base::fail(std::string(LMU_TEXT_IMPLAUSIBLE));
  for (std::size_t i = 0; i < 9; ++i) {
    sample.orientation[i] = read_double(slot, LMU_SLOT_ORIENTATION + i * 8);
    // The limits lie 0.01 beyond ±1, so an entry that rounding has pushed just past 1 is still
    // accepted.
    if (!within(sample.orientation[i], -1.01, 1.01)) return base::fail(std::string(LMU_TEXT_ORIENTATION));
  }

  sample.vehicle_id = read_at<std::int32_t>(slot, LMU_SLOT_VEHICLE_ID);
  const auto record = find_player_vehicle_scoring(snapshot.vehicle_scoring, sample.vehicle_id);
  sample.lap = read_at<std::int32_t>(slot, LMU_SLOT_LAP);
  // The unsigned cast covers both ends with one comparison: -1 becomes 4294967295 and is rejected
  // along with laps from 100,000 up.
  if (static_cast<std::uint32_t>(sample.lap) >= 100'000) return base::fail(std::string(LMU_TEXT_LAP));

  sample.car = read_lmu_text_field(slot, LMU_SLOT_VEHICLE_NAME);
  sample.track = read_lmu_text_field(slot, LMU_SLOT_TRACK_NAME);
  const auto& v = sample.velocity;
  // The length of the velocity vector in m/s, turned into km/h: (30, 0, 40) has length 50 and
  // gives 180.
  sample.speed_kph = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) * 3.6;
  const auto gear = read_at<std::int32_t>(slot, LMU_SLOT_GEAR);
  if (gear >= -1 && gear <= 12) sample.gear = gear;
  sample.rpm = within(read_double(slot, LMU_SLOT_RPM), 0, 30000);
  sample.throttle = within(read_double(slot, LMU_SLOT_THROTTLE), 0, 1);
  sample.brake = within(read_double(slot, LMU_SLOT_BRAKE), 0, 1);
  sample.steering = within(read_double(slot, LMU_SLOT_STEERING), -1, 1);
  sample.clutch = within(read_double(slot, LMU_SLOT_CLUTCH), 0, 1);
  sample.fuel_litres = within(read_double(slot, LMU_SLOT_FUEL), 0, 500);
  const double lap_start = read_double(slot, LMU_SLOT_LAP_START);
  // A lap start that is negative or later than the clock gives no lap time; a start at 100.0 with
  // the clock at 130.5 gives 30.5 s.
  if (within(lap_start, 0, elapsed)) sample.lap_time = elapsed - lap_start;
  // Without a scoring record these fields keep their defaults, and scoring_matched below tells the
  // monitor and the overlay frame not to treat the sample as live.
  if (record) {
    sample.lap_distance = within(read_double(*record, LMU_VEHICLE_LAP_DISTANCE), -1000, 100000);
    // The lower limit of 0.001 s drops zero and negative lap times, so they do not pass for real
    // laps.
    sample.best_lap = within(read_double(*record, LMU_VEHICLE_BEST_LAP), 0.001, 86400);
    sample.last_lap = within(read_double(*record, LMU_VEHICLE_LAST_LAP), 0.001, 86400);
    sample.sector = read_at<std::uint8_t>(*record, LMU_VEHICLE_SECTOR);
    sample.in_pits = read_at<std::uint8_t>(*record, LMU_VEHICLE_IN_PITS) == 1;
    sample.place = read_at<std::uint8_t>(*record, LMU_VEHICLE_PLACE);
    // Read as signed, so a byte of 0xFF is -1 and not 255. The overlay frame goes on only for 0.
    sample.control = read_at<std::int8_t>(*record, LMU_VEHICLE_CONTROL);
  }
  const std::span<const std::byte> scoring = snapshot.scoring;
  sample.track_length = within(read_double(scoring, LMU_SCORING_TRACK_LENGTH), 100, 100000);
  sample.invalid_lap = read_at<std::uint8_t>(slot, LMU_SLOT_INVALID_LAP) != 0;
  sample.session = read_at<std::int32_t>(scoring, LMU_SCORING_SESSION);
  sample.game_phase = read_at<std::uint8_t>(scoring, LMU_SCORING_GAME_PHASE);
  // Only the value 1 counts as realtime, whereas any nonzero byte marks the lap invalid above.
  sample.realtime = read_at<std::uint8_t>(scoring, LMU_SCORING_REALTIME) == 1;
  sample.tyre_celsius = sanitize_wheel_temperatures(slot);
  sample.tyre_kpa = sanitize_wheel_pressures(slot);
  sample.air_celsius = within(read_double(scoring, LMU_SCORING_AIR_TEMPERATURE), -100, 100);
  sample.track_celsius = within(read_double(scoring, LMU_SCORING_TRACK_TEMPERATURE), -100, 150);
  sample.scoring_elapsed = within(read_double(scoring, LMU_SCORING_CLOCK), 0, 1e9);
  sample.scoring_matched = record.has_value();
  result.sample = std::move(sample);
  return result;
}

}  // namespace velorin::lmu
