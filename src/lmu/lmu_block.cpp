/*
 * Takes a consistent copy of a shared memory block that may change while it is read. No lock is
 * taken; copy_snapshot instead compares a signature of selected fields from before and after the
 * copy and starts again when they differ. read_lmu_snapshot opens the live block and passes its
 * view to read_lmu_snapshot_from, which checks the size before anything is copied. Failures come
 * back as fixed texts, and callers can tell them apart by comparing those.
 */
#include "lmu/lmu_block.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "logging/short_block_note.h"

namespace velorin::lmu {

namespace {

// The attempts follow one another without a pause.
constexpr int MAX_ATTEMPTS = 3;

struct TelemetryHeader {
  std::uint8_t vehicle_count;
  std::uint8_t player_slot;
  std::uint8_t player_has_vehicle;
  bool operator==(const TelemetryHeader&) const = default;
};
// The struct stands for three consecutive bytes of the block; padding or another member would draw
// in bytes of whatever follows.
static_assert(sizeof(TelemetryHeader) == 3);

// Copies out of the block; a copy that comes up short (a live block cut under the read) leaves zeros
// and marks the whole read, which then fails as a block of the wrong size does.
struct BlockCopier {
  const platform::BlockSource& block;
  // Never set back to true, so one check after several copies covers them all.
  bool whole = true;

  template <class T>
  T field(std::size_t offset) {
    T value{};
    if (!platform::read_record(block, offset, value)) whole = false;
    return value;
  }
  std::vector<std::byte> region(std::size_t offset, std::size_t size) {
    std::vector<std::byte> bytes(size);
    if (!platform::read_whole(block, offset, bytes)) whole = false;
    return bytes;
  }
  LmuSignature signature(std::size_t slot_offset) {
    LmuSignature signature{};
    std::size_t at = 0;
    // Packs separate fields end to end, with `at` as the write position. The lengths below must
    // together fit in LmuSignature, since subspan does not check its bounds.
    auto append = [&](std::size_t offset, std::size_t length) {
      if (!platform::read_whole(block, offset, std::span(signature).subspan(at, length))) whole = false;
      at += length;
    };
    append(0, LMU_GENERIC_OPAQUE_SIZE);
    append(LMU_SCORING_OFFSET + LMU_SCORING_CLOCK, 8);
    // The span runs from the vehicle count through the real-time byte itself, hence the + 1.
    append(LMU_SCORING_OFFSET + LMU_SCORING_VEHICLE_COUNT, LMU_SCORING_REALTIME - LMU_SCORING_VEHICLE_COUNT + 1);
    append(LMU_TELEMETRY_HEADER_OFFSET, 3);
    // The result depends on the slot, so two signatures can be compared only when both used the
    // same slot_offset.
    append(slot_offset + LMU_SLOT_CLOCK, 8);
    return signature;
  }
};

base::Result<LmuSnapshot> copy_snapshot(const platform::BlockSource& block, const std::function<void(int attempt)>& between_signatures) {
  const auto wrong_size = [] { return base::fail(std::string(LMU_TEXT_WRONG_SIZE)); };
  BlockCopier copy{block};
  for (int attempt = 0; attempt < MAX_ATTEMPTS; ++attempt) {
    const auto header = copy.field<TelemetryHeader>(LMU_TELEMETRY_HEADER_OFFSET);
    const auto scoring_count = copy.field<std::uint32_t>(LMU_SCORING_OFFSET + LMU_SCORING_VEHICLE_COUNT);
    if (!copy.whole) return wrong_size();
    // These checks must precede the copying, because scoring_count sets the size of a region
    // below.
    if (header.vehicle_count > LMU_MAX_VEHICLES || header.player_has_vehicle > 1 || scoring_count > LMU_MAX_VEHICLES)
      return base::fail(std::string(LMU_TEXT_COUNTS));
    const bool has_player = header.player_has_vehicle == 1;
    // Slots count from 0: with 20 vehicles the last valid slot is 19, and 20 fails here at once
    // without another attempt.
    if (has_player && header.player_slot >= header.vehicle_count) return base::fail(std::string(LMU_TEXT_SLOT_CHANGING));
    // Without a player the slot number has not been checked, so it is capped at the last slot to
    // keep the signature's offset within the slot table.
    const std::size_t slot_offset = lmu_slot_offset(std::min<std::size_t>(header.player_slot, LMU_MAX_VEHICLES - 1));

    const LmuSignature before = copy.signature(slot_offset);
    LmuSnapshot snapshot;
    snapshot.generic = copy.region(LMU_GENERIC_OFFSET, LMU_GENERIC_SIZE);
    snapshot.scoring = copy.region(LMU_SCORING_OFFSET, LMU_SCORING_SIZE);
    snapshot.vehicle_scoring = copy.region(LMU_VEHICLE_SCORING_OFFSET, std::size_t{scoring_count} * LMU_VEHICLE_SCORING_SIZE);
    if (has_player) snapshot.player_telemetry = copy.region(slot_offset, LMU_TELEMETRY_SLOT_SIZE);
    // Runs after the copy and before the second signature, so a change the callback makes to a
    // signed field forces another attempt.
    if (between_signatures) between_signatures(attempt);

    std::uint32_t copied_count = 0;
    // Read from the copied bytes, not the block, to confirm that the copied scoring data agrees
    // with the count that sized vehicle_scoring. memcpy avoids any demand on alignment.
    std::memcpy(&copied_count, snapshot.scoring.data() + LMU_SCORING_VEHICLE_COUNT, sizeof copied_count);
    const bool same = copy.signature(slot_offset) == before &&
                      copy.field<TelemetryHeader>(LMU_TELEMETRY_HEADER_OFFSET) == header && copied_count == scoring_count;
    // Tested before `same`, because parts left as zeros by short copies could match each other.
    if (!copy.whole) return wrong_size();
    if (same) return snapshot;
  }
  return base::fail(std::string(LMU_TEXT_TORN));
}

}  // namespace

LmuSignature lmu_layout_signature(ByteView view, std::size_t slot_offset) {
  const platform::BytesSource bytes(view);
  return BlockCopier{bytes}.signature(slot_offset);
}

base::Result<LmuSnapshot> read_lmu_snapshot_from(const platform::BlockSource& block, std::size_t block_size,
                                                 const std::function<void(int attempt)>& between_signatures) {
  // A larger block is accepted; only the known layout at its start is read.
  if (block_size < LMU_BLOCK_SIZE) return base::fail(std::string(LMU_TEXT_WRONG_SIZE));
  return copy_snapshot(block, between_signatures);
}

base::Result<LmuSnapshot> read_lmu_snapshot_from(ByteView view, const std::function<void(int attempt)>& between_signatures) {
  // The temporary source lives until the end of this full expression, which covers the whole read.
  return read_lmu_snapshot_from(platform::BytesSource(view), view.size(), between_signatures);
}

base::Result<LmuSnapshot> read_lmu_snapshot() {
  // The view is released when `opened` goes out of scope, on every path.
  platform::SharedMemoryOpenResult opened = platform::open_shared_memory(LMU_MEMORY_NAME);
  // A refusal is noted whatever the status, before the switch can return.
  if (!opened.refusal.empty()) logging::note_refused_block(LMU_MEMORY_NAME, opened.refusal);
  switch (opened.status) {
    case platform::SharedMemoryOpenStatus::not_found: return base::fail(std::string(LMU_TEXT_NO_BLOCK));
    case platform::SharedMemoryOpenStatus::not_mapped:
      logging::note_short_block(LMU_MEMORY_NAME);
      return base::fail(std::string(LMU_TEXT_WRONG_SIZE));
    case platform::SharedMemoryOpenStatus::opened: break;
  }
  auto snapshot = read_lmu_snapshot_from(opened.view, opened.view.size());
  // Only the size failure is noted; torn copies and bad counts are simply answered.
  if (!snapshot && snapshot.error() == LMU_TEXT_WRONG_SIZE) logging::note_short_block(LMU_MEMORY_NAME);
  return snapshot;
}

}  // namespace velorin::lmu
