#pragma once
// The three shared-memory pages Assetto Corsa publishes. The layout belongs to the game; the records
// below mirror only the bytes the reader uses (everything else is reserved filler) and are copied out of
// a bounds-checked view, never read through a cast pointer. Little-endian, as the game writes them.
// Texts are fixed fields of 33 UTF-16 units, ended by the first zero unit or the field's end.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shared_memory.h"

namespace velorin::overlay_games {

using platform::ByteView;

inline constexpr std::string_view AC_PHYSICS_PAGE_NAME = "Local\\acpmf_physics";
inline constexpr std::string_view AC_GRAPHICS_PAGE_NAME = "Local\\acpmf_graphics";
inline constexpr std::string_view AC_STATIC_PAGE_NAME = "Local\\acpmf_static";

inline constexpr std::size_t AC_TEXT_UNITS = 33;

struct AcPhysicsPage {
  std::int32_t packet_id;
  float throttle;
  float brake;
  float fuel_litres;
  std::int32_t gear;  // 0 reverse, 1 neutral, 2 first, ...
  std::int32_t rpm;
  float steering;
  float speed_kmh;
  float reserved_32[3];
  float acceleration_g[3];  // lateral, vertical, longitudinal
  float reserved_56[8];
  float tyre_pressure_psi[4];  // front-left, front-right, rear-left, rear-right
  float reserved_104[12];
  float tyre_core_temperature[4];  // same wheel order
  float reserved_168[30];
  float air_temperature;
  float road_temperature;
  float reserved_296[17];
  float clutch;
  float reserved_368[53];
};
static_assert(sizeof(AcPhysicsPage) == 580);
static_assert(offsetof(AcPhysicsPage, throttle) == 4);
static_assert(offsetof(AcPhysicsPage, brake) == 8);
static_assert(offsetof(AcPhysicsPage, fuel_litres) == 12);
static_assert(offsetof(AcPhysicsPage, gear) == 16);
static_assert(offsetof(AcPhysicsPage, rpm) == 20);
static_assert(offsetof(AcPhysicsPage, steering) == 24);
static_assert(offsetof(AcPhysicsPage, speed_kmh) == 28);
static_assert(offsetof(AcPhysicsPage, acceleration_g) == 44);
static_assert(offsetof(AcPhysicsPage, tyre_pressure_psi) == 88);
static_assert(offsetof(AcPhysicsPage, tyre_core_temperature) == 152);
static_assert(offsetof(AcPhysicsPage, air_temperature) == 288);
static_assert(offsetof(AcPhysicsPage, road_temperature) == 292);
static_assert(offsetof(AcPhysicsPage, clutch) == 364);

inline constexpr std::int32_t AC_STATUS_LIVE = 2;

struct AcGraphicsPage {
  std::int32_t packet_id;
  std::int32_t status;  // 2: live driving
  std::int32_t reserved_8[31];
  std::int32_t completed_laps;
  std::int32_t position;
  std::int32_t current_lap_ms;
  std::int32_t last_lap_ms;
  std::int32_t best_lap_ms;
  float session_time_left_ms;
  std::int32_t reserved_156;
  std::int32_t in_pit_box;
  std::int32_t reserved_164[2];
  std::int32_t session_laps;
  std::uint16_t tyre_compound[AC_TEXT_UNITS];
  std::uint16_t reserved_242[3];
  float lap_position;  // 0..1
  std::int32_t reserved_252[4];
  std::int32_t flag;
  std::int32_t reserved_272;
  std::int32_t in_pit_lane;
  std::int32_t reserved_280[2];
};
static_assert(sizeof(AcGraphicsPage) == 288);
static_assert(offsetof(AcGraphicsPage, status) == 4);
static_assert(offsetof(AcGraphicsPage, completed_laps) == 132);
static_assert(offsetof(AcGraphicsPage, position) == 136);
static_assert(offsetof(AcGraphicsPage, current_lap_ms) == 140);
static_assert(offsetof(AcGraphicsPage, last_lap_ms) == 144);
static_assert(offsetof(AcGraphicsPage, best_lap_ms) == 148);
static_assert(offsetof(AcGraphicsPage, session_time_left_ms) == 152);
static_assert(offsetof(AcGraphicsPage, in_pit_box) == 160);
static_assert(offsetof(AcGraphicsPage, session_laps) == 172);
static_assert(offsetof(AcGraphicsPage, tyre_compound) == 176);
static_assert(offsetof(AcGraphicsPage, lap_position) == 248);
static_assert(offsetof(AcGraphicsPage, flag) == 268);
static_assert(offsetof(AcGraphicsPage, in_pit_lane) == 276);

struct AcStaticPage {
  std::uint16_t reserved_0[34];
  std::uint16_t car_model[AC_TEXT_UNITS];
  std::uint16_t track[AC_TEXT_UNITS];
  std::uint16_t reserved_200[106];
  std::int32_t max_rpm;
  float fuel_capacity_litres;
  std::int32_t reserved_420[4];
};
static_assert(sizeof(AcStaticPage) == 436);
static_assert(offsetof(AcStaticPage, car_model) == 68);
static_assert(offsetof(AcStaticPage, track) == 134);
static_assert(offsetof(AcStaticPage, max_rpm) == 412);
static_assert(offsetof(AcStaticPage, fuel_capacity_litres) == 416);

// The bytes the reader copies out of each page.
inline constexpr std::size_t AC_PHYSICS_PAGE_SIZE = sizeof(AcPhysicsPage);
inline constexpr std::size_t AC_GRAPHICS_PAGE_SIZE = sizeof(AcGraphicsPage);
inline constexpr std::size_t AC_STATIC_PAGE_SIZE = sizeof(AcStaticPage);

// The 66 bytes at `offset` as text: the units before the first zero unit, decoded as UTF-16 with each
// unpaired surrogate as U+FFFD, then control characters dropped. Empty when the field is not wholly
// inside `page`.
std::string read_utf16_field(ByteView page, std::size_t offset);

}  // namespace velorin::overlay_games
