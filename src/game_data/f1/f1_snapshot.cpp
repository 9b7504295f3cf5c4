#include "game_data/f1/f1_snapshot.h"

#include <cmath>
#include <string>

namespace velorin::game_data::f1 {
namespace {

using std::chrono::seconds;

constexpr double KMH_PER_MPS = 3.6;
constexpr double STANDARD_GRAVITY = 9.80665;
constexpr std::uint32_t MAX_LAP_TIME_MS = 86399999;  // under one day
constexpr std::uint64_t PIT_LIMITER_WARNING_BIT = 16;

// The session-flag bits of the iRacing reader that the game's four flags map to.
constexpr std::uint64_t FLAG_GREEN = 4;
constexpr std::uint64_t FLAG_YELLOW = 8;
constexpr std::uint64_t FLAG_BLUE = 32;

// The packet of `id` when it was received less than `limit` before `now`.
const F1StoredPacket* fresh_packet(const F1FeedState& state, std::uint8_t id, ReceiveTime now, seconds limit) {
  const auto& slot = state.packets[id];
  if (!slot) return nullptr;
  const auto age = now > slot->received_at ? now - slot->received_at : ReceiveClock::duration::zero();
  return age < limit ? &*slot : nullptr;
}

std::optional<double> finite_float(float value) {
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<double> float_within(float value, float low, float high) {
  if (!std::isfinite(value) || value < low || value > high) return std::nullopt;
  return value;
}

std::optional<double> lap_time_seconds(std::uint32_t milliseconds) {
  if (milliseconds < 1 || milliseconds > MAX_LAP_TIME_MS) return std::nullopt;
  return milliseconds / 1000.0;
}

std::string weather_name(std::uint8_t code) {
  switch (code) {
    case 0: return "Clear";
    case 1: return "Light cloud";
    case 2: return "Overcast";
    case 3: return "Light rain";
    case 4: return "Heavy rain";
    default: return "Storm";
  }
}

std::string compound_name(std::uint8_t code) {
  switch (code) {
    case 7: return "Intermediate";
    case 8: return "Wet";
    case 16: return "Soft";
    case 17: return "Medium";
    case 18: return "Hard";
    default: return "Compound";
  }
}

std::optional<std::uint64_t> session_flag_bits(std::uint8_t flag) {
  switch (flag) {
    case 0: return 0;
    case 1: return FLAG_GREEN;
    case 2: return FLAG_BLUE;
    case 3: return FLAG_YELLOW;
    default: return std::nullopt;
  }
}

TelemetrySnapshot waiting_snapshot(SourceTag source) { return make_status_snapshot(false, source, F1_WAITING_TELEMETRY_MESSAGE); }

struct Build {
  const F1FeedState& state;
  const FormatLayout& layout;
  TelemetrySnapshot& snapshot;
  PlayerDriverInfo& driver;
  TelemetryValues& values;
  bool paused = false;
  std::optional<std::uint16_t> track_length;  // set only while the session packet is used

  std::size_t player() const { return state.player_car_index; }

  void car_telemetry(ByteView bytes) {
    const std::size_t r = HEADER_SIZE + player() * layout.car_telemetry_stride;
    namespace ct = car_telemetry;
    values.tick_count = static_cast<std::int32_t>(load_le<std::uint32_t>(bytes, offsetof(PacketHeader, overall_frame_identifier)));
    values.session_time = finite_float(load_le<float>(bytes, offsetof(PacketHeader, session_time)));
    values.speed_mps = load_le<std::uint16_t>(bytes, r + ct::SPEED_KMH) / KMH_PER_MPS;
    values.throttle = float_within(load_le<float>(bytes, r + ct::THROTTLE), 0.0f, 1.0f);
    values.steering_input = float_within(load_le<float>(bytes, r + ct::STEER), -1.0f, 1.0f);
    values.brake = float_within(load_le<float>(bytes, r + ct::BRAKE), 0.0f, 1.0f);
    const double clutch = std::min(1.0, load_le<std::uint8_t>(bytes, r + ct::CLUTCH) / 100.0);
    values.clutch = clutch;
    values.clutch_raw = 1.0 - clutch;
    values.gear = load_le<std::int8_t>(bytes, r + ct::GEAR);
    values.rpm = load_le<std::uint16_t>(bytes, r + ct::ENGINE_RPM);
    values.shift_indicator_pct = load_le<std::uint8_t>(bytes, r + ct::REV_LIGHTS_PCT) / 100.0;
    values.tyre_temps = read_wheel_bytes(SNAPSHOT_WHEEL_ORDER, bytes, r);
    values.tyre_pressures = read_wheel_floats(SNAPSHOT_WHEEL_ORDER, bytes, r + layout.tyre_pressures);
    values.tyre_pressure_unit = "psi";
    values.fuel_unit = "kg";
  }

  void session(ByteView bytes) {
    snapshot.track_weather_type = weather_name(load_le<std::uint8_t>(bytes, session::WEATHER));
    values.track_temp = load_le<std::int8_t>(bytes, session::TRACK_TEMP);
    values.air_temp = load_le<std::int8_t>(bytes, session::AIR_TEMP);
    values.session_laps_total = load_le<std::uint8_t>(bytes, session::TOTAL_LAPS);
    track_length = load_le<std::uint16_t>(bytes, session::TRACK_LENGTH);
    values.session_time_remain = load_le<std::uint16_t>(bytes, session::TIME_LEFT);
    snapshot.track_pit_speed_limit = std::to_string(load_le<std::uint8_t>(bytes, session::PIT_SPEED_LIMIT)) + " km/h";
    if (load_le<std::uint8_t>(bytes, session::GAME_PAUSED) != 0 || load_le<std::uint8_t>(bytes, session::SPECTATING) != 0)
      paused = true;
  }

  void car_status(ByteView bytes) {
    const std::size_t s = HEADER_SIZE + player() * layout.car_status_stride;
    namespace cs = car_status;
    values.engine_warnings = load_le<std::uint8_t>(bytes, s + cs::PIT_LIMITER) != 0 ? PIT_LIMITER_WARNING_BIT : 0;
    values.fuel_level = float_within(load_le<float>(bytes, s + cs::FUEL_IN_TANK), 0.0f, 1000.0f);
    const float capacity = load_le<float>(bytes, s + cs::FUEL_CAPACITY);
    if (values.fuel_level && std::isfinite(capacity) && capacity >= 0.01f && capacity <= 1000.0f)
      values.fuel_level_pct = *values.fuel_level / capacity;
    values.fuel_remaining_laps = finite_float(load_le<float>(bytes, s + cs::FUEL_LAPS));
    const double max_rpm = load_le<std::uint16_t>(bytes, s + cs::MAX_RPM);
    driver.shift_rpm = max_rpm;
    driver.redline_rpm = max_rpm;
    values.tyre_compound_name = compound_name(load_le<std::uint8_t>(bytes, s + cs::VISUAL_COMPOUND));
    values.session_flags = session_flag_bits(load_le<std::uint8_t>(bytes, s + cs::FIA_FLAG));
    if (load_le<std::uint8_t>(bytes, s + layout.network_paused) != 0) paused = true;
  }

  void lap_data(ByteView bytes) {
    namespace ld = lap_data;
    values.cars.reserve(layout.cars);
    for (std::size_t car = 0; car < layout.cars; ++car) {
      const std::size_t l = HEADER_SIZE + car * LAP_DATA_STRIDE;
      if (load_le<std::uint8_t>(bytes, l + ld::RESULT_STATUS) < 2) continue;  // no car in this slot yet
      const std::int64_t position = load_le<std::uint8_t>(bytes, l + ld::POSITION);
      const std::int64_t lap = load_le<std::uint8_t>(bytes, l + ld::LAP_NUMBER);
      const std::int64_t lap_completed = lap == 0 ? 0 : lap - 1;
      const auto last_lap = lap_time_seconds(load_le<std::uint32_t>(bytes, l + ld::LAST_LAP_MS));
      const bool on_pit_road = load_le<std::uint8_t>(bytes, l + ld::PIT_STATUS) != 0;

      CarEntry& entry = values.cars.emplace_back();
      entry.car_idx = static_cast<std::int64_t>(car);
      entry.name = state.names[car].empty() ? "Car " + std::to_string(car + 1) : state.names[car];
      entry.car_number = state.race_numbers[car];
      entry.position = position;
      entry.lap = lap;
      entry.lap_completed = lap_completed;
      entry.last_lap_time = last_lap;
      entry.on_pit_road = on_pit_road;

      if (car != player()) continue;
      values.lap = lap;
      values.lap_completed = lap_completed;
      values.position = position;
      values.lap_last_time = last_lap;
      values.lap_current_time = load_le<std::uint32_t>(bytes, l + ld::CURRENT_LAP_MS) / 1000.0;
      values.on_pit_road = on_pit_road;
      values.is_in_garage = load_le<std::uint8_t>(bytes, l + ld::DRIVER_STATUS) == 0;
      const float distance = load_le<float>(bytes, l + ld::LAP_DISTANCE);
      if (track_length && *track_length > 0 && std::isfinite(distance)) values.lap_dist_pct = distance / *track_length;
    }
  }

  void motion(ByteView bytes) {
    const std::size_t m = HEADER_SIZE + player() * layout.motion_stride;
    if (layout.motion_accel_in_milli_g) {
      auto accel = [&](std::size_t at) { return load_le<std::int16_t>(bytes, m + motion::ACCEL_2026 + at) / 1000.0 * STANDARD_GRAVITY; };
      values.lat_accel = accel(0);
      values.long_accel = accel(2);
      values.vert_accel = accel(4);
    } else {
      auto accel = [&](std::size_t at) -> std::optional<double> {
        const auto g = finite_float(load_le<float>(bytes, m + motion::ACCEL_2025 + at));
        if (!g) return std::nullopt;
        return *g * STANDARD_GRAVITY;
      };
      values.lat_accel = accel(0);
      values.long_accel = accel(4);
      values.vert_accel = accel(8);
    }
  }

  void session_history(ByteView bytes) {
    namespace sh = session_history;
    const std::size_t lap_count = load_le<std::uint8_t>(bytes, sh::LAP_COUNT);
    const std::size_t best = load_le<std::uint8_t>(bytes, sh::BEST_LAP_NUMBER);
    if (best < 1 || best > sh::MAX_LAPS || best > lap_count) return;
    const std::size_t record = sh::FIRST_LAP + (best - 1) * sh::LAP_STRIDE;
    if ((load_le<std::uint8_t>(bytes, record + sh::LAP_VALID) & 1) == 0) return;
    values.lap_best_time = lap_time_seconds(load_le<std::uint32_t>(bytes, record + sh::LAP_TIME_MS));
  }
};

}  // namespace

std::vector<std::optional<double>> read_wheel_floats(std::span<const std::size_t> wheel_order, ByteView bytes,
                                                     std::size_t base_offset) {
  std::vector<std::optional<double>> wheels;
  wheels.reserve(wheel_order.size());
  for (std::size_t slot : wheel_order) {
    const auto value = copy_le<float>(bytes, base_offset + 4 * slot);
    wheels.push_back(value ? float_within(*value, 0.0f, 1000.0f) : std::nullopt);
  }
  return wheels;
}

std::vector<std::optional<double>> read_wheel_bytes(std::span<const std::size_t> wheel_order, ByteView bytes,
                                                    std::size_t record_offset) {
  std::vector<std::optional<double>> wheels;
  wheels.reserve(wheel_order.size());
  for (std::size_t slot : wheel_order) {
    const auto value = copy_le<std::uint8_t>(bytes, record_offset + car_telemetry::TYRE_INNER_TEMPS + slot);
    wheels.push_back(value ? std::optional<double>(*value) : std::nullopt);
  }
  return wheels;
}

TelemetrySnapshot build_f1_snapshot(F1FeedState& state, ReceiveTime now) {
  // Until car telemetry is stored after a reset or a session end, the intake's own status stands.
  if (!state.packets[CAR_TELEMETRY]) return clone_telemetry_snapshot(state.snapshot);

  const SourceTag source = state.packet_format == FORMAT_2026 ? F1_2026_SOURCE : F1_2025_SOURCE;
  const F1StoredPacket* telemetry = fresh_packet(state, CAR_TELEMETRY, now, seconds(2));
  if (!telemetry) {
    state.snapshot = waiting_snapshot(source);
    return clone_telemetry_snapshot(state.snapshot);
  }

  TelemetrySnapshot snapshot;
  snapshot.source = source;
  snapshot.driver.emplace();
  snapshot.telemetry.emplace();
  Build build{state, layout_of(state.packet_format), snapshot, *snapshot.driver, *snapshot.telemetry, false, std::nullopt};

  PlayerDriverInfo& driver = *snapshot.driver;
  const std::string format = std::to_string(state.packet_format);
  driver.user_name = state.names[state.player_car_index];
  driver.car_path = "f1-" + format;
  driver.car_screen_name = "F1 " + format;
  driver.car_idx = state.player_car_index;
  driver.rating_reliable = false;

  build.car_telemetry(telemetry->bytes);
  if (const auto* packet = fresh_packet(state, SESSION, now, seconds(5))) build.session(packet->bytes);
  if (const auto* packet = fresh_packet(state, CAR_STATUS, now, seconds(2))) build.car_status(packet->bytes);
  if (const auto* packet = fresh_packet(state, LAP_DATA, now, seconds(2))) build.lap_data(packet->bytes);
  if (const auto* packet = fresh_packet(state, MOTION, now, seconds(2))) build.motion(packet->bytes);
  if (const auto* packet = fresh_packet(state, SESSION_HISTORY, now, seconds(5))) build.session_history(packet->bytes);

  snapshot.connected = !build.paused;
  snapshot.message = build.paused ? F1_PAUSED_MESSAGE : F1_CONNECTED_MESSAGE;
  if (state.session_uid) snapshot.session_id = static_cast<std::int64_t>(*state.session_uid);
  snapshot.replay_detected = false;

  state.snapshot = std::move(snapshot);
  return clone_telemetry_snapshot(state.snapshot);
}

}  // namespace velorin::game_data::f1
