#pragma once
// A stand-in for Le Mans Ultimate's side of the "LMU_Data" block, for tests, benchmarks and local runs.
//
// LmuBlockWriter holds a complete block of 324,820 bytes that starts out valid: game version 12,345, a
// race session in real time, three cars with the player's in scoring record 0 and telemetry slot 0,
// driven by the local player at 50 m/s in third gear. Any field the reader knows is set by name:
//
//   LmuBlockWriter writer;
//   writer.set("gameVersion", 11999);
//   writer.set("slot[0].gear", 4);            // telemetry slot 0
//   writer.set("vehicle[1].isPlayer", 1);     // scoring record 1
//   writer.set_text("slot[0].trackName", "Circuit Nord");
//   writer.advance(1.0 / 60);                 // clocks, positions and lap times move on
//   auto snapshot = lmu::read_lmu_snapshot_from(writer.view());
//
// Integer fields take the value truncated and wrapped to the field's width, so a flag of 2 or a version
// of 2^31 can be written. LmuSharedMemoryPublisher copies the block into the named shared memory through
// the same platform mapping the reader opens.

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lmu/lmu_block.h"
#include "platform/shared_memory.h"

namespace velorin::lmu_standin {

class LmuBlockWriter {
 public:
  LmuBlockWriter();

  // Numeric fields; throws std::invalid_argument for a name that is not a numeric field.
  void set(std::string_view field, double value);
  // Text fields ("slot[N].vehicleName", "slot[N].trackName"): the bytes as given, cut at 64, NUL-padded.
  void set_text(std::string_view field, std::string_view bytes);
  // Either form from "NAME=VALUE" (the command line's --set): a text field takes the text, others a number.
  void set_from_assignment(std::string_view assignment);
  void set_bytes(std::size_t offset, std::span<const std::byte> bytes);

  // The numeric value of a field as the block holds it.
  double get(std::string_view field) const;

  // Moves the scoring clock and the telemetry clocks of the slots in use on by `seconds`, and each of
  // those cars along its velocity.
  void advance(double seconds);

  std::span<std::byte> bytes() { return block_; }
  platform::ByteView view() const { return {block_.data(), block_.size()}; }

  // Every field name, with indexed names spelled for index 0.
  static std::vector<std::string> field_names();

 private:
  std::vector<std::byte> block_;
};

// The named block "LMU_Data"; the name is removed again when the publisher is destroyed, as the game's
// mapping disappears when it exits.
class LmuSharedMemoryPublisher {
 public:
  static std::unique_ptr<LmuSharedMemoryPublisher> create(std::string* error = nullptr,
                                                          std::string_view memory_name = lmu::LMU_MEMORY_NAME);
  bool publish(const LmuBlockWriter& writer);
  // Cuts the shared block to `size` bytes, for short-block cases.
  bool truncate(std::size_t size);

 private:
  LmuSharedMemoryPublisher() = default;
  std::unique_ptr<platform::SharedMemoryWriter> memory_;
};

}  // namespace velorin::lmu_standin
