#pragma once
// Le Mans Ultimate's shared-memory block "LMU_Data", as far as we read it, and the one consistent copy of
// it that the monitor validates. The game writes the block continuously and offers no lock, so a copy is
// bracketed by a signature of fields that move with every update and is taken again when they moved.
//
// Regions by absolute offset (little-endian, as the game writes them):
//   generic block        0        332 bytes
//   scoring block        1,632    548 bytes
//   vehicle scoring      2,192    584 bytes per record, as many as the scoring count (at most 104)
//   telemetry header     128,464  vehicle count, player slot index, player-has-vehicle flag
//   telemetry slots      128,468  1,888 bytes per slot, 104 slots
// Field offsets below are within their region; everything else is copied where it lies but never read.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/shared_memory.h"

namespace velorin::lmu {

using platform::ByteView;

inline constexpr std::string_view LMU_MEMORY_NAME = "LMU_Data";

inline constexpr std::size_t LMU_MAX_VEHICLES = 104;

inline constexpr std::size_t LMU_GENERIC_OFFSET = 0;
inline constexpr std::size_t LMU_GENERIC_SIZE = 332;
inline constexpr std::size_t LMU_SCORING_OFFSET = 1632;
inline constexpr std::size_t LMU_SCORING_SIZE = 548;
inline constexpr std::size_t LMU_VEHICLE_SCORING_OFFSET = 2192;
inline constexpr std::size_t LMU_VEHICLE_SCORING_SIZE = 584;
inline constexpr std::size_t LMU_TELEMETRY_HEADER_OFFSET = 128464;
inline constexpr std::size_t LMU_TELEMETRY_SLOTS_OFFSET = 128468;
inline constexpr std::size_t LMU_TELEMETRY_SLOT_SIZE = 1888;
inline constexpr std::size_t LMU_BLOCK_SIZE = LMU_TELEMETRY_SLOTS_OFFSET + LMU_MAX_VEHICLES * LMU_TELEMETRY_SLOT_SIZE;

static_assert(LMU_BLOCK_SIZE == 324820);
static_assert(LMU_GENERIC_OFFSET + LMU_GENERIC_SIZE <= LMU_SCORING_OFFSET);
static_assert(LMU_SCORING_OFFSET + LMU_SCORING_SIZE <= LMU_VEHICLE_SCORING_OFFSET);
static_assert(LMU_VEHICLE_SCORING_OFFSET + LMU_MAX_VEHICLES * LMU_VEHICLE_SCORING_SIZE <= LMU_TELEMETRY_HEADER_OFFSET);
static_assert(LMU_TELEMETRY_HEADER_OFFSET + 4 == LMU_TELEMETRY_SLOTS_OFFSET);

// Generic block.
inline constexpr std::size_t LMU_GENERIC_OPAQUE_SIZE = 64;  // bytes 0..63, part of the signature
inline constexpr std::size_t LMU_GENERIC_GAME_VERSION = 64;  // int32
inline constexpr std::size_t LMU_GENERIC_LOCATION = 96;      // uint8

// Scoring block.
inline constexpr std::size_t LMU_SCORING_SESSION = 64;          // int32
inline constexpr std::size_t LMU_SCORING_CLOCK = 68;            // float64, seconds
inline constexpr std::size_t LMU_SCORING_TRACK_LENGTH = 88;     // float64, metres
inline constexpr std::size_t LMU_SCORING_VEHICLE_COUNT = 104;   // uint32
inline constexpr std::size_t LMU_SCORING_GAME_PHASE = 108;      // uint8
inline constexpr std::size_t LMU_SCORING_REALTIME = 115;        // uint8, 1 = real time
inline constexpr std::size_t LMU_SCORING_AIR_TEMPERATURE = 228;    // float64, Celsius
inline constexpr std::size_t LMU_SCORING_TRACK_TEMPERATURE = 236;  // float64, Celsius
static_assert(LMU_SCORING_TRACK_TEMPERATURE + 8 <= LMU_SCORING_SIZE);

// Vehicle scoring record.
inline constexpr std::size_t LMU_VEHICLE_ID = 0;             // int32
inline constexpr std::size_t LMU_VEHICLE_SECTOR = 102;       // uint8
inline constexpr std::size_t LMU_VEHICLE_LAP_DISTANCE = 104; // float64, metres
inline constexpr std::size_t LMU_VEHICLE_BEST_LAP = 144;     // float64, seconds
inline constexpr std::size_t LMU_VEHICLE_LAST_LAP = 168;     // float64, seconds
inline constexpr std::size_t LMU_VEHICLE_IS_PLAYER = 196;    // uint8, 1 = the player's vehicle
inline constexpr std::size_t LMU_VEHICLE_CONTROL = 197;      // int8, 0 = the local player drives
inline constexpr std::size_t LMU_VEHICLE_IN_PITS = 198;      // uint8
inline constexpr std::size_t LMU_VEHICLE_PLACE = 199;        // uint8
static_assert(LMU_VEHICLE_PLACE < LMU_VEHICLE_SCORING_SIZE);

// Telemetry header (absolute).
inline constexpr std::size_t LMU_TELEMETRY_VEHICLE_COUNT = LMU_TELEMETRY_HEADER_OFFSET;
inline constexpr std::size_t LMU_TELEMETRY_PLAYER_SLOT = LMU_TELEMETRY_HEADER_OFFSET + 1;
inline constexpr std::size_t LMU_TELEMETRY_PLAYER_HAS_VEHICLE = LMU_TELEMETRY_HEADER_OFFSET + 2;

// Telemetry slot.
inline constexpr std::size_t LMU_SLOT_VEHICLE_ID = 0;     // int32
inline constexpr std::size_t LMU_SLOT_CLOCK = 12;         // float64, seconds; part of the signature
inline constexpr std::size_t LMU_SLOT_LAP = 20;           // int32
inline constexpr std::size_t LMU_SLOT_LAP_START = 24;     // float64, on the telemetry clock
inline constexpr std::size_t LMU_SLOT_VEHICLE_NAME = 32;  // 64 bytes of text
inline constexpr std::size_t LMU_SLOT_TRACK_NAME = 96;    // 64 bytes of text
inline constexpr std::size_t LMU_TEXT_FIELD_SIZE = 64;
inline constexpr std::size_t LMU_SLOT_POSITION = 160;     // 3 x float64, metres
inline constexpr std::size_t LMU_SLOT_VELOCITY = 184;     // 3 x float64, m/s
inline constexpr std::size_t LMU_SLOT_ORIENTATION = 232;  // 9 x float64, rows in stored order
inline constexpr std::size_t LMU_SLOT_GEAR = 352;         // int32
inline constexpr std::size_t LMU_SLOT_RPM = 356;          // float64
inline constexpr std::size_t LMU_SLOT_THROTTLE = 388;     // float64, 0..1
inline constexpr std::size_t LMU_SLOT_BRAKE = 396;        // float64, 0..1
inline constexpr std::size_t LMU_SLOT_STEERING = 404;     // float64, -1..1
inline constexpr std::size_t LMU_SLOT_CLUTCH = 412;       // float64, 0..1
inline constexpr std::size_t LMU_SLOT_FUEL = 524;         // float64, litres
inline constexpr std::size_t LMU_SLOT_INVALID_LAP = 745;  // uint8, non-zero = invalid
inline constexpr std::size_t LMU_SLOT_WHEELS = 848;       // 4 wheel records of 260 bytes
inline constexpr std::size_t LMU_WHEEL_SIZE = 260;
inline constexpr std::size_t LMU_WHEEL_PRESSURE = 120;     // float64, kPa
inline constexpr std::size_t LMU_WHEEL_TEMPERATURE = 136;  // float64, kelvin
static_assert(LMU_SLOT_VEHICLE_NAME + LMU_TEXT_FIELD_SIZE == LMU_SLOT_TRACK_NAME);
static_assert(LMU_SLOT_ORIENTATION + 9 * 8 <= LMU_SLOT_GEAR);
static_assert(LMU_SLOT_WHEELS + 0 * LMU_WHEEL_SIZE + LMU_WHEEL_PRESSURE == 968);
static_assert(LMU_SLOT_WHEELS + 3 * LMU_WHEEL_SIZE + LMU_WHEEL_PRESSURE == 1748);
static_assert(LMU_SLOT_WHEELS + 3 * LMU_WHEEL_SIZE + LMU_WHEEL_TEMPERATURE + 8 <= LMU_TELEMETRY_SLOT_SIZE);

inline constexpr std::size_t lmu_slot_offset(std::size_t slot) {
  return LMU_TELEMETRY_SLOTS_OFFSET + slot * LMU_TELEMETRY_SLOT_SIZE;
}

// The failure texts of a read, shown to the user unchanged.
inline constexpr std::string_view LMU_TEXT_NO_BLOCK =
    "LMU is running but telemetry is unavailable. In LMU: Settings \u2192 Gameplay \u2192 Enable Plugins ON, then "
    "restart the game and enter a session.";
inline constexpr std::string_view LMU_TEXT_WRONG_SIZE =
    "LMU mapping could not be opened at the expected size. Game API may have changed.";
inline constexpr std::string_view LMU_TEXT_COUNTS = "LMU vehicle counts are outside the supported layout.";
inline constexpr std::string_view LMU_TEXT_SLOT_CHANGING = "LMU player slot is changing; waiting for a stable frame.";
inline constexpr std::string_view LMU_TEXT_TORN = "LMU changed during the read; discarding this frame and retrying.";

// One consistent copy of the regions that matter; plain bytes, interpreted by validate_lmu_snapshot.
struct LmuSnapshot {
  std::vector<std::byte> generic;          // LMU_GENERIC_SIZE bytes
  std::vector<std::byte> scoring;          // LMU_SCORING_SIZE bytes
  std::vector<std::byte> vehicle_scoring;  // scoring count x LMU_VEHICLE_SCORING_SIZE bytes
  std::optional<std::vector<std::byte>> player_telemetry;  // one slot; absent when the player has no vehicle
};

inline constexpr std::size_t LMU_SIGNATURE_SIZE = 64 + 8 + 12 + 3 + 8;
static_assert(LMU_SIGNATURE_SIZE == 95);
using LmuSignature = std::array<std::byte, LMU_SIGNATURE_SIZE>;

// Bytes 0..63, the scoring clock, the scoring count through the realtime flag, the telemetry header and
// the clock of the slot at `slot_offset`. `view` must hold the whole block.
LmuSignature lmu_layout_signature(ByteView view, std::size_t slot_offset);

// Opens "LMU_Data" read-only, copies it and releases the view before returning, on every path. A block
// shorter than the layout, or cut under the copy, fails with the wrong-size text (and is noted in the log).
base::Result<LmuSnapshot> read_lmu_snapshot();

// The copy on its own, over any source of `block_size` bytes (tests and the fuzzer pass bytes in memory).
// `between_signatures` runs after the copy of each attempt and before its second signature, so a test
// can move the block under the reader.
base::Result<LmuSnapshot> read_lmu_snapshot_from(const platform::BlockSource& block, std::size_t block_size,
                                                 const std::function<void(int attempt)>& between_signatures = {});
base::Result<LmuSnapshot> read_lmu_snapshot_from(ByteView view,
                                                 const std::function<void(int attempt)>& between_signatures = {});

}  // namespace velorin::lmu
