#include "sdk_block_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velorin::irsdk_standin {
namespace {

using irsdk::SdkHeader;
using irsdk::SdkVarHeader;

constexpr std::size_t align_up(std::size_t value, std::size_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

std::int64_t to_integer(double value) {
  if (!std::isfinite(value) || std::fabs(value) >= 9.2e18) return 0;
  return static_cast<std::int64_t>(std::trunc(value));
}

template <class T>
void put(std::vector<std::byte>& block, std::size_t offset, T value) {
  if (offset > block.size() || block.size() - offset < sizeof(T)) return;
  std::memcpy(block.data() + offset, &value, sizeof(T));
}

}  // namespace

SdkBlockWriter::SdkBlockWriter(int buffer_count)
    : buffer_count_(std::clamp(buffer_count, 1, irsdk::SDK_MAX_BUFFERS)) {}

SdkBlockWriter::Variable* SdkBlockWriter::find(const std::string& name) {
  for (auto& variable : variables_) {
    if (variable.name_bytes == name) return &variable;
  }
  return nullptr;
}

void SdkBlockWriter::set_variable(const std::string& name, SdkVarType type, int count, std::vector<double> values) {
  const auto code = static_cast<std::int32_t>(type);
  if (Variable* existing = find(name)) {
    if (existing->type_code != code || existing->count != count) dirty_ = true;
    existing->type_code = code;
    existing->count = count;
    existing->values = std::move(values);
    return;
  }
  variables_.push_back(Variable{name, code, count, std::move(values), std::nullopt, 0});
  dirty_ = true;
}

void SdkBlockWriter::add_raw_variable(const std::string& name, std::int32_t type_code, std::int32_t count,
                                      std::vector<double> values, std::optional<std::int32_t> fixed_offset) {
  variables_.push_back(Variable{name, type_code, count, std::move(values), fixed_offset, 0});
  dirty_ = true;
}

void SdkBlockWriter::add_variable_with_name_bytes(const std::string& name_bytes, SdkVarType type, double value) {
  add_raw_variable(name_bytes.substr(0, irsdk::SDK_VAR_NAME_BYTES), static_cast<std::int32_t>(type), 1, {value});
}

void SdkBlockWriter::remove_variable(const std::string& name) {
  std::erase_if(variables_, [&](const Variable& v) { return v.name_bytes == name; });
  dirty_ = true;
}

void SdkBlockWriter::set_session_info(const std::string& text) {
  session_info_ = text;
  ++session_info_update_;
  if (!dirty_ && static_cast<std::size_t>(session_info_length_) > text.size()) {
    write_session_info();
    write_header();
  } else {
    dirty_ = true;
  }
}

void SdkBlockWriter::set_session_info_update(std::int32_t counter) {
  session_info_update_ = counter;
  if (!dirty_) write_header();
}

void SdkBlockWriter::ensure_layout() const {
  if (dirty_) layout();
}

const std::vector<std::byte>& SdkBlockWriter::bytes() const {
  ensure_layout();
  write_header();  // overrides and flags may have changed since the last frame
  return block_;
}

platform::ByteView SdkBlockWriter::view() const {
  const auto& block = bytes();
  return {block.data(), block.size()};
}

void SdkBlockWriter::layout() const {
  dirty_ = false;
  variable_header_offset_ = 144;
  std::size_t end_of_headers = 144 + variables_.size() * sizeof(SdkVarHeader);
  session_info_offset_ = static_cast<std::int32_t>(align_up(end_of_headers, 16));
  session_info_length_ = static_cast<std::int32_t>(align_up(session_info_.size() + 1, 1024));

  // Place the variables in order, each at its element width; fixed offsets stay where they were asked.
  std::size_t next = 0;
  std::size_t buffer_end = 16;
  for (auto& variable : variables_) {
    const std::size_t width = irsdk::sdk_var_type_width(variable.type_code);
    const std::size_t elements = variable.count > 0 ? static_cast<std::size_t>(variable.count) : 0;
    if (variable.fixed_offset) {
      variable.offset = *variable.fixed_offset;
      if (width > 0 && variable.offset >= 0)
        buffer_end = std::max(buffer_end, static_cast<std::size_t>(variable.offset) + width * elements);
      continue;
    }
    next = align_up(next, std::max<std::size_t>(width, 1));
    variable.offset = static_cast<std::int32_t>(next);
    next += std::max<std::size_t>(width, 1) * std::max<std::size_t>(elements, 1);
    buffer_end = std::max(buffer_end, next);
  }
  buffer_length_ = static_cast<std::int32_t>(align_up(buffer_end, 16));
  first_buffer_offset_ =
      static_cast<std::int32_t>(align_up(static_cast<std::size_t>(session_info_offset_ + session_info_length_), 64));
  block_.assign(static_cast<std::size_t>(first_buffer_offset_) +
                    static_cast<std::size_t>(buffer_length_) * static_cast<std::size_t>(buffer_count_),
                std::byte{0});

  for (std::size_t i = 0; i < variables_.size(); ++i) {
    SdkVarHeader header{};
    header.var_type = variables_[i].type_code;
    header.offset = variables_[i].offset;
    header.count = variables_[i].count;
    std::memcpy(header.name, variables_[i].name_bytes.data(),
                std::min(variables_[i].name_bytes.size(), irsdk::SDK_VAR_NAME_BYTES));
    put(block_, static_cast<std::size_t>(variable_header_offset_) + i * sizeof(SdkVarHeader), header);
  }
  write_session_info();
  // Every buffer holds the current values, so an older buffer never reads as all zeros.
  for (int i = 0; i < buffer_count_; ++i)
    write_values(static_cast<std::size_t>(first_buffer_offset_) + static_cast<std::size_t>(i * buffer_length_));
  write_header();
}

void SdkBlockWriter::write_session_info() const {
  auto* start = block_.data() + session_info_offset_;
  std::memset(start, 0, static_cast<std::size_t>(session_info_length_));
  std::memcpy(start, session_info_.data(), session_info_.size());
}

void SdkBlockWriter::write_values(std::size_t buffer_start) const {
  for (const auto& variable : variables_) {
    const std::size_t width = irsdk::sdk_var_type_width(variable.type_code);
    if (width == 0 || variable.count < 1 || variable.offset < 0) continue;
    for (std::int32_t i = 0; i < variable.count; ++i) {
      const double value = static_cast<std::size_t>(i) < variable.values.size() ? variable.values[i] : 0.0;
      const std::size_t at = buffer_start + static_cast<std::size_t>(variable.offset) + width * static_cast<std::size_t>(i);
      switch (variable.type_code) {
        case 0: put(block_, at, static_cast<std::uint8_t>(to_integer(value) & 0xFF)); break;
        case 1: put(block_, at, static_cast<std::uint8_t>(value != 0.0 ? 1 : 0)); break;
        case 2:
        case 3: put(block_, at, static_cast<std::uint32_t>(to_integer(value) & 0xFFFFFFFF)); break;
        case 4: put(block_, at, static_cast<float>(value)); break;
        case 5: put(block_, at, value); break;
        default: break;
      }
    }
  }
}

void SdkBlockWriter::write_header() const {
  SdkHeader header{};
  header.version = 2;
  header.status = connected_ ? 1 : 0;
  header.tick_rate = tick_rate_;
  header.session_info_update = session_info_update_;
  header.session_info_length = session_info_length_;
  header.session_info_offset = session_info_offset_;
  header.variable_count = static_cast<std::int32_t>(variables_.size());
  header.variable_header_offset = variable_header_offset_;
  header.buffer_count = buffer_count_;
  header.buffer_length = buffer_length_;
  for (int i = 0; i < buffer_count_; ++i) {
    header.buffers[i].tick_count = buffer_ticks_[i];
    header.buffers[i].buffer_offset = first_buffer_offset_ + i * buffer_length_;
  }
  std::byte raw[sizeof(SdkHeader)];
  std::memcpy(raw, &header, sizeof(header));
  for (const auto& [offset, value] : header_overrides_) {
    if (offset + sizeof(value) <= sizeof(raw)) std::memcpy(raw + offset, &value, sizeof(value));
  }
  std::memcpy(block_.data(), raw, sizeof(raw));
}

std::int32_t SdkBlockWriter::publish_frame() {
  publish_frame_with_tick(tick_ + 1);
  return tick_;
}

void SdkBlockWriter::publish_frame_with_tick(std::int32_t tick) {
  ensure_layout();
  const int buffer = next_buffer_;
  write_values(static_cast<std::size_t>(first_buffer_offset_) + static_cast<std::size_t>(buffer * buffer_length_));
  tick_ = tick;
  buffer_ticks_[buffer] = tick;
  next_buffer_ = (buffer + 1) % buffer_count_;
  write_header();
}

std::unique_ptr<SdkSharedMemoryPublisher> SdkSharedMemoryPublisher::create(std::string* error,
                                                                           std::string_view memory_name,
                                                                           std::string_view event_name) {
  auto publisher = std::unique_ptr<SdkSharedMemoryPublisher>(new SdkSharedMemoryPublisher());
  auto memory = platform::create_shared_memory(memory_name, sizeof(SdkHeader));
  auto event = memory ? platform::create_named_event(event_name) : base::fail(memory.error());
  if (!event) {
    if (error != nullptr) *error = event.error();
    return nullptr;
  }
  publisher->memory_ = std::move(*memory);
  publisher->event_ = std::move(*event);
  return publisher;
}

bool SdkSharedMemoryPublisher::publish(const SdkBlockWriter& writer) {
  const auto& block = writer.bytes();
  if (memory_->bytes().size() != block.size() && !memory_->resize(block.size())) return false;
  auto target = memory_->bytes();
  std::memcpy(target.data() + sizeof(SdkHeader), block.data() + sizeof(SdkHeader), block.size() - sizeof(SdkHeader));
  std::memcpy(target.data(), block.data(), sizeof(SdkHeader));
  return event_->signal();
}

bool SdkSharedMemoryPublisher::truncate(std::size_t size) { return memory_->resize(size); }

}  // namespace velorin::irsdk_standin
