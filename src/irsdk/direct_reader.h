#pragma once
// The direct reader of the instant thread: the fast values of the newest SDK frame, read on every
// simulator frame. Unlike the full reader it keeps the shared-memory view and the data-valid event open
// from read to read, and looks its forty variables up once per variable-table layout.
//
// Thread contract: a DirectSdkReader belongs to one thread (the instant thread) and takes no lock of its
// own; the process check and the heartbeat it consults are process-wide and lock for themselves.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "game_data/fast_telemetry_snapshot.h"
#include "irsdk/full_reader.h"
#include "base/result.h"
#include "platform/named_event.h"
#include "platform/shared_memory.h"

namespace velorin::irsdk {

// The variables the reader looks for, in a fixed order; the cache is indexed by this order.
inline constexpr std::array<std::string_view, 40> FAST_VARIABLE_NAMES = {
    "SessionTime",
    "Lap",
    "LapDistPct",
    "LapCurrentLapTime",
    "FuelLevel",
    "Speed",
    "Gear",
    "RPM",
    "Throttle",
    "Brake",
    "BrakeABSactive",
    "Clutch",
    "ClutchRaw",
    "SteeringWheelAngle",
    "SteeringWheelAngleMax",
    "IsOnTrack",
    "IsReplayPlaying",
    "ReplayFrameNum",
    "ReplayFrameNumEnd",
    "PlayerCarMyIncidentCount",
    "PlayerCarTeamIncidentCount",
    "OnPitRoad",
    "IsInGarage",
    "PlayerCarInPitStall",
    "SessionFlags",
    "SessionState",
    "PitsOpen",
    "PitstopActive",
    "PitRepairLeft",
    "PitOptRepairLeft",
    "LatAccel",
    "LongAccel",
    "VertAccel",
    "EngineWarnings",
    "ShiftIndicatorPct",
    "LapDeltaToBestLap",
    "LapDeltaToBestLap_OK",
    "LapDeltaToOptimalLap",
    "LapDeltaToOptimalLap_OK",
    "CarLeftRight",
};

struct FastVariable {
  std::int32_t var_type = 0;
  std::int32_t offset = 0;
};

// One slot per name of FAST_VARIABLE_NAMES; an empty slot is a variable the table does not publish.
using FastVariableCache = std::array<std::optional<FastVariable>, FAST_VARIABLE_NAMES.size()>;

enum class SdkFrameWait { signalled, timed_out, unavailable };

inline constexpr std::string_view DIRECT_MAP_FAILED_TEXT =
    "Could not map iRacing SDK shared memory for the direct telemetry reader.";
inline constexpr std::string_view DIRECT_TABLE_NOT_READY_TEXT = "iRacing SDK variable table is not ready.";
inline constexpr std::string_view DIRECT_BUFFER_OFFSET_TEXT = "iRacing SDK telemetry buffer offset was invalid.";
inline constexpr std::string_view DIRECT_WAIT_FAILED_TEXT = "Waiting for iRacing's telemetry frame event failed.";

// Shared with the full reader: SOURCE_IRACING_PROCESS and SOURCE_STALE_HEARTBEAT.
inline constexpr game_data::SourceTag SOURCE_FRAME_EVENT = "irsdk-frame-event";

class DirectSdkReader {
 public:
  DirectSdkReader() = default;
  DirectSdkReader(const DirectSdkReader&) = delete;
  DirectSdkReader& operator=(const DirectSdkReader&) = delete;
  ~DirectSdkReader() { close(); }

  bool mapping_open() const { return view_.has_value(); }
  // How many times the block was opened (each release is followed by a fresh open).
  int mapping_opens() const { return mapping_opens_; }
  bool event_open() const { return event_ != nullptr; }
  bool has_variable_cache() const { return variables_.has_value(); }
  // How many times the cache was built (for checks that a layout is walked once).
  int cache_builds() const { return cache_builds_; }

 private:
  friend base::Result<game_data::FastTelemetrySnapshot> read_fast_telemetry(DirectSdkReader&, bool);
  friend base::Result<SdkFrameWait> wait_for_sdk_frame(DirectSdkReader&, std::chrono::milliseconds);
  friend void close_sdk_mapping(DirectSdkReader&);
  void close();

  std::optional<platform::SharedMemoryView> view_;
  std::unique_ptr<platform::NamedEvent> event_;
  std::optional<FastVariableCache> variables_;
  std::int32_t cached_variable_count_ = 0;
  std::int32_t cached_variable_header_offset_ = 0;
  std::size_t value_extent_ = 0;       // bytes of a buffer the cached variables reach
  std::vector<std::byte> values_;      // this read's copy of them
  int cache_builds_ = 0;
  int mapping_opens_ = 0;
};

// The newest frame's fast values. A missing or disconnected simulator is a snapshot, not a failure.
base::Result<game_data::FastTelemetrySnapshot> read_fast_telemetry(DirectSdkReader& reader, bool replay_allowed);

// Waits for the simulator's next frame signal; opens the event first when it is not held.
base::Result<SdkFrameWait> wait_for_sdk_frame(DirectSdkReader& reader, std::chrono::milliseconds timeout);

// Releases the view, the event and the variable cache.
void close_sdk_mapping(DirectSdkReader& reader);

// The incidents: the driver's own count, else the team count when that variable looks sane.
std::optional<std::int64_t> read_sdk_var_by_name(std::optional<std::int64_t> own_incidents,
                                                 const FastVariableCache& variables, platform::ByteView buffer);

}  // namespace velorin::irsdk
