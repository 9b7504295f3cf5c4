#pragma once
// The detail telemetry thread: each window group gets the whole snapshot at its own interval, only
// while one of its windows is shown; "main" gets the light copy every 100 ms. Field data (the car and
// relative lists) is read only in cycles where a field group is due. Between cycles the thread sleeps
// until the next delivery falls due (at most 16 ms, so a newly shown window is served soon).
//
// Each group keeps its own schedule: the next delivery is due one interval after the previous one was
// due, so neither the cycle's own time nor a late wake stretches the interval, but never sooner than
// half an interval after the previous delivery. A group that fell more than an interval behind (a stall,
// or a window shown again after a pause) is served at once and starts again from then, without a burst.
//
// Thread contract: one DetailTelemetryThread per thread; its timers and remembered texts are private.
// It takes the locks of the visible set, the overlay-game state and the caches one at a time, only to
// copy a value, never across a read, sleep or emit.

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "game_data/telemetry_snapshot.h"
#include "base/result.h"
#include "lib/telemetry/telemetry_threads.h"
#include "platform/clock.h"

namespace velorin {

// Reads iRacing: (include field data, replay allowed) -> snapshot or failure text.
using IracingSnapshotReader = std::function<base::Result<game_data::TelemetrySnapshot>(bool, bool)>;

inline constexpr std::string_view DETAIL_READ_FAILED_PREFIX = "iRacing detail telemetry read failed: ";
inline constexpr std::string_view DETAIL_RECOVERED_TEXT = "iRacing detail telemetry reader recovered.";
inline constexpr std::string_view DISCONNECT_CONFIRMED_TEXT = "iRacing disconnect confirmed; live widgets were cleared.";
// A disconnect is confirmed (caches emptied, widgets hidden) once it has lasted this long: well past the
// main window's own 300 ms grace, so the window has always taken a drop the core confirms as the end of
// the session, and shows the widgets again when the session comes back.
inline constexpr auto DISCONNECT_CONFIRM_AFTER = std::chrono::milliseconds(1000);

enum class DetailGroup { track_map, relative, standings, instant, detail, weather, main };
inline constexpr std::size_t DETAIL_GROUP_COUNT = 7;

class DetailTelemetryThread {
 public:
  DetailTelemetryThread(TelemetryThreadEnv env, IracingSnapshotReader read_iracing);

  // One due test, and the cycle when something is due. Answers how long to sleep before the next step.
  std::chrono::milliseconds step();

  // What the last cycle did, for checks.
  struct CycleRecord {
    bool ran = false;
    bool field_data_wanted = false;
    bool read_iracing = false;
  };
  const CycleRecord& last_cycle() const { return last_; }

 private:
  // Answers whether the delivered snapshot was connected.
  bool cycle(const TelemetryLabelSet& visible, const std::array<bool, DETAIL_GROUP_COUNT>& due, bool field_data_wanted);
  std::chrono::milliseconds interval_of(std::size_t group) const;
  // Whether the group takes part in the due test: "main" always, another group while one of its windows is shown.
  bool counts(const TelemetryLabelSet& visible, std::size_t group) const;
  // From `now` until the next delivery falls due, between 1 and 16 ms.
  std::chrono::milliseconds until_next_due(const TelemetryLabelSet& visible, platform::MonotonicTime now) const;

  TelemetryThreadEnv env_;
  IracingSnapshotReader read_iracing_;
  // When the group's next delivery falls due.
  platform::MonotonicTime due_at(std::size_t group) const;
  // Moves the group's schedule on after a delivery found due at `found_due` and made (emitted) at `made`.
  void delivered(std::size_t group, platform::MonotonicTime found_due, platform::MonotonicTime made);

  std::array<platform::MonotonicTime, DETAIL_GROUP_COUNT> scheduled_;  // the next delivery's due time
  std::array<platform::MonotonicTime, DETAIL_GROUP_COUNT> delivered_;  // when the previous delivery was made
  std::optional<std::string> failure_text_;
  bool previous_connected_ = false;                          // the last confirmed state
  std::optional<platform::MonotonicTime> disconnected_since_;  // a drop not confirmed yet
  CycleRecord last_;
};

}  // namespace velorin
