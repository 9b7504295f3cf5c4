#pragma once
// A stand-in for the F1 25 / F1 26 game's side of the UDP feed, for tests, benchmarks and local runs.
//
// F1Datagram is one zeroed datagram of a packet id's exact length in a format, with the 29-byte header
// written; the write_* functions below fill one car record or one packet's fields by name, and the
// put_* members write any byte for edge cases. Layouts are written here on their own, from the packet
// tables, so that a reader mistake is not copied into its fixtures.
//
//   F1Datagram packet(CAR_TELEMETRY_ID, {.format = 2026, .frame = 12, .player = 3});
//   write_car_telemetry(packet, 3, {.speed_kmh = 288, .gear = 7});
//   accept_f1_datagram(state, packet.bytes(), now);
//
// F1SessionScenario (f1_session_scenario.h) generates a whole race session.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace velorin::f1_standin {

inline constexpr std::uint8_t MOTION_ID = 0;
inline constexpr std::uint8_t SESSION_ID = 1;
inline constexpr std::uint8_t LAP_DATA_ID = 2;
inline constexpr std::uint8_t EVENT_ID = 3;
inline constexpr std::uint8_t PARTICIPANTS_ID = 4;
inline constexpr std::uint8_t CAR_TELEMETRY_ID = 6;
inline constexpr std::uint8_t CAR_STATUS_ID = 7;
inline constexpr std::uint8_t SESSION_HISTORY_ID = 11;

// 22 cars in format 2025, 24 in format 2026.
int f1_car_count(std::uint16_t format);

// The exact datagram length of a packet id in a format (2025 layout for any other format); 0 for ids the
// game sends but the reader refuses.
std::size_t f1_packet_length(std::uint16_t format, std::uint8_t packet_id);

struct HeaderFields {
  std::uint16_t format = 2025;
  std::uint8_t version = 1;
  std::uint64_t session_uid = 0x5EED0000CAFEULL;
  float session_time = 0;
  std::uint32_t frame = 0;
  std::uint8_t player = 0;
};

class F1Datagram {
 public:
  // Of the id's length in the header's format (29 bytes for an id without one).
  F1Datagram(std::uint8_t packet_id, const HeaderFields& header);
  // Of any length, for truncated and oversized cases (the header is cut off where the length ends).
  F1Datagram(std::uint8_t packet_id, const HeaderFields& header, std::size_t length);

  std::span<const std::byte> bytes() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }
  std::uint16_t format() const { return format_; }
  std::uint8_t player() const { return player_; }

  // Byte offset of car record `car` in a per-car packet (motion, lap data, participants, car telemetry,
  // car status).
  std::size_t car_record(int car) const;

  // Writes inside the datagram; writes that would pass its end are dropped.
  void put_u8(std::size_t offset, std::uint8_t value);
  void put_i8(std::size_t offset, std::int8_t value);
  void put_u16(std::size_t offset, std::uint16_t value);
  void put_i16(std::size_t offset, std::int16_t value);
  void put_u32(std::size_t offset, std::uint32_t value);
  void put_u64(std::size_t offset, std::uint64_t value);
  void put_f32(std::size_t offset, float value);
  void put_text(std::size_t offset, std::string_view bytes);

  // Header fields after construction (the length stays as it is).
  void set_format(std::uint16_t format) { put_u16(0, format); }
  void set_version(std::uint8_t version) { put_u8(5, version); }
  void set_packet_id(std::uint8_t id) { put_u8(6, id); }
  void set_session_uid(std::uint64_t uid) { put_u64(7, uid); }
  void set_session_time(float time) { put_f32(15, time); }
  void set_frame(std::uint32_t frame) { put_u32(23, frame); }
  void set_player(std::uint8_t player) { put_u8(27, player); }

 private:
  std::vector<std::byte> bytes_;
  std::uint8_t packet_id_;
  std::uint16_t format_;
  std::uint8_t player_;
};

// Wheel arrays are in the game's order: rear-left, rear-right, front-left, front-right.
struct CarTelemetry {
  double speed_kmh = 0;
  float throttle = 0;
  float steer = 0;
  float brake = 0;
  std::uint8_t clutch_pct = 0;
  std::int8_t gear = 0;
  std::uint16_t rpm = 0;
  std::uint8_t rev_lights_pct = 0;
  std::array<std::uint8_t, 4> tyre_inner_temps{};
  std::array<float, 4> tyre_pressures_psi{};
};
void write_car_telemetry(F1Datagram& packet, int car, const CarTelemetry& values);

struct CarStatus {
  std::uint8_t pit_limiter = 0;
  float fuel_kg = 0;
  float fuel_capacity_kg = 110;
  float fuel_laps = 0;
  std::uint16_t max_rpm = 13000;
  std::uint8_t visual_compound = 16;
  std::uint8_t flag = 1;  // 0 none, 1 green, 2 blue, 3 yellow, 255 unknown
  std::uint8_t network_paused = 0;
};
void write_car_status(F1Datagram& packet, int car, const CarStatus& values);

struct LapData {
  std::uint32_t last_lap_ms = 0;
  std::uint32_t current_lap_ms = 0;
  float lap_distance_m = 0;
  std::uint8_t position = 1;
  std::uint8_t lap = 1;
  std::uint8_t pit_status = 0;
  std::uint8_t driver_status = 4;  // 0 in the garage
  std::uint8_t result_status = 2;  // below 2: no car in this slot
};
void write_lap_data(F1Datagram& packet, int car, const LapData& values);

struct SessionData {
  std::uint8_t weather = 0;
  std::int8_t track_temp_c = 32;
  std::int8_t air_temp_c = 24;
  std::uint8_t total_laps = 10;
  std::uint16_t track_length_m = 5000;
  std::uint16_t time_left_s = 3600;
  std::uint8_t pit_speed_limit_kmh = 80;
  std::uint8_t game_paused = 0;
  std::uint8_t spectating = 0;
};
void write_session(F1Datagram& packet, const SessionData& values);

// Up to 32 name bytes as given (no terminator is added when the name fills the field).
void write_participant(F1Datagram& packet, int car, std::uint8_t race_number, std::string_view name_bytes);

// In g; format 2026 writes thousandths of g as 16-bit integers.
struct Acceleration {
  double lateral_g = 0;
  double longitudinal_g = 0;
  double vertical_g = 0;
};
void write_motion(F1Datagram& packet, int car, const Acceleration& values);

struct HistoryLap {
  std::uint32_t lap_time_ms = 0;
  std::uint8_t valid_flags = 0x0F;  // bit 0: the lap counts
};
// The car index (byte 29), the laps (at most 100) and the best lap's number (1-based, 0 for none).
void write_session_history(F1Datagram& packet, std::uint8_t car, std::span<const HistoryLap> laps,
                           std::uint8_t best_lap_number);

F1Datagram make_event(const HeaderFields& header, std::string_view code);

}  // namespace velorin::f1_standin
