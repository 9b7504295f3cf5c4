/*
 * Polls the game's block in an endless loop and turns each poll into one LmuStatus. A cycle goes
 * from the process list to the snapshot, its validation and the age of its sample, and the step
 * where it stops decides the state. Keys, times and counters carry over from cycle to cycle, so
 * one LmuMonitorCycle must serve the whole loop. The loop hands each status to
 * record_lmu_capture_frame before it sleeps.
 */
#include "lmu/lmu_monitor.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <thread>

#include "game_data/running_games.h"
#include "lmu/lmu_sample.h"
#include "logging/fatal.h"
#include "logging/log.h"

namespace velorin::lmu {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr auto SCAN_INTERVAL = seconds(1);
// A sample whose key has stayed the same for this long is stale: 1499 ms is still fresh, 1500 ms
// is not.
constexpr auto FRESH_FOR = milliseconds(1500);
constexpr auto RATE_WINDOW = seconds(2);

LmuSampleKey key_of(const LmuCaptureSample& sample) { return {sample.elapsed, sample.vehicle_id, sample.session}; }

}  // namespace

// Bit comparison lets a NaN clock equal itself, while 0.0 and -0.0 count as different.
bool LmuSampleKey::operator==(const LmuSampleKey& other) const {
  return std::bit_cast<std::uint64_t>(elapsed) == std::bit_cast<std::uint64_t>(other.elapsed) &&
         vehicle_id == other.vehicle_id && session == other.session;
}

LmuMonitorSources LmuMonitorSources::system() {
  return {game_data::detect_running_games, read_lmu_snapshot, platform::monotonic_now};
}

LmuMonitorCycle::LmuMonitorCycle(LmuMonitorSources sources) : sources_(std::move(sources)) {
  const auto started = sources_.now();
  // Two seconds back is more than SCAN_INTERVAL, so the first cycle scans the process list at
  // once.
  scan_time_ = started - seconds(2);
  window_start_ = started;
}

LmuStatus LmuMonitorCycle::run() {
  // One reading of the clock serves the scan, the sample's age and the window test, so they agree
  // within a cycle.
  const platform::MonotonicTime start = sources_.now();
  if (start - scan_time_ >= SCAN_INTERVAL) {
    running_games_ = sources_.detect_running_games();
    scan_time_ = start;
  }

  LmuStatus status = new_lmu_monitor_state();
  status.running_games = running_games_;
  std::optional<LmuSampleKey> sample_key;
  // The two keys live differently. previous_key_ takes this cycle's key even when there is none,
  // so any gap restarts the age. counted_key_ survives a failed read or a rejected snapshot, so
  // the same sample seen again afterwards is not counted twice; it is dropped when the game is
  // gone or has no player sample.
  bool keep_counted_key = false;

  if (std::find(running_games_.begin(), running_games_.end(), "lmu") != running_games_.end()) {
    auto snapshot = sources_.read_snapshot();
    if (!snapshot.ok()) {
      status.state = LMU_STATE_WAITING_DATA;
      status.message = snapshot.error();
      keep_counted_key = true;
    } else {
      status.mapping_open = true;
      auto validation = validate_lmu_snapshot(*snapshot);
      if (!validation.ok()) {
        status.state = LMU_STATE_LAYOUT_ERROR;
        status.message = validation.error();
        ++rejected_;
        keep_counted_key = true;
        // Version and location are taken from the raw bytes so that the status shows them even for
        // a rejected layout. The size checks are needed because a region of the wrong size is
        // itself a reason for rejection.
        const auto& generic = snapshot->generic;
        if (generic.size() >= LMU_GENERIC_GAME_VERSION + 4) {
          std::int32_t version = 0;
          std::memcpy(&version, generic.data() + LMU_GENERIC_GAME_VERSION, sizeof version);
          status.game_version = version;
        }
        if (generic.size() >= LMU_GENERIC_LOCATION + 1) status.location = static_cast<std::uint8_t>(generic[LMU_GENERIC_LOCATION]);
      } else {
        ++reads_;
        status.game_version = validation->game_version;
        status.location = validation->location;
        if (!validation->sample) {
          status.state = LMU_STATE_CONNECTED;
          status.message = LMU_MESSAGE_CONNECTED;
        } else {
          LmuCaptureSample& sample = *validation->sample;
          sample_key = key_of(sample);
          // With no previous key the time is set here, so change_time_ holds a value whenever it
          // is read below.
          if (!previous_key_ || !(*previous_key_ == *sample_key)) change_time_ = start;
          const auto age = std::chrono::duration_cast<milliseconds>(platform::elapsed_between(*change_time_, start));
          status.age_ms = static_cast<std::uint64_t>(age.count());
          status.fresh = age < FRESH_FOR;
          if (status.fresh && sample.realtime && sample.scoring_matched) {
            status.state = LMU_STATE_LIVE;
            status.message = LMU_MESSAGE_LIVE;
          } else if (status.fresh) {
            status.state = LMU_STATE_MONITOR;
            status.message = LMU_MESSAGE_MONITOR;
          } else {
            status.state = LMU_STATE_STALE;
            status.message = LMU_MESSAGE_STALE;
          }
          // `sample` refers into the validation result and is moved from here on; the code below
          // uses only the key copied earlier.
          status.sample = std::move(sample);
          if (!counted_key_ || !(*counted_key_ == *sample_key)) {
            ++window_count_;
            counted_key_ = sample_key;
          }
          keep_counted_key = true;
        }
      }
    }
  }

  previous_key_ = sample_key;
  if (!keep_counted_key) counted_key_.reset();

  // The rate is distinct samples divided by the measured length of the window, not the nominal two
  // seconds: 120 samples in 2.4 s give 50 Hz. The figure stands until the next window closes.
  if (start - window_start_ >= RATE_WINDOW) {
    const std::chrono::duration<double> window = platform::elapsed_between(window_start_, sources_.now());
    received_hz_ = window.count() > 0 ? window_count_ / window.count() : 0.0;
    window_start_ = start;
    window_count_ = 0;
  }
  status.reads = reads_;
  status.rejected = rejected_;
  status.received_hz = received_hz_;
  return status;
}

// A rejected snapshot also leaves mapping_open set, so a layout error keeps the short sleep.
std::chrono::milliseconds lmu_monitor_sleep(const LmuStatus& status) {
  return status.mapping_open ? milliseconds(16) : milliseconds(250);
}

void spawn_lmu_monitor() {
  if (auto started = logging::spawn_worker_thread("", [] { lmu_monitor_loop(); }); !started) {
    // The fatal line carries the fixed text; the system's reason goes to the log just before it.
    (void)logging::write_log("ERROR", "The Le Mans Ultimate monitor thread could not be started: " + started.error());
    logging::panic("failed to spawn thread");
  }
}

void lmu_monitor_loop() {
  LmuMonitorCycle cycle(LmuMonitorSources::system());
  for (;;) {
    LmuStatus status = cycle.run();
    // The sleep must be worked out before the status is moved into the store.
    const auto sleep = lmu_monitor_sleep(status);
    record_lmu_capture_frame(std::move(status));
    std::this_thread::sleep_for(sleep);
  }
}

}  // namespace velorin::lmu
