#pragma once
// A stand-in for the simulator's side of the SDK block, for tests, benchmarks and local runs.
//
// SdkBlockWriter builds a complete block in memory: the 112-byte header with its buffer table, the
// variable headers, the session-information text and up to four rotating variable buffers. Readers
// take `writer.view()` directly; SdkSharedMemoryPublisher copies the block into the named shared memory
// (through the same platform mapping the readers open) and signals the data-valid event.
//
//   SdkBlockWriter writer;
//   writer.set_session_info("WeekendInfo:\n TrackName: spa\n...");
//   writer.set_variable("Speed", SdkVarType::float32, 1, {54.2});
//   writer.set_variable("CarIdxLapDistPct", SdkVarType::float32, 64, per_car_values);
//   writer.publish_frame();             // the next tick goes into the next buffer
//   auto header = irsdk::read_sdk_header(writer.view());
//
// Edge cases: add_raw_variable() appends a header with any type code, count or offset (duplicates
// allowed); override_header() pins any header field to a value on every build; set_connected(false)
// clears the status bit. RaceScenario (race_scenario.h) fills a whole 20-car race.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "irsdk/sdk_memory.h"
#include "irsdk/sdk_variables.h"
#include "platform/named_event.h"
#include "platform/shared_memory.h"

namespace velorin::irsdk_standin {

using irsdk::SdkVarType;

class SdkBlockWriter {
 public:
  explicit SdkBlockWriter(int buffer_count = 3);

  // Adds the variable, or replaces the values (and type and count) of the first variable of that name.
  // One number per element, converted to the type (integers truncated, bits taken modulo 2^32);
  // missing elements are 0.
  void set_variable(const std::string& name, SdkVarType type, int count, std::vector<double> values);
  void set_value(const std::string& name, SdkVarType type, double value) { set_variable(name, type, 1, {value}); }

  // Appends a header as given, even with a name already used, an unknown type code, a count below 1 or
  // a fixed offset inside the buffer (otherwise the writer places it). Bytes are written only for known
  // types and positive counts.
  void add_raw_variable(const std::string& name, std::int32_t type_code, std::int32_t count, std::vector<double> values,
                        std::optional<std::int32_t> fixed_offset = std::nullopt);

  // Raw name bytes (up to 32, no terminator needed) for name-decoding cases.
  void add_variable_with_name_bytes(const std::string& name_bytes, SdkVarType type, double value);

  void remove_variable(const std::string& name);

  // Replaces the session text and bumps the session-information counter.
  void set_session_info(const std::string& text);
  void set_session_info_update(std::int32_t counter);
  std::int32_t session_info_update() const { return session_info_update_; }

  void set_connected(bool connected) { connected_ = connected; }
  void set_tick_rate(std::int32_t rate) { tick_rate_ = rate; }

  // Pins a 32-bit header field (by byte offset, e.g. offsetof(SdkHeader, variable_count)) on every build.
  void override_header(std::size_t offset, std::int32_t value) { header_overrides_[offset] = value; }
  void clear_header_overrides() { header_overrides_.clear(); }

  // Writes the current values into the next buffer in rotation, stamps it with the next tick and
  // answers that tick. The other buffers keep their older frames.
  std::int32_t publish_frame();
  // Like publish_frame, with a chosen tick.
  void publish_frame_with_tick(std::int32_t tick);
  std::int32_t current_tick() const { return tick_; }

  // The block as it stands (laid out on first use after a change of variables or session text).
  const std::vector<std::byte>& bytes() const;
  platform::ByteView view() const;

 private:
  struct Variable {
    std::string name_bytes;
    std::int32_t type_code = 0;
    std::int32_t count = 1;
    std::vector<double> values;
    std::optional<std::int32_t> fixed_offset;
    std::int32_t offset = 0;
  };

  void ensure_layout() const;
  void layout() const;
  void write_header() const;
  void write_session_info() const;
  void write_values(std::size_t buffer_start) const;
  Variable* find(const std::string& name);

  int buffer_count_;
  mutable std::vector<Variable> variables_;
  std::string session_info_;
  std::int32_t session_info_update_ = 0;
  bool connected_ = true;
  std::int32_t tick_rate_ = 60;
  std::int32_t tick_ = 0;
  int next_buffer_ = 0;
  std::int32_t buffer_ticks_[irsdk::SDK_MAX_BUFFERS] = {};
  std::map<std::size_t, std::int32_t> header_overrides_;
  mutable bool dirty_ = true;

  mutable std::int32_t variable_header_offset_ = 0;
  mutable std::int32_t session_info_offset_ = 0;
  mutable std::int32_t session_info_length_ = 0;
  mutable std::int32_t buffer_length_ = 0;
  mutable std::int32_t first_buffer_offset_ = 0;
  mutable std::vector<std::byte> block_;
};

// Copies a writer's block into the named shared memory and signals the data-valid event. The names are
// removed again when the publisher is destroyed, as the simulator's mapping disappears when it exits.
class SdkSharedMemoryPublisher {
 public:
  // Nothing, with the system's words in `error`, when the block or the event cannot be created.
  static std::unique_ptr<SdkSharedMemoryPublisher> create(std::string* error = nullptr,
                                                          std::string_view memory_name = irsdk::SDK_MEMORY_NAME,
                                                          std::string_view event_name = irsdk::SDK_DATA_VALID_EVENT_NAME);

  // Copies the block (header last, so a reader never sees a tick before its buffer) and signals.
  bool publish(const SdkBlockWriter& writer);
  // Cuts the shared block to `size` bytes, for truncated-block cases.
  bool truncate(std::size_t size);

 private:
  SdkSharedMemoryPublisher() = default;
  std::unique_ptr<platform::SharedMemoryWriter> memory_;
  std::unique_ptr<platform::NamedEvent> event_;
};

}  // namespace velorin::irsdk_standin
