// libFuzzer over the SDK block parser: header, buffer choice, session text, variable table and values.
// Inputs are read two ways: as a whole block, and as byte patches laid over a complete block written by
// the stand-in, so the fuzzer reaches the variable reads without having to invent a valid layout first.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "irsdk/frame_values.h"
#include "irsdk/sdk_memory.h"
#include "irsdk/sdk_variables.h"
#include "race_scenario.h"
#include "sdk_block_writer.h"

namespace {

using namespace velorin;

const std::vector<std::byte>& base_block() {
  static const std::vector<std::byte> block = [] {
    irsdk_standin::RaceScenarioOptions options;
    options.cars = 6;
    options.array_length = 8;
    irsdk_standin::RaceScenario race(options);
    irsdk_standin::SdkBlockWriter writer;
    writer.set_session_info(race.session_info_text());
    race.write_frame(writer, 200.0);
    writer.publish_frame();
    return writer.bytes();
  }();
  return block;
}

void parse(platform::ByteView view) {
  auto header = irsdk::read_sdk_header(view);
  if (!header) return;
  (void)irsdk::select_latest_buffer(*header);
  (void)irsdk::read_session_info_text(view, *header);
  for (std::int32_t i = 0; i < 8; ++i) {
    if (auto var = irsdk::read_sdk_var_header(view, *header, i)) (void)irsdk::sdk_var_name(*var);
  }
  (void)irsdk::read_frame_values(view, *header, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1) {
    // Whole block, in a buffer of exactly its size so any read past the end is caught.
    std::vector<std::byte> block(size - 1);
    if (!block.empty()) std::memcpy(block.data(), data + 1, block.size());
    parse({block.data(), block.size()});
    return 0;
  }
  // Patches: 4-byte offset then 4 bytes of value, repeated; an optional cut of the block at the end.
  std::vector<std::byte> block = base_block();
  std::size_t at = 1;
  for (; at + 8 <= size; at += 8) {
    std::uint32_t offset = 0;
    std::memcpy(&offset, data + at, 4);
    offset %= static_cast<std::uint32_t>(block.size());
    const std::size_t length = std::min<std::size_t>(4, block.size() - offset);
    std::memcpy(block.data() + offset, data + at + 4, length);
  }
  if (at < size) block.resize(block.size() * data[at] / 256);
  parse({block.data(), block.size()});
  return 0;
}
