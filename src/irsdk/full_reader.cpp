#include "irsdk/full_reader.h"

#include <memory>
#include <utility>

#include "base/guarded.h"

#include "irsdk/field_lists.h"
#include "irsdk/frame_values.h"
#include "irsdk/process_check.h"
#include "irsdk/sdk_memory.h"
#include "irsdk/session_info_rows.h"
#include "logging/short_block_note.h"
#include "platform/shared_memory.h"

namespace velorin::irsdk {

namespace {

using game_data::TelemetrySnapshot;

TelemetrySnapshot status(bool connected, std::string_view source, const char* message,
                         std::optional<std::int32_t> session_info_update = std::nullopt) {
  return game_data::make_status_snapshot(connected, source, message, session_info_update);
}

// KeptSdkView: the full reader's mapping of the SDK block, kept between reads while the simulator's
// process runs and the block is the same (see full_reader.h). Written by every full read (store after
// a fresh map, release when the process check or heartbeat says the simulator is gone, or the block
// changed), read by every full read; the detail thread and command workers may read at once. The lock
// is held only to copy the pointer: a read keeps its own reference, so a release never unmaps a view
// under a read in progress. A poisoned lock keeps nothing: each read maps its own view.
base::Guarded<std::shared_ptr<const platform::SharedMemoryView>>& kept_sdk_view() {
  static base::Guarded<std::shared_ptr<const platform::SharedMemoryView>> kept;
  return kept;
}

std::shared_ptr<const platform::SharedMemoryView> copy_kept_view() {
  std::shared_ptr<const platform::SharedMemoryView> copy;
  kept_sdk_view().try_with([&](std::shared_ptr<const platform::SharedMemoryView>& held) { copy = held; });
  return copy;
}

void keep_view(const std::shared_ptr<const platform::SharedMemoryView>& view) {
  kept_sdk_view().try_with([&](std::shared_ptr<const platform::SharedMemoryView>& held) { held = view; });
}

}  // namespace

void release_kept_sdk_view() {
  std::shared_ptr<const platform::SharedMemoryView> released;
  // Moved out under the lock, unmapped after it (when no read still holds it).
  kept_sdk_view().try_with([&](std::shared_ptr<const platform::SharedMemoryView>& held) { released = std::move(held); });
}

bool sdk_view_kept() { return copy_kept_view() != nullptr; }

TelemetrySnapshot snapshot_from_template(const SessionTemplate& session) {
  TelemetrySnapshot s;
  s.connected = session.connected;
  s.source = SOURCE_SHARED_MEMORY;
  s.session_info_update = session.session_info_update;
  s.track_id = session.track_id;
  s.track_name = session.track_name;
  s.track_display_name = session.track_display_name;
  s.track_config_name = session.track_config_name;
  s.track_length = session.track_length;
  s.track_pit_speed_limit = session.track_pit_speed_limit;
  s.track_weather_type = session.track_weather_type;
  s.track_direction = session.track_direction;
  s.session_type = session.session_type;
  s.session_id = session.session_id;
  s.subsession_id = session.subsession_id;
  s.session_types = session.session_types;
  s.driver = session.driver;
  s.replay_detected = false;
  s.message = session.message;
  return s;
}

bool is_replay_frame(const game_data::TelemetryValues& v) {
  if (v.is_replay_playing == true) return true;
  return v.is_on_track == false && v.replay_frame_num && v.replay_frame_num_end && *v.replay_frame_num_end >= 3 &&
         *v.replay_frame_num >= 0;
}

void apply_session_number(TelemetrySnapshot& snapshot) {
  if (!snapshot.telemetry) {
    snapshot.session_num.reset();
    return;
  }
  snapshot.session_num = snapshot.telemetry->session_num;
  if (!snapshot.session_num) return;
  for (const auto& [number, name] : snapshot.session_types) {
    if (number == *snapshot.session_num) {
      snapshot.session_type = name;
      return;
    }
  }
}

base::Result<TelemetrySnapshot> read_iracing_snapshot(bool include_field_data, bool replay_allowed) {
  if (!iracing_process_running()) {
    release_kept_sdk_view();
    reset_sdk_heartbeat();
    clear_session_cache();
    return status(false, SOURCE_IRACING_PROCESS, MESSAGE_PROCESS_NOT_RUNNING);
  }

  std::shared_ptr<const platform::SharedMemoryView> mapping = copy_kept_view();
  if (mapping && !platform::shared_memory_unchanged(SDK_MEMORY_NAME, *mapping)) {
    release_kept_sdk_view();
    mapping.reset();
  }
  if (!mapping) {
    platform::SharedMemoryOpenResult opened = platform::open_shared_memory(SDK_MEMORY_NAME);
    if (!opened.refusal.empty()) logging::note_refused_block(SDK_MEMORY_NAME, opened.refusal);
    if (opened.status == platform::SharedMemoryOpenStatus::not_found) {
      return status(false, SOURCE_SHARED_MEMORY, MESSAGE_NO_SHARED_MEMORY);
    }
    if (opened.status != platform::SharedMemoryOpenStatus::opened) return base::fail(MESSAGE_NOT_MAPPED);
    mapping = std::make_shared<const platform::SharedMemoryView>(std::move(opened.view));
    keep_view(mapping);
  }
  // This read's reference keeps the view open on every path below, released or not.
  const platform::SharedMemoryView& block = *mapping;
  // A block that does not hold what its header describes (shorter, or cut under this read) reads as not
  // connected; its view is opened afresh on the next read. The session cache stays: the session may
  // well be the same once the block is whole again.
  const auto short_block = [&](std::optional<std::int32_t> counter) {
    logging::note_short_block(SDK_MEMORY_NAME);
    release_kept_sdk_view();
    return status(false, SOURCE_SHARED_MEMORY, MESSAGE_SHORT_BLOCK, counter);
  };

  const std::optional<SdkHeader> copied_header = read_sdk_header(block);
  if (!copied_header) return short_block(std::nullopt);
  const SdkHeader& header = *copied_header;
  const bool connected_bit = sdk_connected(header);
  const std::optional<SdkBufferEntry> latest = select_latest_buffer(header);
  const std::optional<std::int32_t> tick = latest ? std::optional(latest->tick_count) : std::nullopt;
  const std::int32_t counter = header.session_info_update;

  if (!replay_allowed && !check_sdk_heartbeat(connected_bit, tick)) {
    release_kept_sdk_view();
    clear_session_cache();
    return status(false, SOURCE_STALE_HEARTBEAT, MESSAGE_STALE, counter);
  }

  const auto session_not_ready = [&] {
    return connected_bit ? status(true, SOURCE_SHARED_MEMORY, MESSAGE_SESSION_LOADING, counter)
                         : status(false, SOURCE_SHARED_MEMORY, MESSAGE_REPLAY_AWAITED, counter);
  };
  if (!session_info_in_bounds(header)) return session_not_ready();

  // The cached session is shared, not copied: it is the same on almost every read.
  std::shared_ptr<const CachedSession> cached = share_session_cache();
  ParsedSession parsed;
  if (!cached || cached->session_info_update != counter) {
    cached.reset();
    std::optional<std::string> text = read_session_info_text(block, header);
    if (!text) return short_block(counter);  // in bounds, so the block ends inside the text
    parsed = parse_session_information(*text, counter);
    if (is_useful_session(parsed)) store_session_cache(parsed.session, parsed.rows, counter);
  }
  const SessionTemplate& session = cached ? cached->session : parsed.session;
  const std::vector<SessionDriverRow>& rows = cached ? cached->rows : parsed.rows;

  BlockFrameRead frame = read_frame_values(block, header, include_field_data);
  if (!frame.whole) return short_block(counter);
  TelemetrySnapshot snapshot = snapshot_from_template(session);
  if (frame.frame) {
    game_data::TelemetryValues values = std::move(frame.frame->values);
    if (include_field_data) {
      const std::optional<std::int64_t> player = session.driver ? session.driver->car_idx : std::nullopt;
      values.relative = build_relative_list(frame.frame->arrays, rows, player);
      values.cars = build_car_list(frame.frame->arrays, rows);
    }
    snapshot.telemetry = std::move(values);
  }
  apply_session_number(snapshot);

  if (snapshot.telemetry && is_replay_frame(*snapshot.telemetry)) {
    snapshot.replay_detected = true;
    snapshot.connected = true;
    snapshot.message = MESSAGE_REPLAY;
  } else if (!connected_bit) {
    snapshot.replay_detected = false;
    snapshot.connected = false;
    snapshot.message = MESSAGE_NO_REPLAY_FRAME;
  }
  return snapshot;
}

}  // namespace velorin::irsdk
