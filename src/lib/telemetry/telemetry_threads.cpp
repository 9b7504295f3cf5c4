/*
 * Connects the two telemetry threads to the running application. Each starter launches a named
 * worker whose loop builds its own environment and thread object, then alternates between a step
 * and the pause that step asked for. The environment's functions fetch windows, settings and
 * snapshots at the time of each call, so the loops follow changes without being told.
 */
#include "lib/telemetry/telemetry_threads.h"

#include "overlay_games/overlay_game_state.h"

#include <thread>
#include <utility>

#include "irsdk/full_reader.h"
#include "lib/telemetry/detail_telemetry.h"
#include "logging/fatal.h"
#include "lib/telemetry/instant_telemetry.h"
#include "logging/log.h"
#include "lib/widgets/widget_windows.h"
#include "platform/threads.h"

namespace velorin {

TelemetryThreadEnv telemetry_env_for(desktop::AppHandle app) {
  TelemetryThreadEnv env;
  env.emit = [app](const std::string& label, std::string_view event, const desktop::Json& payload) {
    // Looked up for each emit, so a label without a window answers false and no window handle is
    // kept between frames.
    const auto window = app->window(label);
    if (!window) return false;
    // Frames are states: a window that falls behind gets the newest, not a queue. A failed emit is ignored.
    (void)window->emit_latest(std::string(event), payload);
    return true;
  };
  env.visible_widgets = [] { return clone_visible_widgets(); };
  env.overlay_game_id = [] { return overlay_games::read_overlay_game_settings().game; };
  env.overlay_game_snapshot = [] { return overlay_games::clone_overlay_game_snapshot(); };
  env.auto_hide_widgets = [] { return AUTO_HIDE_WIDGETS.load(); };
  env.hide_all_widgets = [app] { hide_all_widgets(app); };
  env.log = [](std::string_view level, std::string_view message) { (void)logging::write_log(level, message); };
  env.sleep = [](std::chrono::milliseconds pause) {
    // The instant thread asks for a zero pause after a frame wait; it then only yields, since the
    // wait has already spent the time.
    if (pause.count() > 0) {
      std::this_thread::sleep_for(pause);
    } else {
      std::this_thread::yield();
    }
  };
  return env;
}

void iracing_detail_telemetry_loop(desktop::AppHandle app) {
  TelemetryThreadEnv env = telemetry_env_for(std::move(app));
  // The thread object takes a copy of env, because the loop below still needs its sleep function.
  DetailTelemetryThread thread(env, [](bool include_field_data, bool replay_allowed) {
    return irsdk::read_iracing_snapshot(include_field_data, replay_allowed);
  });
  for (;;) env.sleep(thread.step());
}

// The priority is raised from inside the loop because the call affects the current thread; its
// result is ignored, so the loop runs either way.
void iracing_instant_telemetry_loop(desktop::AppHandle app) {
  (void)platform::raise_current_thread_priority();
  TelemetryThreadEnv env = telemetry_env_for(std::move(app));
  InstantTelemetryThread thread(env, direct_fast_frame_source());
  for (;;) env.sleep(thread.step());
}

// The handle is moved from the closure into the loop, which needs a mutable lambda and leaves
// nothing for a second run.
void spawn_detail_telemetry_thread(desktop::AppHandle app) {
  (void)logging::spawn_worker_thread(std::string(DETAIL_THREAD_NAME),
                            [app = std::move(app)]() mutable { iracing_detail_telemetry_loop(std::move(app)); });
}

void spawn_instant_telemetry_thread(desktop::AppHandle app) {
  (void)logging::spawn_worker_thread(std::string(INSTANT_THREAD_NAME),
                            [app = std::move(app)]() mutable { iracing_instant_telemetry_loop(std::move(app)); });
}

}  // namespace velorin
