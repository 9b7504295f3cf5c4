#pragma once
// What the program knows about Le Mans Ultimate at one moment (LmuStatus), and LMU_MONITOR, the one
// process-wide record that holds the last monitor cycle's status and the open diagnostic capture.
//
// Thread contract: LMU_MONITOR (lmu_monitor_state()) is one Guarded value, created on first use with
// new_lmu_monitor_state() and never destroyed.
//   writers: the monitor thread, once per cycle, through record_lmu_capture_frame (every member of
//            `status` but `capture`); the capture code (the `capture` member and `open_capture`);
//   readers: build_lmu_status (get_lmu_status, the feed thread's LMU frame, the track resolver), which
//            copies the status out and works on the copy.
// The lock is held only for the copy in or out, and by the monitor for that cycle's capture work. Both the
// store and the copy go on through a poisoned lock (the status is replaced whole, so it is never half
// written); only the capture commands refuse one. While holding it the store may clear the resolved
// layout, taking that lock inside this one; nothing takes the two in the other order.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/guarded.h"
#include "lmu/lmu_sample.h"

namespace velorin::lmu {

// The state of the current or last diagnostic capture; keys in this order in its JSON form.
struct LmuCaptureStatus {
  bool active = false;
  std::optional<std::string> path;
  std::uint64_t samples = 0;
  std::uint64_t bytes = 0;
  std::uint64_t seconds = 0;
  std::optional<std::string> error;
  bool operator==(const LmuCaptureStatus&) const = default;
};

// Members in the order of the JSON keys.
struct LmuStatus {
  std::string state;    // "waiting", "waiting-data", "layout-error", "connected", "live", "monitor", "stale"
  std::string message;
  std::vector<std::string> running_games;  // runningGames
  bool mapping_open = false;               // mappingOpen
  std::optional<std::int32_t> game_version;  // gameVersion
  std::optional<std::uint8_t> location;
  bool fresh = false;
  std::optional<std::uint64_t> age_ms;     // ageMs
  std::optional<LmuCaptureSample> sample;
  std::uint64_t reads = 0;
  std::uint64_t rejected = 0;
  double received_hz = 0.0;                // receivedHz
  LmuCaptureStatus capture;
};

inline constexpr std::string_view LMU_STATE_WAITING = "waiting";
inline constexpr std::string_view LMU_STATE_WAITING_DATA = "waiting-data";
inline constexpr std::string_view LMU_STATE_LAYOUT_ERROR = "layout-error";
inline constexpr std::string_view LMU_STATE_CONNECTED = "connected";
inline constexpr std::string_view LMU_STATE_LIVE = "live";
inline constexpr std::string_view LMU_STATE_MONITOR = "monitor";
inline constexpr std::string_view LMU_STATE_STALE = "stale";

inline constexpr std::string_view LMU_MESSAGE_WAITING = "Start Le Mans Ultimate on this Windows PC.";
inline constexpr std::string_view LMU_MESSAGE_CONNECTED =
    "LMU telemetry connected. Enter a driving session to get player data.";
inline constexpr std::string_view LMU_MESSAGE_LIVE = "Live player telemetry received. Record a test drive below.";
inline constexpr std::string_view LMU_MESSAGE_MONITOR =
    "LMU connected \u2014 menus, garage, monitor or replay. Live driving is not confirmed.";
inline constexpr std::string_view LMU_MESSAGE_STALE =
    "Telemetry stopped updating. Resume driving; frozen values are not live.";

// The open capture file; its work is done by the capture code while the monitor stores a cycle.
struct LmuCaptureSession;

struct LmuMonitorState {
  LmuStatus status;
  std::unique_ptr<LmuCaptureSession> open_capture;
  LmuMonitorState();
  ~LmuMonitorState();
  LmuMonitorState(LmuMonitorState&&) noexcept;
  LmuMonitorState& operator=(LmuMonitorState&&) noexcept;
};

// The status before the monitor's first cycle.
LmuStatus new_lmu_monitor_state();

// LMU_MONITOR.
base::Guarded<LmuMonitorState>& lmu_monitor_state();

// A copy of the stored status; never fails, also through a poisoned lock.
LmuStatus build_lmu_status();

// The per-cycle store: forgets the resolved layout when the session moved on (track, track length,
// session, or a clock that went back by more than 1 s), then replaces the stored status whole, keeping
// the stored capture member, and lets an open capture record it.
void record_lmu_capture_frame(LmuStatus status);

// The compact JSON form, thirteen keys in the declared order; the sample's 35 keys in theirs.
std::string serialize_lmu_status(const LmuStatus& status);
void append_lmu_sample_json(std::string& out, const LmuCaptureSample& sample);
// The same 35 keys in ascending byte order, as the capture file writes every object.
void append_lmu_sample_json_sorted(std::string& out, const LmuCaptureSample& sample);
void append_lmu_capture_status_json(std::string& out, const LmuCaptureStatus& capture);

// Whether the resolved layout no longer fits the session of `next` (both samples present).
bool lmu_session_moved_on(const LmuCaptureSample& stored, const LmuCaptureSample& next);

}  // namespace velorin::lmu
