/*
 * Checks how values are fetched from a buffer by type number and byte offset, and how the table
 * entries that supply those numbers are read. The early tests use a vector that holds one value,
 * to pin down conversions and limits. The last test follows the full path: written block, header,
 * table entry, latest buffer, then the value at the entry's offset within that buffer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "irsdk/sdk_variables.h"
#include "sdk_block_writer.h"

namespace velorin::irsdk {
namespace {

using irsdk_standin::SdkBlockWriter;

// A raw buffer with one value at offset 0, for the typed reads.
template <class T>
std::vector<std::byte> buffer_holding(T value) {
  // The vector is exactly as long as the value, so a read with a wider type or a later offset runs
  // into the end of the view.
  std::vector<std::byte> bytes(sizeof(T));
  std::memcpy(bytes.data(), &value, sizeof(T));
  return bytes;
}

ByteView view_of(const std::vector<std::byte>& bytes) { return {bytes.data(), bytes.size()}; }

TEST(SdkVarReads, ConversionsByType) {
  // The same byte 0xFF is signed as a double, giving -1, but unsigned as an integer, giving 255.
  const auto character = buffer_holding<std::uint8_t>(0xFF);
  EXPECT_EQ(sdk_var_as_f64(view_of(character), 0, 0), -1.0);
  EXPECT_EQ(sdk_var_as_u64(view_of(character), 0, 0), 255u);
  const auto boolean = buffer_holding<std::uint8_t>(7);
  EXPECT_EQ(sdk_var_as_f64(view_of(boolean), 1, 0), 1.0);
  EXPECT_EQ(sdk_var_as_u64(view_of(boolean), 1, 0), 1u);
  // As an unsigned value, -1 keeps its 32-bit pattern, 4294967295, and is not extended to 64 bits.
  const auto minus_one = buffer_holding<std::int32_t>(-1);
  EXPECT_EQ(sdk_var_as_f64(view_of(minus_one), 2, 0), -1.0);
  EXPECT_EQ(sdk_var_as_u64(view_of(minus_one), 2, 0), 4294967295u);
  EXPECT_EQ(sdk_var_as_u64(view_of(minus_one), 3, 0), 4294967295u);
  const auto negative_float = buffer_holding<float>(-2.5f);
  EXPECT_EQ(sdk_var_as_f64(view_of(negative_float), 4, 0), -2.5);
  EXPECT_FALSE(sdk_var_as_u64(view_of(negative_float), 4, 0));
  // Doubles are cut towards zero, so 3.9 gives 3, and a value too large for 64 bits stops at the
  // maximum. NaN has no integer value, yet it counts as true below because it is not zero.
  EXPECT_EQ(sdk_var_as_u64(view_of(buffer_holding(3.9)), 5, 0), 3u);
  EXPECT_EQ(sdk_var_as_u64(view_of(buffer_holding(1e30)), 5, 0), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(sdk_var_as_u64(view_of(buffer_holding(-0.0)), 5, 0), 0u);
  EXPECT_FALSE(sdk_var_as_u64(view_of(buffer_holding(std::nan(""))), 5, 0));
  EXPECT_EQ(sdk_var_as_bool(view_of(buffer_holding(std::nanf(""))), 4, 0), true);
  EXPECT_EQ(sdk_var_as_bool(view_of(buffer_holding(-0.0)), 5, 0), false);
  for (std::int32_t bad_type : {6, -1}) {
    EXPECT_FALSE(sdk_var_as_f64(view_of(minus_one), bad_type, 0));
    EXPECT_FALSE(sdk_var_as_u64(view_of(minus_one), bad_type, 0));
    EXPECT_FALSE(sdk_var_as_bool(view_of(minus_one), bad_type, 0));
    EXPECT_TRUE(read_sdk_array(view_of(minus_one), bad_type, 0, 1).empty());
  }
}

TEST(SdkVarReads, OffsetBoundAndViewEnd) {
  // The 8 bytes after the bound leave room for a fourth float at 0x400004, so the array of four
  // below loses that element to the offset bound and not to the end of the view.
  std::vector<std::byte> big(0x400000 + 8);
  std::int32_t seven = 7;
  std::memcpy(big.data() + 0x400000, &seven, 4);
  EXPECT_EQ(sdk_var_as_f64(view_of(big), 2, 0x400000), 7.0);
  EXPECT_FALSE(sdk_var_as_f64(view_of(big), 0, 0x400001));
  // A float array reaching over the bound keeps the elements up to 0x400000 itself.
  EXPECT_EQ(read_sdk_array(view_of(big), 4, 0x400000 - 8, 4).size(), 3u);
  // A count of 257 refuses the whole array instead of cutting it to 256, and a negative offset
  // gives an empty array too.
  EXPECT_TRUE(read_sdk_array(view_of(big), 4, 0, 257).empty());
  EXPECT_TRUE(read_sdk_array(view_of(big), 4, static_cast<std::int32_t>(0x80000000u), 2).empty());
  EXPECT_EQ(read_sdk_array(view_of(big), 4, 0, 256).size(), 256u);

  // The view's real end counts too: a value whose bytes would run past it is not published.
  const auto small = buffer_holding<std::int32_t>(5);
  EXPECT_FALSE(sdk_var_as_f64(view_of(small), 5, 0));
  EXPECT_FALSE(sdk_var_as_f64(view_of(small), 2, 1));
  // Arrays are shortened where single values are refused: eight characters were asked for and the
  // four that fit come back.
  EXPECT_EQ(read_sdk_array(view_of(small), 0, 0, 8).size(), 4u);
}

template <std::size_t N>
std::string name_of(const char (&bytes)[N]) {
  // N includes the zero that ends the literal, which is left out of the copy. Copying by length
  // keeps zeros inside the name, as in the case that starts with one.
  static_assert(N - 1 <= SDK_VAR_NAME_BYTES);
  SdkVarHeader header{};
  std::memcpy(header.name, bytes, N - 1);
  return sdk_var_name(header);
}

TEST(SdkVarNames, EndTrimAndDecode) {
  EXPECT_EQ(name_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"), "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345");
  EXPECT_EQ(name_of("\0Speed"), "");
  EXPECT_EQ(name_of("Speed  "), "Speed");
  EXPECT_EQ(name_of("\tSpeed"), "Speed");
  EXPECT_EQ(name_of("\xC2\xA0Speed\xE3\x80\x80"), "Speed");  // non-ASCII spaces at both ends
  // The literal is split because the hex escape would otherwise swallow the letters "ed". Here an
  // invalid byte becomes the replacement character; names have no Windows-1252 fallback as the
  // session text has.
  EXPECT_EQ(name_of("Spe\xFF" "ed"), "Spe\xEF\xBF\xBD" "ed");
}

TEST(SdkVarHeaders, WriterTableReadsBackAndStopsAtTheViewEnd) {
  SdkBlockWriter writer;
  writer.set_value("Speed", SdkVarType::float32, 42.5);
  writer.set_variable("CarIdxLap", SdkVarType::integer, 64, {3, 4, 5});
  writer.publish_frame();
  const auto view = writer.view();
  const SdkHeader header = *read_sdk_header(view);
  ASSERT_EQ(header.variable_count, 2);
  auto speed = read_sdk_var_header(view, header, 0);
  auto laps = read_sdk_var_header(view, header, 1);
  ASSERT_TRUE(speed && laps);
  EXPECT_EQ(sdk_var_name(*speed), "Speed");
  // The offsets in the table count from the start of a buffer and not of the block, so the view is
  // narrowed to the latest buffer first.
  const ByteView buffer = sdk_buffer_view(view, *select_latest_buffer(header));
  EXPECT_EQ(sdk_var_as_f64(buffer, speed->var_type, static_cast<std::uint32_t>(speed->offset)), 42.5);
  auto lap_values = read_sdk_array(buffer, laps->var_type, laps->offset, laps->count);
  ASSERT_EQ(lap_values.size(), 64u);
  EXPECT_EQ(lap_values[2], 5.0);
  EXPECT_EQ(lap_values[3], 0.0);

  SdkHeader beyond = header;
  // The entry would start inside the view, but the 100 bytes left are too few to hold it.
  beyond.variable_header_offset = static_cast<std::int32_t>(view.size()) - 100;
  EXPECT_FALSE(read_sdk_var_header(view, beyond, 0));
}

}  // namespace
}  // namespace velorin::irsdk
