/*
 * Holds the last monitor cycle's status in one guarded record and turns it, its player sample and
 * the capture state into compact JSON. Each cycle enters through record_lmu_capture_frame, which
 * compares the new sample with the stored one before replacing it, and then hands the updated
 * state to an open capture. Readers take a copy through build_lmu_status and pass it to
 * serialize_lmu_status, so no text is built here under the lock. Both forms of the sample come
 * from one table of fields, walked in declared or in sorted order, with overloads of `value`
 * choosing how each type is written.
 */
#include "lmu/lmu_status.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "lmu/lmu_capture.h"
#include "lmu/lmu_json.h"
#include "lmu/lmu_resolved_layout.h"

namespace velorin::lmu {

// A default-constructed state already carries the waiting text, so a reader that comes before the
// first cycle gets a complete status.
LmuMonitorState::LmuMonitorState() : status(new_lmu_monitor_state()) {}
// Defined here and not in the header, because unique_ptr needs the complete LmuCaptureSession to
// delete it and the header just declares its name.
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
  // The initialisation of a local static is thread-safe, so whichever thread calls first may
  // create the record.
  static base::Guarded<LmuMonitorState> state;
  return state;
}

LmuStatus build_lmu_status() {
  // The lambda returns by value, so the copy is finished before the lock is released. Returning a
  // reference would let the monitor change the status while it is being read.
  return lmu_monitor_state().with_even_if_poisoned([](LmuMonitorState& state) { return state.status; });
}

bool lmu_session_moved_on(const LmuCaptureSample& stored, const LmuCaptureSample& next) {
  // Two absent lengths count as equal, while one absent and one present count as different.
  // Present lengths are compared exactly, with no tolerance.
  const bool lengths_equal = stored.track_length.has_value() == next.track_length.has_value() &&
                             (!stored.track_length || *stored.track_length == *next.track_length);
  // The clock may step back by up to 1 s within one session. With 100.0 stored, 99.5 passes
  // because 99.0 is not greater than 99.5, but 98.5 means the session moved on. A clock that jumps
  // forward is not a sign of a new session.
  return stored.track != next.track || !lengths_equal || stored.session != next.session ||
         stored.elapsed - 1.0 > next.elapsed;
}

void record_lmu_capture_frame(LmuStatus status) {
  lmu_monitor_state().with_even_if_poisoned([&](LmuMonitorState& state) {
    // This must come before the store, which overwrites the old sample. A sample is needed on both
    // sides, so the first one after a cycle without a sample clears nothing here.
    if (state.status.sample && status.sample && lmu_session_moved_on(*state.status.sample, *status.sample))
      clear_resolved_lmu_layout();
    // The capture code owns this member, and the incoming status does not carry its progress.
    // Without this line every cycle would overwrite the path, counts and error of the capture.
    status.capture = state.status.capture;
    state.status = std::move(status);
    // Runs after the store, so the capture finds this cycle's status in `state`, and still under
    // the lock, so the capture cannot be closed in between.
    if (state.open_capture) record_lmu_capture_cycle(state);
  });
}

namespace {

// The overloads for double, bool and text are plain functions, so an exact match wins over the
// integer template below; a bool would otherwise satisfy is_integral too and go out as a number.
void value(std::string& out, double v) { append_json_number(out, v); }
void value(std::string& out, bool v) { append_json_bool(out, v); }
void value(std::string& out, const std::string& v) { append_json_string(out, v); }
template <class T>
  requires std::is_integral_v<T>
void value(std::string& out, T v) {
  // Widening to 64 bits keeps the sign and lets one-byte members such as `sector` and `control` go
  // out as numbers, never as characters.
  if constexpr (std::is_signed_v<T>) append_json_number(out, static_cast<std::int64_t>(v));
  else append_json_number(out, static_cast<std::uint64_t>(v));
}
template <class T>
void value(std::string& out, const std::optional<T>& v) {
  // Tests presence and not the value: an `in_pits` holding false is written as false, and a
  // `throttle` of 0 as a number.
  if (v) value(out, *v);
  else out += "null";
}
// Has to stay below the optional overload. The tyre arrays hold optionals, and a template finds
// overloads for such standard types just among those declared before it.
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
  // No comma is added here or by the callers; separating the members is left to append_json_key.
  append_json_key(out, name);
  value(out, v);
}

}  // namespace

namespace {

// The sample's members in their declared order (the status answer); the capture file sorts them.
struct SampleField {
  std::string_view name;
  // A plain function pointer, to which a lambda without captures converts, so both tables can be
  // built at compile time.
  void (*append)(std::string& out, const LmuCaptureSample& sample);
};

// A new sample member needs a row here and a higher count in this table, the sorted one and
// append_sample_fields. Too many rows fail to compile, but too few leave a row with a null
// `append` that would be called when writing.
constexpr std::array<SampleField, 35> SAMPLE_FIELDS = {{
    {"elapsed", [](std::string& out, const LmuCaptureSample& s) { value(out, s.elapsed); }},
    {"vehicleId", [](std::string& out, const LmuCaptureSample& s) { value(out, s.vehicle_id); }},
    {"lap", [](std::string& out, const LmuCaptureSample& s) { value(out, s.lap); }},
    {"car", [](std::string& out, const LmuCaptureSample& s) { value(out, s.car); }},
    {"track", [](std::string& out, const LmuCaptureSample& s) { value(out, s.track); }},
    {"position", [](std::string& out, const LmuCaptureSample& s) { value(out, s.position); }},
    {"velocity", [](std::string& out, const LmuCaptureSample& s) { value(out, s.velocity); }},
    {"orientation", [](std::string& out, const LmuCaptureSample& s) { value(out, s.orientation); }},
    {"speedKph", [](std::string& out, const LmuCaptureSample& s) { value(out, s.speed_kph); }},
    {"gear", [](std::string& out, const LmuCaptureSample& s) { value(out, s.gear); }},
    {"rpm", [](std::string& out, const LmuCaptureSample& s) { value(out, s.rpm); }},
    {"throttle", [](std::string& out, const LmuCaptureSample& s) { value(out, s.throttle); }},
    {"brake", [](std::string& out, const LmuCaptureSample& s) { value(out, s.brake); }},
    {"steering", [](std::string& out, const LmuCaptureSample& s) { value(out, s.steering); }},
    {"clutch", [](std::string& out, const LmuCaptureSample& s) { value(out, s.clutch); }},
    {"fuelLitres", [](std::string& out, const LmuCaptureSample& s) { value(out, s.fuel_litres); }},
    {"lapTime", [](std::string& out, const LmuCaptureSample& s) { value(out, s.lap_time); }},
    {"lapDistance", [](std::string& out, const LmuCaptureSample& s) { value(out, s.lap_distance); }},
    {"trackLength", [](std::string& out, const LmuCaptureSample& s) { value(out, s.track_length); }},
    {"bestLap", [](std::string& out, const LmuCaptureSample& s) { value(out, s.best_lap); }},
    {"lastLap", [](std::string& out, const LmuCaptureSample& s) { value(out, s.last_lap); }},
    {"sector", [](std::string& out, const LmuCaptureSample& s) { value(out, s.sector); }},
    {"inPits", [](std::string& out, const LmuCaptureSample& s) { value(out, s.in_pits); }},
    {"place", [](std::string& out, const LmuCaptureSample& s) { value(out, s.place); }},
    {"invalidLap", [](std::string& out, const LmuCaptureSample& s) { value(out, s.invalid_lap); }},
    {"session", [](std::string& out, const LmuCaptureSample& s) { value(out, s.session); }},
    {"gamePhase", [](std::string& out, const LmuCaptureSample& s) { value(out, s.game_phase); }},
    {"realtime", [](std::string& out, const LmuCaptureSample& s) { value(out, s.realtime); }},
    {"tyreCelsius", [](std::string& out, const LmuCaptureSample& s) { value(out, s.tyre_celsius); }},
    {"tyreKpa", [](std::string& out, const LmuCaptureSample& s) { value(out, s.tyre_kpa); }},
    {"airCelsius", [](std::string& out, const LmuCaptureSample& s) { value(out, s.air_celsius); }},
    {"trackCelsius", [](std::string& out, const LmuCaptureSample& s) { value(out, s.track_celsius); }},
    {"scoringElapsed", [](std::string& out, const LmuCaptureSample& s) { value(out, s.scoring_elapsed); }},
    {"scoringMatched", [](std::string& out, const LmuCaptureSample& s) { value(out, s.scoring_matched); }},
    {"control", [](std::string& out, const LmuCaptureSample& s) { value(out, s.control); }},
}};

// Sorted during compilation from the table above, so the two orders cannot differ in their keys.
// Names compare by byte and a prefix comes first: "airCelsius" leads, "track" stands before
// "trackCelsius", and "velocity" is last.
constexpr std::array<SampleField, 35> SAMPLE_FIELDS_SORTED = [] {
  auto fields = SAMPLE_FIELDS;
  std::sort(fields.begin(), fields.end(), [](const SampleField& a, const SampleField& b) { return a.name < b.name; });
  return fields;
}();

void append_sample_fields(std::string& out, const LmuCaptureSample& sample, const std::array<SampleField, 35>& fields) {
  out += '{';
  // Each row is written whatever its value, so an absent optional keeps its key with null and the
  // set of keys stays the same for every sample.
  for (const auto& field : fields) {
    append_json_key(out, field.name);
    field.append(out, sample);
  }
  out += '}';
}

}  // namespace

void append_lmu_sample_json(std::string& out, const LmuCaptureSample& sample) {
  append_sample_fields(out, sample, SAMPLE_FIELDS);
}

void append_lmu_sample_json_sorted(std::string& out, const LmuCaptureSample& sample) {
  append_sample_fields(out, sample, SAMPLE_FIELDS_SORTED);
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
  append_json_key(out, "runningGames");
  out += '[';
  // Written out by hand because `value` has no overload for vectors; an empty list gives [].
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
  append_json_key(out, "sample");
  // The sample is an object of its own without a `value` overload, so its null is written here.
  if (status.sample) append_lmu_sample_json(out, *status.sample);
  else out += "null";
  append_key(out, "reads", status.reads);
  append_key(out, "rejected", status.rejected);
  append_key(out, "receivedHz", status.received_hz);
  append_json_key(out, "capture");
  append_lmu_capture_status_json(out, status.capture);
  out += '}';
  return out;
}

}  // namespace velorin::lmu
