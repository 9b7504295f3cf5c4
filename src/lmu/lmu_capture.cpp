/*
 * Turns monitor states into lines of a JSON file, from a header through frames to an end line.
 * start_lmu_capture installs the session in state.open_capture only once the header is written;
 * record_lmu_capture_cycle then adds frames, flushes and checks the limits, and finish_lmu_capture
 * takes the session out again. Lines pass through write_line and write_flush, so a write error can
 * surface in a later cycle than the one that formed the line. The session pointer decides whether
 * a capture is running, while status.capture reports its progress and outlives it.
 */
#include "lmu/lmu_capture.h"

#include <bit>
#include <system_error>
#include <utility>

#include "lmu/diagnostics_dir.h"
#include "lmu/lmu_block.h"
#include "lmu/lmu_json.h"

namespace velorin::lmu {

namespace {

using std::chrono::seconds;

// Checked only when a monitor cycle runs, so buffered lines wait for the next cycle even if the
// second has passed.
constexpr auto FLUSH_INTERVAL = seconds(1);
constexpr std::string_view CAPTURE_COORDINATES =
    "LMU world metres: X/Z horizontal, Y elevation; orientation stored unmodified";
constexpr std::string_view CAPTURE_PRIVACY =
    "No account tokens, player names, Steam IDs, server addresses or game paths recorded";
constexpr std::string_view CAPTURE_PURPOSE = "Diagnostic test, not a verified replay or completed-lap archive";
constexpr std::int64_t CAPTURE_SAMPLE_TARGET_HZ = 20;
constexpr std::int64_t CAPTURE_SCHEMA = 1;

std::int64_t system_wall_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

// Read and replaced only under the LMU_MONITOR lock.
LmuCaptureSystem& capture_system() {
  // Allocated once and never deleted, so the exit closer can still use it while other static
  // objects are being destroyed.
  static auto* system = new LmuCaptureSystem(LmuCaptureSystem::standard());
  return *system;
}

// Record writing: keys are written in the order given, which each caller keeps ascending.
void text_member(std::string& out, std::string_view name, std::string_view text) {
  append_json_key(out, name);
  append_json_string(out, text);
}

void integer_member(std::string& out, std::string_view name, std::int64_t value) {
  append_json_key(out, name);
  append_json_number(out, value);
}

void unsigned_member(std::string& out, std::string_view name, std::uint64_t value) {
  append_json_key(out, name);
  append_json_number(out, value);
}

void bool_member(std::string& out, std::string_view name, bool value) {
  append_json_key(out, name);
  append_json_bool(out, value);
}

// The key is written even when the value is absent, so a frame line has the same keys in each
// case.
template <class T>
void optional_member(std::string& out, std::string_view name, const std::optional<T>& value) {
  append_json_key(out, name);
  append_json_optional(out, value);
}

// Fractions are cut off: 1,199.9 s counts as 1,199, so the time limit is met only at a full 1,200
// s.
std::uint64_t whole_seconds_since(platform::MonotonicTime earlier, platform::MonotonicTime later) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<seconds>(platform::elapsed_between(earlier, later)).count());
}

// u8string yields char8_t units, which are copied byte for byte into a plain string; the path is
// therefore reported as UTF-8 whatever the system's narrow encoding is.
std::string path_text(const std::filesystem::path& path) {
  const auto utf8 = path.u8string();
  return std::string(utf8.begin(), utf8.end());
}

// A line through the write buffer: what does not fit next to the buffered lines sends them out first,
// and a line as long as the buffer goes to the file directly. A failed flush forgets the buffer: part of
// it may be on disk, and sending it again would repeat that part.
base::Status write_flush(LmuCaptureSession& session) {
  if (session.buffer.empty()) return base::done();
  auto written = session.output->write_all(session.buffer);
  session.buffer.clear();
  return written;
}

base::Status write_line(LmuCaptureSession& session, std::string_view line) {
  // With 8,000 bytes buffered, a 192-byte line still fits, while a 300-byte line flushes the 8,000
  // first and is then buffered alone. A line of 8,192 bytes or more finds the buffer empty by the
  // time it is written directly, so lines keep their order in the file.
  if (session.buffer.size() + line.size() > LMU_CAPTURE_BUFFER_BYTES) {
    if (auto flushed = write_flush(session); !flushed) return flushed;
  }
  if (line.size() >= LMU_CAPTURE_BUFFER_BYTES) return session.output->write_all(line);
  session.buffer += line;
  return base::done();
}

// Closing sends what is still buffered and ignores a failure.
void close_session(std::unique_ptr<LmuCaptureSession> session) {
  if (session && session->output) (void)write_flush(*session);
}

// A failed frame write or flush ends the capture without its end line.
void drop_capture(LmuMonitorState& state, std::string error) {
  // Destroys the session, so a caller holding a reference to it must return at once. The error is
  // set here because closing reports none.
  state.status.capture.error = std::move(error);
  state.status.capture.active = false;
  close_session(std::move(state.open_capture));
}

template <class F>
base::Result<LmuCaptureStatus> with_capture_state(F&& body) {
  try {
    // Only the poisoned lock becomes a failed result; other exceptions from the body pass through
    // to the caller.
    return lmu_monitor_state().with(std::forward<F>(body));
  } catch (const base::PoisonedLock&) {
    return base::fail(std::string(LMU_CAPTURE_STATE_UNAVAILABLE));
  }
}

}  // namespace

LmuCaptureSystem LmuCaptureSystem::standard() {
  return {lmu_diagnostics_dir, system_wall_ms, platform::monotonic_now, platform::create_new_file};
}

void set_lmu_capture_system_for_tests(LmuCaptureSystem system) {
  lmu_monitor_state().with_even_if_poisoned([&](LmuMonitorState&) { capture_system() = std::move(system); });
}

LmuCaptureFrameKey LmuCaptureFrameKey::of(const LmuStatus& status) {
  LmuCaptureFrameKey key{status.state, status.game_version, std::nullopt};
  if (status.sample) {
    // Comparing bits keeps the key equal to itself even when elapsed is NaN, which a
    // floating-point comparison would report as a change in each cycle.
    key.sample = SampleIdentity{status.sample->session, status.sample->vehicle_id,
                                std::bit_cast<std::uint64_t>(status.sample->elapsed)};
  }
  return key;
}

std::string lmu_capture_header_json(std::int64_t started_at_ms) {
  std::string out = "{";
  text_member(out, "appVersion", VELORIN_VERSION);
  text_member(out, "coordinates", CAPTURE_COORDINATES);
  unsigned_member(out, "layoutBytes", LMU_BLOCK_SIZE);
  text_member(out, "privacy", CAPTURE_PRIVACY);
  text_member(out, "purpose", CAPTURE_PURPOSE);
  integer_member(out, "sampleTargetHz", CAPTURE_SAMPLE_TARGET_HZ);
  integer_member(out, "schema", CAPTURE_SCHEMA);
  text_member(out, "source", LMU_MEMORY_NAME);
  integer_member(out, "startedAtMs", started_at_ms);
  text_member(out, "type", "header");
  out += '}';
  return out;
}

// Age, message, location and the rejected count are written but are not part of the frame key, so
// a change in these alone produces no line.
std::string lmu_capture_frame_json(const LmuStatus& status, std::int64_t at_ms) {
  std::string out = "{";
  optional_member(out, "ageMs", status.age_ms);
  integer_member(out, "atMs", at_ms);
  bool_member(out, "fresh", status.fresh);
  optional_member(out, "gameVersion", status.game_version);
  optional_member(out, "location", status.location);
  bool_member(out, "mappingOpen", status.mapping_open);
  text_member(out, "message", status.message);
  unsigned_member(out, "rejected", status.rejected);
  append_json_key(out, "sample");
  if (status.sample) append_lmu_sample_json_sorted(out, *status.sample);
  else out += "null";
  text_member(out, "state", status.state);
  text_member(out, "type", "frame");
  out += '}';
  return out;
}

std::string lmu_capture_end_json(std::string_view reason, std::uint64_t samples, std::int64_t ended_at_ms) {
  std::string out = "{";
  integer_member(out, "endedAtMs", ended_at_ms);
  text_member(out, "reason", reason);
  unsigned_member(out, "samples", samples);
  text_member(out, "type", "end");
  out += '}';
  return out;
}

base::Result<LmuCaptureStatus> start_lmu_capture() {
  return with_capture_state([](LmuMonitorState& state) -> base::Result<LmuCaptureStatus> {
    // Starting while a capture is open succeeds and returns the running capture's status; no
    // second file is made.
    if (state.open_capture) return state.status.capture;
    const LmuCaptureSystem& system = capture_system();

    const std::filesystem::path folder = system.folder();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return base::fail(error.message());
    // The clock is read again for the header, so startedAtMs can be slightly later than the number
    // in the file name.
    const std::filesystem::path path = folder / ("Velorin-LMU-" + std::to_string(system.wall_ms()) + ".jsonl");

    auto output = system.create_new(path);
    if (!output) return base::fail(output.error());
    auto session = std::make_unique<LmuCaptureSession>();
    session->output = std::move(*output);
    const std::string header = lmu_capture_header_json(system.wall_ms()) + "\n";
    if (auto written = write_line(*session, header); !written) return base::fail(written.error());
    // Up to here a failure leaves the shared state as it was: the session is still local and the
    // previous capture's status stays visible.
    if (auto flushed = write_flush(*session); !flushed) return base::fail(flushed.error());

    LmuCaptureStatus& capture = state.status.capture;
    capture.path = path_text(path);
    capture.error.reset();
    capture.samples = 0;
    // Byte counts include the line feed, as the string written already ends with it.
    capture.bytes = header.size();
    capture.seconds = 0;
    capture.active = true;
    // Both times start at the same instant, so the first timed flush comes a full interval after
    // the start.
    session->started = session->last_flush = system.now();
    state.open_capture = std::move(session);
    return capture;
  });
}

base::Result<LmuCaptureStatus> stop_lmu_capture() {
  return with_capture_state([](LmuMonitorState& state) -> base::Result<LmuCaptureStatus> {
    finish_lmu_capture(state, LMU_CAPTURE_USER_STOPPED);
    return state.status.capture;
  });
}

void finish_lmu_capture(LmuMonitorState& state, std::string_view reason) {
  LmuCaptureStatus& capture = state.status.capture;
  // Moving the session out first leaves open_capture null, so the capture counts as ended whether
  // or not the writes below succeed.
  std::unique_ptr<LmuCaptureSession> session = std::move(state.open_capture);
  if (!session) {
    capture.active = false;
    return;
  }
  const LmuCaptureSystem& system = capture_system();
  const std::string line = lmu_capture_end_json(reason, capture.samples, system.wall_ms()) + "\n";
  auto written = write_line(*session, line);
  if (written) written = write_flush(*session);
  // The end line counts only after its flush succeeded. On failure the capture still ends, with
  // the error kept in the status beside the totals reached so far.
  if (written) capture.bytes += line.size();
  else capture.error = "Capture could not finish writing: " + written.error();
  capture.seconds = whole_seconds_since(session->started, system.now());
  // The buffer is empty by now on both outcomes, so this only destroys the session and its file
  // object.
  close_session(std::move(session));
  capture.active = false;
}

void record_lmu_capture_cycle(LmuMonitorState& state) {
  if (!state.open_capture) return;
  LmuCaptureSession& session = *state.open_capture;
  LmuCaptureStatus& capture = state.status.capture;
  const LmuCaptureSystem& system = capture_system();
  // One reading serves the elapsed seconds and the flush check, so both judge the cycle by the
  // same instant.
  const platform::MonotonicTime now = system.now();
  capture.seconds = whole_seconds_since(session.started, now);

  LmuCaptureFrameKey key = LmuCaptureFrameKey::of(state.status);
  if (!session.last_frame_key || !(*session.last_frame_key == key)) {
    const std::string line = lmu_capture_frame_json(state.status, system.wall_ms()) + "\n";
    if (auto written = write_line(session, line); !written) {
      drop_capture(state, "Capture write failed: " + written.error());
      return;
    }
    // Bytes are counted when the line is accepted, which may be before it leaves the buffer.
    capture.bytes += line.size();
    // A state change without a fresh sample still gets its line but does not raise the count that
    // the end line reports.
    if (state.status.fresh && state.status.sample) ++capture.samples;
    // Stored only after the line was accepted; an unchanged status in the next cycle then writes
    // nothing.
    session.last_frame_key = std::move(key);
  }

  // After a flush at 10.0 s, a cycle at 10.9 s leaves the buffer alone and one at 11.0 s sends it.
  // This runs without a new line too, so the last frame before a quiet stretch still reaches the
  // file.
  if (platform::elapsed_between(session.last_flush, now) >= FLUSH_INTERVAL) {
    if (auto flushed = write_flush(session); !flushed) {
      drop_capture(state, "Capture flush failed: " + flushed.error());
      return;
    }
    session.last_flush = now;
  }

  // Checked after the frame is written, so the file can pass the byte limit by that line and the
  // end line. Finishing destroys the session, so nothing may use the reference afterwards.
  if (capture.seconds >= LMU_CAPTURE_SECONDS_LIMIT || capture.bytes >= LMU_CAPTURE_BYTES_LIMIT) {
    finish_lmu_capture(state, LMU_CAPTURE_LIMIT_REACHED);
  }
}

// With no capture open the status is left untouched, unlike a direct call to finish_lmu_capture,
// which would clear the active flag.
void finish_lmu_capture_at_exit() {
  lmu_monitor_state().with_even_if_poisoned([](LmuMonitorState& state) {
    if (state.open_capture) finish_lmu_capture(state, LMU_CAPTURE_APPLICATION_EXIT);
  });
}

}  // namespace velorin::lmu
