#include "lib/telemetry/detail_telemetry.h"

#include <algorithm>
#include <span>
#include <string_view>
#include <utility>

#include "game_data/telemetry_json.h"
#include "irsdk/full_reader.h"
#include "lib/telemetry/telemetry_state.h"

namespace velorin {
namespace {

using namespace std::chrono_literals;
using game_data::TelemetrySnapshot;

constexpr std::array<std::string_view, 1> TRACK_MAP_LABELS = {widget_label_of("trackmap")};
constexpr std::array<std::string_view, 1> STANDINGS_LABELS = {widget_label_of("standings")};
constexpr std::array<std::string_view, 1> WEATHER_LABELS = {widget_label_of("weather")};

struct GroupRule {
  std::span<const std::string_view> labels;
  std::chrono::milliseconds interval;
  bool field;  // receives the full snapshot, and its being due makes the cycle read field data
};

// In the order a cycle emits to them; "main" is handled on its own.
const std::array<GroupRule, DETAIL_GROUP_COUNT - 1> GROUPS = {{
    {TRACK_MAP_LABELS, 16ms, true},
    {RELATIVE_WIDGET_LABELS, 33ms, true},
    {STANDINGS_LABELS, 50ms, true},
    {INSTANT_WIDGET_LABELS, 250ms, false},  // 16 ms for any game but iRacing
    {DETAIL_WIDGET_LABELS, 50ms, false},
    {WEATHER_LABELS, 180ms, false},
}};
constexpr std::size_t INSTANT_INDEX = static_cast<std::size_t>(DetailGroup::instant);
constexpr std::size_t MAIN_INDEX = static_cast<std::size_t>(DetailGroup::main);
constexpr auto MAIN_INTERVAL = 100ms;
constexpr auto OTHER_GAME_INSTANT_INTERVAL = 16ms;
// Each wake costs a thread switch, so between cycles the thread sleeps until the next delivery falls
// due, but never longer than this, so a group that has just become visible (or a changed overlay game) is
// served within one frame at 60 Hz.
constexpr auto LONGEST_IDLE_SLEEP = 16ms;
constexpr auto SHORTEST_IDLE_SLEEP = 1ms;
// A delivery falling due this soon after the next one is made in the same cycle, late by at most this
// much (the former 2 ms idle test was late by as much), instead of in a cycle of its own.
constexpr auto GATHER_SPAN = 2ms;

desktop::Json snapshot_payload(const TelemetrySnapshot& snapshot) {
  return desktop::Json(game_data::telemetry_snapshot_json(snapshot));
}

}  // namespace

DetailTelemetryThread::DetailTelemetryThread(TelemetryThreadEnv env, IracingSnapshotReader read_iracing)
    : env_(std::move(env)), read_iracing_(std::move(read_iracing)) {
  // One second in the past: the first cycle delivers to "main" and every visible group at once.
  scheduled_.fill(platform::monotonic_now() - 1s);
  delivered_.fill(platform::monotonic_now() - 1s);
}

platform::MonotonicTime DetailTelemetryThread::due_at(std::size_t group) const {
  const auto interval = interval_of(group);
  // A delivery is made at or after its due time, so the schedule lies at most an interval after the
  // previous delivery; the bound matters only when the interval itself changed (another overlay game).
  return std::max(std::min(scheduled_[group], delivered_[group] + interval), delivered_[group] + interval / 2);
}

void DetailTelemetryThread::delivered(std::size_t group, platform::MonotonicTime found_due, platform::MonotonicTime made) {
  const auto interval = interval_of(group);
  const bool far_behind = platform::elapsed_between(scheduled_[group], found_due) > interval;
  scheduled_[group] = (far_behind ? found_due : scheduled_[group]) + interval;
  delivered_[group] = made;
}

std::chrono::milliseconds DetailTelemetryThread::interval_of(std::size_t group) const {
  if (group == MAIN_INDEX) return MAIN_INTERVAL;
  if (group == INSTANT_INDEX && env_.overlay_game_id() != IRACING_GAME_ID) return OTHER_GAME_INSTANT_INTERVAL;
  return GROUPS[group].interval;
}

bool DetailTelemetryThread::counts(const TelemetryLabelSet& visible, std::size_t group) const {
  return group == MAIN_INDEX || any_label_visible(visible, GROUPS[group].labels);
}

std::chrono::milliseconds DetailTelemetryThread::until_next_due(const TelemetryLabelSet& visible,
                                                                platform::MonotonicTime now) const {
  std::array<std::chrono::milliseconds, DETAIL_GROUP_COUNT> left{};
  auto first = LONGEST_IDLE_SLEEP;
  for (std::size_t g = 0; g < DETAIL_GROUP_COUNT; ++g) {
    left[g] = counts(visible, g) ? std::chrono::ceil<std::chrono::milliseconds>(due_at(g) - now)
                                 : std::chrono::milliseconds::max();
    first = std::min(first, left[g]);
  }
  // Deliveries that fall due shortly after the first one wait for it to share its cycle.
  auto until = first;
  for (const auto each : left) {
    if (each <= first + GATHER_SPAN && each <= LONGEST_IDLE_SLEEP) until = std::max(until, each);
  }
  return std::max(until, SHORTEST_IDLE_SLEEP);
}

std::chrono::milliseconds DetailTelemetryThread::step() {
  last_ = {};
  const TelemetryLabelSet visible = env_.visible_widgets();
  const auto now = platform::monotonic_now();
  std::array<bool, DETAIL_GROUP_COUNT> due{};
  bool any_due = false;
  bool field_data_wanted = false;
  for (std::size_t g = 0; g < DETAIL_GROUP_COUNT; ++g) {
    if (!counts(visible, g) || now < due_at(g)) continue;
    due[g] = true;
    any_due = true;
    if (g != MAIN_INDEX) field_data_wanted = field_data_wanted || GROUPS[g].field;
  }
  // Idle, and after a connected cycle, the thread sleeps until the next delivery falls due.
  if (!any_due) return until_next_due(visible, now);
  const bool connected = cycle(visible, due, field_data_wanted);
  const auto made = platform::monotonic_now();
  for (std::size_t g = 0; g < DETAIL_GROUP_COUNT; ++g) {
    if (due[g]) delivered(g, now, made);
  }
  if (!connected) return 100ms;
  return until_next_due(visible, made);
}

bool DetailTelemetryThread::cycle(const TelemetryLabelSet& visible, const std::array<bool, DETAIL_GROUP_COUNT>& due,
                                  bool field_data_wanted) {
  last_.ran = true;
  last_.field_data_wanted = field_data_wanted;
  const bool replay_allowed = replay_support();

  base::Result<TelemetrySnapshot> read = base::fail("");
  if (env_.overlay_game_id() != IRACING_GAME_ID) {
    read = env_.overlay_game_snapshot();
  } else {
    last_.read_iracing = true;
    read = read_iracing_(field_data_wanted, replay_allowed);
  }

  TelemetrySnapshot full;
  if (!read) {
    if (failure_text_ != read.error()) {
      env_.log("WARN", std::string(DETAIL_READ_FAILED_PREFIX) + read.error());
      failure_text_ = read.error();
    }
    full = game_data::make_status_snapshot(false, irsdk::SOURCE_SHARED_MEMORY,
                                           "iRacing telemetry temporarily unavailable: " + read.error());
  } else {
    full = std::move(read.value());
    if (failure_text_) {
      env_.log("INFO", DETAIL_RECOVERED_TEXT);
      failure_text_.reset();
    }
  }

  // A short drop hides nothing: the main window, which lets a drop of under 300 ms pass, would keep the
  // session usable and never show the widgets again.
  if (full.connected) {
    disconnected_since_.reset();
    previous_connected_ = true;
  } else if (previous_connected_) {
    const auto now = platform::monotonic_now();
    if (!disconnected_since_) disconnected_since_ = now;
    if (platform::elapsed_between(*disconnected_since_, now) >= DISCONNECT_CONFIRM_AFTER) {
      FAST_SNAPSHOT_CACHE.empty();
      RELATIVE_SNAPSHOT_CACHE.empty();
      if (env_.auto_hide_widgets()) env_.hide_all_widgets();
      env_.log("INFO", DISCONNECT_CONFIRMED_TEXT);
      previous_connected_ = false;
      disconnected_since_.reset();
    }
  }

  const TelemetrySnapshot light = game_data::strip_field_data(full);
  SDK_SNAPSHOT_CACHE.store(light);
  if (field_data_wanted) RELATIVE_SNAPSHOT_CACHE.store(full);

  // Each payload is built once and handed to every window of the cycle.
  std::optional<desktop::Json> full_payload;
  std::optional<desktop::Json> light_payload;
  auto payload_for = [&](bool field) -> const desktop::Json& {
    auto& slot = field ? full_payload : light_payload;
    if (!slot) slot = snapshot_payload(field ? full : light);
    return *slot;
  };
  for (std::size_t g = 0; g < GROUPS.size(); ++g) {
    if (due[g]) emit_to_visible_labels(env_, visible, GROUPS[g].labels, TELEMETRY_EVENT, payload_for(GROUPS[g].field));
  }
  if (due[MAIN_INDEX]) env_.emit("main", TELEMETRY_EVENT, payload_for(false));
  return full.connected;
}

}  // namespace velorin
