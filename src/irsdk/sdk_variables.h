#pragma once
// SDK variables: the 144-byte variable headers and the typed reads that turn raw buffer bytes into
// numbers. These reads are the only way variable bytes become values. A "buffer" here is the view from
// the latest buffer's offset to the end of the mapping, so an element that would lie outside the mapping
// reads as not published, whatever offset the header claims.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "irsdk/sdk_memory.h"

namespace velorin::irsdk {

enum class SdkVarType : std::int32_t {
  character = 0,  // 1 byte, signed as a number
  boolean = 1,    // 1 byte
  integer = 2,    // int32
  bit_field = 3,  // int32 of bits
  float32 = 4,
  float64 = 5,
};

inline constexpr std::size_t SDK_VAR_NAME_BYTES = 32;

struct SdkVarHeader {
  std::int32_t var_type;
  std::int32_t offset;  // from the start of a variable buffer; read as unsigned
  std::int32_t count;   // elements; 0 or negative: the header is skipped
  std::byte rest_after_count[4];
  char name[SDK_VAR_NAME_BYTES];  // ASCII, zero-ended when shorter
  std::byte rest_after_name[96];
};
static_assert(sizeof(SdkVarHeader) == 144);
static_assert(offsetof(SdkVarHeader, var_type) == 0);
static_assert(offsetof(SdkVarHeader, offset) == 4);
static_assert(offsetof(SdkVarHeader, count) == 8);
static_assert(offsetof(SdkVarHeader, name) == 16);

// The furthest element offset from a buffer's start that is read, inclusive.
inline constexpr std::uint32_t SDK_MAX_VALUE_OFFSET = 0x400000;
inline constexpr std::int32_t SDK_MAX_ARRAY_ELEMENTS = 256;

// Bytes per element of a type code; 0 for a code outside 0..5.
std::size_t sdk_var_type_width(std::int32_t var_type);

// Header `index` of the table, copied out of the view; nothing when it does not lie inside the view.
std::optional<SdkVarHeader> read_sdk_var_header(ByteView view, const SdkHeader& header, std::int32_t index);

// The whole table (`variable_count` headers) copied out of a live block; nothing when the count or
// offset is out of range or the block does not hold the whole table.
std::optional<std::vector<SdkVarHeader>> read_sdk_var_table(const platform::BlockSource& block, const SdkHeader& header);

// How far from a buffer's start the reads of `count` elements of a variable reach (0 for an unknown type
// or a negative offset): the bytes of a buffer that a read of it needs.
std::size_t sdk_var_extent(std::int32_t var_type, std::int32_t offset, std::int32_t count);

// The name up to its first zero byte, bad UTF-8 as U+FFFD, Unicode white space trimmed at both ends.
std::string sdk_var_name(const SdkVarHeader& header);

// The latest buffer of the block as a view to the end of the mapping (empty when it starts outside).
ByteView sdk_buffer_view(ByteView view, const SdkBufferEntry& entry);

std::optional<double> sdk_var_as_f64(ByteView buffer, std::int32_t var_type, std::uint32_t offset);
// Codes 0..3 as unsigned bits; floats only when finite and not negative, truncated, saturated at 2^64-1.
std::optional<std::uint64_t> sdk_var_as_u64(ByteView buffer, std::int32_t var_type, std::uint32_t offset);
// Not equal to 0.0 (so not-a-number is true).
std::optional<bool> sdk_var_as_bool(ByteView buffer, std::int32_t var_type, std::uint32_t offset);

// Up to `count` elements by car index, stopping at the first element beyond the offset bound or the
// mapping. Empty for an unknown type, more than 256 elements, or a negative offset.
std::vector<double> read_sdk_array(ByteView buffer, std::int32_t var_type, std::int32_t offset, std::int32_t count);

}  // namespace velorin::irsdk
