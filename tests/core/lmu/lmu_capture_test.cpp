/*
 * Checks the recorder that writes monitor states to a file as one JSON object per line: a header,
 * frames, then an end line. A capture begins with start_lmu_capture(), gets a frame from
 * record_lmu_capture_frame() when the state or sample changes, and ends by a stop, a limit, a
 * write error or the application's exit. Its status and open file live in the shared monitor
 * state, which outlasts a test, so the fixture resets it. CaptureWorld supplies folder, clocks and
 * files, which lets a test move time or fill the disk.
 */
#include "lmu/lmu_capture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "lmu_block_writer.h"
#include "support/test_env.h"

namespace velorin::lmu {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The disk below reports this text itself, so the tests can look for it at the end of each error
// whatever the real file system would say.
constexpr const char* DISK_FULL = "No space left on device (os error 28)";

// The capture's world: a folder of its own, clocks the test moves, and a disk that holds `capacity`
// bytes over all files (real files, so what was written can be read back).
struct CaptureWorld {
  // Must stay declared before the folder, whose initial value is built from it.
  testing::ScopedAppData data;
  fs::path folder = data.root() / "captures";
  // Wall time names the file and stamps the records, while the monotonic clock below measures
  // duration and flush intervals. They move separately, so a test can let seconds pass without
  // changing the file name.
  std::int64_t wall_ms = 1'760'000'000'123;
  platform::MonotonicTime now = platform::MonotonicTime(seconds(1000));
  std::size_t capacity = std::numeric_limits<std::size_t>::max();
  // Grows with each write and is never lowered, so a test that wants n free bytes sets the
  // capacity to this value plus n.
  std::size_t used = 0;

  // A real file behind a byte budget. It keeps a reference to the world, so it must be closed
  // before the world goes away.
  class DiskFile final : public platform::NewFile {
   public:
    DiskFile(std::unique_ptr<platform::NewFile> file, CaptureWorld& world) : file_(std::move(file)), world_(world) {}
    base::Status write_all(std::string_view bytes) override {
      // The inner minimum keeps the unsigned subtraction from wrapping when a test sets the
      // capacity below what is already used.
      const std::size_t room = world_.capacity - std::min(world_.capacity, world_.used);
      const std::size_t taken = std::min(room, bytes.size());
      // What still fits is written before the failure is reported, as on a disk that fills up:
      // with room for 10 bytes, a write of 25 leaves 10 in the file and then fails.
      if (auto written = file_->write_all(bytes.substr(0, taken)); !written) return written;
      world_.used += taken;
      if (taken < bytes.size()) return base::fail(DISK_FULL);
      return base::done();
    }
    base::Status flush_to_disk() override { return file_->flush_to_disk(); }

   private:
    std::unique_ptr<platform::NewFile> file_;
    CaptureWorld& world_;
  };

  // The callbacks read the members at each call, so a test can change time, folder or capacity
  // during a capture. They hold the world's address, so it must neither move nor die while the
  // system is installed.
  LmuCaptureSystem system() {
    return {[this] { return folder; }, [this] { return wall_ms; }, [this] { return now; },
            [this](const fs::path& path) -> base::Result<std::unique_ptr<platform::NewFile>> {
              auto file = platform::create_new_file(path);
              if (!file) return base::fail(file.error());
              return std::unique_ptr<platform::NewFile>(std::make_unique<DiskFile>(std::move(*file), *this));
            }};
  }
};

// Goes through the real reader and validator, so the sample has the form a live one has. Each call
// starts from a new writer: equal steps give equal samples, and different steps, such as 0.01 and
// 0.02, give samples that count as new.
LmuCaptureSample standin_sample(double elapsed_step = 0) {
  lmu_standin::LmuBlockWriter writer;
  writer.set_text("slot[0].trackName", "Circuit \"Nord\"");  // escaped in the line
  if (elapsed_step > 0) writer.advance(elapsed_step);
  return *validate_lmu_snapshot(*read_lmu_snapshot_from(writer.view()))->sample;
}

// Without a sample the status looks like one with no open block. With one it is filled in as
// connected, and only the stale state is marked as not fresh.
LmuStatus status_of(std::string_view state, std::optional<LmuCaptureSample> sample = std::nullopt) {
  LmuStatus status = new_lmu_monitor_state();
  status.state = state;
  if (sample) {
    status.mapping_open = true;
    status.game_version = 12345;
    status.location = 1;
    status.fresh = state != LMU_STATE_STALE;
    status.age_ms = 0;
    status.sample = std::move(sample);
  }
  return status;
}

// Reads the capture's status through the call that builds the full status, so the tests see what
// its other users see.
LmuCaptureStatus stored_capture() { return build_lmu_status().capture; }

// A last line without a line break is returned too, so a line cut short by a full disk is not
// overlooked.
std::vector<std::string> lines_of(const fs::path& path) {
  std::istringstream text(testing::read_file(path));
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

// Every object, nested ones included, has its keys in ascending byte order.
void expect_sorted_keys(const nlohmann::ordered_json& value, const std::string& where) {
  // This needs ordered_json, which keeps the keys in file order. The plain json type sorts them
  // while parsing, and the check could then not fail.
  if (value.is_object()) {
    std::string previous;
    bool first = true;
    for (const auto& [name, member] : value.items()) {
      // The first key has no predecessor; comparing it with the initial empty string would reject
      // an empty key.
      EXPECT_TRUE(first || previous < name) << where << ": \"" << name << "\" after \"" << previous << "\"";
      previous = name;
      first = false;
      expect_sorted_keys(member, where + "." + name);
    }
  } else if (value.is_array()) {
    for (const auto& item : value) expect_sorted_keys(item, where + "[]");
  }
}

// The file's lines: one compact object each, keys sorted, header first; answers them parsed.
std::vector<nlohmann::ordered_json> check_file(const fs::path& path) {
  const std::string text = testing::read_file(path);
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(text.find("\n\n"), std::string::npos);
  std::vector<nlohmann::ordered_json> records;
  for (const auto& line : lines_of(path)) {
    auto record = nlohmann::ordered_json::parse(line);
    // Writing the parsed record again without indentation must give the same text, which rules out
    // extra spaces and also a different spelling of numbers.
    EXPECT_EQ(record.dump(), line);  // compact
    expect_sorted_keys(record, "line " + std::to_string(records.size() + 1));
    records.push_back(std::move(record));
  }
  EXPECT_FALSE(records.empty());
  if (!records.empty()) {
    EXPECT_EQ(records.front()["type"], "header");
  }
  return records;
}

class LmuCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override { set_lmu_capture_system_for_tests(world.system()); }
  void TearDown() override {
    // Comes before the state is used again, since a test may have left the lock poisoned by a
    // throwing holder.
    lmu_monitor_state().clear_poison();
    lmu_monitor_state().with([](LmuMonitorState& state) {
      // An open capture holds a DiskFile that refers to this fixture's world. Leaving it in the
      // shared state would keep that reference beyond the test.
      state.open_capture.reset();
      state.status = new_lmu_monitor_state();
    });
    set_lmu_capture_system_for_tests();
  }

  // Built from the clock's present value, so it names the running capture only while the wall time
  // is the same as at its start.
  fs::path capture_path() const {
    return world.folder / ("Velorin-LMU-" + std::to_string(world.wall_ms) + ".jsonl");
  }

  CaptureWorld world;
};

TEST_F(LmuCaptureTest, StartStartAgainCyclesAndStop) {
  auto started = start_lmu_capture();
  ASSERT_TRUE(started) << started.error();
  EXPECT_TRUE(started->active);
  EXPECT_EQ(started->path, capture_path().string());
  const std::string header = testing::read_file(capture_path());  // flushed at once
  EXPECT_EQ(header, lmu_capture_header_json(world.wall_ms) + "\n");
  EXPECT_EQ(started->bytes, header.size());
  const auto header_record = nlohmann::json::parse(header);
  EXPECT_EQ(header_record["appVersion"], "2.4.16");
  EXPECT_EQ(header_record["layoutBytes"], 324820);
  EXPECT_EQ(header_record["source"], "LMU_Data");
  EXPECT_EQ(header_record["sampleTargetHz"], 20);

  // With the time moved, a newly opened capture would have another path, so equal statuses show
  // that the first one simply goes on.
  world.wall_ms += 5;  // a second start opens nothing new
  auto again = start_lmu_capture();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *started);
  // Moved back so that capture_path() names the open file again.
  world.wall_ms -= 5;

  // The first cycle always writes, also without a sample; frames wait in the buffer.
  record_lmu_capture_frame(status_of(LMU_STATE_WAITING));
  EXPECT_EQ(testing::read_file(capture_path()), header);
  const auto after_first = stored_capture();
  // The status counts bytes as they enter the buffer, so it is ahead of the file until the next
  // flush.
  EXPECT_GT(after_first.bytes, header.size());
  EXPECT_EQ(after_first.samples, 0u);

  // Same state, version and sample identity: no frame, even with another message or freshness.
  LmuStatus same = status_of(LMU_STATE_WAITING);
  same.message = "another sentence";
  same.fresh = true;
  same.rejected = 7;
  record_lmu_capture_frame(same);
  EXPECT_EQ(stored_capture().bytes, after_first.bytes);

  record_lmu_capture_frame(status_of(LMU_STATE_LIVE, standin_sample()));   // counted
  record_lmu_capture_frame(status_of(LMU_STATE_LIVE, standin_sample()));   // same key: nothing
  record_lmu_capture_frame(status_of(LMU_STATE_STALE, standin_sample()));  // new state, not fresh
  record_lmu_capture_frame(status_of(LMU_STATE_LIVE, standin_sample(0.02)));  // counted
  EXPECT_EQ(stored_capture().samples, 2u);

  world.now += milliseconds(1900);
  auto stopped = stop_lmu_capture();
  ASSERT_TRUE(stopped);
  EXPECT_FALSE(stopped->active);
  // Whole seconds only: 1.9 seconds are reported as 1.
  EXPECT_EQ(stopped->seconds, 1u);
  EXPECT_EQ(stopped->samples, 2u);
  EXPECT_FALSE(stopped->error);
  // The stop has emptied the buffer, so the counter and the file agree again.
  EXPECT_EQ(stopped->bytes, fs::file_size(capture_path()));

  const auto records = check_file(capture_path());
  // Header, waiting, live, stale, live and end; the repeated waiting and live cycles left no line.
  ASSERT_EQ(records.size(), 6u);
  EXPECT_TRUE(records[1]["sample"].is_null());
  EXPECT_TRUE(records[1]["gameVersion"].is_null());
  EXPECT_EQ(records[1]["mappingOpen"], false);
  EXPECT_EQ(records[2]["state"], "live");
  EXPECT_EQ(records[2]["sample"]["track"], "Circuit \"Nord\"");
  EXPECT_EQ(records[2]["sample"].size(), 35u);
  EXPECT_EQ(records[3]["state"], "stale");
  // The keys are listed in ascending order because ordered_json also compares their order.
  EXPECT_EQ(records[5], (nlohmann::ordered_json{
                            {"endedAtMs", world.wall_ms}, {"reason", "user stopped"}, {"samples", 2}, {"type", "end"}}));

  // A stop without a capture changes nothing and writes nothing.
  auto idle = stop_lmu_capture();
  ASSERT_TRUE(idle);
  // The last capture's result stays in the status until another start succeeds.
  EXPECT_EQ(*idle, *stopped);
  EXPECT_EQ(fs::file_size(capture_path()), stopped->bytes);
}

TEST_F(LmuCaptureTest, StartAndStopRightAwayLeaveHeaderAndEnd) {
  ASSERT_TRUE(start_lmu_capture());
  ASSERT_TRUE(stop_lmu_capture());
  const auto records = check_file(capture_path());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1]["samples"], 0);
}

TEST_F(LmuCaptureTest, TheTimeLimitEndsTheCaptureAfterThatCyclesFrame) {
  ASSERT_TRUE(start_lmu_capture());
  const auto started = world.now;
  // Times are counted from the start, not from the previous step. The state alternates so that
  // each cycle differs from the one before and writes a frame; the limit falls between 1199.999
  // and 1200 seconds.
  for (const auto& [after, state, active] : std::vector<std::tuple<milliseconds, std::string_view, bool>>{
           {milliseconds(999), LMU_STATE_WAITING, true},        // not yet a flush
           {seconds(1199) + milliseconds(999), LMU_STATE_CONNECTED, true},
           {seconds(1200), LMU_STATE_WAITING, false}}) {
    world.now = started + after;
    record_lmu_capture_frame(status_of(state));
    EXPECT_EQ(stored_capture().active, active) << after.count();
  }
  const auto capture = stored_capture();
  EXPECT_EQ(capture.seconds, 1200u);
  EXPECT_FALSE(capture.error);
  const auto records = check_file(capture_path());
  // The header, three frames and the end line: the cycle that hits the limit is still recorded
  // before the capture closes.
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[3]["type"], "frame");
  EXPECT_EQ(records[4]["reason"], "20 minute / 50 MB diagnostic limit");
  EXPECT_EQ(capture.bytes, fs::file_size(capture_path()));

  // Later cycles write nothing into the finished file.
  record_lmu_capture_frame(status_of(LMU_STATE_CONNECTED));
  EXPECT_EQ(stored_capture(), capture);
}

TEST_F(LmuCaptureTest, TheSizeLimitIsReachedAtExactly50MiB) {
  // Measured beforehand to learn its length. The second round's time stamp is one millisecond
  // later but has as many digits, so the length holds for both rounds.
  const std::string frame = lmu_capture_frame_json(status_of(LMU_STATE_CONNECTED), world.wall_ms) + "\n";
  for (const auto& [bytes_after_frame, active] :
       std::vector<std::pair<std::uint64_t, bool>>{{LMU_CAPTURE_BYTES_LIMIT - 1, true}, {LMU_CAPTURE_BYTES_LIMIT, false}}) {
    ASSERT_TRUE(start_lmu_capture());
    const std::uint64_t bytes_before_frame = bytes_after_frame - frame.size();
    // Only the counter is raised, just far enough that the next frame brings it to one byte below
    // the limit or exactly onto it. The file itself stays small.
    lmu_monitor_state().with([&](LmuMonitorState& state) { state.status.capture.bytes = bytes_before_frame; });
    record_lmu_capture_frame(status_of(LMU_STATE_CONNECTED));
    EXPECT_EQ(stored_capture().active, active) << bytes_after_frame;
    if (active) {
      ASSERT_TRUE(stop_lmu_capture());
    }
    // The reason tells the two rounds apart: the first was still open and needed a stop, the
    // second had closed itself.
    EXPECT_EQ(lines_of(capture_path()).back(), lmu_capture_end_json(active ? LMU_CAPTURE_USER_STOPPED
                                                                           : LMU_CAPTURE_LIMIT_REACHED,
                                                                    0, world.wall_ms));
    // The next start needs another file name, since an existing file is refused.
    world.wall_ms += 1;
  }
}

TEST_F(LmuCaptureTest, AStartInTheSameMillisecondFailsAndLeavesTheEarlierFile) {
  ASSERT_TRUE(start_lmu_capture());
  record_lmu_capture_frame(status_of(LMU_STATE_WAITING));
  auto finished = stop_lmu_capture();
  ASSERT_TRUE(finished);
  const std::string before = testing::read_file(capture_path());

  // The clock has not moved, so this start arrives at the same name. The file must be created new,
  // never opened or emptied, and the failed start leaves the stored status alone.
  auto again = start_lmu_capture();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "File exists (os error 17)");
  EXPECT_EQ(testing::read_file(capture_path()), before);
  EXPECT_EQ(stored_capture(), *finished);
}

TEST_F(LmuCaptureTest, AFolderThatCannotBeMadeFailsTheStart) {
  // A plain file takes the place of a parent folder. The temporary stream closes at the end of the
  // statement, so the file is complete before the start runs.
  std::ofstream(world.data.root() / "blocked") << "in the way";
  world.folder = world.data.root() / "blocked" / "captures";
  auto started = start_lmu_capture();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "Not a directory");
  EXPECT_EQ(stored_capture(), LmuCaptureStatus{});
}

// A disk that fills up at some point of the capture: the error names where, the capture stops, and what
// reached the disk before is still whole lines from the header on.
TEST_F(LmuCaptureTest, AFullDiskEndsTheCaptureWithItsError) {
  // The added byte is the line break that follows the header in the file.
  const std::size_t header = lmu_capture_header_json(world.wall_ms).size() + 1;
  // The first live frame of each case, as written.
  const std::string frame_line =
      lmu_capture_frame_json(status_of(LMU_STATE_LIVE, standin_sample(0.01)), world.wall_ms) + "\n";
  struct Case {
    std::string name;
    std::size_t capacity;
    int frames;           // live frames with new samples, all within one second
    bool flush_then_stop; // a second passes (flush) before the stop
    std::string error;    // the status's error after it; empty: the start itself fails
  };
  // Each capacity picks the step that fails. One byte less than the header stops the start. Room
  // for two frames out of twenty fails once the buffer spills over. Ten bytes after the header
  // fail at the flush a second later. Room for exactly one frame lets the frame through and leaves
  // nothing for the end line.
  const std::vector<Case> cases = {
      {"header", header - 1, 0, false, ""},
      {"frame through a full buffer", header + 2 * frame_line.size(), 20, false, "Capture write failed: "},
      {"periodic flush", header + 10, 1, true, "Capture flush failed: "},
      {"end line", header + frame_line.size(), 1, false, "Capture could not finish writing: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Earlier cases have used up space on the same disk, so the allowance is added to what is
    // already taken.
    world.capacity = world.used + c.capacity;
    auto started = start_lmu_capture();
    if (c.error.empty()) {
      ASSERT_FALSE(started);
      EXPECT_EQ(started.error(), DISK_FULL);
      EXPECT_TRUE(fs::exists(capture_path()));  // the created file stays
      EXPECT_FALSE(stored_capture().active);
      // The failed start's file still occupies its name, so the next case needs a later one.
      world.wall_ms += 1;
      continue;
    }
    ASSERT_TRUE(started) << started.error();
    // The growing step makes every sample new, so no frame is skipped, and the clock stands still,
    // so no periodic flush comes in between.
    for (int i = 0; i < c.frames; ++i) record_lmu_capture_frame(status_of(LMU_STATE_LIVE, standin_sample(0.01 * (i + 1))));
    if (c.flush_then_stop) {
      world.now += seconds(1);
      record_lmu_capture_frame(status_of(LMU_STATE_CONNECTED));
    }
    const auto bytes_before_stop = stored_capture().bytes;
    // Where a frame or flush has already failed, the capture is over and this only returns the
    // stored status with its error. In the last case the stop itself runs into the full disk.
    auto stopped = stop_lmu_capture();
    ASSERT_TRUE(stopped);
    EXPECT_FALSE(stopped->active);
    EXPECT_EQ(stopped->error, c.error + DISK_FULL);
    if (c.name == "end line") {
      // An end line that could not be written must not be counted.
      EXPECT_EQ(stopped->bytes, bytes_before_stop);
    }

    const auto lines = lines_of(capture_path());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front() + "\n", lmu_capture_header_json(world.wall_ms) + "\n");
    EXPECT_EQ(lines.back().find("\"type\":\"end\""), std::string::npos);  // cut short: no end line

    // Recording goes on through the next start on a disk with room.
    world.capacity = std::numeric_limits<std::size_t>::max();
    world.wall_ms += 1;
    auto restarted = start_lmu_capture();
    ASSERT_TRUE(restarted);
    // A successful start clears the error of the capture before it.
    EXPECT_FALSE(restarted->error);
    ASSERT_TRUE(stop_lmu_capture());
    world.wall_ms += 1;
  }
}

TEST_F(LmuCaptureTest, APoisonedLockRefusesTheCommandsButFramesAndTheExitGoOn) {
  ASSERT_TRUE(start_lmu_capture());
  // An exception that leaves the function while it holds the lock poisons the state and still
  // reaches the caller.
  EXPECT_THROW(lmu_monitor_state().with([](LmuMonitorState&) -> int { throw std::runtime_error("holder failed"); }),
               std::runtime_error);
  EXPECT_EQ(start_lmu_capture().error(), "Diagnostic state unavailable");
  EXPECT_EQ(stop_lmu_capture().error(), "Diagnostic state unavailable");
  // Recording does not stop at the poisoned lock; the frame shows up as the second of the three
  // records below.
  record_lmu_capture_frame(status_of(LMU_STATE_WAITING));
  EXPECT_TRUE(stored_capture().active);

  finish_lmu_capture_at_exit();
  EXPECT_FALSE(stored_capture().active);
  const auto records = check_file(capture_path());
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[2]["reason"], "application exit");
  finish_lmu_capture_at_exit();  // nothing open: nothing written
  EXPECT_EQ(lines_of(capture_path()).size(), 3u);
}

TEST(LmuCaptureRecords, SampleKeysSortedAndNonFiniteNumbersNull) {
  LmuCaptureSample sample = standin_sample();
  sample.velocity[1] = std::numeric_limits<double>::infinity();
  sample.tyre_celsius[2].reset();
  // A whole number must keep its fraction in the file. The raw line is searched below because 12
  // and 12.0 compare equal once parsed.
  sample.elapsed = 12.0;
  const std::string line = lmu_capture_frame_json(status_of(LMU_STATE_MONITOR, sample), 0);
  const auto record = nlohmann::ordered_json::parse(line);
  expect_sorted_keys(record, "frame");
  EXPECT_EQ(record["sample"]["velocity"][1], nullptr);
  // A missing tyre value becomes null in its place, so the other wheels keep their positions.
  EXPECT_EQ(record["sample"]["tyreCelsius"].size(), 4u);
  EXPECT_EQ(record["sample"]["tyreCelsius"][2], nullptr);
  EXPECT_NE(line.find("\"elapsed\":12.0,"), std::string::npos);
}

}  // namespace
}  // namespace velorin::lmu
