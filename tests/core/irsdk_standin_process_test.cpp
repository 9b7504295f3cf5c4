// The stand-in command publishes a race in another process; this process reads it back through the
// platform mapping, as the real readers do.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

extern char** environ;

namespace velorin::irsdk {
namespace {

using namespace std::chrono_literals;
using irsdk_standin::RaceScenario;
using irsdk_standin::SdkBlockWriter;
using irsdk_standin::SdkSharedMemoryPublisher;

class StandinProcess {
 public:
  explicit StandinProcess(std::vector<std::string> arguments) {
    const std::string program = (testing::binary_dir() / "tools" / "irsdk_standin" / "irsdk-standin").string();
    arguments.insert(arguments.begin(), program);
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_ends[1]);
    output_ = pipe_ends[0];
  }
  ~StandinProcess() {
    stop();
    if (output_ >= 0) ::close(output_);
  }

  // The first line the command prints, within the time limit.
  std::string first_line(std::chrono::milliseconds limit) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd wanted{output_, POLLIN, 0};
      if (::poll(&wanted, 1, 50) <= 0) continue;
      char c = 0;
      if (::read(output_, &c, 1) != 1) break;
      if (c == '\n') return line;
      line.push_back(c);
    }
    return line;
  }

  // Stops the command and answers its exit code.
  int stop() {
    if (pid_ <= 0) return exit_code_;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exit_code_;
  }

  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  int exit_code_ = -1;
};

std::string frame_json_without_tick(platform::ByteView view) {
  auto header = read_sdk_header(view);
  if (!header) return "no header";
  auto frame = read_frame_values(view, *header, true);
  if (!frame) return "no frame";
  frame->values.tick_count.reset();
  return game_data::compact_json_text(game_data::telemetry_values_json(frame->values));
}

TEST(StandinProcess, AnotherProcessReadsTheRaceTheCommandPublishes) {
  testing::ScopedObjectNamespace name_space;
  StandinProcess standin({"--as-simulator", "--rate", "60", "--seconds", "60", "--namespace", name_space.name()});
  ASSERT_TRUE(standin.started());
  ASSERT_EQ(standin.first_line(10s).rfind("ready ", 0), 0u);

  // The data-valid event is signalled frame by frame.
  auto event = platform::open_named_event(SDK_DATA_VALID_EVENT_NAME);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->wait(2000ms), platform::EventWait::signalled);

  auto opened = platform::open_shared_memory(SDK_MEMORY_NAME);
  ASSERT_EQ(opened.status, platform::SharedMemoryOpenStatus::opened) << opened.system_text;
  const auto view = opened.view.bytes();
  auto header = read_sdk_header(view);
  ASSERT_TRUE(header);
  EXPECT_TRUE(sdk_connected(*header));
  auto latest = select_latest_buffer(*header);
  ASSERT_TRUE(latest);
  EXPECT_GT(latest->tick_count, 0);
  auto session = read_session_info_text(view, *header);
  ASSERT_TRUE(session);
  EXPECT_NE(session->find("TrackDisplayName: Circuit de Spa-Francorchamps"), std::string::npos);

  // Every value matches the same race rebuilt here from the frame's session time. The command may move
  // on meanwhile, so a torn read is retried.
  RaceScenario race;
  bool matched = false;
  for (int attempt = 0; attempt < 5 && !matched; ++attempt) {
    auto frame = read_frame_values(view, *read_sdk_header(view), true);
    ASSERT_TRUE(frame);
    ASSERT_TRUE(frame->values.session_time);
    SdkBlockWriter writer;
    writer.set_session_info(race.session_info_text());
    race.write_frame(writer, *frame->values.session_time);
    writer.publish_frame();
    const std::string here = frame_json_without_tick(writer.view());
    const std::string there = frame_json_without_tick(view);
    matched = here == there;
    if (!matched && attempt == 4) {
      EXPECT_EQ(there, here);
    }
  }
  EXPECT_TRUE(matched);

  // The command runs under the simulator's name, so the process check passes.
  EXPECT_TRUE(find_iracing_process());

  // Ticks advance at the chosen rate.
  const std::int32_t before = select_latest_buffer(*read_sdk_header(view))->tick_count;
  std::this_thread::sleep_for(200ms);
  const std::int32_t after = select_latest_buffer(*read_sdk_header(view))->tick_count;
  EXPECT_GE(after - before, 5);

  EXPECT_EQ(standin.stop(), 0);
  EXPECT_EQ(platform::open_shared_memory(SDK_MEMORY_NAME).status, platform::SharedMemoryOpenStatus::not_found)
      << "the block goes away with the command";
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
    auto opened = platform::open_shared_memory(SDK_MEMORY_NAME);
    ASSERT_EQ(opened.status, platform::SharedMemoryOpenStatus::opened);
    EXPECT_EQ(opened.view.bytes().size(), writer.bytes().size());
  }
  // Cut inside the variable table: the header still claims the whole block.
  ASSERT_TRUE(publisher->truncate(144 + 144 * 10));
  {
    auto opened = platform::open_shared_memory(SDK_MEMORY_NAME);
    ASSERT_EQ(opened.status, platform::SharedMemoryOpenStatus::opened);
    const auto view = opened.view.bytes();
    auto header = read_sdk_header(view);
    ASSERT_TRUE(header);
    EXPECT_FALSE(read_session_info_text(view, *header));
    auto frame = read_frame_values(view, *header, true);
    ASSERT_TRUE(frame) << "the header's values are in range";
    EXPECT_FALSE(frame->values.speed_mps) << "the buffer lies beyond the view";
    EXPECT_TRUE(frame->arrays.position.empty());
  }
  ASSERT_TRUE(publisher->truncate(0));
  EXPECT_EQ(platform::open_shared_memory(SDK_MEMORY_NAME).status, platform::SharedMemoryOpenStatus::not_mapped);
}

}  // namespace
}  // namespace velorin::irsdk
