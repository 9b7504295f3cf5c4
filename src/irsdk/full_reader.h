#pragma once
// The full iRacing reader: one look at the SDK shared memory turned into one TelemetrySnapshot with the
// session part, the per-frame values, the field lists when asked, replay detection and the status keys.
// It never fails towards the windows: every state of the simulator ends in a snapshot whose "source"
// tags the state and whose "message" says it. The one failure is a block that exists but cannot be
// mapped.
//
// Callers (the detail thread, command workers) may read at the same time. The view of the block is kept
// from read to read while the simulator's process runs and the name still refers to the same block at
// the same size (mapping it on every read cost far more than the read); it is released as soon as the
// process check or the heartbeat says the simulator is gone, so nothing stays mapped once it closed.
// Shared state: the kept view (full_reader.cpp), the session cache (session_info_rows.h) and the
// process check and heartbeat (process_check.h), each behind its own lock held only to copy.

#include <cstdint>
#include <optional>
#include <string_view>

#include "game_data/telemetry_snapshot.h"
#include "irsdk/session_info.h"
#include "base/result.h"

namespace velorin::irsdk {

inline constexpr std::string_view SOURCE_IRACING_PROCESS = "iracing-process";
inline constexpr std::string_view SOURCE_SHARED_MEMORY = "irsdk-shared-memory";
inline constexpr std::string_view SOURCE_STALE_HEARTBEAT = "irsdk-stale-heartbeat";

inline constexpr const char* MESSAGE_PROCESS_NOT_RUNNING = "iRacing simulator process is not running.";
inline constexpr const char* MESSAGE_NO_SHARED_MEMORY = "iRacing is not currently running a simulator session.";
inline constexpr const char* MESSAGE_NOT_MAPPED = "Could not map iRacing SDK shared memory.";
// The block does not hold what its header describes: cut under the read, or written short.
inline constexpr const char* MESSAGE_SHORT_BLOCK = "iRacing SDK shared memory is shorter than the data it describes.";
inline constexpr const char* MESSAGE_STALE =
    "iRacing telemetry stopped advancing; the simulator has closed or disconnected.";
inline constexpr const char* MESSAGE_SESSION_LOADING = "iRacing SDK is active, but session information is still loading.";
inline constexpr const char* MESSAGE_REPLAY_AWAITED = "Replay Support is waiting for replay telemetry.";
inline constexpr const char* MESSAGE_REPLAY = "Connected to iRacing replay telemetry.";
inline constexpr const char* MESSAGE_NO_REPLAY_FRAME =
    "Replay Support is enabled, but no active replay frame is available yet.";

// `replay_allowed` is the current REPLAY_SUPPORT: the heartbeat check is skipped, so the frames the
// simulator offers while its connected bit is clear (a replay) are still read.
base::Result<game_data::TelemetrySnapshot> read_iracing_snapshot(bool include_field_data, bool replay_allowed);

// Drops the kept view (it is unmapped once no read in progress holds it); whether one is kept, for checks.
void release_kept_sdk_view();
bool sdk_view_kept();

// The session template laid into a snapshot (no telemetry, no session number).
game_data::TelemetrySnapshot snapshot_from_template(const SessionTemplate& session);

// The replay rule over a frame's values. The simulator's end frame counts from the end of the tape (0
// at the live end), so a frame away from the live end with the player off track is a replay.
bool is_replay_frame(const game_data::TelemetryValues& values);

// "session_num" from the frame, and "session_type" from the first session of that number, if any.
void apply_session_number(game_data::TelemetrySnapshot& snapshot);

}  // namespace velorin::irsdk
