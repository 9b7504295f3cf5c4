#include "lmu/lmu_block.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace velorin::lmu {

namespace {

constexpr int MAX_ATTEMPTS = 3;

struct TelemetryHeader {
  std::uint8_t vehicle_count;
  std::uint8_t player_slot;
  std::uint8_t player_has_vehicle;
  bool operator==(const TelemetryHeader&) const = default;
};
static_assert(sizeof(TelemetryHeader) == 3);

// The view always holds the whole block here, so these copies cannot fall outside it.
TelemetryHeader read_telemetry_header(ByteView view) {
  TelemetryHeader header{};
  platform::copy_from_view(view, LMU_TELEMETRY_HEADER_OFFSET, header);
  return header;
}

std::uint32_t read_scoring_count(ByteView view) {
  std::uint32_t count = 0;
  platform::copy_from_view(view, LMU_SCORING_OFFSET + LMU_SCORING_VEHICLE_COUNT, count);
  return count;
}

std::vector<std::byte> copy_region(ByteView view, std::size_t offset, std::size_t size) {
  const ByteView region = platform::sub_view(view, offset, size);
  return {region.begin(), region.end()};
}

}  // namespace

LmuSignature lmu_layout_signature(ByteView view, std::size_t slot_offset) {
  LmuSignature signature{};
  std::size_t at = 0;
  auto append = [&](std::size_t offset, std::size_t length) {
    const ByteView part = platform::sub_view(view, offset, length);
    if (!part.empty()) std::memcpy(signature.data() + at, part.data(), length);
    at += length;
  };
  append(0, LMU_GENERIC_OPAQUE_SIZE);
  append(LMU_SCORING_OFFSET + LMU_SCORING_CLOCK, 8);
  append(LMU_SCORING_OFFSET + LMU_SCORING_VEHICLE_COUNT, LMU_SCORING_REALTIME - LMU_SCORING_VEHICLE_COUNT + 1);
  append(LMU_TELEMETRY_HEADER_OFFSET, 3);
  append(slot_offset + LMU_SLOT_CLOCK, 8);
  return signature;
}

base::Result<LmuSnapshot> read_lmu_snapshot_from(ByteView whole, const std::function<void(int attempt)>& between_signatures) {
  if (whole.size() < LMU_BLOCK_SIZE) return base::fail(std::string(LMU_TEXT_WRONG_SIZE));
  const ByteView view = whole.first(LMU_BLOCK_SIZE);

  for (int attempt = 0; attempt < MAX_ATTEMPTS; ++attempt) {
    const TelemetryHeader header = read_telemetry_header(view);
    const std::uint32_t scoring_count = read_scoring_count(view);
    if (header.vehicle_count > LMU_MAX_VEHICLES || header.player_has_vehicle > 1 || scoring_count > LMU_MAX_VEHICLES)
      return base::fail(std::string(LMU_TEXT_COUNTS));
    const bool has_player = header.player_has_vehicle == 1;
    if (has_player && header.player_slot >= header.vehicle_count) return base::fail(std::string(LMU_TEXT_SLOT_CHANGING));
    const std::size_t slot_offset = lmu_slot_offset(std::min<std::size_t>(header.player_slot, LMU_MAX_VEHICLES - 1));

    const LmuSignature before = lmu_layout_signature(view, slot_offset);
    LmuSnapshot snapshot;
    snapshot.generic = copy_region(view, LMU_GENERIC_OFFSET, LMU_GENERIC_SIZE);
    snapshot.scoring = copy_region(view, LMU_SCORING_OFFSET, LMU_SCORING_SIZE);
    snapshot.vehicle_scoring =
        copy_region(view, LMU_VEHICLE_SCORING_OFFSET, std::size_t{scoring_count} * LMU_VEHICLE_SCORING_SIZE);
    if (has_player) snapshot.player_telemetry = copy_region(view, slot_offset, LMU_TELEMETRY_SLOT_SIZE);
    if (between_signatures) between_signatures(attempt);

    std::uint32_t copied_count = 0;
    std::memcpy(&copied_count, snapshot.scoring.data() + LMU_SCORING_VEHICLE_COUNT, sizeof copied_count);
    if (lmu_layout_signature(view, slot_offset) == before && read_telemetry_header(view) == header &&
        copied_count == scoring_count)
      return snapshot;
  }
  return base::fail(std::string(LMU_TEXT_TORN));
}

base::Result<LmuSnapshot> read_lmu_snapshot() {
  // The view (and with it the mapping) is released when `opened` goes out of scope, on every path.
  platform::SharedMemoryOpenResult opened = platform::open_shared_memory(LMU_MEMORY_NAME);
  switch (opened.status) {
    case platform::SharedMemoryOpenStatus::not_found: return base::fail(std::string(LMU_TEXT_NO_BLOCK));
    case platform::SharedMemoryOpenStatus::not_mapped: return base::fail(std::string(LMU_TEXT_WRONG_SIZE));
    case platform::SharedMemoryOpenStatus::opened: break;
  }
  return read_lmu_snapshot_from(opened.view.bytes());
}

}  // namespace velorin::lmu
