/*
 * Checks how a snapshot is read out of a shared-memory block, on two levels. The fixture's tests
 * publish a named block and call read_lmu_snapshot(), which finds it under the namespace set in
 * SetUp; they watch the error texts, the log, and the process's descriptors and mappings. The
 * other reading tests hand a writer's own bytes to read_lmu_snapshot_from(), with no shared object
 * involved. Its callback runs between the two signatures of an attempt, so a test can count
 * attempts there or change the block under the reader.
 */
#include "lmu/lmu_block.h"

#include <gtest/gtest.h>
#include <unistd.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#endif

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "lmu_block_writer.h"
#include "platform/object_names.h"
#include "support/test_env.h"

namespace velorin::lmu {
namespace {

using lmu_standin::LmuBlockWriter;

#ifdef _WIN32
std::size_t open_descriptors() {
  DWORD count = 0;
  ::GetProcessHandleCount(::GetCurrentProcess(), &count);
  return count;
}
// A read closes its mapping handle at once and keeps only a view, which no handle counts: the views are
// counted as the address space's mapped allocations.
std::size_t shared_mappings() {
  std::size_t count = 0;
  MEMORY_BASIC_INFORMATION region{};
  const char* previous_base = nullptr;
  // The walk starts at address zero and steps from the end of one region to the start of the next.
  // It ends when VirtualQuery fills no record, past the last address a process can use.
  for (const char* at = nullptr; ::VirtualQuery(at, &region, sizeof region) == sizeof region;
       at = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
    const auto* base = static_cast<const char*>(region.AllocationBase);
    // One view can appear as several neighbouring regions, for instance where page protection
    // differs, all with the same AllocationBase. Counting only a change of base makes a view of
    // three regions count once.
    if (region.Type == MEM_MAPPED && base != previous_base) ++count;
    if (region.Type == MEM_MAPPED) previous_base = base;
  }
  return count;
}
#else
std::size_t open_descriptors() {
  std::size_t count = 0;
  // The iterator's own descriptor for the directory is counted as well. It is open during each
  // call, so two results can be compared, but one result alone is not an exact figure.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// Mappings of shared-memory objects; the heap's own mappings come and go under the sanitizers.
std::size_t shared_mappings() {
  std::ifstream maps("/proc/self/maps");
  std::size_t count = 0;
  for (std::string line; std::getline(maps, line);)
    if (line.find("/dev/shm/") != std::string::npos) ++count;
  return count;
}
#endif

class LmuSharedBlockTest : public ::testing::Test {
 protected:
  // The process id keeps test processes that run side by side from seeing each other's blocks. It
  // has to be set before a publisher creates the object or a read looks it up.
  void SetUp() override { platform::set_object_namespace("lmu-block-test-" + std::to_string(::getpid())); }
  void TearDown() override { platform::set_object_namespace(""); }
  velorin::testing::ScopedAppData app_data_;  // the log of short blocks
};

TEST_F(LmuSharedBlockTest, MissingBlockAsksForThePluginsWithBothArrows) {
  auto read = read_lmu_snapshot();
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), LMU_TEXT_NO_BLOCK);
  // The length is in bytes, so each arrow counts as three.
  EXPECT_EQ(read.error().size(), 140u);
  EXPECT_NE(read.error().find("Settings \xE2\x86\x92 Gameplay \xE2\x86\x92 Enable"), std::string::npos);
}

TEST_F(LmuSharedBlockTest, ShortBlockIsTheExpectedSizeFailure) {
  LmuBlockWriter writer;
  auto publisher = lmu_standin::LmuSharedMemoryPublisher::create();
  ASSERT_TRUE(publisher);
  ASSERT_TRUE(publisher->publish(writer));
#ifdef _WIN32
  // A Windows view is whole pages: there the block must be short by more than its last page's slack.
  ASSERT_TRUE(publisher->truncate(LMU_BLOCK_SIZE - 4096 - 1));
#else
  // The object's size is exact to the byte here, so a single missing byte must be enough to refuse
  // the block.
  ASSERT_TRUE(publisher->truncate(LMU_BLOCK_SIZE - 1));
#endif
  auto read = read_lmu_snapshot();
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), LMU_TEXT_WRONG_SIZE);
  EXPECT_EQ(read.error().size(), 80u);
}

#ifndef _WIN32
// A block other users may write is no game of this user's: read as no block, and the log says so once.
TEST_F(LmuSharedBlockTest, ABlockOtherUsersMayWriteIsNoBlock) {
  LmuBlockWriter writer;
  auto publisher = lmu_standin::LmuSharedMemoryPublisher::create();
  ASSERT_TRUE(publisher);
  ASSERT_TRUE(publisher->publish(writer));
  // A second descriptor on the publisher's object, needed only to change its mode. fchmod is not
  // subject to the umask, so the write bit for others really gets set.
  const int descriptor = ::shm_open(platform::posix_object_name(LMU_MEMORY_NAME).c_str(), O_RDWR | O_CLOEXEC, 0);
  ASSERT_GE(descriptor, 0);
  ASSERT_EQ(::fchmod(descriptor, 0666), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(read_lmu_snapshot().error(), LMU_TEXT_NO_BLOCK);
  const std::string log = velorin::testing::read_file(app_data_.logs() / "velorin.log");
  const std::string line = "[WARN] Shared memory \"" + std::string(LMU_MEMORY_NAME) + "\" is not read: ";
  EXPECT_NE(log.find(line), std::string::npos) << log;
  // Equal first and last positions mean one occurrence in spite of three reads. The check before
  // it is needed because two failed searches would also be equal.
  EXPECT_EQ(log.find(line), log.rfind(line)) << log;
  // The refusal must not stick: with the write bits for others gone, the same object is readable
  // again without being published anew.
  ASSERT_EQ(::fchmod(descriptor, 0644), 0);
  ::close(descriptor);
  EXPECT_TRUE(read_lmu_snapshot().ok());
}
#endif

TEST_F(LmuSharedBlockTest, ReadsThePublishedBlockAThousandTimesWithoutLeaking) {
  LmuBlockWriter writer;
  auto publisher = lmu_standin::LmuSharedMemoryPublisher::create();
  ASSERT_TRUE(publisher);
  ASSERT_TRUE(publisher->publish(writer));
  ASSERT_TRUE(read_lmu_snapshot().ok());  // first use settles any lazily opened descriptors
  const std::size_t descriptors = open_descriptors();
  // Taken while the publisher is alive, so its own resources belong to the baseline. On Windows
  // other mapped files count too, which is why only equality is checked there.
  const std::size_t mappings = shared_mappings();
#ifndef _WIN32
  EXPECT_EQ(mappings, 1u);  // the publisher's own; a read maps nothing
#endif
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(read_lmu_snapshot().ok()) << i;
  EXPECT_EQ(open_descriptors(), descriptors);
  EXPECT_EQ(shared_mappings(), mappings);

  // The failure paths release everything too: a short block, then none at all.
  ASSERT_TRUE(publisher->truncate(1000));
  for (int i = 0; i < 100; ++i) ASSERT_EQ(read_lmu_snapshot().error(), LMU_TEXT_WRONG_SIZE);
  EXPECT_EQ(open_descriptors(), descriptors);
  EXPECT_EQ(shared_mappings(), mappings);
  publisher.reset();
  // The publisher's own resources went with it, so the earlier baseline no longer applies and a
  // new one is taken.
  const std::size_t without_publisher = open_descriptors();
  for (int i = 0; i < 100; ++i) ASSERT_EQ(read_lmu_snapshot().error(), LMU_TEXT_NO_BLOCK);
  EXPECT_EQ(open_descriptors(), without_publisher);
#ifndef _WIN32
  EXPECT_EQ(shared_mappings(), 0u);
#endif
}

TEST(LmuSnapshotRead, CopiesTheFourRegionsAsTheyLie) {
  LmuBlockWriter writer;
  auto read = read_lmu_snapshot_from(writer.view());
  ASSERT_TRUE(read.ok()) << read.error();
  const auto block = writer.view();
  // The size is compared first so that memcmp stays inside the block. The subtraction is unsigned,
  // so the offset must not exceed the block's size.
  auto same = [&](const std::vector<std::byte>& copy, std::size_t offset) {
    return copy.size() <= block.size() - offset && std::memcmp(copy.data(), block.data() + offset, copy.size()) == 0;
  };
  EXPECT_EQ(read->generic.size(), LMU_GENERIC_SIZE);
  EXPECT_TRUE(same(read->generic, LMU_GENERIC_OFFSET));
  EXPECT_EQ(read->scoring.size(), LMU_SCORING_SIZE);
  EXPECT_TRUE(same(read->scoring, LMU_SCORING_OFFSET));
  // Only the counted records are copied, not the whole table: the writer starts with three
  // vehicles, so three records are expected.
  EXPECT_EQ(read->vehicle_scoring.size(), 3 * LMU_VEHICLE_SCORING_SIZE);
  EXPECT_TRUE(same(read->vehicle_scoring, LMU_VEHICLE_SCORING_OFFSET));
  ASSERT_TRUE(read->player_telemetry);
  EXPECT_EQ(read->player_telemetry->size(), LMU_TELEMETRY_SLOT_SIZE);
  EXPECT_TRUE(same(*read->player_telemetry, lmu_slot_offset(0)));
}

// One set of header values and what the read must make of it. The defaults describe the writer's
// untouched block, so a case names only what differs: three scoring records and the player in
// telemetry slot 0.
struct CountCase {
  const char* name;
  std::vector<std::pair<const char*, double>> fields;
  std::string_view error;  // empty: the read succeeds
  bool player_telemetry = true;
  std::size_t records = 3;
  std::size_t player_slot = 0;
};

TEST(LmuSnapshotRead, CountsAndThePlayerSlot) {
  // Both counts may reach 104 and fail at 105. A slot must be below the telemetry count, so of
  // five slots 4 is the last valid one. Without a player vehicle the slot is not checked at all,
  // so index 200 passes and no telemetry is returned.
  const CountCase cases[] = {
      {"scoring count 105", {{"scoringVehicleCount", 105}}, LMU_TEXT_COUNTS},
      {"telemetry count 105", {{"telemetryVehicleCount", 105}}, LMU_TEXT_COUNTS},
      {"player flag 2", {{"playerHasVehicle", 2}}, LMU_TEXT_COUNTS},
      {"slot 5 of 5", {{"telemetryVehicleCount", 5}, {"playerSlot", 5}}, LMU_TEXT_SLOT_CHANGING},
      {"slot 4 of 5", {{"telemetryVehicleCount", 5}, {"playerSlot", 4}}, "", true, 3, 4},
      {"count 104 is the limit", {{"scoringVehicleCount", 104}, {"telemetryVehicleCount", 104}}, "", true, 104},
      {"no vehicle, index 200", {{"playerHasVehicle", 0}, {"playerSlot", 200}}, "", false},
      {"no vehicle, index beyond the count", {{"playerHasVehicle", 0}, {"playerSlot", 9}}, "", false},
      {"no scoring records", {{"scoringVehicleCount", 0}}, "", true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LmuBlockWriter writer;
    for (const auto& [field, value] : c.fields) writer.set(field, value);
    // Marks the slot the player is expected in. In the case with slot 4, a reader that took slot 0
    // would return another id and fail below.
    writer.set("slot[" + std::to_string(c.player_slot) + "].id", 4242);
    int attempts = 0;
    auto read = read_lmu_snapshot_from(writer.view(), [&](int) { ++attempts; });
    if (!c.error.empty()) {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error(), c.error);
      EXPECT_EQ(attempts, 0);  // refused at once, no retries
      continue;
    }
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(attempts, 1);
    EXPECT_EQ(read->vehicle_scoring.size(), c.records * LMU_VEHICLE_SCORING_SIZE);
    ASSERT_EQ(read->player_telemetry.has_value(), c.player_telemetry);
    if (c.player_telemetry) {
      std::int32_t id = 0;
      // The telemetry is a plain byte vector, so the id is copied out rather than read through a
      // cast pointer, which would depend on alignment.
      std::memcpy(&id, read->player_telemetry->data() + LMU_SLOT_VEHICLE_ID, sizeof id);
      EXPECT_EQ(id, 4242);
    }
  }
}

TEST(LmuSnapshotRead, FailureTextLengths) {
  EXPECT_EQ(LMU_TEXT_COUNTS.size(), 52u);
  EXPECT_EQ(LMU_TEXT_SLOT_CHANGING.size(), 56u);
  EXPECT_EQ(LMU_TEXT_TORN.size(), 64u);
}

// A change to the block and whether the reader must notice it, which depends on whether the
// changed bytes belong to the signature.
struct TornCase {
  const char* name;
  std::function<void(LmuBlockWriter&)> move;
  bool torn;
};

// The block moves under the reader between its two signatures.
TEST(LmuSnapshotRead, TornCopiesAreTakenAgain) {
  // The offset is captured by value because the returned function outlives this call. Flipping the
  // lowest bit changes the byte on every call, so each of the three attempts sees a difference.
  auto bump_byte = [](std::size_t offset) {
    return [offset](LmuBlockWriter& writer) {
      std::byte value = writer.view()[offset] ^ std::byte{1};
      writer.set_bytes(offset, {&value, 1});
    };
  };
  // A move has to change its field each time it runs. Subtracting from an odd number does that: a
  // scoring count of 3 becomes 2, then 3 again, and stays within the limit. The last three cases
  // change bytes outside the signature, so their copies are accepted although the block moved.
  const TornCase cases[] = {
      {"scoring clock", [](LmuBlockWriter& w) { w.set("scoringClock", w.get("scoringClock") + 0.01); }, true},
      {"game phase", [](LmuBlockWriter& w) { w.set("gamePhase", w.get("gamePhase") + 1); }, true},
      {"realtime flag", [](LmuBlockWriter& w) { w.set("realtime", 1 - w.get("realtime")); }, true},
      {"player slot clock", [](LmuBlockWriter& w) { w.set("slot[0].clock", w.get("slot[0].clock") + 0.01); }, true},
      {"opaque byte 63", bump_byte(63), true},
      {"telemetry header", [](LmuBlockWriter& w) { w.set("telemetryVehicleCount", 7 - w.get("telemetryVehicleCount")); }, true},
      {"scoring count", [](LmuBlockWriter& w) { w.set("scoringVehicleCount", 5 - w.get("scoringVehicleCount")); }, true},
      {"a vehicle record's body", [](LmuBlockWriter& w) { w.set("vehicle[1].lapDistance", 9.0); }, false},
      {"another slot's clock", [](LmuBlockWriter& w) { w.set("slot[1].clock", 1.0); }, false},
      {"the version", [](LmuBlockWriter& w) { w.set("gameVersion", 12346); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {  // Moving during every copy: three attempts, then the torn text.
      LmuBlockWriter writer;
      int attempts = 0;
      auto read = read_lmu_snapshot_from(writer.view(), [&](int) {
        ++attempts;
        c.move(writer);
      });
      if (c.torn) {
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error(), LMU_TEXT_TORN);
        EXPECT_EQ(attempts, 3);
      } else {
        EXPECT_TRUE(read.ok());
        EXPECT_EQ(attempts, 1);
      }
    }
    {  // Moving during the first copy only: the second attempt's copy is returned.
      LmuBlockWriter writer;
      int attempts = 0;
      auto read = read_lmu_snapshot_from(writer.view(), [&](int attempt) {
        ++attempts;
        // Attempts are numbered from zero, so only the first copy is disturbed.
        if (attempt == 0) c.move(writer);
      });
      // An unnoticed change succeeds at the first attempt, so there is no second copy to check.
      if (!c.torn) continue;
      ASSERT_TRUE(read.ok()) << read.error();
      EXPECT_EQ(attempts, 2);
      // The block rests after the first attempt, so its present bytes are those the second one
      // copied. For a change inside the scoring region, returning the first copy would fail here.
      EXPECT_EQ(std::memcmp(read->scoring.data(), writer.view().data() + LMU_SCORING_OFFSET, LMU_SCORING_SIZE), 0);
    }
  }
}

// The parts lie back to back: 64, 8, 12, 3 and 8 bytes, starting at 0, 64, 72, 84 and 87, so 95
// bytes are compared. The offsets are plain numbers so that a changed layout constant shows up
// here.
TEST(LmuSnapshotRead, SignatureTakesItsFiveParts) {
  LmuBlockWriter writer;
  // Slot 2 instead of 0 shows that the last part follows the given slot offset.
  const auto signature = lmu_layout_signature(writer.view(), lmu_slot_offset(2));
  const auto* block = writer.view().data();
  EXPECT_EQ(std::memcmp(signature.data(), block, 64), 0);
  EXPECT_EQ(std::memcmp(signature.data() + 64, block + 1700, 8), 0);
  EXPECT_EQ(std::memcmp(signature.data() + 72, block + 1736, 12), 0);
  EXPECT_EQ(std::memcmp(signature.data() + 84, block + 128464, 3), 0);
  EXPECT_EQ(std::memcmp(signature.data() + 87, block + lmu_slot_offset(2) + 12, 8), 0);
}

}  // namespace
}  // namespace velorin::lmu
