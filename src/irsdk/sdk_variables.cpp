/*
 * Finds variables in the SDK block and converts their raw bytes to numbers. A caller takes a
 * variable header from the table, then passes its type code and offset, with a view starting at
 * the chosen buffer, to a scalar or array read. The reads go through one bounds-checked element
 * copy, so an unknown type or bytes outside the view give no value instead of a zero. The extent
 * calculation follows the same limits as the array read, so a caller can learn beforehand how many
 * bytes of a buffer are needed.
 */
#include "irsdk/sdk_variables.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include "base/text.h"

namespace velorin::irsdk {
namespace {

// Copies the bytes into a local value, so `offset` need not be aligned for `T`.
template <class T>
std::optional<T> element(ByteView buffer, std::size_t offset) {
  T value{};
  if (!platform::copy_from_view(buffer, offset, value)) return std::nullopt;
  return value;
}

// The element at `offset` as a double, or nothing when the type is unknown or the bytes are outside.
std::optional<double> element_as_f64(ByteView buffer, std::int32_t var_type, std::size_t offset) {
  switch (var_type) {
    case 0:
      if (auto v = element<std::int8_t>(buffer, offset)) return static_cast<double>(*v);
      return std::nullopt;
    case 1:
      // Any nonzero byte becomes exactly 1.0, so a stored 255 does not come out as 255.
      if (auto v = element<std::uint8_t>(buffer, offset)) return *v != 0 ? 1.0 : 0.0;
      return std::nullopt;
    case 2:
    case 3:
      // Bit fields are read as signed here: a field with only bit 31 set gives -2147483648.
      // `sdk_var_as_u64` gives 2147483648 for the same bytes.
      if (auto v = element<std::int32_t>(buffer, offset)) return static_cast<double>(*v);
      return std::nullopt;
    case 4:
      if (auto v = element<float>(buffer, offset)) return static_cast<double>(*v);
      return std::nullopt;
    case 5:
      return element<double>(buffer, offset);
    default:
      return std::nullopt;
  }
}

}  // namespace

std::size_t sdk_var_type_width(std::int32_t var_type) {
  switch (var_type) {
    case 0: case 1: return 1;
    case 2: case 3: case 4: return 4;
    case 5: return 8;
    // Zero marks an unknown code, and callers must test for it before dividing by the width.
    default: return 0;
  }
}

std::optional<SdkVarHeader> read_sdk_var_header(ByteView view, const SdkHeader& header, std::int32_t index) {
  // Negative values are refused before the casts below would make them huge. `index` is not
  // compared with `variable_count`, so staying within the table is up to the caller.
  if (index < 0 || header.variable_header_offset < 0) return std::nullopt;
  const std::size_t offset = static_cast<std::size_t>(header.variable_header_offset) +
                             static_cast<std::size_t>(index) * sizeof(SdkVarHeader);
  SdkVarHeader var{};
  if (!platform::copy_from_view(view, offset, var)) return std::nullopt;
  return var;
}

std::optional<std::vector<SdkVarHeader>> read_sdk_var_table(const platform::BlockSource& block, const SdkHeader& header) {
  // The limits are checked before the allocation, which caps the table at 4096 * 144 = 589824
  // bytes. No usable latest buffer is needed, unlike in `variable_table_in_bounds`.
  if (header.variable_count < 1 || header.variable_count > SDK_MAX_VARIABLE_COUNT || header.variable_header_offset < 1 ||
      header.variable_header_offset > SDK_MAX_VARIABLE_HEADER_OFFSET) {
    return std::nullopt;
  }
  std::vector<SdkVarHeader> table(static_cast<std::size_t>(header.variable_count));
  if (!platform::read_whole(block, static_cast<std::size_t>(header.variable_header_offset), std::as_writable_bytes(std::span(table))))
    return std::nullopt;
  return table;
}

std::size_t sdk_var_extent(std::int32_t var_type, std::int32_t offset, std::int32_t count) {
  const std::size_t width = sdk_var_type_width(var_type);
  if (width == 0 || offset < 0 || count < 1 || static_cast<std::uint32_t>(offset) > SDK_MAX_VALUE_OFFSET) return 0;
  // Elements starting past the offset bound are never read, nor more than an array's limit.
  const auto start = static_cast<std::size_t>(offset);
  // Counts how many elements start at or before the offset bound, the same stop that
  // `read_sdk_array` makes. Ten floats at 4194300 give (4194304 - 4194300) / 4 + 1 = 2 elements,
  // so the extent is 4194308. The last element may therefore end past the bound.
  const std::size_t elements = std::min(static_cast<std::size_t>(std::min(count, SDK_MAX_ARRAY_ELEMENTS)),
                                        (SDK_MAX_VALUE_OFFSET - start) / width + 1);
  return start + elements * width;
}

std::string sdk_var_name(const SdkVarHeader& header) {
  // The explicit length matters because a name filling all 32 bytes has no zero to end it.
  std::string_view raw(header.name, SDK_VAR_NAME_BYTES);
  if (auto zero = raw.find('\0'); zero != std::string_view::npos) raw = raw.substr(0, zero);
  if (raw.empty()) return {};
  std::string decoded;
  if (base::is_valid_utf8(raw)) {
    decoded.assign(raw);
  } else {
    // `decode_utf8_at` moves `position` forward itself, which is why the loop has no step of its
    // own.
    for (std::size_t position = 0; position < raw.size();) base::append_utf8(decoded, base::decode_utf8_at(raw, position));
  }
  // Trim by code point, so a non-ASCII space at either end goes too.
  std::size_t begin = 0;
  std::size_t end = decoded.size();
  while (begin < end) {
    // Decoding advances its argument, so a copy is used and `begin` moves only once the code point
    // proves to be white space.
    std::size_t next = begin;
    if (!base::is_white_space(base::decode_utf8_at(decoded, next))) break;
    begin = next;
  }
  while (end > begin) {
    // Starts at the last byte and walks back over continuation bytes (10xxxxxx) to the lead byte.
    // For a trailing U+00A0, stored as C2 A0, it lands on C2 and both bytes are dropped together.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(decoded[start]) & 0xC0) == 0x80) --start;
    std::size_t probe = start;
    if (!base::is_white_space(base::decode_utf8_at(decoded, probe))) break;
    end = start;
  }
  return decoded.substr(begin, end - begin);
}

ByteView sdk_buffer_view(ByteView view, const SdkBufferEntry& entry) {
  // `subspan` past the end is undefined, hence the test first. An offset equal to the view's size
  // passes and gives an empty view, from which each read then returns nothing.
  if (entry.buffer_offset < 0 || static_cast<std::size_t>(entry.buffer_offset) > view.size()) return {};
  return view.subspan(static_cast<std::size_t>(entry.buffer_offset));
}

std::optional<double> sdk_var_as_f64(ByteView buffer, std::int32_t var_type, std::uint32_t offset) {
  // A negative header offset converted to unsigned is at least 0x80000000, so this bound refuses
  // it as well.
  if (offset > SDK_MAX_VALUE_OFFSET) return std::nullopt;
  return element_as_f64(buffer, var_type, offset);
}

std::optional<std::uint64_t> sdk_var_as_u64(ByteView buffer, std::int32_t var_type, std::uint32_t offset) {
  if (offset > SDK_MAX_VALUE_OFFSET) return std::nullopt;
  switch (var_type) {
    case 0:
    case 1:
      // Type 0 is read unsigned here: the byte 0xFF gives 255, where `sdk_var_as_f64` gives -1.0.
      if (auto v = element<std::uint8_t>(buffer, offset)) {
        return var_type == 1 ? std::uint64_t{*v != 0} : std::uint64_t{*v};
      }
      return std::nullopt;
    case 2:
    case 3:
      if (auto v = element<std::uint32_t>(buffer, offset)) return std::uint64_t{*v};
      return std::nullopt;
    case 4:
    case 5: {
      auto value = element_as_f64(buffer, var_type, offset);
      if (!value || !std::isfinite(*value)) return std::nullopt;
      // Negative zero passes and becomes 0, but -0.5 is refused although truncation would make it
      // 0.
      if (std::signbit(*value) && *value != 0.0) return std::nullopt;
      constexpr double two_to_64 = 18446744073709551616.0;
      // Converting a double outside the target's range is undefined, so large values are caught
      // before the cast. The comparison uses 2^64 because 2^64-1 has no exact double.
      if (*value >= two_to_64) return std::numeric_limits<std::uint64_t>::max();
      return static_cast<std::uint64_t>(std::trunc(*value));
    }
    default:
      return std::nullopt;
  }
}

std::optional<bool> sdk_var_as_bool(ByteView buffer, std::int32_t var_type, std::uint32_t offset) {
  auto value = sdk_var_as_f64(buffer, var_type, offset);
  // An unreadable value stays absent, so callers can tell it from false.
  if (!value) return std::nullopt;
  return *value != 0.0;
}

std::vector<double> read_sdk_array(ByteView buffer, std::int32_t var_type, std::int32_t offset, std::int32_t count) {
  std::vector<double> values;
  const std::size_t width = sdk_var_type_width(var_type);
  // A count above 256 gives an empty result, not the first 256 elements.
  if (width == 0 || count > SDK_MAX_ARRAY_ELEMENTS || offset < 0 || count < 1) return values;
  values.reserve(static_cast<std::size_t>(count));
  // Stopping at the first failure, instead of skipping it, keeps `values[i]` equal to element `i`.
  // Three floats at offset 0 of a 10-byte view give two values, since the third would need bytes 8
  // to 11.
  for (std::int32_t i = 0; i < count; ++i) {
    const std::size_t element_offset = static_cast<std::size_t>(offset) + width * static_cast<std::size_t>(i);
    if (element_offset > SDK_MAX_VALUE_OFFSET) break;
    auto value = element_as_f64(buffer, var_type, element_offset);
    if (!value) break;  // beyond the mapping: the rest is too
    values.push_back(*value);
  }
  return values;
}

}  // namespace velorin::irsdk
