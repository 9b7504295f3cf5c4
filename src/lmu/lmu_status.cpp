#include "lmu/lmu_status.h"

#include <cmath>
#include <cstring>

#include "lmu/lmu_capture.h"
#include "lmu/lmu_json.h"
#include "lmu/lmu_resolved_layout.h"

namespace velorin::lmu {

LmuMonitorState::LmuMonitorState() : status(new_lmu_monitor_state()) {}
LmuMonitorState::~LmuMonitorState() = default;
LmuMonitorState::LmuMonitorState(LmuMonitorState&&) noexcept = default;
LmuMonitorState& LmuMonitorState::operator=(LmuMonitorState&&) noexcept = default;

LmuStatus new_lmu_monitor_state() {
  LmuStatus status;
  status.state = LMU_STATE_WAITING;
  status.message = LMU_MESSAGE_WAITING;
  return status;
}

base::Guarded<LmuMonitorState>& lmu_monitor_state() {
  static base::Guarded<LmuMonitorState> state;
  return state;
}

LmuStatus build_lmu_status() {
  return lmu_monitor_state().with_even_if_poisoned([](LmuMonitorState& state) { return state.status; });
}

bool lmu_session_moved_on(const LmuCaptureSample& stored, const LmuCaptureSample& next) {
  const bool lengths_equal = stored.track_length.has_value() == next.track_length.has_value() &&
                             (!stored.track_length || *stored.track_length == *next.track_length);
  return stored.track != next.track || !lengths_equal || stored.session != next.session ||
         stored.elapsed - 1.0 > next.elapsed;
}

void record_lmu_capture_frame(LmuStatus status) {
  lmu_monitor_state().with_even_if_poisoned([&](LmuMonitorState& state) {
    if (state.status.sample && status.sample && lmu_session_moved_on(*state.status.sample, *status.sample))
      clear_resolved_lmu_layout();
    status.capture = state.status.capture;
    state.status = std::move(status);
    if (state.open_capture) record_lmu_capture_cycle(state);
  });
}

namespace {

void key(std::string& out, std::string_view name) {
  if (out.back() != '{') out += ',';
  append_json_string(out, name);
  out += ':';
}

void value(std::string& out, double v) { append_json_number(out, v); }
void value(std::string& out, bool v) { append_json_bool(out, v); }
void value(std::string& out, const std::string& v) { append_json_string(out, v); }
template <class T>
  requires std::is_integral_v<T>
void value(std::string& out, T v) {
  if constexpr (std::is_signed_v<T>) append_json_number(out, static_cast<std::int64_t>(v));
  else append_json_number(out, static_cast<std::uint64_t>(v));
}
template <class T>
void value(std::string& out, const std::optional<T>& v) {
  if (v) value(out, *v);
  else out += "null";
}
template <class T, std::size_t N>
void value(std::string& out, const std::array<T, N>& values) {
  out += '[';
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0) out += ',';
    value(out, values[i]);
  }
  out += ']';
}

template <class T>
void append_key(std::string& out, std::string_view name, const T& v) {
  key(out, name);
  value(out, v);
}

}  // namespace

void append_lmu_sample_json(std::string& out, const LmuCaptureSample& s) {
  out += '{';
  append_key(out, "elapsed", s.elapsed);
  append_key(out, "vehicleId", s.vehicle_id);
  append_key(out, "lap", s.lap);
  append_key(out, "car", s.car);
  append_key(out, "track", s.track);
  append_key(out, "position", s.position);
  append_key(out, "velocity", s.velocity);
  append_key(out, "orientation", s.orientation);
  append_key(out, "speedKph", s.speed_kph);
  append_key(out, "gear", s.gear);
  append_key(out, "rpm", s.rpm);
  append_key(out, "throttle", s.throttle);
  append_key(out, "brake", s.brake);
  append_key(out, "steering", s.steering);
  append_key(out, "clutch", s.clutch);
  append_key(out, "fuelLitres", s.fuel_litres);
  append_key(out, "lapTime", s.lap_time);
  append_key(out, "lapDistance", s.lap_distance);
  append_key(out, "trackLength", s.track_length);
  append_key(out, "bestLap", s.best_lap);
  append_key(out, "lastLap", s.last_lap);
  append_key(out, "sector", s.sector);
  append_key(out, "inPits", s.in_pits);
  append_key(out, "place", s.place);
  append_key(out, "invalidLap", s.invalid_lap);
  append_key(out, "session", s.session);
  append_key(out, "gamePhase", s.game_phase);
  append_key(out, "realtime", s.realtime);
  append_key(out, "tyreCelsius", s.tyre_celsius);
  append_key(out, "tyreKpa", s.tyre_kpa);
  append_key(out, "airCelsius", s.air_celsius);
  append_key(out, "trackCelsius", s.track_celsius);
  append_key(out, "scoringElapsed", s.scoring_elapsed);
  append_key(out, "scoringMatched", s.scoring_matched);
  append_key(out, "control", s.control);
  out += '}';
}

void append_lmu_capture_status_json(std::string& out, const LmuCaptureStatus& c) {
  out += '{';
  append_key(out, "active", c.active);
  append_key(out, "path", c.path);
  append_key(out, "samples", c.samples);
  append_key(out, "bytes", c.bytes);
  append_key(out, "seconds", c.seconds);
  append_key(out, "error", c.error);
  out += '}';
}

std::string serialize_lmu_status(const LmuStatus& status) {
  std::string out = "{";
  append_key(out, "state", status.state);
  append_key(out, "message", status.message);
  key(out, "runningGames");
  out += '[';
  for (std::size_t i = 0; i < status.running_games.size(); ++i) {
    if (i > 0) out += ',';
    append_json_string(out, status.running_games[i]);
  }
  out += ']';
  append_key(out, "mappingOpen", status.mapping_open);
  append_key(out, "gameVersion", status.game_version);
  append_key(out, "location", status.location);
  append_key(out, "fresh", status.fresh);
  append_key(out, "ageMs", status.age_ms);
  key(out, "sample");
  if (status.sample) append_lmu_sample_json(out, *status.sample);
  else out += "null";
  append_key(out, "reads", status.reads);
  append_key(out, "rejected", status.rejected);
  append_key(out, "receivedHz", status.received_hz);
  key(out, "capture");
  append_lmu_capture_status_json(out, status.capture);
  out += '}';
  return out;
}

}  // namespace velorin::lmu
