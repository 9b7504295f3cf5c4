/*
 * Checks how the raw shared block is read before a variable is looked up: its header, the choice
 * of the newest buffer, the session info text and the limits on the variable table. Some tests
 * fill a header by hand, others let SdkBlockWriter produce a block, read its header and then
 * change fields in a copy. The views only borrow their bytes, so the writer or vector behind a
 * view has to outlive the reads made through it.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "irsdk/sdk_memory.h"
#include "race_scenario.h"
#include "sdk_block_writer.h"

namespace velorin::irsdk {
namespace {

using irsdk_standin::SdkBlockWriter;

// Each entry gets the offset 1000 plus its index, so a test can tell from the offset alone which
// entry was chosen, even when ticks are equal. Ticks past the fourth are ignored because the
// header has room for four.
SdkHeader header_with_ticks(std::int32_t buffer_count, std::vector<std::int32_t> ticks) {
  SdkHeader header{};
  header.buffer_count = buffer_count;
  for (std::size_t i = 0; i < ticks.size() && i < 4; ++i) {
    header.buffers[i].tick_count = ticks[i];
    header.buffers[i].buffer_offset = static_cast<std::int32_t>(1000 + i);
  }
  return header;
}

TEST(SelectLatestBuffer, PicksHighestSignedTickWithTiesToTheLaterEntry) {
  struct Case {
    std::int32_t buffer_count;
    std::vector<std::int32_t> ticks;
    std::optional<std::int32_t> offset;  // of the chosen entry
  };
  // The last row gives three entries the smallest 32-bit value. A search that starts from that
  // value and accepts only larger ticks would find nothing; the expected result is entry 2, by the
  // same tie rule as elsewhere.
  const Case cases[] = {
      {0, {5, 9}, std::nullopt},
      {-1, {5, 9}, std::nullopt},
      {4, {5, 9, 9, 2}, 1002},    // tie: the later entry
      {2, {-3, -1}, 1001},        // signed comparison
      {1, {7, 99}, 1000},         // only the entries in use
      {7, {1, 2, 3, 4}, 1003},    // never beyond the fourth
      {3, {-2147483647 - 1, -2147483647 - 1, -2147483647 - 1}, 1002},
  };
  for (const auto& c : cases) {
    auto latest = select_latest_buffer(header_with_ticks(c.buffer_count, c.ticks));
    // This has to be an ASSERT: if a buffer came back where none is expected, the check below
    // would dereference an empty offset.
    ASSERT_EQ(latest.has_value(), c.offset.has_value()) << c.buffer_count;
    if (latest) {
      EXPECT_EQ(latest->buffer_offset, *c.offset);
    }
  }
}

TEST(SelectLatestBuffer, FollowsTheWritersRotation) {
  SdkBlockWriter writer(3);
  writer.set_value("Speed", SdkVarType::float32, 1.0);
  // With three buffers, the fourth frame overwrites buffer 0 and the fifth overwrites buffer 1, so
  // the newest tick is neither in the first nor in the last entry.
  for (int frame = 0; frame < 5; ++frame) writer.publish_frame();
  auto header = read_sdk_header(writer.view());
  ASSERT_TRUE(header);
  auto latest = select_latest_buffer(*header);
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->tick_count, 5);
  EXPECT_EQ(latest->buffer_offset, header->buffers[1].buffer_offset);  // frames went 0,1,2,0,1
}

TEST(SdkHeader, ShortViewHasNoHeader) {
  // The header needs 112 bytes, so one byte less gives none. The bytes are all zero, which shows
  // that reading a header checks the size and leaves the contents to later checks.
  std::vector<std::byte> bytes(111);
  EXPECT_FALSE(read_sdk_header({bytes.data(), bytes.size()}));
  bytes.resize(112);
  EXPECT_TRUE(read_sdk_header({bytes.data(), bytes.size()}));
}

TEST(SessionInfoText, BoundsOnLengthOffsetAndView) {
  SdkBlockWriter writer;
  writer.set_session_info("WeekendInfo:\n TrackName: spa\n");
  const auto view = writer.view();
  const SdkHeader real = *read_sdk_header(view);
  ASSERT_EQ(read_session_info_text(view, real), "WeekendInfo:\n TrackName: spa\n");

  struct Case {
    std::int32_t length;
    std::int32_t offset;
    bool read;
  };
  const Case cases[] = {
      {0, real.session_info_offset, false},
      {-5, real.session_info_offset, false},
      {SDK_MAX_SESSION_INFO_LENGTH + 1, real.session_info_offset, false},
      {real.session_info_length, 0, false},
      {real.session_info_length, SDK_MAX_SESSION_INFO_OFFSET + 1, false},
      {static_cast<std::int32_t>(view.size()), real.session_info_offset, false},  // runs past the view
      {1, real.session_info_offset, true},
  };
  for (const auto& c : cases) {
    // Every case starts again from the real header, so a refusal comes from the length and offset
    // of that row and not from an earlier change.
    SdkHeader header = real;
    header.session_info_length = c.length;
    header.session_info_offset = c.offset;
    EXPECT_EQ(read_session_info_text(view, header).has_value(), c.read) << c.length << " at " << c.offset;
  }
  // The largest accepted length is read when the view holds it.
  std::vector<std::byte> big(16 + SDK_MAX_SESSION_INFO_LENGTH, std::byte{'a'});
  // The text starts at 16 and ends exactly where the vector ends, so this is both the largest
  // length and a read that touches the last byte of the view.
  SdkHeader header{};
  header.session_info_offset = 16;
  header.session_info_length = SDK_MAX_SESSION_INFO_LENGTH;
  auto text = read_session_info_text({big.data(), big.size()}, header);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->size(), static_cast<std::size_t>(SDK_MAX_SESSION_INFO_LENGTH)) << "no zero byte: all of it";
}

TEST(SessionInfoText, EndsAtTheFirstZeroAndFallsBackToWindows1252) {
  // The text sits behind 16 bytes of padding because an offset of 0 is refused. The length covers
  // the given bytes exactly, so a zero byte inside them is the only thing that can end the text
  // early.
  auto text_of = [](std::string bytes) {
    std::vector<std::byte> block(16 + bytes.size());
    std::memcpy(block.data() + 16, bytes.data(), bytes.size());
    SdkHeader header{};
    header.session_info_offset = 16;
    header.session_info_length = static_cast<std::int32_t>(bytes.size());
    return read_session_info_text({block.data(), block.size()}, header).value();
  };
  // The explicit lengths keep the zero bytes in the strings; without them the literal would end at
  // its first zero.
  EXPECT_EQ(text_of(std::string("\0abc", 4)), "");
  EXPECT_EQ(text_of(std::string("ab\0cd", 5)), "ab");
  EXPECT_EQ(text_of("Jos\xC3\xA9"), "Jos\xC3\xA9");              // valid UTF-8 stays
  EXPECT_EQ(text_of("Jos\xE9 \x80"), "Jos\xC3\xA9 \xE2\x82\xAC");  // otherwise Windows-1252
  EXPECT_EQ(text_of("x\x81y"), "x\xEF\xBF\xBDy");                 // an unassigned byte
}

TEST(HeaderBounds, VariableTableAndLatestBuffer) {
  SdkBlockWriter writer;
  writer.set_value("Speed", SdkVarType::float32, 1.0);
  writer.publish_frame();
  const SdkHeader real = *read_sdk_header(writer.view());
  ASSERT_TRUE(variable_table_in_bounds(real));
  struct Case {
    const char* what;
    void (*change)(SdkHeader&);
  };
  const Case cases[] = {
      {"variable_count 0", [](SdkHeader& h) { h.variable_count = 0; }},
      {"variable_count 4097", [](SdkHeader& h) { h.variable_count = 4097; }},
      {"variable_header_offset 0", [](SdkHeader& h) { h.variable_header_offset = 0; }},
      {"variable_header_offset too far", [](SdkHeader& h) { h.variable_header_offset = 0x1000001; }},
      {"buffer_count 0", [](SdkHeader& h) { h.buffer_count = 0; }},
      {"latest offset 0", [](SdkHeader& h) { for (auto& b : h.buffers) b.buffer_offset = 0; }},
      {"latest offset too far", [](SdkHeader& h) { for (auto& b : h.buffers) b.buffer_offset = 0x4000001; }},
  };
  for (const auto& c : cases) {
    // One change per copy. The offset cases change all buffers, since the check looks at the
    // latest one and its position depends on the writer's rotation.
    SdkHeader header = real;
    c.change(header);
    EXPECT_FALSE(variable_table_in_bounds(header)) << c.what;
  }
  // The largest accepted values, each one below a refused case above. The function gets only the
  // header and not the view, so it cannot tell whether the block is really that long; reads still
  // have to check against the view.
  SdkHeader edge = real;
  edge.variable_count = 4096;
  for (auto& b : edge.buffers) b.buffer_offset = 0x4000000;
  EXPECT_TRUE(variable_table_in_bounds(edge));
}

}  // namespace
}  // namespace velorin::irsdk
