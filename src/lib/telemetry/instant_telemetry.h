#pragma once
// The instant telemetry thread: every new simulator frame's fast values go to the shown instant widgets
// as "velorin://telemetry-fast", at once when connection, gear, session flags or car left/right changed,
// else at most once per 8 ms (a frame that comes sooner is held, and replaced by a newer one). Between
// frames it sleeps on the simulator's frame signal.
//
// Thread contract: one InstantTelemetryThread per thread, all of its state (the reader included) private.
// It locks the overlay-game state, the visible set and the fast cache one at a time, only to copy.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "game_data/fast_telemetry_snapshot.h"
#include "irsdk/direct_reader.h"
#include "base/result.h"
#include "lib/telemetry/telemetry_threads.h"
#include "platform/clock.h"

namespace velorin {

struct FastFrameSource {
  // (replay allowed) -> the newest frame, or a failure text.
  std::function<base::Result<game_data::FastTelemetrySnapshot>(bool)> read;
  // Waits for the simulator's next frame signal.
  std::function<base::Result<irsdk::SdkFrameWait>(std::chrono::milliseconds)> wait;
};

// The source backed by a direct reader that it owns.
FastFrameSource direct_fast_frame_source();

inline constexpr std::string_view INSTANT_READ_FAILED_PREFIX = "Instant telemetry read failed: ";
inline constexpr std::string_view INSTANT_WAIT_FAILED_PREFIX = "Instant telemetry wait failed: ";
inline constexpr std::string_view INSTANT_RECOVERED_TEXT = "Instant telemetry reader recovered.";

inline constexpr auto FAST_EMIT_INTERVAL = std::chrono::milliseconds(8);
// The frame wait ends at the simulator's signal; its timeout only bounds how late a held frame goes out
// (it waits until the held frame is due) and how soon a missing signal is noticed (one frame at 60 Hz).
// Every wake costs a thread switch, so the thread does not wake more often than that.
inline constexpr auto FRAME_WAIT_TIMEOUT = std::chrono::milliseconds(16);
// Without an openable event, or after a failed wait, the next cycle waits this long instead of
// spinning at the highest priority.
inline constexpr auto NO_EVENT_PAUSE = std::chrono::milliseconds(4);

class InstantTelemetryThread {
 public:
  InstantTelemetryThread(TelemetryThreadEnv env, FastFrameSource source);

  // One cycle. Answers how long to sleep before the next (zero after a frame wait).
  std::chrono::milliseconds step();

  bool holds_frame() const { return held_.has_value(); }

 private:
  void emit(const TelemetryLabelSet& visible, const game_data::FastTelemetrySnapshot& frame);

  TelemetryThreadEnv env_;
  FastFrameSource source_;
  platform::MonotonicTime last_emission_;
  std::optional<game_data::FastTelemetrySnapshot> held_;
  std::optional<std::int32_t> previous_tick_;
  bool previous_connected_ = false;
  std::optional<std::int64_t> previous_gear_;
  std::optional<std::uint64_t> previous_session_flags_;
  std::optional<std::int64_t> previous_car_left_right_;
  std::optional<std::string> failure_text_;
};

inline constexpr std::string_view FAST_FAILED_LOCK_TEXT = "Velorin fast SDK cache lock failed";

// The command body: the cached frame while it is younger than 2 s and iRacing is selected.
base::Result<game_data::FastTelemetrySnapshot> get_fast_telemetry_snapshot(std::string_view overlay_game_id);

}  // namespace velorin
