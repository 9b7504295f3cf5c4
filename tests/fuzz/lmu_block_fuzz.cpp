// libFuzzer over the LMU block reader and the sample validation. Inputs are read two ways: as byte
// patches laid over a valid block written by the stand-in (so the fuzzer reaches the player's fields
// without inventing a layout first), and as a snapshot built straight from the input with region sizes
// of its choosing, so validation meets copies of any length.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "lmu/lmu_block.h"
#include "lmu/lmu_sample.h"
#include "lmu_block_writer.h"

namespace {

using namespace velorin;

const std::vector<std::byte>& base_block() {
  static const std::vector<std::byte> block = [] {
    lmu_standin::LmuBlockWriter writer;
    return std::vector<std::byte>(writer.view().begin(), writer.view().end());
  }();
  return block;
}

std::vector<std::byte> region(const std::uint8_t* data, std::size_t size, std::size_t& at, std::size_t length) {
  std::vector<std::byte> bytes(length);
  for (std::size_t i = 0; i < length && at < size; ++i, ++at) bytes[i] = static_cast<std::byte>(data[at]);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  if (data[0] & 1) {
    // A snapshot with sizes near the real ones: each region's length is the real one give or take a little.
    auto length = [&](std::size_t real, std::uint8_t choice) { return choice < 200 ? real : real + choice - 228; };
    const std::uint8_t count = data[1];
    std::size_t at = 2;
    lmu::LmuSnapshot snapshot;
    snapshot.generic = region(data, size, at, length(lmu::LMU_GENERIC_SIZE, size > 2 ? data[2] : 0));
    snapshot.scoring = region(data, size, at, length(lmu::LMU_SCORING_SIZE, size > 3 ? data[3] : 0));
    snapshot.vehicle_scoring = region(data, size, at, (count % 110) * lmu::LMU_VEHICLE_SCORING_SIZE + (count >= 220 ? 7 : 0));
    if (count & 0x80) snapshot.player_telemetry = region(data, size, at, length(lmu::LMU_TELEMETRY_SLOT_SIZE, count));
    (void)lmu::validate_lmu_snapshot(snapshot);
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
  if (at < size && data[at] < 16) block.resize(block.size() * data[at] / 16);
  auto snapshot = lmu::read_lmu_snapshot_from({block.data(), block.size()});
  if (snapshot.ok()) (void)lmu::validate_lmu_snapshot(*snapshot);
  return 0;
}
