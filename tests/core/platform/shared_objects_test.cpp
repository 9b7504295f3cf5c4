// Named mappings and events, within this process and with a second one, and the process list seeing
// that one: the same cases for every system's implementation.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/named_event.h"
#include "platform/process_list.h"
#include "platform/processes.h"
#include "platform/shared_memory.h"
#include "support/platform_child/platform_child.h"
#include "support/platform_fakes.h"

#ifdef _WIN32
#include "platform/win32/process_snapshot.h"
#else
#include <fcntl.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/object_names.h"
#include "support/other_user.h"
#endif

namespace velorin::platform {
namespace {

using namespace std::chrono_literals;

using testing::PLATFORM_CHILD_NAME;
constexpr std::size_t CHILD_BLOCK_SIZE = 10000;
// A view is never smaller than the block; on Windows it is whole pages of the mapped region.
constexpr std::size_t MOST_VIEW_SLACK = 64 * 1024;

TEST(NamedEvents, OneSignalWakesOneWaitAndNoBacklogBuilds) {
  testing::ScopedObjectNamespace space;
  auto created = create_named_event("Local\\VelorinEventTest");
  ASSERT_TRUE(created) << created.error();
  auto opened = open_named_event("Local\\VelorinEventTest");
  ASSERT_TRUE(opened) << opened.error();
  auto& writer = *created;
  auto& reader = *opened;

  EXPECT_EQ(reader->wait(20ms), EventWait::timed_out);
  EXPECT_TRUE(writer->signal());
  EXPECT_TRUE(writer->signal());  // a reader that fell behind finds one signal, not two
  EXPECT_EQ(reader->wait(1s), EventWait::signalled);
  EXPECT_EQ(reader->wait(20ms), EventWait::timed_out);
}

TEST(NamedEvents, AMissingEventIsNotOpenedAndSaysWhy) {
  testing::ScopedObjectNamespace space;
  auto missing = open_named_event("Local\\VelorinNoSuchEvent");
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().empty());
}

TEST(SharedMemory, MissingBlockAndTheWritersLifetime) {
  testing::ScopedObjectNamespace space;
  auto missing = open_shared_memory("Local\\VelorinNoSuchBlock");
  EXPECT_EQ(missing.status, SharedMemoryOpenStatus::not_found);
  EXPECT_FALSE(missing.system_text.empty());
  EXPECT_FALSE(missing.view.is_open());
  EXPECT_EQ(missing.view.size(), 0u);

  auto created = create_shared_memory("VelorinBlockTest", 64);
  ASSERT_TRUE(created) << created.error();
  auto& writer = *created;
  ASSERT_EQ(writer->bytes().size(), 64u);
  EXPECT_TRUE(std::all_of(writer->bytes().begin(), writer->bytes().end(), [](std::byte b) { return b == std::byte{0}; }));
  writer->bytes()[5] = std::byte{42};

  // Growing and shrinking keep what was written up to the smaller size.
  ASSERT_TRUE(writer->resize(8192));
  EXPECT_EQ(writer->bytes()[5], std::byte{42});
  ASSERT_TRUE(writer->resize(16));
  EXPECT_EQ(writer->bytes()[5], std::byte{42});
  {
    auto opened = open_shared_memory("VelorinBlockTest");
    ASSERT_EQ(opened.status, SharedMemoryOpenStatus::opened) << opened.system_text;
    const SharedMemoryView& view = opened.view;
    ASSERT_GE(view.size(), 16u);
    std::uint8_t value = 0;
    EXPECT_TRUE(read_record(view, 5, value));
    EXPECT_EQ(value, 42);
    EXPECT_FALSE(read_record(view, view.size(), value));
    std::byte last_two[2]{};
    EXPECT_EQ(view.read(view.size() - 1, last_two), 1u);  // only what lies inside
  }
  writer.reset();
  EXPECT_EQ(open_shared_memory("VelorinBlockTest").status, SharedMemoryOpenStatus::not_found);
}

// On POSIX a kept view is "unchanged" only while the name still opens its own block at the size it was
// opened with: rewritten contents leave it current; a resize, a removal or a new block of the same size
// under the name do not, and the reader opens the name again. A Windows view keeps its whole section
// while it is mapped, so it stays "unchanged" whatever the writer does: its readers let go on their own
// triggers.
#ifdef _WIN32
constexpr bool VIEWS_OUTLIVE_THEIR_BLOCK = true;
#else
constexpr bool VIEWS_OUTLIVE_THEIR_BLOCK = false;
#endif

TEST(SharedMemory, AKeptViewTellsItsOwnBlockFromAChangedOne) {
  testing::ScopedObjectNamespace space;
  struct Case {
    const char* name;
    bool (*change)(std::unique_ptr<SharedMemoryWriter>& writer);
    bool unchanged;
  };
  const Case cases[] = {
      {"rewritten", [](std::unique_ptr<SharedMemoryWriter>& w) { w->bytes()[1] = std::byte{7}; return true; }, true},
      {"grown", [](std::unique_ptr<SharedMemoryWriter>& w) { return w->resize(8192); }, false},
      {"shrunk", [](std::unique_ptr<SharedMemoryWriter>& w) { return w->resize(16); }, false},
      {"removed", [](std::unique_ptr<SharedMemoryWriter>& w) { w.reset(); return true; }, false},
      {"replaced at the same size",
       [](std::unique_ptr<SharedMemoryWriter>& w) {
         w.reset();
         auto again = create_shared_memory("VelorinKeptBlock", 64);
         if (!again) return false;
         w = std::move(*again);
         return true;
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto created = create_shared_memory("VelorinKeptBlock", 64);
    ASSERT_TRUE(created) << created.error();
    auto writer = std::move(*created);
    auto opened = open_shared_memory("VelorinKeptBlock");
    ASSERT_EQ(opened.status, SharedMemoryOpenStatus::opened) << opened.system_text;
    SharedMemoryView view = std::move(opened.view);  // a moved view keeps answering for its block
    EXPECT_FALSE(shared_memory_unchanged("VelorinKeptBlock", opened.view));
    ASSERT_TRUE(c.change(writer));
    EXPECT_EQ(shared_memory_unchanged("VelorinKeptBlock", view), c.unchanged || VIEWS_OUTLIVE_THEIR_BLOCK);
    if (writer) {
      auto fresh = open_shared_memory("VelorinKeptBlock");
      ASSERT_EQ(fresh.status, SharedMemoryOpenStatus::opened);
      EXPECT_TRUE(shared_memory_unchanged("VelorinKeptBlock", fresh.view));
    }
  }
}

// A writer cuts its block under an open view: a read never faults. On POSIX it comes up short at the new
// end (and the view no longer counts as unchanged); a Windows view still holds its whole section. Grown
// past it, the view reads no further than the size it was opened with.
TEST(SharedMemory, AReadOfABlockCutUnderItsViewComesUpShortAndNeverFaults) {
  testing::ScopedObjectNamespace space;
  constexpr std::size_t WHOLE = 64 * 1024;
  auto created = create_shared_memory("VelorinCutBlock", WHOLE);
  ASSERT_TRUE(created) << created.error();
  auto& writer = *created;
  for (std::size_t i = 0; i < WHOLE; ++i) writer->bytes()[i] = static_cast<std::byte>(i % 251);
  auto opened = open_shared_memory("VelorinCutBlock");
  ASSERT_EQ(opened.status, SharedMemoryOpenStatus::opened) << opened.system_text;
  const SharedMemoryView& view = opened.view;
  ASSERT_GE(view.size(), WHOLE);

  ASSERT_TRUE(writer->resize(4096));
  std::vector<std::byte> copy(WHOLE);
  const std::size_t read = view.read(0, copy);
#ifdef _WIN32
  EXPECT_EQ(read, WHOLE);
  EXPECT_TRUE(shared_memory_unchanged("VelorinCutBlock", view));
#else
  EXPECT_EQ(read, 4096u);
  EXPECT_FALSE(shared_memory_unchanged("VelorinCutBlock", view));
#endif
  for (std::size_t i = 0; i < std::min<std::size_t>(read, 4096); ++i) ASSERT_EQ(copy[i], static_cast<std::byte>(i % 251)) << i;
  std::uint32_t past_the_cut = 0;
  EXPECT_EQ(read_record(view, WHOLE - 4, past_the_cut), read == WHOLE);

#ifndef _WIN32  // a Windows writer cannot grow a section others hold
  ASSERT_TRUE(writer->resize(2 * WHOLE));
  std::vector<std::byte> grown(2 * WHOLE);
  EXPECT_EQ(view.read(0, grown), view.size());
#endif
}

// The child writes its block and signals "ready", then holds the block until it is told "done".
class OtherProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ready = create_named_event(name_ + ".ready");
    ASSERT_TRUE(ready) << ready.error();
    auto done = create_named_event(name_ + ".done");
    ASSERT_TRUE(done) << done.error();
    ready_ = std::move(*ready);
    done_ = std::move(*done);
    const auto launched = start_detached_process(testing::platform_child_program().string(),
                                                 {space_.name(), name_, std::to_string(CHILD_BLOCK_SIZE)});
    ASSERT_TRUE(launched) << launched.error();
    ASSERT_EQ(ready_->wait(30s), EventWait::signalled) << "the child process never signalled";
  }
  void TearDown() override {
    if (done_) done_->signal();
  }

  testing::ScopedObjectNamespace space_;
  std::string name_ = "Local\\VelorinPlatformChild";
  std::unique_ptr<NamedEvent> ready_;
  std::unique_ptr<NamedEvent> done_;
};

TEST_F(OtherProcess, ItsMappingReadsBackWhole) {
  auto opened = open_shared_memory(name_);
  ASSERT_EQ(opened.status, SharedMemoryOpenStatus::opened) << opened.system_text;
  ASSERT_GE(opened.view.size(), CHILD_BLOCK_SIZE);
  EXPECT_LT(opened.view.size(), CHILD_BLOCK_SIZE + MOST_VIEW_SLACK);
  std::vector<std::byte> bytes(CHILD_BLOCK_SIZE);
  ASSERT_TRUE(read_whole(opened.view, 0, bytes));
  for (std::size_t i = 0; i < CHILD_BLOCK_SIZE; ++i) {
    ASSERT_EQ(bytes[i], testing::platform_child_byte(i)) << "at " << i;
  }
}

TEST_F(OtherProcess, TheProcessListNamesIt) {
  const auto names = running_process_names();
  ASSERT_TRUE(names);
  EXPECT_NE(std::find(names->begin(), names->end(), PLATFORM_CHILD_NAME), names->end());
}

#ifndef _WIN32
// The Linux names are the whole machine's: a block is read only when it is this user's and no other user
// may write it. Anything else reads as no block, saying whose it is. A writer of this user that takes a
// block over makes it its own alone.
TEST(SharedMemory, ABlockOtherUsersCanWriteIsNotTaken) {
  testing::ScopedObjectNamespace space;
  const std::string name = "Local\\VelorinModeBlock";
  auto created = create_shared_memory(name, 4096);
  ASSERT_TRUE(created) << created.error();
  const int descriptor = ::shm_open(posix_object_name(name).c_str(), O_RDWR | O_CLOEXEC, 0);
  ASSERT_GE(descriptor, 0);
  struct Case {
    mode_t mode;
    const char* refusal;  // empty: taken
  };
  for (const Case c : {Case{0600, ""}, Case{0644, ""}, Case{0640, ""}, Case{0620, "(mode 0620)"},
                       Case{0602, "(mode 0602)"}, Case{0666, "(mode 0666)"}}) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(::fchmod(descriptor, c.mode), 0);
    auto opened = open_shared_memory(name);
    if (*c.refusal == '\0') {
      EXPECT_EQ(opened.status, SharedMemoryOpenStatus::opened) << opened.system_text;
      EXPECT_EQ(opened.refusal, "");
    } else {
      EXPECT_EQ(opened.status, SharedMemoryOpenStatus::not_found);
      EXPECT_EQ(opened.refusal, posix_object_name(name) + " can be written by other users " + c.refusal);
      EXPECT_FALSE(opened.view.is_open());
    }
  }
  auto taken_over = create_shared_memory(name, 4096);
  ASSERT_TRUE(taken_over) << taken_over.error();
  (*taken_over)->release_name();  // the first writer removes it
  EXPECT_EQ(open_shared_memory(name).status, SharedMemoryOpenStatus::opened);
  ::close(descriptor);
}

TEST(SharedMemory, ABlockAnotherUserMadeIsNotTaken) {
  if (!testing::running_as_root()) GTEST_SKIP() << "needs root, to make a block as another user (CI runs as root)";
  testing::ScopedObjectNamespace space;
  const std::string name = "Local\\VelorinForeignBlock";
  struct Removed {
    std::string name;
    ~Removed() { remove_shared_memory(name); }
  } removed{name};
  // Made by nobody with its writer's own mode (0600), and left behind when that writer ends.
  auto made = testing::run_as_other_user([&] {
    auto created = create_shared_memory(name, 4096);
    if (!created) return "not made: " + created.error();
    (*created)->release_name();
    return std::string("made");
  });
  ASSERT_TRUE(made) << made.error();
  ASSERT_EQ(*made, "made");

  auto opened = open_shared_memory(name);
  EXPECT_EQ(opened.status, SharedMemoryOpenStatus::not_found);
  EXPECT_FALSE(opened.view.is_open());
  const std::string uid = std::to_string(::getpwnam("nobody")->pw_uid);
  EXPECT_EQ(opened.refusal, posix_object_name(name) + " belongs to nobody (uid " + uid + "), another user");
}
#endif

#ifdef _WIN32
// A snapshot that cannot be taken is no list; one whose first entry cannot be read is an empty list, which
// the update guard refuses with its own text.
TEST(ProcessSnapshot, NoSnapshotAndAnUnreadableFirstEntry) {
  win32::ToolhelpCalls no_snapshot;
  no_snapshot.take_snapshot = [](DWORD, DWORD) -> HANDLE { return INVALID_HANDLE_VALUE; };
  EXPECT_EQ(win32::walk_process_snapshot(no_snapshot), std::nullopt);

  win32::ToolhelpCalls no_first_entry;
  no_first_entry.first_entry = [](HANDLE, LPPROCESSENTRY32W) -> BOOL {
    ::SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  };
  EXPECT_EQ(win32::walk_process_snapshot(no_first_entry), std::vector<std::string>{});

  const auto names = win32::walk_process_snapshot();
  ASSERT_TRUE(names);
  EXPECT_NE(std::find(names->begin(), names->end(), "platform_shared_objects_test.exe"), names->end());
}
#endif

}  // namespace
}  // namespace velorin::platform
