// The stand-in command publishes a race in another process; this process reads it back through the
// platform mapping, as the real readers do.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "game_data/telemetry_json.h"
#include "irsdk/frame_values.h"
#include "irsdk/process_check.h"
#include "irsdk/sdk_memory.h"
#include "platform/named_event.h"
#include "platform/shared_memory.h"
#include "race_scenario.h"
#include "sdk_block_writer.h"
#include "support/platform_fakes.h"
#include "support/test_env.h"

// POSIX leaves the declaration of environ to the program. It is passed to posix_spawn so that the
// child starts with this process's environment.
extern char** environ;

namespace velorin::irsdk {
namespace {

using namespace std::chrono_literals;
using irsdk_standin::RaceScenario;
using irsdk_standin::SdkBlockWriter;
using irsdk_standin::SdkSharedMemoryPublisher;

// Owns one child process and the read end of a pipe that carries its standard output. A pid_ above
// zero means the child has not been reaped. Both stop() and wait_for_exit() put pid_ back to -1
// once they have collected the exit status, so a later call cannot signal or wait for a number the
// system may have given to another process.
class StandinProcess {
 public:
  explicit StandinProcess(std::vector<std::string> arguments) {
    const std::string program = (testing::binary_dir() / "tools" / "irsdk_standin" / "irsdk-standin").string();
    arguments.insert(arguments.begin(), program);
    // argv holds bare pointers into the strings of arguments, closed by the null that posix_spawn
    // needs, so arguments must not change between here and the spawn.
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    int pipe_ends[2];
    // Without a pipe nothing is spawned: pid_ and output_ stay at -1, started() answers false and
    // the destructor has nothing to release.
    if (::pipe(pipe_ends) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, standard output becomes the pipe's write end, and the read end, which belongs
    // to this process, is closed.
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    // posix_spawn returns an error number and leaves the pid unspecified on failure, so pid_ is
    // set back to -1 by hand.
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_ends[1]);
    // This process has given up its write end by now. The child's side is then the one keeping the
    // pipe open, and first_line() meets the end of the stream as soon as the child exits.
    output_ = pipe_ends[0];
  }
  // The child is stopped and reaped before its pipe closes. This also cleans up when a failed
  // ASSERT leaves the test early.
  ~StandinProcess() {
    stop();
    if (output_ >= 0) ::close(output_);
  }

  // The first line the command prints, within the time limit.
  std::string first_line(std::chrono::milliseconds limit) {
    // Reads one byte at a time so that nothing after the newline is taken from the pipe. At the
    // time limit, or when the stream ends first, the answer is whatever has arrived, which may be
    // empty.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      // Each poll lasts at most 50 ms, so the deadline is looked at again even while the command
      // prints nothing.
      pollfd wanted{output_, POLLIN, 0};
      if (::poll(&wanted, 1, 50) <= 0) continue;
      char c = 0;
      // Anything but one byte means the end of the stream or an error, so waiting longer would
      // bring nothing.
      if (::read(output_, &c, 1) != 1) break;
      if (c == '\n') return line;
      line.push_back(c);
    }
    return line;
  }

  // Stops the command and answers its exit code.
  int stop() {
    // A child that is already reaped is not signalled again; the remembered code is answered, or
    // -1 if none was ever started. The destructor relies on this after a test has called stop()
    // itself.
    if (pid_ <= 0) return exit_code_;
    ::kill(pid_, SIGTERM);
    // waitpid blocks until the child has ended, so a test can check straight after stop() that the
    // shared block is gone.
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    // WIFEXITED is false when the signal itself ended the child. A code of 0 from stop() therefore
    // shows that the command handled SIGTERM and exited by its own path.
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exit_code_;
  }

  // Waits for the command to end by itself and answers its exit code (-1 if it is still running).
  int wait_for_exit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      // With WNOHANG, waitpid answers 0 while the child still runs; its own pid comes back just
      // once, when it is reaped, so the status has to be kept then.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    return pid_ > 0 ? -1 : exit_code_;
  }

  // Stays true until the child is reaped, even if it has already exited by itself.
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  int exit_code_ = -1;
};

// The tick count is removed because a frame rebuilt in this process has a counter of its own.
// Failures come back as text so that a mismatch prints readably; the caller has already read one
// side's frame, so two failures cannot pass for a match.
std::string frame_json_without_tick(platform::ByteView view) {
  auto header = read_sdk_header(view);
  if (!header) return "no header";
  auto frame = read_frame_values(view, *header, true);
  if (!frame) return "no frame";
  frame->values.tick_count.reset();
  return game_data::compact_json_text(game_data::telemetry_values_json(frame->values));
}

TEST(StandinProcess, AnotherProcessReadsTheRaceTheCommandPublishes) {
  // Declared before the child so that it outlives it. The name is passed on the command line,
  // which makes both processes use the same set of object names.
  testing::ScopedObjectNamespace name_space;
  StandinProcess standin({"--as-simulator", "--rate", "60", "--seconds", "60", "--namespace", name_space.name()});
  ASSERT_TRUE(standin.started());
  // The event and the memory below are opened once, without retrying, so the test must first see
  // the line that announces them.
  ASSERT_EQ(standin.first_line(10s).rfind("ready ", 0), 0u);

  // The data-valid event is signalled frame by frame.
  auto event = platform::open_named_event(SDK_DATA_VALID_EVENT_NAME);
  ASSERT_TRUE(event) << event.error();
  EXPECT_EQ((*event)->wait(10000ms), platform::EventWait::signalled);

  auto opened = platform::open_shared_memory(SDK_MEMORY_NAME);
  ASSERT_EQ(opened.status, platform::SharedMemoryOpenStatus::opened) << opened.system_text;
  auto header = read_sdk_header(opened.view);
  ASSERT_TRUE(header);
  EXPECT_TRUE(sdk_connected(*header));
  auto latest = select_latest_buffer(*header);
  ASSERT_TRUE(latest);
  EXPECT_GT(latest->tick_count, 0);
  auto session = read_session_info_text(opened.view, *header);
  ASSERT_TRUE(session);
  EXPECT_NE(session->find("TrackDisplayName: Circuit de Spa-Francorchamps"), std::string::npos);

  // Every value matches the same race rebuilt here from the frame's session time. The frame is read from
  // one copy of the block, so the command moving on meanwhile cannot pair one frame's time with another's
  // values; a copy taken while the command wrote is torn and tried again.
  RaceScenario race;
  bool matched = false;
  for (int attempt = 0; attempt < 5 && !matched; ++attempt) {
    std::vector<std::byte> copy(opened.view.size());
    ASSERT_TRUE(platform::read_whole(opened.view, 0, copy));
    const platform::ByteView taken(copy);
    auto frame = read_frame_values(taken, *read_sdk_header(taken), true);
    ASSERT_TRUE(frame);
    ASSERT_TRUE(frame->values.session_time);
    SdkBlockWriter writer;
    writer.set_session_info(race.session_info_text());
    // write_frame is given the session time and no tick or clock, so the time found in the copy is
    // enough to rebuild the same frame.
    race.write_frame(writer, *frame->values.session_time);
    writer.publish_frame();
    const std::string here = frame_json_without_tick(writer.view());
    const std::string there = frame_json_without_tick(taken);
    matched = here == there;
    // A mismatch is tolerated on the first four attempts; the last one compares the texts again so
    // that the failure prints both.
    if (!matched && attempt == 4) {
      EXPECT_EQ(there, here);
    }
  }
  EXPECT_TRUE(matched);

  // The command runs under the simulator's name, so the process check passes.
  EXPECT_TRUE(find_iracing_process());

  // Ticks advance one a frame, at the chosen rate of session time. A busy machine may hold the command
  // back, so the advance is waited for rather than timed.
  const auto tick_and_time = [&]() -> std::pair<std::int64_t, double> {
    // Reads the live mapping. A tick of -1 marks a failed read; in the loop below it makes the
    // advance negative, so the wait simply goes on.
    const auto header = read_sdk_header(opened.view);
    if (!header) return {-1, 0.0};
    const auto frame = read_frame_values(opened.view, *header, true).frame;
    if (!frame || !frame->values.tick_count || !frame->values.session_time) return {-1, 0.0};
    return {*frame->values.tick_count, *frame->values.session_time};
  };
  const auto before = tick_and_time();
  ASSERT_GE(before.first, 0);
  auto after = before;
  for (const auto deadline = std::chrono::steady_clock::now() + 10s;
       after.first - before.first < 5 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(20ms);
    after = tick_and_time();
  }
  EXPECT_GE(after.first - before.first, 5);
  // At 60 frames per second, 5 ticks should take 5 / 60 = 0.083 s of session time, and 0.083 * 60
  // gives 5 again. The tolerance is one tick.
  EXPECT_NEAR((after.second - before.second) * 60.0, static_cast<double>(after.first - before.first), 1.0);

  EXPECT_EQ(standin.stop(), 0);
  EXPECT_EQ(platform::open_shared_memory(SDK_MEMORY_NAME).status, platform::SharedMemoryOpenStatus::not_found)
      << "the block goes away with the command";
}

struct FrameLogLine {
  std::int64_t tick = 0;
  std::int64_t nanoseconds = 0;
};

// Reads pairs of whole numbers until one fails to parse. A malformed tail ends the list silently,
// so callers check the number of lines.
std::vector<FrameLogLine> read_frame_log(const std::filesystem::path& path) {
  std::istringstream text(testing::read_file(path));
  std::vector<FrameLogLine> lines;
  FrameLogLine line;
  while (text >> line.tick >> line.nanoseconds) lines.push_back(line);
  return lines;
}

std::int64_t realtime_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The log is written both when the frames run out and when the command is stopped; either way it holds
// every published frame, stamped with the wall clock that pages can compare against.
TEST(StandinProcess, FrameLogStampsEveryPublishedFrameWithTheWallClock) {
  struct Case {
    const char* name;
    std::vector<std::string> length;
    bool stopped;
  };
  // The second case may run for 60 seconds, far beyond the waits below, so it is the signal that
  // ends it.
  const std::vector<Case> cases = {
      {"frames run out", {"--frames", "12"}, false},
      {"stopped by SIGTERM", {"--seconds", "60"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScopedObjectNamespace name_space;
    // The process id keeps test processes running side by side apart, and removing a leftover file
    // keeps old lines out of the count.
    const auto log = std::filesystem::temp_directory_path() / ("velorin-frame-log-" + std::to_string(::getpid()));
    std::filesystem::remove(log);
    std::vector<std::string> arguments = {"--rate", "60", "--namespace", name_space.name(), "--frame-log", log.string()};
    arguments.insert(arguments.end(), c.length.begin(), c.length.end());
    // Taken before the child starts, as `after` is taken once it has ended, so every stamp in the
    // log must lie between the two.
    const std::int64_t before = realtime_ns();
    StandinProcess standin(arguments);
    ASSERT_TRUE(standin.started());
    const std::string ready = standin.first_line(10s);
    ASSERT_EQ(ready.rfind("ready ", 0), 0u) << ready;
    if (c.stopped) {
      // Stopped once it has published a few frames, however long a busy machine makes that take.
      auto opened = platform::open_shared_memory(SDK_MEMORY_NAME);
      ASSERT_EQ(opened.status, platform::SharedMemoryOpenStatus::opened) << opened.system_text;
      const auto ticks = [&]() { return select_latest_buffer(*read_sdk_header(opened.view))->tick_count; };
      // Skips the six characters of "ready ": "ready 120" gives 120.
      const std::int64_t first = std::stoll(ready.substr(6));
      for (const auto deadline = std::chrono::steady_clock::now() + 10s;
           ticks() - first < 5 && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(20ms);
      }
      EXPECT_EQ(standin.stop(), 0);
    } else {
      EXPECT_EQ(standin.wait_for_exit(10s), 0);
    }
    const std::int64_t after = realtime_ns();

    const auto lines = read_frame_log(log);
    std::filesystem::remove(log);
    if (c.stopped) {
      EXPECT_GE(lines.size(), 5u);
    } else {
      // The frame announced as ready is one of the twelve.
      EXPECT_EQ(lines.size(), 12u);
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().tick, std::stoll(ready.substr(6))) << "the first line is the frame announced as ready";
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_GE(lines[i].nanoseconds, before) << "line " << i;
      EXPECT_LE(lines[i].nanoseconds, after) << "line " << i;
      if (i == 0) continue;
      // Steps of exactly one show that no frame was left out or logged twice.
      EXPECT_EQ(lines[i].tick, lines[i - 1].tick + 1) << "line " << i;
      EXPECT_GT(lines[i].nanoseconds, lines[i - 1].nanoseconds) << "line " << i;
    }
  }
}

TEST(StandinProcess, AFrameLogThatCannotBeOpenedStopsTheCommandBeforeItPublishes) {
  testing::ScopedObjectNamespace name_space;
  StandinProcess standin({"--frames", "5", "--namespace", name_space.name(), "--frame-log",
                          "/nonexistent-folder/frames.log"});
  ASSERT_TRUE(standin.started());
  // The command exits without printing, which closes the pipe, so this normally returns before the
  // two seconds are up.
  EXPECT_EQ(standin.first_line(2s), "");
  EXPECT_EQ(standin.wait_for_exit(10s), 1);
  EXPECT_EQ(platform::open_shared_memory(SDK_MEMORY_NAME).status, platform::SharedMemoryOpenStatus::not_found);
}

TEST(SharedMemoryMapping, TruncatedAndEmptyBlocksNeverReadPastTheView) {
  testing::ScopedObjectNamespace name_space;
  EXPECT_EQ(platform::open_shared_memory(SDK_MEMORY_NAME).status, platform::SharedMemoryOpenStatus::not_found);
  std::string error;
  auto publisher = SdkSharedMemoryPublisher::create(&error);
  ASSERT_TRUE(publisher) << error;
  RaceScenario race;
  SdkBlockWriter writer;
  writer.set_session_info(race.session_info_text());
  race.write_frame(writer, 100.0);
  writer.publish_frame();
  ASSERT_TRUE(publisher->publish(writer));
  {
    // Each opening has a scope of its own, so no view taken at the old size is in use when the
    // block is cut.
    auto opened = platform::open_shared_memory(SDK_MEMORY_NAME);
    ASSERT_EQ(opened.status, platform::SharedMemoryOpenStatus::opened);
    EXPECT_EQ(opened.view.size(), writer.bytes().size());
  }
  // Cut inside the variable table: the header still claims the whole block.
  ASSERT_TRUE(publisher->truncate(144 + 144 * 10));
  {
    auto opened = platform::open_shared_memory(SDK_MEMORY_NAME);
    ASSERT_EQ(opened.status, platform::SharedMemoryOpenStatus::opened);
    // The cut leaves 144 + 1440 = 1584 bytes. The header still reads, but what it points to no
    // longer fits, so the session text and the frame must both be refused.
    auto header = read_sdk_header(opened.view);
    ASSERT_TRUE(header);
    EXPECT_FALSE(read_session_info_text(opened.view, *header));
    const auto frame = read_frame_values(opened.view, *header, true);
    EXPECT_FALSE(frame.whole) << "the header's values are in range, but the block ends inside its table";
    EXPECT_FALSE(frame.frame);
  }
  // An empty block still exists under its name, so the answer is not_mapped rather than not_found.
  ASSERT_TRUE(publisher->truncate(0));
  EXPECT_EQ(platform::open_shared_memory(SDK_MEMORY_NAME).status, platform::SharedMemoryOpenStatus::not_mapped);
}

}  // namespace
}  // namespace velorin::irsdk
