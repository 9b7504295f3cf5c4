#pragma once
// The F1 25 / F1 26 UDP packets, as far as the intake and the snapshot builder read them. Every
// datagram carries one packet: a 29-byte header and a body whose length is fixed per packet id and
// format. All numbers are little-endian. Fields are copied out with load_le(), which checks the range
// against the datagram's real length, never through a cast pointer.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <type_traits>

namespace velorin::game_data::f1 {

static_assert(std::endian::native == std::endian::little, "packets are copied out as little-endian");

using ByteView = std::span<const std::byte>;

inline constexpr std::uint16_t FORMAT_2025 = 2025;
inline constexpr std::uint16_t FORMAT_2026 = 2026;
inline constexpr std::uint8_t PACKET_VERSION = 1;
inline constexpr std::size_t PACKET_ID_SLOTS = 17;  // ids 0 to 16; only a few are ever kept
inline constexpr std::size_t MAX_CARS = 24;

enum PacketId : std::uint8_t {
  MOTION = 0,
  SESSION = 1,
  LAP_DATA = 2,
  EVENT = 3,
  PARTICIPANTS = 4,
  CAR_TELEMETRY = 6,
  CAR_STATUS = 7,
  SESSION_HISTORY = 11,
};

#pragma pack(push, 1)
struct PacketHeader {
  std::uint16_t packet_format;
  std::uint8_t unread_2[3];
  std::uint8_t packet_version;
  std::uint8_t packet_id;
  std::uint64_t session_uid;
  float session_time;
  std::uint8_t unread_19[4];
  std::uint32_t overall_frame_identifier;
  std::uint8_t player_car_index;
  std::uint8_t unread_28;
};
#pragma pack(pop)
static_assert(sizeof(PacketHeader) == 29);
static_assert(offsetof(PacketHeader, packet_format) == 0);
static_assert(offsetof(PacketHeader, packet_version) == 5);
static_assert(offsetof(PacketHeader, packet_id) == 6);
static_assert(offsetof(PacketHeader, session_uid) == 7);
static_assert(offsetof(PacketHeader, session_time) == 15);
static_assert(offsetof(PacketHeader, overall_frame_identifier) == 23);
static_assert(offsetof(PacketHeader, player_car_index) == 27);
static_assert(std::is_trivially_copyable_v<PacketHeader>);

inline constexpr std::size_t HEADER_SIZE = sizeof(PacketHeader);

// The sizes and strides that differ between the two formats.
struct FormatLayout {
  std::size_t cars;
  std::size_t motion_stride;
  std::size_t participants_stride;
  std::size_t car_telemetry_stride;
  std::size_t car_status_stride;
  std::size_t session_length;
  std::size_t participant_race_number;  // offset inside a participants record
  std::size_t participant_name;         // offset inside a participants record
  std::size_t tyre_pressures;           // offset of the four float32 pressures inside a car-telemetry record
  std::size_t network_paused;           // offset inside a car-status record
  bool motion_accel_in_milli_g;         // int16 thousandths of g instead of float32 g
};

inline constexpr FormatLayout LAYOUT_2025{22, 60, 57, 60, 55, 753, 5, 7, 40, 54, false};
inline constexpr FormatLayout LAYOUT_2026{24, 54, 60, 59, 59, 926, 8, 10, 39, 58, true};

inline constexpr std::size_t LAP_DATA_STRIDE = 57;
inline constexpr std::size_t EVENT_LENGTH = 45;
inline constexpr std::size_t SESSION_HISTORY_LENGTH = 1460;
inline constexpr std::size_t PARTICIPANT_NAME_SIZE = 32;
inline constexpr std::size_t PARTICIPANTS_FIRST_RECORD = HEADER_SIZE + 1;

constexpr const FormatLayout& layout_of(std::uint16_t format) { return format == FORMAT_2026 ? LAYOUT_2026 : LAYOUT_2025; }

// Exact datagram length of a packet id in a format; 0 for an id that is not read.
constexpr std::size_t packet_length(std::uint16_t format, std::uint8_t packet_id) {
  const FormatLayout& layout = layout_of(format);
  switch (packet_id) {
    case MOTION: return HEADER_SIZE + layout.cars * layout.motion_stride;
    case SESSION: return layout.session_length;
    case LAP_DATA: return HEADER_SIZE + layout.cars * LAP_DATA_STRIDE + 2;
    case EVENT: return EVENT_LENGTH;
    case PARTICIPANTS: return PARTICIPANTS_FIRST_RECORD + layout.cars * layout.participants_stride;
    case CAR_TELEMETRY: return HEADER_SIZE + layout.cars * layout.car_telemetry_stride + 3;
    case CAR_STATUS: return HEADER_SIZE + layout.cars * layout.car_status_stride;
    case SESSION_HISTORY: return SESSION_HISTORY_LENGTH;
    default: return 0;
  }
}

static_assert(packet_length(FORMAT_2025, MOTION) == 1349 && packet_length(FORMAT_2026, MOTION) == 1325);
static_assert(packet_length(FORMAT_2025, SESSION) == 753 && packet_length(FORMAT_2026, SESSION) == 926);
static_assert(packet_length(FORMAT_2025, LAP_DATA) == 1285 && packet_length(FORMAT_2026, LAP_DATA) == 1399);
static_assert(packet_length(FORMAT_2025, EVENT) == 45 && packet_length(FORMAT_2026, EVENT) == 45);
static_assert(packet_length(FORMAT_2025, PARTICIPANTS) == 1284 && packet_length(FORMAT_2026, PARTICIPANTS) == 1470);
static_assert(packet_length(FORMAT_2025, CAR_TELEMETRY) == 1352 && packet_length(FORMAT_2026, CAR_TELEMETRY) == 1448);
static_assert(packet_length(FORMAT_2025, CAR_STATUS) == 1239 && packet_length(FORMAT_2026, CAR_STATUS) == 1445);
static_assert(packet_length(FORMAT_2025, SESSION_HISTORY) == 1460);
static_assert(packet_length(FORMAT_2025, 5) == 0 && packet_length(FORMAT_2025, 12) == 0);

// The name of car j starts at byte 37 + 57 j (2025) or 40 + 60 j (2026).
static_assert(PARTICIPANTS_FIRST_RECORD + LAYOUT_2025.participant_name == 37);
static_assert(PARTICIPANTS_FIRST_RECORD + LAYOUT_2026.participant_name == 40);
static_assert(LAYOUT_2025.participant_name + PARTICIPANT_NAME_SIZE <= LAYOUT_2025.participants_stride);
static_assert(LAYOUT_2026.participant_name + PARTICIPANT_NAME_SIZE <= LAYOUT_2026.participants_stride);

// Offsets inside one car-telemetry record (both formats, pressures excepted).
namespace car_telemetry {
inline constexpr std::size_t SPEED_KMH = 0;         // uint16
inline constexpr std::size_t THROTTLE = 2;          // float32
inline constexpr std::size_t STEER = 6;             // float32
inline constexpr std::size_t BRAKE = 10;            // float32
inline constexpr std::size_t CLUTCH = 14;           // uint8, percent
inline constexpr std::size_t GEAR = 15;             // int8
inline constexpr std::size_t ENGINE_RPM = 16;       // uint16
inline constexpr std::size_t REV_LIGHTS_PCT = 19;   // uint8
inline constexpr std::size_t TYRE_INNER_TEMPS = 34;  // 4 x uint8, wheel order RL RR FL FR
static_assert(TYRE_INNER_TEMPS + 4 <= LAYOUT_2026.tyre_pressures);
static_assert(LAYOUT_2025.tyre_pressures + 16 <= LAYOUT_2025.car_telemetry_stride);
static_assert(LAYOUT_2026.tyre_pressures + 16 <= LAYOUT_2026.car_telemetry_stride);
}  // namespace car_telemetry

// Offsets inside one car-status record.
namespace car_status {
inline constexpr std::size_t PIT_LIMITER = 4;       // uint8
inline constexpr std::size_t FUEL_IN_TANK = 5;      // float32, kg
inline constexpr std::size_t FUEL_CAPACITY = 9;     // float32, kg
inline constexpr std::size_t FUEL_LAPS = 13;        // float32
inline constexpr std::size_t MAX_RPM = 17;          // uint16
inline constexpr std::size_t VISUAL_COMPOUND = 26;  // uint8
inline constexpr std::size_t FIA_FLAG = 28;         // uint8 (the game's -1 reads 255)
static_assert(LAYOUT_2025.network_paused < LAYOUT_2025.car_status_stride);
static_assert(LAYOUT_2026.network_paused < LAYOUT_2026.car_status_stride);
}  // namespace car_status

// Offsets inside one lap-data record.
namespace lap_data {
inline constexpr std::size_t LAST_LAP_MS = 0;     // uint32
inline constexpr std::size_t CURRENT_LAP_MS = 4;  // uint32
inline constexpr std::size_t LAP_DISTANCE = 20;   // float32, metres
inline constexpr std::size_t POSITION = 32;       // uint8
inline constexpr std::size_t LAP_NUMBER = 33;     // uint8
inline constexpr std::size_t PIT_STATUS = 34;     // uint8
inline constexpr std::size_t DRIVER_STATUS = 44;  // uint8
inline constexpr std::size_t RESULT_STATUS = 45;  // uint8
static_assert(RESULT_STATUS < LAP_DATA_STRIDE);
}  // namespace lap_data

// Offsets inside the session packet (from the start of the datagram).
namespace session {
inline constexpr std::size_t WEATHER = 29;           // uint8
inline constexpr std::size_t TRACK_TEMP = 30;        // int8
inline constexpr std::size_t AIR_TEMP = 31;          // int8
inline constexpr std::size_t TOTAL_LAPS = 32;        // uint8
inline constexpr std::size_t TRACK_LENGTH = 33;      // uint16, metres
inline constexpr std::size_t TIME_LEFT = 38;         // uint16, seconds
inline constexpr std::size_t PIT_SPEED_LIMIT = 42;   // uint8, km/h
inline constexpr std::size_t GAME_PAUSED = 43;       // uint8
inline constexpr std::size_t SPECTATING = 44;        // uint8
}  // namespace session

// Offsets inside one motion record.
namespace motion {
inline constexpr std::size_t ACCEL_2025 = 36;  // 3 x float32 g: lateral, longitudinal, vertical
inline constexpr std::size_t ACCEL_2026 = 36;  // 3 x int16 thousandths of g, same order
static_assert(ACCEL_2025 + 12 <= LAYOUT_2025.motion_stride);
static_assert(ACCEL_2026 + 6 <= LAYOUT_2026.motion_stride);
}  // namespace motion

// Offsets inside the session-history packet.
namespace session_history {
inline constexpr std::size_t CAR_INDEX = 29;        // uint8
inline constexpr std::size_t LAP_COUNT = 30;        // uint8
inline constexpr std::size_t BEST_LAP_NUMBER = 32;  // uint8, 1-based
inline constexpr std::size_t FIRST_LAP = 36;
inline constexpr std::size_t LAP_STRIDE = 14;
inline constexpr std::size_t LAP_TIME_MS = 0;  // uint32, inside a lap record
inline constexpr std::size_t LAP_VALID = 13;   // uint8, bit 0: the lap counts
inline constexpr std::size_t MAX_LAPS = 100;
static_assert(FIRST_LAP + MAX_LAPS * LAP_STRIDE <= SESSION_HISTORY_LENGTH);
}  // namespace session_history

inline constexpr std::size_t EVENT_CODE = 29;  // 4 ASCII bytes

// The value at `offset`, or nothing when it does not lie wholly inside `bytes`.
template <class T>
std::optional<T> copy_le(ByteView bytes, std::size_t offset) {
  static_assert(std::is_trivially_copyable_v<T>);
  if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return std::nullopt;
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

// For packets whose length was checked on intake: a read outside the datagram gives zero rather than
// reading past its end (it cannot happen for a stored packet).
template <class T>
T load_le(ByteView bytes, std::size_t offset) {
  return copy_le<T>(bytes, offset).value_or(T{});
}

}  // namespace velorin::game_data::f1
