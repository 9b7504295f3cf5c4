#include "irsdk/direct_reader.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "irsdk/frame_values.h"
#include "irsdk/process_check.h"
#include "irsdk/sdk_memory.h"
#include "irsdk/sdk_variables.h"
#include "logging/short_block_note.h"

namespace velorin::irsdk {
namespace {

using game_data::FastTelemetrySnapshot;

// Index of each name in FAST_VARIABLE_NAMES.
enum Fast : std::size_t {
  SessionTime,
  Lap,
  LapDistPct,
  LapCurrentLapTime,
  FuelLevel,
  Speed,
  Gear,
  RPM,
  Throttle,
  Brake,
  BrakeABSactive,
  Clutch,
  ClutchRaw,
  SteeringWheelAngle,
  SteeringWheelAngleMax,
  IsOnTrack,
  IsReplayPlaying,
  ReplayFrameNum,
  ReplayFrameNumEnd,
  PlayerCarMyIncidentCount,
  PlayerCarTeamIncidentCount,
  OnPitRoad,
  IsInGarage,
  PlayerCarInPitStall,
  SessionFlags,
  SessionState,
  PitsOpen,
  PitstopActive,
  PitRepairLeft,
  PitOptRepairLeft,
  LatAccel,
  LongAccel,
  VertAccel,
  EngineWarnings,
  ShiftIndicatorPct,
  LapDeltaToBestLap,
  LapDeltaToBestLap_OK,
  LapDeltaToOptimalLap,
  LapDeltaToOptimalLap_OK,
  CarLeftRight,
};
static_assert(CarLeftRight + 1 == FAST_VARIABLE_NAMES.size());

FastTelemetrySnapshot empty_snapshot(game_data::SourceTag source, bool connected) {
  FastTelemetrySnapshot snapshot;
  snapshot.source = source;
  snapshot.connected = connected;
  return snapshot;
}

struct FrameReader {
  const FastVariableCache& variables;
  platform::ByteView buffer;

  std::optional<double> raw(std::size_t index) const {
    const auto& slot = variables[index];
    if (!slot) return std::nullopt;
    return sdk_var_as_f64(buffer, slot->var_type, static_cast<std::uint32_t>(slot->offset));
  }
  std::optional<double> number(std::size_t index, double low, double high) const {
    return plausible_number(raw(index), low, high);
  }
  std::optional<std::int64_t> integer(std::size_t index, double high) const {
    return plausible_count(raw(index), high);
  }
  std::optional<bool> flag(std::size_t index) const {
    const auto& slot = variables[index];
    if (!slot) return std::nullopt;
    return sdk_var_as_bool(buffer, slot->var_type, static_cast<std::uint32_t>(slot->offset));
  }
  std::optional<std::uint64_t> bits(std::size_t index) const {
    const auto& slot = variables[index];
    if (!slot) return std::nullopt;
    return sdk_var_as_u64(buffer, slot->var_type, static_cast<std::uint32_t>(slot->offset));
  }
};

FastVariableCache build_variable_cache(const std::vector<SdkVarHeader>& table) {
  FastVariableCache cache;
  for (const SdkVarHeader& var : table) {
    if (var.count < 1) continue;
    const std::string name = sdk_var_name(var);
    for (std::size_t n = 0; n < FAST_VARIABLE_NAMES.size(); ++n) {
      if (FAST_VARIABLE_NAMES[n] == name) {
        cache[n] = FastVariable{var.var_type, var.offset};  // a later header of the same name wins
        break;
      }
    }
  }
  return cache;
}

// A header of nothing but zero bytes was never written: the block was just made or grown back and its
// simulator has not written the table yet (a real header always has a name). A cache built from it would
// lack those variables for as long as the layout stays.
bool table_being_written(const std::vector<SdkVarHeader>& table) {
  return std::any_of(table.begin(), table.end(), [](const SdkVarHeader& var) {
    const auto* bytes = reinterpret_cast<const std::byte*>(&var);
    return std::all_of(bytes, bytes + sizeof var, [](std::byte b) { return b == std::byte{0}; });
  });
}

// How far into a buffer the cached variables reach: the bytes of the latest buffer a read copies.
std::size_t value_extent(const FastVariableCache& cache) {
  std::size_t extent = 0;
  for (const auto& slot : cache) {
    if (slot) extent = std::max(extent, sdk_var_extent(slot->var_type, slot->offset, 1));
  }
  return extent;
}

// Past the tape's live end with the player off track, or the simulator says it is playing a replay.
bool frame_is_replay(const FrameReader& frame) {
  if (frame.flag(IsReplayPlaying) == std::optional<bool>(true)) return true;
  const auto on_track = frame.flag(IsOnTrack);
  const auto frame_num = frame.integer(ReplayFrameNum, 10'000'000);
  const auto frame_end = frame.integer(ReplayFrameNumEnd, 10'000'000);
  return on_track == std::optional<bool>(false) && frame_num && frame_end && *frame_end >= 3;
}

}  // namespace

void DirectSdkReader::close() {
  view_.reset();
  event_.reset();
  variables_.reset();
}

void close_sdk_mapping(DirectSdkReader& reader) { reader.close(); }

std::optional<std::int64_t> read_sdk_var_by_name(std::optional<std::int64_t> own_incidents,
                                                 const FastVariableCache& variables, platform::ByteView buffer) {
  if (own_incidents) return own_incidents;
  const auto& team = variables[PlayerCarTeamIncidentCount];
  if (!team || team->offset < 0 || static_cast<std::uint32_t>(team->offset) > SDK_MAX_VALUE_OFFSET ||
      team->var_type < 0 || team->var_type > 5) {
    return std::nullopt;
  }
  return FrameReader{variables, buffer}.integer(PlayerCarTeamIncidentCount, 10'000);
}

base::Result<FastTelemetrySnapshot> read_fast_telemetry(DirectSdkReader& reader, bool replay_allowed) {
  if (!iracing_process_running()) {
    reset_sdk_heartbeat();
    reader.close();
    return empty_snapshot(SOURCE_IRACING_PROCESS, false);
  }

  // A kept view goes on being read while it is the block's current one (see shared_memory_unchanged);
  // one whose block was removed or resized is opened afresh.
  if (reader.view_ && !platform::shared_memory_unchanged(SDK_MEMORY_NAME, *reader.view_)) {
    reader.view_.reset();
    reader.variables_.reset();
  }
  if (!reader.view_) {
    auto opened = platform::open_shared_memory(SDK_MEMORY_NAME);
    if (!opened.refusal.empty()) logging::note_refused_block(SDK_MEMORY_NAME, opened.refusal);
    if (opened.status == platform::SharedMemoryOpenStatus::not_found) return empty_snapshot(SOURCE_FRAME_EVENT, false);
    if (opened.status == platform::SharedMemoryOpenStatus::not_mapped) return base::fail(std::string(DIRECT_MAP_FAILED_TEXT));
    reader.view_ = std::move(opened.view);
    reader.variables_.reset();
    ++reader.mapping_opens_;
  }
  const platform::SharedMemoryView& block = *reader.view_;
  // A block that does not hold what its header describes (shorter, or cut under this read) reads as not
  // connected, like one that says so, and is opened afresh for the next frame.
  const auto short_block = [&] {
    logging::note_short_block(SDK_MEMORY_NAME);
    reader.close();
    return empty_snapshot(SOURCE_FRAME_EVENT, false);
  };

  const auto copied_header = read_sdk_header(block);
  if (!copied_header) return short_block();
  const SdkHeader& header = *copied_header;
  const bool connected_bit = sdk_connected(header);
  if (!connected_bit && !replay_allowed) {
    reader.close();
    return empty_snapshot(SOURCE_FRAME_EVENT, false);
  }

  if (header.variable_count < 1 || header.variable_count > SDK_MAX_VARIABLE_COUNT ||
      header.variable_header_offset < 1 || header.variable_header_offset > SDK_MAX_VARIABLE_HEADER_OFFSET) {
    return base::fail(std::string(DIRECT_TABLE_NOT_READY_TEXT));
  }

  if (!reader.variables_ || reader.cached_variable_count_ != header.variable_count ||
      reader.cached_variable_header_offset_ != header.variable_header_offset) {
    const auto table = read_sdk_var_table(block, header);
    if (!table || table_being_written(*table)) return short_block();
    reader.variables_ = build_variable_cache(*table);
    reader.value_extent_ = value_extent(*reader.variables_);
    reader.cached_variable_count_ = header.variable_count;
    reader.cached_variable_header_offset_ = header.variable_header_offset;
    ++reader.cache_builds_;
  }

  const auto latest = select_latest_buffer(header);
  if (!latest) {
    const bool connected = replay_allowed ? connected_bit : check_sdk_heartbeat(connected_bit, std::nullopt);
    return empty_snapshot(SOURCE_FRAME_EVENT, connected);
  }

  if (!replay_allowed && !check_sdk_heartbeat(connected_bit, latest->tick_count)) {
    reader.close();
    return empty_snapshot(SOURCE_STALE_HEARTBEAT, false);
  }

  if (latest->buffer_offset < 1 || latest->buffer_offset > SDK_MAX_BUFFER_OFFSET) {
    return base::fail(std::string(DIRECT_BUFFER_OFFSET_TEXT));
  }

  // The values are read from the reader's own copy of the buffer, never from the block itself.
  reader.values_.resize(reader.value_extent_);
  if (!platform::read_whole(block, static_cast<std::size_t>(latest->buffer_offset), reader.values_)) return short_block();

  const FrameReader frame{*reader.variables_, reader.values_};
  FastTelemetrySnapshot snapshot;
  auto& t = snapshot.telemetry;
  t.tick_count = latest->tick_count;
  t.session_time = frame.number(SessionTime, 0, 604'800);
  t.lap = frame.integer(Lap, 10'000);
  t.lap_dist_pct = frame.number(LapDistPct, -1, 1.5);
  t.lap_current_time = frame.number(LapCurrentLapTime, -1, 7'200);
  t.fuel_level = frame.number(FuelLevel, 0, 1'000);
  t.speed_mps = frame.number(Speed, 0, 200);
  t.gear = plausible_signed_count(frame.raw(Gear), 12);
  t.rpm = frame.number(RPM, 0, 30'000);
  t.throttle = frame.number(Throttle, 0, 1);
  t.brake = frame.number(Brake, 0, 1);
  t.brake_abs_active = frame.flag(BrakeABSactive);
  t.clutch = frame.number(Clutch, 0, 1);
  t.clutch_raw = frame.number(ClutchRaw, 0, 1);
  t.steering_wheel_angle = frame.number(SteeringWheelAngle, -20, 20);
  t.steering_wheel_angle_max = frame.number(SteeringWheelAngleMax, 0.01, 20);
  t.incidents = read_sdk_var_by_name(frame.integer(PlayerCarMyIncidentCount, 10'000), frame.variables, frame.buffer);
  t.on_pit_road = frame.flag(OnPitRoad);
  t.is_in_garage = frame.flag(IsInGarage);
  t.player_in_pit_stall = frame.flag(PlayerCarInPitStall);
  t.session_flags = frame.bits(SessionFlags);
  t.session_state = frame.integer(SessionState, 20);
  t.pits_open = frame.flag(PitsOpen);
  t.pitstop_active = frame.flag(PitstopActive);
  t.pit_repair_left = frame.number(PitRepairLeft, 0, 86'400);
  t.pit_opt_repair_left = frame.number(PitOptRepairLeft, 0, 86'400);
  t.lat_accel = frame.number(LatAccel, -200, 200);
  t.long_accel = frame.number(LongAccel, -200, 200);
  t.vert_accel = frame.number(VertAccel, -200, 200);
  t.engine_warnings = frame.bits(EngineWarnings);
  t.shift_indicator_pct = frame.number(ShiftIndicatorPct, 0, 2);
  t.delta_to_best = frame.number(LapDeltaToBestLap, -120, 120);
  t.delta_to_best_ok = frame.flag(LapDeltaToBestLap_OK);
  t.delta_to_optimal = frame.number(LapDeltaToOptimalLap, -120, 120);
  t.delta_to_optimal_ok = frame.flag(LapDeltaToOptimalLap_OK);
  t.car_left_right = frame.integer(CarLeftRight, 10);

  const bool replay = replay_allowed && frame_is_replay(frame);
  snapshot.source = SOURCE_FRAME_EVENT;
  snapshot.connected = connected_bit || replay;
  return snapshot;
}

base::Result<SdkFrameWait> wait_for_sdk_frame(DirectSdkReader& reader, std::chrono::milliseconds timeout) {
  if (!reader.event_) {
    auto opened = platform::open_named_event(SDK_DATA_VALID_EVENT_NAME);
    if (!opened) return SdkFrameWait::unavailable;
    reader.event_ = std::move(*opened);
  }
  switch (reader.event_->wait(timeout)) {
    case platform::EventWait::signalled:
      return SdkFrameWait::signalled;
    case platform::EventWait::timed_out:
      return SdkFrameWait::timed_out;
    case platform::EventWait::failed:
      break;
  }
  reader.event_.reset();
  return base::fail(std::string(DIRECT_WAIT_FAILED_TEXT));
}

}  // namespace velorin::irsdk
