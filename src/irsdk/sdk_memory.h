#pragma once
// The simulator's SDK block: a fixed header with a table of four rotating buffers, the variable-header
// table (sdk_variables.h), the session-information text and the variable buffers. The layout belongs to
// the simulator; the records below mirror the bytes the readers use and are copied out of a
// bounds-checked view, never read through a cast pointer. Little-endian, as the simulator writes it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/shared_memory.h"

namespace velorin::irsdk {

using platform::ByteView;

inline constexpr std::string_view SDK_MEMORY_NAME = "Local\\IRSDKMemMapFileName";
inline constexpr std::string_view SDK_DATA_VALID_EVENT_NAME = "Local\\IRSDKDataValidEvent";

inline constexpr int SDK_MAX_BUFFERS = 4;

struct SdkBufferEntry {
  std::int32_t tick_count;
  std::int32_t buffer_offset;
  std::int32_t reserved[2];
};
static_assert(sizeof(SdkBufferEntry) == 16);
static_assert(offsetof(SdkBufferEntry, tick_count) == 0);
static_assert(offsetof(SdkBufferEntry, buffer_offset) == 4);

struct SdkHeader {
  std::int32_t version;
  std::int32_t status;  // bit 0: the simulator is connected
  std::int32_t tick_rate;
  std::int32_t session_info_update;  // changes whenever the session text is rewritten
  std::int32_t session_info_length;
  std::int32_t session_info_offset;
  std::int32_t variable_count;
  std::int32_t variable_header_offset;
  std::int32_t buffer_count;
  std::int32_t buffer_length;
  std::int32_t reserved[2];
  SdkBufferEntry buffers[SDK_MAX_BUFFERS];
};
static_assert(sizeof(SdkHeader) == 112);
static_assert(offsetof(SdkHeader, status) == 4);
static_assert(offsetof(SdkHeader, session_info_update) == 12);
static_assert(offsetof(SdkHeader, session_info_length) == 16);
static_assert(offsetof(SdkHeader, session_info_offset) == 20);
static_assert(offsetof(SdkHeader, variable_count) == 24);
static_assert(offsetof(SdkHeader, variable_header_offset) == 28);
static_assert(offsetof(SdkHeader, buffer_count) == 32);
static_assert(offsetof(SdkHeader, buffer_length) == 36);
static_assert(offsetof(SdkHeader, buffers) == 48);

// Accepted ranges of header values, both ends included. Zero is outside each, so an all-zero header is
// never used.
inline constexpr std::int32_t SDK_MAX_SESSION_INFO_LENGTH = 0x400000;
inline constexpr std::int32_t SDK_MAX_SESSION_INFO_OFFSET = 0x1000000;
inline constexpr std::int32_t SDK_MAX_VARIABLE_COUNT = 4096;
inline constexpr std::int32_t SDK_MAX_VARIABLE_HEADER_OFFSET = 0x1000000;
inline constexpr std::int32_t SDK_MAX_BUFFER_OFFSET = 0x4000000;

// The header copied out of the view; nothing when the view is shorter than a header.
std::optional<SdkHeader> read_sdk_header(ByteView view);
std::optional<SdkHeader> read_sdk_header(const platform::BlockSource& block);

inline bool sdk_connected(const SdkHeader& header) { return (header.status & 1) != 0; }

// The newest of the first min(buffer_count, 4) entries: highest tick (signed), ties to the later entry.
// Nothing when buffer_count is 0 or negative.
std::optional<SdkBufferEntry> select_latest_buffer(const SdkHeader& header);

bool session_info_in_bounds(const SdkHeader& header);
// variable_count and variable_header_offset, plus a latest buffer whose offset is in range.
bool variable_table_in_bounds(const SdkHeader& header);

// The session-information text: the bytes up to the first zero byte of the block, decoded as UTF-8 when
// they are valid UTF-8, otherwise as Windows-1252 (what the simulator writes for accented names).
// Nothing when the header's length or offset is out of range or the block does not end inside the view.
std::optional<std::string> read_session_info_text(ByteView view, const SdkHeader& header);

// The same out of a live block: nothing also when the block does not hold the whole text (it is shorter
// than its header says, or was cut under the copy).
std::optional<std::string> read_session_info_text(const platform::BlockSource& block, const SdkHeader& header);

// The decoding rule on its own.
std::string decode_session_info_bytes(std::string_view bytes);

}  // namespace velorin::irsdk
