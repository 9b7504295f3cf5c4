/*
 * Turns the game's shared-memory pages into one telemetry snapshot per call. A read first asks the
 * cached process check, then copies the physics, graphics and static bytes, builds a snapshot from
 * them and judges by the packet id whether the data still moves. AcFeedState carries the last id,
 * its time of change and the last built snapshot from call to call, so successive reads must be
 * given the same state. Where a value has an accepted window, one outside it is left absent rather
 * than clamped.
 */
#include "overlay_games/assetto_corsa/ac_reader.h"

#include <cmath>
#include <cstring>

#include "game_data/f1/f1_snapshot.h"
#include "logging/short_block_note.h"
#include "platform/process_list.h"

namespace velorin::overlay_games {
namespace {

using game_data::TelemetrySnapshot;

constexpr double STANDARD_GRAVITY = 9.80665;
// One millisecond short of 24 hours.
constexpr std::uint32_t MAX_LAP_MS = 86'399'999;

TelemetrySnapshot ac_status(const char* message) { return game_data::make_status_snapshot(false, AC_SOURCE, message); }

bool equals_ascii_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Windows are compared on the page's own float, so a bound such as 0.01 holds for the float nearest it.
std::optional<double> within(float value, float low, float high) {
  // isfinite has to be tested as well: NaN compares false with both bounds and would pass as in
  // range.
  if (!std::isfinite(value) || value < low || value > high) return std::nullopt;
  return static_cast<double>(value);
}

std::optional<double> if_finite(float value) {
  if (!std::isfinite(value)) return std::nullopt;
  return static_cast<double>(value);
}

// Nothing for 0 or less: -1 becomes 4294967295, which is above MAX_LAP_MS. 83456 gives 83.456.
std::optional<double> lap_time_seconds(std::int32_t milliseconds) {
  const auto as_unsigned = static_cast<std::uint32_t>(milliseconds);  // a negative time falls outside
  if (as_unsigned < 1 || as_unsigned > MAX_LAP_MS) return std::nullopt;
  return as_unsigned / 1000.0;
}

// The page's own wheel order, front-left, front-right, rear-left, rear-right, is the snapshot's.
constexpr std::size_t PAGE_WHEEL_ORDER[4] = {0, 1, 2, 3};

// The iRacing session-flag bit the widgets read for each of the game's flags (none, blue, yellow,
// black, white, checkered).
std::optional<std::uint64_t> session_flag_bits(std::int32_t flag) {
  switch (flag) {
    case 0: return 0;
    case 1: return 0x20;
    case 2: return 0x8;
    case 3: return 0x10000;
    case 4: return 0x2;
    case 5: return 0x1;
    default: return std::nullopt;
  }
}

// Takes each page twice: the records give the single numbers, the raw bytes give the texts and
// wheel arrays, which are read by offset. The records must be copies of those same bytes, or the
// snapshot would mix two moments.
TelemetrySnapshot live_snapshot(const AcPhysicsPage& physics, const AcGraphicsPage& graphics, const AcStaticPage& statics,
                                ByteView physics_bytes, ByteView graphics_bytes, ByteView static_bytes) {
  TelemetrySnapshot snapshot;
  snapshot.connected = true;
  snapshot.source = AC_SOURCE;
  snapshot.message = AC_CONNECTED_MESSAGE;
  snapshot.track_name = read_utf16_field(static_bytes, offsetof(AcStaticPage, track));

  auto& driver = snapshot.driver.emplace();
  const std::string car = read_utf16_field(static_bytes, offsetof(AcStaticPage, car_model));
  driver.car_path = car;
  driver.car_screen_name = car;
  driver.redline_rpm = static_cast<double>(statics.max_rpm);
  driver.fuel_max_ltr = within(statics.fuel_capacity_litres, 0.01F, 1000.0F);

  auto& values = snapshot.telemetry.emplace();
  values.tick_count = physics.packet_id;
  values.throttle = within(physics.throttle, 0.0F, 1.0F);
  values.brake = within(physics.brake, 0.0F, 1.0F);
  values.fuel_level = within(physics.fuel_litres, 0.0F, 1000.0F);
  values.fuel_unit = "L";
  // The capacity window starts at 0.01, so this cannot divide by zero; 30 litres of 60 gives 0.5.
  if (values.fuel_level && driver.fuel_max_ltr) values.fuel_level_pct = *values.fuel_level / *driver.fuel_max_ltr;
  // Shifts the page's gears so that reverse 0 becomes -1, neutral 1 becomes 0 and first 2 becomes
  // 1.
  values.gear = std::int64_t{physics.gear} - 1;  // in 64 bits: the game's lowest value cannot wrap
  values.rpm = static_cast<double>(physics.rpm);
  if (std::isfinite(physics.steering) && std::fabs(physics.steering) <= 1.0F) values.steering_input = physics.steering;
  if (auto kmh = within(physics.speed_kmh, 0.0F, 1500.0F)) values.speed_mps = *kmh / 3.6;
  if (auto g = if_finite(physics.acceleration_g[0])) values.lat_accel = *g * STANDARD_GRAVITY;
  if (auto g = if_finite(physics.acceleration_g[1])) values.vert_accel = *g * STANDARD_GRAVITY;
  if (auto g = if_finite(physics.acceleration_g[2])) values.long_accel = *g * STANDARD_GRAVITY;
  values.tyre_pressures =
      game_data::f1::read_wheel_floats(PAGE_WHEEL_ORDER, physics_bytes, offsetof(AcPhysicsPage, tyre_pressure_psi));
  values.tyre_pressure_unit = "psi";
  values.tyre_temps =
      game_data::f1::read_wheel_floats(PAGE_WHEEL_ORDER, physics_bytes, offsetof(AcPhysicsPage, tyre_core_temperature));
  values.air_temp = if_finite(physics.air_temperature);
  values.track_temp = if_finite(physics.road_temperature);
  if (auto clutch = within(physics.clutch, 0.0F, 1.0F)) {
    values.clutch_raw = *clutch;
    // The page's scale is turned round: 0.25 is kept as clutch_raw and gives 0.75 here.
    values.clutch = 1.0 - *clutch;
  }

  values.lap_completed = graphics.completed_laps;
  // The lap being driven: 4 completed gives 5. Widened before adding, so the largest 32-bit count
  // cannot overflow.
  values.lap = std::int64_t{graphics.completed_laps} + 1;
  values.position = graphics.position;
  // A negative time becomes 0 here, while the last and best lap are left absent when out of range.
  values.lap_current_time = std::max<std::int64_t>(graphics.current_lap_ms, 0) / 1000.0;
  values.lap_last_time = lap_time_seconds(graphics.last_lap_ms);
  values.lap_best_time = lap_time_seconds(graphics.best_lap_ms);
  if (auto left = within(graphics.session_time_left_ms, 0.0F, 1e12F)) values.session_time_remain = *left / 1000.0;
  values.player_in_pit_stall = graphics.in_pit_box != 0;
  // A car in its box counts as on pit road even when the lane field is 0.
  values.on_pit_road = graphics.in_pit_box != 0 || graphics.in_pit_lane != 0;
  values.session_laps_total = graphics.session_laps;
  values.tyre_compound_name = read_utf16_field(graphics_bytes, offsetof(AcGraphicsPage, tyre_compound));
  values.lap_dist_pct = within(graphics.lap_position, 0.0F, 1.0F);
  values.session_flags = session_flag_bits(graphics.flag);
  return snapshot;
}

}  // namespace

bool is_assetto_corsa_process_name(std::string_view name) {
  return equals_ascii_ignoring_case(name, "acs.exe") || equals_ascii_ignoring_case(name, "acs_x86.exe");
}

base::Guarded<AcProcessCache>& ac_process_cache() {
  // Never destroyed: the detached feed thread may still use it while the process ends.
  static auto* cache = new base::Guarded<AcProcessCache>();
  return *cache;
}

bool assetto_corsa_running(base::Guarded<AcProcessCache>& cache) {
  return cache.with([](AcProcessCache& held) {
    const auto now = platform::monotonic_now();
    if (held.last_scan && platform::elapsed_between(*held.last_scan, now) < AC_PROCESS_SCAN_INTERVAL) return held.running;
    auto names = platform::running_process_names();
    // Returns before last_scan is set, so the next call scans again instead of waiting out the
    // interval.
    if (!names) return false;
    bool found = false;
    for (const auto& name : *names) {
      if (is_assetto_corsa_process_name(name)) {
        found = true;
        break;
      }
    }
    held.last_scan = now;
    held.running = found;
    return found;
  });
}

PageCopy copy_page_bytes(const platform::BlockSource& page, std::size_t size, bool check_packet_id) {
  PageCopy copy;
  // Too small to hold the leading 32-bit value that is read below; not reported as a short page.
  if (size < sizeof(std::int32_t)) return copy;
  std::int32_t before = 0;
  std::int32_t after = 0;
  std::vector<std::byte> bytes(size);
  // The id is read on both sides of the copy, in this order, so a write in between that changes it
  // shows as before != after. Moving either read would leave part of the copy uncovered.
  if (!platform::read_record(page, 0, before) || !platform::read_whole(page, 0, bytes) ||
      !platform::read_record(page, 0, after)) {
    copy.short_page = true;
    return copy;
  }
  // A changed id leaves bytes absent but short_page false, so the caller logs no short block for
  // it.
  if (check_packet_id && before != after) return copy;
  copy.bytes = std::move(bytes);
  return copy;
}

std::optional<std::vector<std::byte>> read_shared_memory_block(std::string_view page_name, std::size_t size,
                                                               bool check_packet_id) {
  auto opened = platform::open_shared_memory(page_name);
  if (!opened.refusal.empty()) logging::note_refused_block(page_name, opened.refusal);
  if (opened.status == platform::SharedMemoryOpenStatus::not_mapped) {
    logging::note_short_block(page_name);  // a page cut to nothing cannot be opened
    return std::nullopt;
  }
  if (opened.status != platform::SharedMemoryOpenStatus::opened) return std::nullopt;
  PageCopy copy = copy_page_bytes(opened.view, size, check_packet_id);
  if (copy.short_page) logging::note_short_block(page_name);
  return std::move(copy.bytes);
}

TelemetrySnapshot build_assetto_corsa_snapshot(ByteView physics, ByteView graphics, ByteView statics) {
  AcPhysicsPage physics_page{};
  AcGraphicsPage graphics_page{};
  AcStaticPage static_page{};
  if (!platform::copy_from_view(physics, 0, physics_page) || !platform::copy_from_view(graphics, 0, graphics_page) ||
      !platform::copy_from_view(statics, 0, static_page)) {
    return ac_status(AC_NO_PAGES_MESSAGE);
  }
  // Tested after the three copies, so a page that is too short gives the no-pages status whatever
  // the game's status says.
  if (graphics_page.status != AC_STATUS_LIVE) return ac_status(AC_NOT_LIVE_MESSAGE);
  return live_snapshot(physics_page, graphics_page, static_page, physics, graphics, statics);
}

TelemetrySnapshot read_assetto_corsa_snapshot(AcFeedState& state, base::Guarded<AcProcessCache>& cache) {
  if (!assetto_corsa_running(cache)) {
    // Forgets the old session, so a restarted game cannot be answered with its last snapshot or
    // packet id.
    state = AcFeedState{};
    return ac_status(AC_NOT_RUNNING_MESSAGE);
  }
  // Physics first: its packet id is the heartbeat. Each page is opened, copied and closed again, so
  // nothing is held open while the game starts or ends.
  std::optional<std::vector<std::byte>> physics, graphics, statics;
  physics = read_shared_memory_block(AC_PHYSICS_PAGE_NAME, AC_PHYSICS_PAGE_SIZE, true);
  // Each page is read when the one before it succeeded, so `statics` being set proves that all
  // three are.
  if (physics) graphics = read_shared_memory_block(AC_GRAPHICS_PAGE_NAME, AC_GRAPHICS_PAGE_SIZE, true);
  // The static record has no packet id at its start, so no torn-copy check is asked for.
  if (graphics) statics = read_shared_memory_block(AC_STATIC_PAGE_NAME, AC_STATIC_PAGE_SIZE, false);

  const auto now = platform::monotonic_now();
  auto fresh = [&] { return state.change_time && platform::elapsed_between(*state.change_time, now) < AC_STALE_AFTER; };
  // A loss leaves change_time alone, so the repeating ends 2 s after the last id change however
  // many cycles fail.
  if (!statics) {
    // A short loss of the pages right after live data repeats the last snapshot.
    if (fresh() && state.last_snapshot) return game_data::clone_telemetry_snapshot(*state.last_snapshot);
    return ac_status(AC_NO_PAGES_MESSAGE);
  }

  auto built = build_assetto_corsa_snapshot(*physics, *graphics, *statics);
  const std::optional<std::int32_t> packet_id = built.telemetry ? built.telemetry->tick_count : std::nullopt;
  // An id first seen at 10.0 s keeps the data fresh until just before 12.0 s; an equal id does not
  // move change_time. A status snapshot has no telemetry and so counts as an absent id.
  if (packet_id != state.last_packet_id) {
    state.last_packet_id = packet_id;
    state.change_time = now;
  }
  state.last_snapshot = game_data::clone_telemetry_snapshot(built);
  // Tested after the update above, and fresh() reads change_time at each call, so a new id is
  // fresh at once and the first live read returns data, not the paused status.
  if (!fresh()) return ac_status(AC_PAUSED_MESSAGE);
  return built;
}

game_data::TelemetrySnapshot read_assetto_corsa_snapshot(AcFeedState& state) {
  return read_assetto_corsa_snapshot(state, ac_process_cache());
}

}  // namespace velorin::overlay_games
