#pragma once
// Process-wide telemetry state shared by the detail and instant threads and the telemetry commands: the
// three snapshot caches and the replay-support flag. The window-label groups are the widget table's.
//
// Thread contract: each cache sits behind its own lock (a Guarded value), held only to copy a snapshot
// in or out; no code holds two cache locks at once. Writers: the detail thread (SDK and relative
// caches), the instant thread (fast cache) and the session commands after a read of their own; readers:
// the telemetry commands; set_overlay_game and set_replay_support empty all three. A lock whose holder
// failed stays failed: stores and empties then do nothing and reads report it.
// REPLAY_SUPPORT is atomic (relaxed): it guards no other data; only set_replay_support stores it.

#include <array>
#include <atomic>
#include <chrono>
#include <optional>
#include <string_view>

#include "game_data/fast_telemetry_snapshot.h"
#include "game_data/telemetry_snapshot.h"
#include "base/guarded.h"
#include "lib/widgets/widget_table.h"
#include "platform/clock.h"

namespace velorin {

enum class CacheReadStatus { fresh, stale_or_empty, lock_failed };

template <class Snapshot>
struct CacheRead {
  CacheReadStatus status = CacheReadStatus::stale_or_empty;
  std::optional<Snapshot> snapshot;  // a copy, set only when fresh
};

template <class Snapshot>
class SnapshotCache {
 public:
  struct Entry {
    platform::MonotonicTime stored_at;
    Snapshot snapshot;
  };

  explicit SnapshotCache(std::chrono::milliseconds limit) : limit_(limit) {}

  // Replaces the entry with a copy stamped now. False when the lock has failed.
  bool store(const Snapshot& snapshot) {
    const auto now = platform::monotonic_now();
    return entry_.try_with([&](std::optional<Entry>& entry) { entry = Entry{now, snapshot}; });
  }

  // A copy of the entry when it is younger than the limit (an entry exactly at the limit is too old).
  CacheRead<Snapshot> read_if_fresh() {
    CacheRead<Snapshot> read;
    const auto now = platform::monotonic_now();
    const bool usable = entry_.try_with([&](std::optional<Entry>& entry) {
      if (entry && platform::elapsed_between(entry->stored_at, now) < limit_) {
        read.status = CacheReadStatus::fresh;
        read.snapshot = entry->snapshot;
      }
    });
    if (!usable) read.status = CacheReadStatus::lock_failed;
    return read;
  }

  bool empty() {
    return entry_.try_with([](std::optional<Entry>& entry) { entry.reset(); });
  }

  std::chrono::milliseconds limit() const { return limit_; }

  // Lets a command hold the lock through a whole read of its own (see the session commands): runs
  // fn(std::optional<Entry>&) under the lock; false, without running it, when the lock has failed.
  template <class F>
  bool with_entry(F&& fn) {
    return entry_.try_with(std::forward<F>(fn));
  }
  bool is_fresh(const std::optional<Entry>& entry) const {
    return entry && platform::elapsed_between(entry->stored_at, platform::monotonic_now()) < limit_;
  }

 private:
  std::chrono::milliseconds limit_;
  base::Guarded<std::optional<Entry>> entry_;
};

inline constexpr auto SDK_SNAPSHOT_MAX_AGE = std::chrono::milliseconds(250);
inline constexpr auto FAST_SNAPSHOT_MAX_AGE = std::chrono::milliseconds(2000);

// The light copy of each delivered snapshot (no field lists).
extern SnapshotCache<game_data::TelemetrySnapshot> SDK_SNAPSHOT_CACHE;
// The full snapshot of each cycle that read field data.
extern SnapshotCache<game_data::TelemetrySnapshot> RELATIVE_SNAPSHOT_CACHE;
// The instant thread's newest frame.
extern SnapshotCache<game_data::FastTelemetrySnapshot> FAST_SNAPSHOT_CACHE;

// While set, the iRacing readers accept replay frames and skip the heartbeat and connected checks.
extern std::atomic<bool> REPLAY_SUPPORT;

inline bool replay_support() { return REPLAY_SUPPORT.load(std::memory_order_relaxed); }

// Empties the three caches in their fixed order (SDK, relative, fast); a failed lock is left as it is.
void empty_snapshot_caches();

}  // namespace velorin
