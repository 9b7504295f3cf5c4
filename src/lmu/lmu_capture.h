#pragma once
// The diagnostic capture of the LMU monitor: one JSON Lines file per capture in the diagnostics folder,
// "Velorin-LMU-<ms since 1970>.jsonl", made new (never an existing file): a header line, one frame line
// for each monitor cycle whose frame key changed, and an end line when the user, the limits (20 minutes,
// 50 MiB) or the program's exit end it. Every object has its keys in ascending byte order.
//
// Thread contract: everything here runs under the LMU_MONITOR lock (lmu_status.h): the two commands take
// it on the command thread, the monitor's per-cycle store already holds it when it calls
// record_lmu_capture_cycle, and the exit closer takes it once at the end. The file work (a buffered line,
// a flush at most once a second, the header and end lines flushed at once) happens inside that hold.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "lmu/lmu_status.h"
#include "platform/clock.h"
#include "platform/new_file.h"

namespace velorin::lmu {

inline constexpr std::size_t LMU_CAPTURE_BUFFER_BYTES = 8192;
inline constexpr std::uint64_t LMU_CAPTURE_SECONDS_LIMIT = 1200;
inline constexpr std::uint64_t LMU_CAPTURE_BYTES_LIMIT = 52'428'800;

inline constexpr std::string_view LMU_CAPTURE_USER_STOPPED = "user stopped";
inline constexpr std::string_view LMU_CAPTURE_LIMIT_REACHED = "20 minute / 50 MB diagnostic limit";
inline constexpr std::string_view LMU_CAPTURE_APPLICATION_EXIT = "application exit";
inline constexpr std::string_view LMU_CAPTURE_STATE_UNAVAILABLE = "Diagnostic state unavailable";

// What a capture reads and creates: the system's by default; tests put in a clock and a file of their own.
struct LmuCaptureSystem {
  std::function<std::filesystem::path()> folder;
  std::function<std::int64_t()> wall_ms;  // milliseconds since 1970, 0 before it
  std::function<platform::MonotonicTime()> now;
  std::function<base::Result<std::unique_ptr<platform::NewFile>>(const std::filesystem::path&)> create_new;
  static LmuCaptureSystem standard();
};

// Replaces the capture's system (under the LMU_MONITOR lock); the standard one again with no argument.
void set_lmu_capture_system_for_tests(LmuCaptureSystem system = LmuCaptureSystem::standard());

// Which cycles get a frame line: a change of the state text, the game version or the sample's identity
// (session, vehicle, elapsed compared bit for bit).
struct LmuCaptureFrameKey {
  std::string state;
  std::optional<std::int32_t> game_version;
  struct SampleIdentity {
    std::int32_t session = 0;
    std::int32_t vehicle_id = 0;
    std::uint64_t elapsed_bits = 0;
    bool operator==(const SampleIdentity&) const = default;
  };
  std::optional<SampleIdentity> sample;
  bool operator==(const LmuCaptureFrameKey&) const = default;
  static LmuCaptureFrameKey of(const LmuStatus& status);
};

// The open capture: its file behind the write buffer.
struct LmuCaptureSession {
  std::unique_ptr<platform::NewFile> output;
  std::string buffer;  // at most LMU_CAPTURE_BUFFER_BYTES
  std::optional<LmuCaptureFrameKey> last_frame_key;  // none before the first frame
  platform::MonotonicTime started;
  platform::MonotonicTime last_flush;
};

// The command bodies; a poisoned lock gives "Diagnostic state unavailable".
base::Result<LmuCaptureStatus> start_lmu_capture();
base::Result<LmuCaptureStatus> stop_lmu_capture();

// Ends the open capture with its end line (lock held); without one only clears `active`.
void finish_lmu_capture(LmuMonitorState& state, std::string_view reason);

// The open capture's work for the cycle the monitor has just stored; runs under the LMU_MONITOR lock.
void record_lmu_capture_cycle(LmuMonitorState& state);

// The clean exit's closer: a capture still open gets its end line ("application exit"), also through a
// poisoned lock.
void finish_lmu_capture_at_exit();

// The three records, each one compact line without its line feed.
std::string lmu_capture_header_json(std::int64_t started_at_ms);
std::string lmu_capture_frame_json(const LmuStatus& status, std::int64_t at_ms);
std::string lmu_capture_end_json(std::string_view reason, std::uint64_t samples, std::int64_t ended_at_ms);

}  // namespace velorin::lmu
