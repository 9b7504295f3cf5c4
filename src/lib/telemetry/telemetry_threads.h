#pragma once
// What the two telemetry threads need from the rest of the program, as one set of replaceable services,
// so a thread's cycle is a plain step function that a test drives with a fake clock and a recording bus.
// The clock is the platform's monotonic clock (replaceable for tests), shared with the snapshot caches.

#include <chrono>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "desktop/app.h"
#include "game_data/telemetry_snapshot.h"

namespace velorin {

using TelemetryLabelSet = std::set<std::string>;  // the same set as the widget windows keep

inline constexpr std::string_view TELEMETRY_EVENT = "velorin://telemetry";
inline constexpr std::string_view TELEMETRY_FAST_EVENT = "velorin://telemetry-fast";
inline constexpr std::string_view IRACING_GAME_ID = "iracing";

struct TelemetryThreadEnv {
  // Sends an event to the window of that label; false when there is no such window. Failures of the
  // send itself are the caller's to ignore, so they are not reported.
  std::function<bool(const std::string& label, std::string_view event, const desktop::Json& payload)> emit;
  // A fresh copy of the labels of the widget windows that are shown.
  std::function<TelemetryLabelSet()> visible_widgets;
  // The id of the selected overlay game ("iracing" or another simulator).
  std::function<std::string()> overlay_game_id;
  // The game feed's latest snapshot, for any game other than iRacing.
  std::function<game_data::TelemetrySnapshot()> overlay_game_snapshot;
  std::function<bool()> auto_hide_widgets;
  std::function<void()> hide_all_widgets;
  std::function<void(std::string_view level, std::string_view message)> log;
  std::function<void(std::chrono::milliseconds)> sleep;
};

// The services bound to a running application: window lookup and emit through `app`, the shown-widget
// set and auto-hide of the widget windows, the log file, real sleeps.
TelemetryThreadEnv telemetry_env_for(desktop::AppHandle app);

// Whether any label of `labels` is in `visible`.
bool any_label_visible(const TelemetryLabelSet& visible, std::span<const std::string_view> labels);

// Emits `event` to each label of `labels` (in order) that is visible and has a window.
void emit_to_visible_labels(const TelemetryThreadEnv& env, const TelemetryLabelSet& visible,
                            std::span<const std::string_view> labels, std::string_view event,
                            const desktop::Json& payload);

// The thread bodies (they never return) and their starters: each names and detaches its thread; a
// thread that cannot be created is ignored.
[[noreturn]] void iracing_detail_telemetry_loop(desktop::AppHandle app);
[[noreturn]] void iracing_instant_telemetry_loop(desktop::AppHandle app);
void spawn_detail_telemetry_thread(desktop::AppHandle app);
void spawn_instant_telemetry_thread(desktop::AppHandle app);

inline constexpr std::string_view DETAIL_THREAD_NAME = "velorin-detail-telemetry";
inline constexpr std::string_view INSTANT_THREAD_NAME = "velorin-instant-telemetry";

}  // namespace velorin
