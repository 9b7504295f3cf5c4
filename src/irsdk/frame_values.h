#pragma once
// One frame of per-frame values from the newest variable buffer: every known variable found by name,
// read with the typed reads of sdk_variables.h and kept only when finite and inside its plausibility
// window (both ends included); anything else is null. With field data, the twelve per-car arrays are
// read in the same pass for the car and relative lists, which are built elsewhere from these arrays and
// the session's driver rows.

#include <cstdint>
#include <optional>
#include <vector>

#include "game_data/telemetry_values.h"
#include "irsdk/sdk_memory.h"

namespace velorin::irsdk {

// Per-car arrays indexed by car index; a variable that is not published leaves its list empty.
struct CarIdxArrays {
  std::vector<double> lap;             // CarIdxLap
  std::vector<double> lap_completed;   // CarIdxLapCompleted
  std::vector<double> lap_dist_pct;    // CarIdxLapDistPct
  std::vector<double> position;        // CarIdxPosition
  std::vector<double> class_position;  // CarIdxClassPosition
  std::vector<double> on_pit_road;     // CarIdxOnPitRoad
  std::vector<double> best_lap_time;   // CarIdxBestLapTime
  std::vector<double> last_lap_time;   // CarIdxLastLapTime
  std::vector<double> est_time;        // CarIdxEstTime
  std::vector<double> f2_time;         // CarIdxF2Time
  std::vector<double> tire_compound;   // CarIdxTireCompound
  std::vector<double> track_surface;   // CarIdxTrackSurface
};

struct FrameRead {
  game_data::TelemetryValues values;  // "relative" and "cars" left empty for the list builder
  CarIdxArrays arrays;                // filled only with field data
};

// Nothing when the header's variable table or latest buffer is out of range. With include_field_data
// the values carry "field_data_included" true and `arrays` the per-car variables.
std::optional<FrameRead> read_frame_values(ByteView view, const SdkHeader& header, bool include_field_data);

// The same out of a live block, which copies the variable table and the part of the latest buffer its
// variables reach first. `whole` is false when the block does not hold them (it is shorter than its
// header says, or was cut under the copy); `frame` is then absent, as when the header is out of range.
struct BlockFrameRead {
  std::optional<FrameRead> frame;
  bool whole = true;
};
BlockFrameRead read_frame_values(const platform::BlockSource& block, const SdkHeader& header, bool include_field_data);

// The plausibility rules, shared with the per-car values. Each answers nothing for a missing, non-finite
// or out-of-window reading; windows include both ends.
std::optional<double> plausible_number(std::optional<double> value, double low, double high);
std::optional<double> plausible_symmetric(std::optional<double> value, double bound);
// Not negative (-0.0 counts as 0) and at most `high`, truncated toward zero.
std::optional<std::int64_t> plausible_count(std::optional<double> value, double high);
// At least -1 and at most `high`, truncated toward zero (-0.5 gives 0).
std::optional<std::int64_t> plausible_signed_count(std::optional<double> value, double high);

}  // namespace velorin::irsdk
