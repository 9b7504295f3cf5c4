/*
 * Copies the header out of the SDK block, picks the newest variable buffer and turns the session
 * text into UTF-8. Header and text can each be read from a mapped view or from a live block, and
 * both text readers share the same range check and decoding. The caller reads the header first and
 * passes that copy on, so the checks and the reads that follow use the same numbers.
 */
#include "irsdk/sdk_memory.h"

#include <algorithm>
#include <cstring>

#include "base/text.h"

namespace velorin::irsdk {
namespace {

// Windows-1252 0x80..0x9F; the five unassigned bytes become U+FFFD.
constexpr char32_t WINDOWS_1252_HIGH_CONTROLS[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

}  // namespace

std::optional<SdkHeader> read_sdk_header(ByteView view) {
  SdkHeader header{};
  if (!platform::copy_from_view(view, 0, header)) return std::nullopt;
  return header;
}

std::optional<SdkHeader> read_sdk_header(const platform::BlockSource& block) {
  SdkHeader header{};
  if (!platform::read_record(block, 0, header)) return std::nullopt;
  return header;
}

std::optional<SdkBufferEntry> select_latest_buffer(const SdkHeader& header) {
  if (header.buffer_count <= 0) return std::nullopt;
  // The table has room for four entries, so a larger count from the block must not drive the index
  // past it.
  const int considered = std::min(header.buffer_count, SDK_MAX_BUFFERS);
  int latest = 0;
  for (int i = 1; i < considered; ++i) {
    // With ticks 7, 9, 9, 3 the choice moves to entry 1, then to entry 2 on the tie, and stays
    // there.
    if (header.buffers[i].tick_count >= header.buffers[latest].tick_count) latest = i;
  }
  return header.buffers[latest];
}

bool session_info_in_bounds(const SdkHeader& header) {
  // The lower bounds also keep negative values out of the later casts to `std::size_t`, where they
  // would turn into huge offsets. Whether offset plus length fits the block is left to the read
  // itself.
  return header.session_info_length >= 1 && header.session_info_length <= SDK_MAX_SESSION_INFO_LENGTH &&
         header.session_info_offset >= 1 && header.session_info_offset <= SDK_MAX_SESSION_INFO_OFFSET;
}

bool variable_table_in_bounds(const SdkHeader& header) {
  if (header.variable_count < 1 || header.variable_count > SDK_MAX_VARIABLE_COUNT) return false;
  if (header.variable_header_offset < 1 || header.variable_header_offset > SDK_MAX_VARIABLE_HEADER_OFFSET) return false;
  // A `buffer_count` of 0 or less is refused here, since there is then no latest entry to test.
  auto latest = select_latest_buffer(header);
  return latest && latest->buffer_offset >= 1 && latest->buffer_offset <= SDK_MAX_BUFFER_OFFSET;
}

std::string decode_session_info_bytes(std::string_view bytes) {
  // The choice covers the whole text: one invalid sequence sends every byte through the
  // Windows-1252 path. A lone 0xE9 is not valid UTF-8 and becomes U+00E9, and 0x92 takes table
  // entry 18, U+2019.
  if (base::is_valid_utf8(bytes)) return std::string(bytes);
  std::string text;
  text.reserve(bytes.size() + bytes.size() / 8);
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      text.push_back(c);
    } else if (byte < 0xA0) {
      base::append_utf8(text, WINDOWS_1252_HIGH_CONTROLS[byte - 0x80]);
    } else {
      base::append_utf8(text, static_cast<char32_t>(byte));  // Latin-1 range equals its code point
    }
  }
  return text;
}

namespace {

std::string session_text_of(std::string_view bytes) {
  // Cutting before decoding keeps leftover bytes behind the zero from swaying the choice of
  // encoding. Without a zero the full length is text.
  if (auto zero = bytes.find('\0'); zero != std::string_view::npos) bytes = bytes.substr(0, zero);
  return decode_session_info_bytes(bytes);
}

}  // namespace

std::optional<std::string> read_session_info_text(ByteView view, const SdkHeader& header) {
  if (!session_info_in_bounds(header)) return std::nullopt;
  ByteView block = platform::sub_view(view, static_cast<std::size_t>(header.session_info_offset),
                                      static_cast<std::size_t>(header.session_info_length));
  // The length is at least 1 here, so an empty view can only mean that the range did not fit.
  if (block.empty()) return std::nullopt;
  return session_text_of(std::string_view(reinterpret_cast<const char*>(block.data()), block.size()));
}

std::optional<std::string> read_session_info_text(const platform::BlockSource& block, const SdkHeader& header) {
  if (!session_info_in_bounds(header)) return std::nullopt;
  // The text is copied out first, so the search for the zero and the decoding work on bytes the
  // simulator can no longer change.
  std::string bytes(static_cast<std::size_t>(header.session_info_length), '\0');
  if (!platform::read_whole(block, static_cast<std::size_t>(header.session_info_offset), std::as_writable_bytes(std::span(bytes))))
    return std::nullopt;
  return session_text_of(bytes);
}

}  // namespace velorin::irsdk
