/*
 * Fills a byte block laid out like the game's shared memory, field by field through names, and
 * copies it into a named mapping. Three tables pair names with offsets and types; locate turns a
 * name into an absolute offset, and set, set_text, get and set_from_assignment go through it,
 * while set_bytes and advance work on offsets directly. Changes stay in the writer's own block_
 * until LmuSharedMemoryPublisher::publish copies it out, so a caller writes or advances first and
 * publishes afterwards.
 */
#include "lmu_block_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace velorin::lmu_standin {

using namespace lmu;

namespace {

// The type fixes how many bytes a field takes and how get reads them back. Signedness matters for
// reading alone, since set writes the same bits for int8 and uint8, and for int32 and uint32.
enum class FieldType { int8, uint8, int32, uint32, float64, text };

// A region is the whole block, one vehicle record or one telemetry slot. The offset stays relative
// so that one table serves every index; find_in adds the region's start.
struct Field {
  std::string_view name;
  std::size_t offset;  // within its region
  FieldType type;
};

// Offsets here already count from the start of the block, so locate looks them up with base 0.
constexpr Field BLOCK_FIELDS[] = {
    {"gameVersion", LMU_GENERIC_OFFSET + LMU_GENERIC_GAME_VERSION, FieldType::int32},
    {"location", LMU_GENERIC_OFFSET + LMU_GENERIC_LOCATION, FieldType::uint8},
    {"session", LMU_SCORING_OFFSET + LMU_SCORING_SESSION, FieldType::int32},
    {"scoringClock", LMU_SCORING_OFFSET + LMU_SCORING_CLOCK, FieldType::float64},
    {"trackLength", LMU_SCORING_OFFSET + LMU_SCORING_TRACK_LENGTH, FieldType::float64},
    {"scoringVehicleCount", LMU_SCORING_OFFSET + LMU_SCORING_VEHICLE_COUNT, FieldType::uint32},
    {"gamePhase", LMU_SCORING_OFFSET + LMU_SCORING_GAME_PHASE, FieldType::uint8},
    {"realtime", LMU_SCORING_OFFSET + LMU_SCORING_REALTIME, FieldType::uint8},
    {"airTemperature", LMU_SCORING_OFFSET + LMU_SCORING_AIR_TEMPERATURE, FieldType::float64},
    {"trackTemperature", LMU_SCORING_OFFSET + LMU_SCORING_TRACK_TEMPERATURE, FieldType::float64},
    {"telemetryVehicleCount", LMU_TELEMETRY_VEHICLE_COUNT, FieldType::uint8},
    {"playerSlot", LMU_TELEMETRY_PLAYER_SLOT, FieldType::uint8},
    {"playerHasVehicle", LMU_TELEMETRY_PLAYER_HAS_VEHICLE, FieldType::uint8},
};

// Offsets within one scoring record; locate adds index * LMU_VEHICLE_SCORING_SIZE to reach the
// right one.
constexpr Field VEHICLE_FIELDS[] = {
    {"id", LMU_VEHICLE_ID, FieldType::int32},
    {"sector", LMU_VEHICLE_SECTOR, FieldType::uint8},
    {"lapDistance", LMU_VEHICLE_LAP_DISTANCE, FieldType::float64},
    {"bestLap", LMU_VEHICLE_BEST_LAP, FieldType::float64},
    {"lastLap", LMU_VEHICLE_LAST_LAP, FieldType::float64},
    {"isPlayer", LMU_VEHICLE_IS_PLAYER, FieldType::uint8},
    {"control", LMU_VEHICLE_CONTROL, FieldType::int8},
    {"inPits", LMU_VEHICLE_IN_PITS, FieldType::uint8},
    {"place", LMU_VEHICLE_PLACE, FieldType::uint8},
};

// Offset of a wheel's member within a slot: wheel 2 lies two LMU_WHEEL_SIZE steps after
// LMU_SLOT_WHEELS. The slot's own start is added later by locate.
constexpr std::size_t wheel_field(std::size_t wheel, std::size_t member) {
  return LMU_SLOT_WHEELS + wheel * LMU_WHEEL_SIZE + member;
}

// Offsets within one telemetry slot. Vectors and the orientation are split into one name per
// float64, hence the steps of 8 bytes.
constexpr Field SLOT_FIELDS[] = {
    {"id", LMU_SLOT_VEHICLE_ID, FieldType::int32},
    {"clock", LMU_SLOT_CLOCK, FieldType::float64},
    {"lap", LMU_SLOT_LAP, FieldType::int32},
    {"lapStart", LMU_SLOT_LAP_START, FieldType::float64},
    {"vehicleName", LMU_SLOT_VEHICLE_NAME, FieldType::text},
    {"trackName", LMU_SLOT_TRACK_NAME, FieldType::text},
    {"positionX", LMU_SLOT_POSITION, FieldType::float64},
    {"positionY", LMU_SLOT_POSITION + 8, FieldType::float64},
    {"positionZ", LMU_SLOT_POSITION + 16, FieldType::float64},
    {"velocityX", LMU_SLOT_VELOCITY, FieldType::float64},
    {"velocityY", LMU_SLOT_VELOCITY + 8, FieldType::float64},
    {"velocityZ", LMU_SLOT_VELOCITY + 16, FieldType::float64},
    {"orientation0", LMU_SLOT_ORIENTATION + 0 * 8, FieldType::float64},
    {"orientation1", LMU_SLOT_ORIENTATION + 1 * 8, FieldType::float64},
    {"orientation2", LMU_SLOT_ORIENTATION + 2 * 8, FieldType::float64},
    {"orientation3", LMU_SLOT_ORIENTATION + 3 * 8, FieldType::float64},
    {"orientation4", LMU_SLOT_ORIENTATION + 4 * 8, FieldType::float64},
    {"orientation5", LMU_SLOT_ORIENTATION + 5 * 8, FieldType::float64},
    {"orientation6", LMU_SLOT_ORIENTATION + 6 * 8, FieldType::float64},
    {"orientation7", LMU_SLOT_ORIENTATION + 7 * 8, FieldType::float64},
    {"orientation8", LMU_SLOT_ORIENTATION + 8 * 8, FieldType::float64},
    {"gear", LMU_SLOT_GEAR, FieldType::int32},
    {"rpm", LMU_SLOT_RPM, FieldType::float64},
    {"throttle", LMU_SLOT_THROTTLE, FieldType::float64},
    {"brake", LMU_SLOT_BRAKE, FieldType::float64},
    {"steering", LMU_SLOT_STEERING, FieldType::float64},
    {"clutch", LMU_SLOT_CLUTCH, FieldType::float64},
    {"fuel", LMU_SLOT_FUEL, FieldType::float64},
    {"invalidLap", LMU_SLOT_INVALID_LAP, FieldType::uint8},
    {"tyrePressure0", wheel_field(0, LMU_WHEEL_PRESSURE), FieldType::float64},
    {"tyrePressure1", wheel_field(1, LMU_WHEEL_PRESSURE), FieldType::float64},
    {"tyrePressure2", wheel_field(2, LMU_WHEEL_PRESSURE), FieldType::float64},
    {"tyrePressure3", wheel_field(3, LMU_WHEEL_PRESSURE), FieldType::float64},
    {"tyreTemperature0", wheel_field(0, LMU_WHEEL_TEMPERATURE), FieldType::float64},
    {"tyreTemperature1", wheel_field(1, LMU_WHEEL_TEMPERATURE), FieldType::float64},
    {"tyreTemperature2", wheel_field(2, LMU_WHEEL_TEMPERATURE), FieldType::float64},
    {"tyreTemperature3", wheel_field(3, LMU_WHEEL_TEMPERATURE), FieldType::float64},
};

struct Located {
  std::size_t offset;  // absolute
  FieldType type;
};

// Compares the whole name, case included, and returns nothing when no entry matches, so the caller
// decides whether that is an error.
template <std::size_t N>
std::optional<Located> find_in(const Field (&fields)[N], std::string_view name, std::size_t base) {
  for (const Field& field : fields)
    if (field.name == name) return Located{base + field.offset, field.type};
  return std::nullopt;
}

// "name", "vehicle[N].name" or "slot[N].name", N from 0 to 103.
std::optional<Located> locate(std::string_view name) {
  // A name with neither prefix falls through to the block fields. With one, it is settled inside
  // the loop: "vehicle[12].place" gives close = 10, index 12 and member "place".
  for (const std::string_view prefix : {std::string_view("vehicle["), std::string_view("slot[")}) {
    if (!name.starts_with(prefix)) continue;
    const std::size_t close = name.find("].", prefix.size());
    // Refuses a missing "]." and an empty index. The limit of three digits keeps the sum below at
    // 999 or less, so it cannot overflow; leading zeros pass, and "slot[007].gear" means slot 7.
    if (close == std::string_view::npos || close == prefix.size() || close - prefix.size() > 3) return std::nullopt;
    std::size_t index = 0;
    for (char c : name.substr(prefix.size(), close - prefix.size())) {
      if (c < '0' || c > '9') return std::nullopt;
      index = index * 10 + static_cast<std::size_t>(c - '0');
    }
    // Three digits can still name a record beyond the arrays, and put and take do no bounds check
    // of their own, so the index has to be refused here.
    if (index >= LMU_MAX_VEHICLES) return std::nullopt;
    const std::string_view member = name.substr(close + 2);
    // Scoring records and telemetry slots are separate arrays with their own strides, and names
    // such as "id" exist in both; the prefix picks the table and the base together.
    if (prefix == "slot[") return find_in(SLOT_FIELDS, member, lmu_slot_offset(index));
    return find_in(VEHICLE_FIELDS, member, LMU_VEHICLE_SCORING_OFFSET + index * LMU_VEHICLE_SCORING_SIZE);
  }
  return find_in(BLOCK_FIELDS, name, 0);
}

// Turns an unknown name into an exception before anything is written, so a mistyped field leaves
// the block unchanged.
Located locate_or_throw(std::string_view name) {
  if (auto located = locate(name)) return *located;
  throw std::invalid_argument("unknown LMU field: " + std::string(name));
}

// Copies exactly sizeof(T) bytes, so the caller must pass a value of the field's width; a plain
// int for a uint8 field would overwrite its neighbours. memcpy also works where the offset is not
// aligned for T.
template <class T>
void put(std::vector<std::byte>& block, std::size_t offset, T value) {
  std::memcpy(block.data() + offset, &value, sizeof value);
}

// The counterpart of put: T must match the field's width and signedness, and the offset must leave
// sizeof(T) bytes in the block.
template <class T>
T take(const std::vector<std::byte>& block, std::size_t offset) {
  T value;
  std::memcpy(&value, block.data() + offset, sizeof value);
  return value;
}

}  // namespace

// The vector starts zeroed, so fields not set below, such as inPits, velocityY and invalidLap,
// read as 0. The values go in by name, so renaming a table entry without changing it here makes
// the constructor throw.
LmuBlockWriter::LmuBlockWriter() : block_(LMU_BLOCK_SIZE) {
  set("gameVersion", 12345);
  set("location", 0);
  set("session", 10);
  set("scoringClock", 600.0);
  set("trackLength", 5000.0);
  set("gamePhase", 5);
  set("realtime", 1);
  set("airTemperature", 21.5);
  set("trackTemperature", 32.0);
  // Both counts must agree with the number of records filled below: advance walks as many slots as
  // telemetryVehicleCount says.
  constexpr int cars = 3;
  set("scoringVehicleCount", cars);
  set("telemetryVehicleCount", cars);
  set("playerSlot", 0);
  set("playerHasVehicle", 1);
  for (int car = 0; car < cars; ++car) {
    const std::string vehicle = "vehicle[" + std::to_string(car) + "].";
    const std::string slot = "slot[" + std::to_string(car) + "].";
    // The same id goes into the scoring record and the telemetry slot and ties the two together:
    // 7, 17 and 27 for the three cars.
    const int id = 7 + car * 10;
    set(vehicle + "id", id);
    set(vehicle + "sector", 1);
    set(vehicle + "lapDistance", 1200.0 + car * 100);
    set(vehicle + "bestLap", 92.5 + car);
    set(vehicle + "lastLap", 93.25 + car);
    set(vehicle + "isPlayer", car == 0 ? 1 : 0);
    set(vehicle + "control", car == 0 ? 0 : 1);
    set(vehicle + "place", car + 1);
    set(slot + "id", id);
    set(slot + "clock", 600.0);
    set(slot + "lap", 3);
    set(slot + "lapStart", 560.0);
    set_text(slot + "vehicleName", car == 0 ? "Velorin Hypercar #7" : "Stand-in GT3 #" + std::to_string(id));
    set_text(slot + "trackName", "Circuit de la Sarthe");
    set(slot + "positionX", 100.0 + car * 20);
    set(slot + "positionY", 2.0);
    set(slot + "positionZ", -300.0);
    set(slot + "velocityX", 30.0);
    set(slot + "velocityZ", 40.0);  // 50 m/s, 180 km/h
    // Elements 0, 4 and 8 are the diagonal of the 3 by 3 matrix; with the rest left at zero this
    // is the identity, which reads the same by rows or by columns.
    for (int i : {0, 4, 8}) set(slot + "orientation" + std::to_string(i), 1.0);
    set(slot + "gear", 3);
    set(slot + "rpm", 7200.0);
    set(slot + "throttle", 0.8);
    set(slot + "brake", 0.0);
    set(slot + "steering", -0.05);
    set(slot + "clutch", 0.0);
    set(slot + "fuel", 61.5);
    // The wheels differ by one step each, pressures from 165 to 168, so values read from the wrong
    // wheel can be told apart.
    for (int wheel = 0; wheel < 4; ++wheel) {
      set(slot + "tyrePressure" + std::to_string(wheel), 165.0 + wheel);
      set(slot + "tyreTemperature" + std::to_string(wheel), 353.15 + wheel);
    }
  }
}

void LmuBlockWriter::set(std::string_view field, double value) {
  const Located located = locate_or_throw(field);
  // Fractions are cut towards zero and NaN or infinity becomes 0 for integer fields; a float64
  // field below takes the value untouched, NaN included. Going through a signed 64-bit integer
  // lets negatives wrap: -1 in an int8 field is stored as 255 and read back by get as -1, and 300
  // in a uint8 field becomes 44.
  const auto whole = static_cast<std::int64_t>(std::isfinite(value) ? std::trunc(value) : 0);
  switch (located.type) {
    case FieldType::int8:
    case FieldType::uint8: put(block_, located.offset, static_cast<std::uint8_t>(whole)); break;
    case FieldType::int32:
    case FieldType::uint32: put(block_, located.offset, static_cast<std::uint32_t>(whole)); break;
    case FieldType::float64: put(block_, located.offset, value); break;
    case FieldType::text: throw std::invalid_argument("LMU field is a text: " + std::string(field));
  }
}

void LmuBlockWriter::set_text(std::string_view field, std::string_view bytes) {
  const Located located = locate_or_throw(field);
  if (located.type != FieldType::text) throw std::invalid_argument("LMU field is not a text: " + std::string(field));
  // Clears the field first so that a shorter text leaves no tail of the previous one. A text of
  // LMU_TEXT_FIELD_SIZE bytes or more fills the field and leaves no NUL at its end.
  std::memset(block_.data() + located.offset, 0, LMU_TEXT_FIELD_SIZE);
  std::memcpy(block_.data() + located.offset, bytes.data(), std::min(bytes.size(), LMU_TEXT_FIELD_SIZE));
}

void LmuBlockWriter::set_from_assignment(std::string_view assignment) {
  // Splits at the first equals sign, so a text value may itself contain more of them.
  const std::size_t equals = assignment.find('=');
  if (equals == std::string_view::npos) throw std::invalid_argument("expected NAME=VALUE: " + std::string(assignment));
  const std::string_view name = assignment.substr(0, equals);
  const std::string value(assignment.substr(equals + 1));
  if (locate_or_throw(name).type == FieldType::text) return set_text(name, value);
  std::size_t used = 0;
  // stod stops at the first character it cannot use, so used is compared with the length: "12abc"
  // gives 12 with used = 2 and is refused. An empty value makes stod itself throw.
  const double number = std::stod(value, &used);
  if (used != value.size()) throw std::invalid_argument("not a number: " + value);
  set(name, number);
}

void LmuBlockWriter::set_bytes(std::size_t offset, std::span<const std::byte> bytes) {
  // The offset is checked first so that the unsigned subtraction cannot wrap. Comparing the room
  // left, rather than offset + size, also avoids an overflow for huge offsets.
  if (offset > block_.size() || block_.size() - offset < bytes.size()) throw std::out_of_range("LMU block write past its end");
  std::memcpy(block_.data() + offset, bytes.data(), bytes.size());
}

double LmuBlockWriter::get(std::string_view field) const {
  const Located located = locate_or_throw(field);
  switch (located.type) {
    case FieldType::int8: return take<std::int8_t>(block_, located.offset);
    case FieldType::uint8: return take<std::uint8_t>(block_, located.offset);
    case FieldType::int32: return take<std::int32_t>(block_, located.offset);
    case FieldType::uint32: return take<std::uint32_t>(block_, located.offset);
    case FieldType::float64: return take<double>(block_, located.offset);
    case FieldType::text: break;
  }
  throw std::invalid_argument("LMU field is a text: " + std::string(field));
}

// Vehicle records and lap fields keep their values; as lapStart stays put, the time since it grows
// with the slot's clock.
void LmuBlockWriter::advance(double seconds) {
  set("scoringClock", get("scoringClock") + seconds);
  // The count is a byte that set can raise to 255, so it is capped to keep the loop inside the
  // slot array.
  const auto cars = std::min<std::size_t>(take<std::uint8_t>(block_, LMU_TELEMETRY_VEHICLE_COUNT), LMU_MAX_VEHICLES);
  for (std::size_t car = 0; car < cars; ++car) {
    const std::size_t slot = lmu_slot_offset(car);
    put(block_, slot + LMU_SLOT_CLOCK, take<double>(block_, slot + LMU_SLOT_CLOCK) + seconds);
    for (std::size_t axis = 0; axis < 3; ++axis) {
      const std::size_t position = slot + LMU_SLOT_POSITION + axis * 8;
      // Straight-line motion at constant velocity: with 30.0 in velocityX and a step of 1/60 s,
      // positionX goes from 100.0 to 100.5.
      put(block_, position, take<double>(block_, position) + take<double>(block_, slot + LMU_SLOT_VELOCITY + axis * 8) * seconds);
    }
  }
}

// Built from the same tables that locate searches, so a field added to a table is listed without
// further change.
std::vector<std::string> LmuBlockWriter::field_names() {
  std::vector<std::string> names;
  for (const Field& field : BLOCK_FIELDS) names.emplace_back(field.name);
  for (const Field& field : VEHICLE_FIELDS) names.push_back("vehicle[0]." + std::string(field.name));
  for (const Field& field : SLOT_FIELDS) names.push_back("slot[0]." + std::string(field.name));
  return names;
}

// Returns null on failure, with the reason in error if the caller passed one; error is not touched
// on success.
std::unique_ptr<LmuSharedMemoryPublisher> LmuSharedMemoryPublisher::create(std::string* error, std::string_view memory_name) {
  auto memory = platform::create_shared_memory(memory_name, LMU_BLOCK_SIZE);
  if (!memory) {
    if (error != nullptr) *error = memory.error();
    return nullptr;
  }
  // The constructor is private, which rules out std::make_unique here.
  std::unique_ptr<LmuSharedMemoryPublisher> publisher(new LmuSharedMemoryPublisher());
  publisher->memory_ = std::move(*memory);
  return publisher;
}

bool LmuSharedMemoryPublisher::publish(const LmuBlockWriter& writer) {
  const platform::ByteView source = writer.view();
  // After truncate the mapping is shorter than the writer's block, so it is grown back before the
  // copy; otherwise memcpy would run past its end. bytes() is asked again afterwards to get the
  // resized view.
  if (memory_->bytes().size() != source.size() && !memory_->resize(source.size())) return false;
  std::memcpy(memory_->bytes().data(), source.data(), source.size());
  return true;
}

// The cut lasts until the next publish, which restores the full size, so a caller who wants a
// short block repeats this after each publish.
bool LmuSharedMemoryPublisher::truncate(std::size_t size) { return memory_->resize(size); }

}  // namespace velorin::lmu_standin
