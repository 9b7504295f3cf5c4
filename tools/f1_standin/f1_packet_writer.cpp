#include "f1_packet_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velorin::f1_standin {
namespace {

constexpr std::size_t HEADER = 29;

struct Strides {
  std::size_t motion, participants, car_telemetry, car_status;
};

Strides strides_of(std::uint16_t format) {
  if (format == 2026) return {54, 60, 59, 59};
  return {60, 57, 60, 55};
}

}  // namespace

int f1_car_count(std::uint16_t format) { return format == 2026 ? 24 : 22; }

std::size_t f1_packet_length(std::uint16_t format, std::uint8_t packet_id) {
  const bool f26 = format == 2026;
  switch (packet_id) {
    case MOTION_ID: return f26 ? 1325 : 1349;
    case SESSION_ID: return f26 ? 926 : 753;
    case LAP_DATA_ID: return f26 ? 1399 : 1285;
    case EVENT_ID: return 45;
    case PARTICIPANTS_ID: return f26 ? 1470 : 1284;
    case CAR_TELEMETRY_ID: return f26 ? 1448 : 1352;
    case CAR_STATUS_ID: return f26 ? 1445 : 1239;
    case SESSION_HISTORY_ID: return 1460;
    default: return 0;
  }
}

F1Datagram::F1Datagram(std::uint8_t packet_id, const HeaderFields& header)
    : F1Datagram(packet_id, header, std::max(HEADER, f1_packet_length(header.format, packet_id))) {}

F1Datagram::F1Datagram(std::uint8_t packet_id, const HeaderFields& header, std::size_t length)
    : bytes_(length), packet_id_(packet_id), format_(header.format), player_(header.player) {
  // The bytes the reader skips carry a filler, so a read from the wrong place shows.
  for (std::size_t offset : {2, 3, 4, 19, 20, 21, 22, 28}) put_u8(offset, 0xA5);
  set_format(header.format);
  set_version(header.version);
  set_packet_id(packet_id);
  set_session_uid(header.session_uid);
  set_session_time(header.session_time);
  set_frame(header.frame);
  set_player(header.player);
}

std::size_t F1Datagram::car_record(int car) const {
  const Strides strides = strides_of(format_);
  const std::size_t index = static_cast<std::size_t>(car);
  switch (packet_id_) {
    case MOTION_ID: return HEADER + index * strides.motion;
    case LAP_DATA_ID: return HEADER + index * 57;
    case PARTICIPANTS_ID: return HEADER + 1 + index * strides.participants;
    case CAR_TELEMETRY_ID: return HEADER + index * strides.car_telemetry;
    case CAR_STATUS_ID: return HEADER + index * strides.car_status;
    default: return HEADER;
  }
}

void F1Datagram::put_text(std::size_t offset, std::string_view text) {
  if (offset > bytes_.size() || bytes_.size() - offset < text.size()) return;
  std::memcpy(bytes_.data() + offset, text.data(), text.size());
}

void F1Datagram::put_u8(std::size_t offset, std::uint8_t value) { put_text(offset, {reinterpret_cast<const char*>(&value), 1}); }
void F1Datagram::put_i8(std::size_t offset, std::int8_t value) { put_text(offset, {reinterpret_cast<const char*>(&value), 1}); }
void F1Datagram::put_u16(std::size_t offset, std::uint16_t value) { put_text(offset, {reinterpret_cast<const char*>(&value), 2}); }
void F1Datagram::put_i16(std::size_t offset, std::int16_t value) { put_text(offset, {reinterpret_cast<const char*>(&value), 2}); }
void F1Datagram::put_u32(std::size_t offset, std::uint32_t value) { put_text(offset, {reinterpret_cast<const char*>(&value), 4}); }
void F1Datagram::put_u64(std::size_t offset, std::uint64_t value) { put_text(offset, {reinterpret_cast<const char*>(&value), 8}); }
void F1Datagram::put_f32(std::size_t offset, float value) { put_text(offset, {reinterpret_cast<const char*>(&value), 4}); }

void write_car_telemetry(F1Datagram& packet, int car, const CarTelemetry& values) {
  const std::size_t r = packet.car_record(car);
  packet.put_u16(r + 0, static_cast<std::uint16_t>(std::lround(std::clamp(values.speed_kmh, 0.0, 65535.0))));
  packet.put_f32(r + 2, values.throttle);
  packet.put_f32(r + 6, values.steer);
  packet.put_f32(r + 10, values.brake);
  packet.put_u8(r + 14, values.clutch_pct);
  packet.put_i8(r + 15, values.gear);
  packet.put_u16(r + 16, values.rpm);
  packet.put_u8(r + 19, values.rev_lights_pct);
  for (std::size_t wheel = 0; wheel < 4; ++wheel) packet.put_u8(r + 34 + wheel, values.tyre_inner_temps[wheel]);
  const std::size_t pressures = r + (packet.format() == 2026 ? 39 : 40);
  for (std::size_t wheel = 0; wheel < 4; ++wheel) packet.put_f32(pressures + 4 * wheel, values.tyre_pressures_psi[wheel]);
}

void write_car_status(F1Datagram& packet, int car, const CarStatus& values) {
  const std::size_t s = packet.car_record(car);
  packet.put_u8(s + 4, values.pit_limiter);
  packet.put_f32(s + 5, values.fuel_kg);
  packet.put_f32(s + 9, values.fuel_capacity_kg);
  packet.put_f32(s + 13, values.fuel_laps);
  packet.put_u16(s + 17, values.max_rpm);
  packet.put_u8(s + 26, values.visual_compound);
  packet.put_u8(s + 28, values.flag);
  packet.put_u8(s + (packet.format() == 2026 ? 58 : 54), values.network_paused);
}

void write_lap_data(F1Datagram& packet, int car, const LapData& values) {
  const std::size_t l = packet.car_record(car);
  packet.put_u32(l + 0, values.last_lap_ms);
  packet.put_u32(l + 4, values.current_lap_ms);
  packet.put_f32(l + 20, values.lap_distance_m);
  packet.put_u8(l + 32, values.position);
  packet.put_u8(l + 33, values.lap);
  packet.put_u8(l + 34, values.pit_status);
  packet.put_u8(l + 44, values.driver_status);
  packet.put_u8(l + 45, values.result_status);
}

void write_session(F1Datagram& packet, const SessionData& values) {
  packet.put_u8(29, values.weather);
  packet.put_i8(30, values.track_temp_c);
  packet.put_i8(31, values.air_temp_c);
  packet.put_u8(32, values.total_laps);
  packet.put_u16(33, values.track_length_m);
  packet.put_u16(38, values.time_left_s);
  packet.put_u8(42, values.pit_speed_limit_kmh);
  packet.put_u8(43, values.game_paused);
  packet.put_u8(44, values.spectating);
}

void write_participant(F1Datagram& packet, int car, std::uint8_t race_number, std::string_view name_bytes) {
  const std::size_t record = packet.car_record(car);
  const bool f26 = packet.format() == 2026;
  packet.put_u8(record + (f26 ? 8 : 5), race_number);
  const std::size_t name = record + (f26 ? 10 : 7);
  for (std::size_t i = 0; i < 32; ++i) packet.put_u8(name + i, 0);
  packet.put_text(name, name_bytes.substr(0, 32));
}

void write_motion(F1Datagram& packet, int car, const Acceleration& values) {
  const std::size_t m = packet.car_record(car);
  const double g[3] = {values.lateral_g, values.longitudinal_g, values.vertical_g};
  for (std::size_t axis = 0; axis < 3; ++axis) {
    if (packet.format() == 2026)
      packet.put_i16(m + 36 + 2 * axis, static_cast<std::int16_t>(std::lround(std::clamp(g[axis] * 1000, -32768.0, 32767.0))));
    else
      packet.put_f32(m + 36 + 4 * axis, static_cast<float>(g[axis]));
  }
}

void write_session_history(F1Datagram& packet, std::uint8_t car, std::span<const HistoryLap> laps,
                           std::uint8_t best_lap_number) {
  const std::size_t count = std::min<std::size_t>(laps.size(), 100);
  packet.put_u8(29, car);
  packet.put_u8(30, static_cast<std::uint8_t>(count));
  packet.put_u8(32, best_lap_number);
  for (std::size_t lap = 0; lap < count; ++lap) {
    const std::size_t record = 36 + lap * 14;
    packet.put_u32(record + 0, laps[lap].lap_time_ms);
    packet.put_u8(record + 13, laps[lap].valid_flags);
  }
}

F1Datagram make_event(const HeaderFields& header, std::string_view code) {
  F1Datagram packet(EVENT_ID, header);
  packet.put_text(29, code.substr(0, 4));
  return packet;
}

}  // namespace velorin::f1_standin
