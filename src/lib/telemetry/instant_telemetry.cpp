/*
 * Runs the fast telemetry cycle: check the selected game and the shown windows, read a frame,
 * decide whether it goes out now or is held, then wait for the next signal. A frame with a new
 * tick or a changed connection is stored in FAST_SNAPSHOT_CACHE whether it is emitted or held, and
 * get_fast_telemetry_snapshot answers from that cache without touching the reader. Every emit
 * stamps last_emission_, from which both the held frame's due time and the wait's timeout are
 * computed.
 */
#include "lib/telemetry/instant_telemetry.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "lib/telemetry/telemetry_state.h"

namespace velorin {
namespace {

using namespace std::chrono_literals;
using game_data::FastTelemetrySnapshot;

constexpr auto OTHER_GAME_PAUSE = 20ms;
constexpr auto NO_WIDGET_PAUSE = 8ms;
constexpr auto READ_FAILED_PAUSE = 4ms;
constexpr auto DISCONNECTED_PAUSE = 25ms;

FastTelemetrySnapshot empty_fast_snapshot(game_data::SourceTag source) {
  FastTelemetrySnapshot snapshot;
  snapshot.source = source;
  return snapshot;
}

}  // namespace

// Both functions capture the same shared reader, so reading and waiting work on one reader, which
// lives as long as any copy of the source.
FastFrameSource direct_fast_frame_source() {
  auto reader = std::make_shared<irsdk::DirectSdkReader>();
  return FastFrameSource{
      [reader](bool replay_allowed) { return irsdk::read_fast_telemetry(*reader, replay_allowed); },
      [reader](std::chrono::milliseconds timeout) { return irsdk::wait_for_sdk_frame(*reader, timeout); },
  };
}

// Starting 20 ms in the past puts the first frame beyond the 8 ms interval, so it is not held.
InstantTelemetryThread::InstantTelemetryThread(TelemetryThreadEnv env, FastFrameSource source)
    : env_(std::move(env)), source_(std::move(source)), last_emission_(platform::monotonic_now() - 20ms) {}

void InstantTelemetryThread::emit(const TelemetryLabelSet& visible, const FastTelemetrySnapshot& frame) {
  const desktop::Json payload(game_data::fast_telemetry_snapshot_json(frame));
  emit_to_visible_labels(env_, visible, INSTANT_WIDGET_LABELS, TELEMETRY_FAST_EVENT, payload);
  last_emission_ = platform::monotonic_now();
  held_.reset();
}

std::chrono::milliseconds InstantTelemetryThread::step() {
  if (env_.overlay_game_id() != IRACING_GAME_ID) {
    held_.reset();
    previous_tick_.reset();
    previous_connected_ = false;
    return OTHER_GAME_PAUSE;
  }

  const TelemetryLabelSet visible = env_.visible_widgets();
  if (!any_label_visible(visible, INSTANT_WIDGET_LABELS)) {
    // Forgetting the tick makes the next frame that has one count as new, so a widget shown again
    // is served even if the tick has not moved meanwhile.
    held_.reset();
    previous_tick_.reset();
    return NO_WIDGET_PAUSE;
  }

  auto read = source_.read(replay_support());
  if (!read) {
    // The same failure text is logged once, not every 4 ms; a different text is logged again.
    if (failure_text_ != read.error()) {
      env_.log("WARN", std::string(INSTANT_READ_FAILED_PREFIX) + read.error());
      failure_text_ = read.error();
    }
    return READ_FAILED_PAUSE;
  }
  if (failure_text_) {
    env_.log("INFO", INSTANT_RECOVERED_TEXT);
    failure_text_.reset();
  }

  const FastTelemetrySnapshot& frame = read.value();
  const auto& values = frame.telemetry;
  const bool connection_changed = frame.connected != previous_connected_;
  // Compared for difference, not order, so a tick that falls back to a lower number still counts
  // as new.
  const bool tick_moved = values.tick_count && (!previous_tick_ || *values.tick_count != *previous_tick_);
  if (tick_moved || connection_changed) {
    // With the last emission 3 ms ago, a gear change goes out at once, while a frame that differs
    // only in other values is held.
    const bool urgent = connection_changed || values.gear != previous_gear_ ||
                        values.session_flags != previous_session_flags_ ||
                        values.car_left_right != previous_car_left_right_;
    FAST_SNAPSHOT_CACHE.store(frame);
    if (urgent || platform::elapsed_between(last_emission_, platform::monotonic_now()) >= FAST_EMIT_INTERVAL) {
      emit(visible, frame);
    } else {
      held_ = frame;
    }
    previous_tick_ = values.tick_count;
    previous_connected_ = frame.connected;
    previous_gear_ = values.gear;
    previous_session_flags_ = values.session_flags;
    previous_car_left_right_ = values.car_left_right;
  }

  // Reached also when no new tick came, so a held frame goes out once due without needing a
  // successor.
  if (held_ && platform::elapsed_between(last_emission_, platform::monotonic_now()) >= FAST_EMIT_INTERVAL) {
    // A copy, because emit clears held_.
    const FastTelemetrySnapshot due = *held_;
    emit(visible, due);
  }

  if (!previous_connected_) return DISCONNECTED_PAUSE;
  auto timeout = FRAME_WAIT_TIMEOUT;
  if (held_) {
    const auto since = platform::elapsed_between(last_emission_, platform::monotonic_now());
    // An emission 2.5 ms ago leaves 5.5 ms, rounded up to 6 so that the wait does not end before
    // the frame is due; the lower bound covers a frame that fell due since the check above.
    timeout = std::clamp(std::chrono::ceil<std::chrono::milliseconds>(FAST_EMIT_INTERVAL - since), 0ms, timeout);
  }
  auto waited = source_.wait(timeout);
  if (!waited) {
    env_.log("WARN", std::string(INSTANT_WAIT_FAILED_PREFIX) + waited.error());
    failure_text_ = waited.error();
    return NO_EVENT_PAUSE;
  }
  return waited.value() == irsdk::SdkFrameWait::unavailable ? NO_EVENT_PAUSE : 0ms;
}

base::Result<FastTelemetrySnapshot> get_fast_telemetry_snapshot(std::string_view overlay_game_id) {
  if (overlay_game_id != IRACING_GAME_ID) return empty_fast_snapshot("external-full-only");
  // A stale or empty cache is no failure: the caller gets an empty snapshot, and only a failed
  // lock is an error.
  auto cached = FAST_SNAPSHOT_CACHE.read_if_fresh();
  if (cached.status == CacheReadStatus::lock_failed) return base::fail(std::string(FAST_FAILED_LOCK_TEXT));
  if (cached.snapshot) return std::move(*cached.snapshot);
  return empty_fast_snapshot("velorin-fast-snapshot");
}

}  // namespace velorin
