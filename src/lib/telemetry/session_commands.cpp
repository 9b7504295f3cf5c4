/*
 * Answers a request for a snapshot from the first source that has one: the other overlay game's
 * feed, a fresh cache entry, or a new read that refills the cache. program_sources binds these to
 * the program's state, and the two session bodies differ only in their cache, lock text and field
 * data. snapshot_answer then turns the result into JSON or passes its failure on.
 */
#include "lib/telemetry/session_commands.h"

#include <utility>

#include "game_data/telemetry_json.h"
#include "irsdk/full_reader.h"
#include "overlay_games/overlay_game_state.h"

namespace velorin {

namespace {

SessionCommandSources program_sources(TelemetrySnapshotCache& cache, const char* lock_failure, bool field_data) {
  SessionCommandSources sources;
  sources.cache = &cache;
  sources.lock_failure = lock_failure;
  sources.include_field_data = field_data;
  sources.replay_support = [] { return velorin::replay_support(); };
  sources.read = irsdk::read_iracing_snapshot;
  // While another overlay game is selected, its feed's snapshot is the answer.
  sources.other_game_snapshot = []() -> std::optional<game_data::TelemetrySnapshot> {
    if (overlay_games::read_overlay_game_settings().game == "iracing") return std::nullopt;
    return overlay_games::clone_overlay_game_snapshot();
  };
  return sources;
}

}  // namespace

base::Result<game_data::TelemetrySnapshot> read_cached_snapshot(const SessionCommandSources& sources) {
  if (sources.other_game_snapshot) {
    if (std::optional<game_data::TelemetrySnapshot> other = sources.other_game_snapshot()) return std::move(*other);
  }
  // Filled inside the locked function below, whose own return value only tells whether the lock
  // was usable. When it was not, this stays unset, so that test must come before the dereference.
  std::optional<base::Result<game_data::TelemetrySnapshot>> answer;
  const bool usable = sources.cache->with_entry([&](std::optional<TelemetrySnapshotCache::Entry>& entry) {
    if (sources.cache->is_fresh(entry)) {
      answer.emplace(game_data::clone_telemetry_snapshot(entry->snapshot));
      return;
    }
    // Read once per call, under the lock, right before the read.
    const bool replay_allowed = sources.replay_support && sources.replay_support();
    base::Result<game_data::TelemetrySnapshot> read = sources.read(sources.include_field_data, replay_allowed);
    // Stamped after the read returns, so a read that takes 40 ms uses up none of the entry's 250
    // ms. The cache gets a clone because the result itself is moved into the answer.
    if (read) entry = TelemetrySnapshotCache::Entry{platform::monotonic_now(), game_data::clone_telemetry_snapshot(*read)};
    answer.emplace(std::move(read));  // a failed read leaves the entry as it was
  });
  if (!usable) return base::fail(sources.lock_failure);
  return std::move(*answer);
}

base::Result<game_data::TelemetrySnapshot> read_cached_iracing_session() {
  return read_cached_snapshot(program_sources(SDK_SNAPSHOT_CACHE, SDK_CACHE_LOCK_FAILED, false));
}

base::Result<game_data::TelemetrySnapshot> read_cached_iracing_relative() {
  return read_cached_snapshot(program_sources(RELATIVE_SNAPSHOT_CACHE, RELATIVE_CACHE_LOCK_FAILED, true));
}

base::Result<desktop::Json> snapshot_answer(const base::Result<game_data::TelemetrySnapshot>& snapshot) {
  if (!snapshot) return base::fail(snapshot.error());
  // The written text is parsed back into a Json value, so an exception from either step becomes a
  // failure text here.
  try {
    std::string text;
    game_data::serialize_telemetry_snapshot(*snapshot, text);
    return desktop::Json::parse(text);
  } catch (const std::exception& error) {
    return base::fail(error.what());
  }
}

base::Result<desktop::Json> get_local_iracing_session() { return snapshot_answer(read_cached_iracing_session()); }

base::Result<desktop::Json> get_local_iracing_session_relative() {
  return snapshot_answer(read_cached_iracing_relative());
}

}  // namespace velorin
