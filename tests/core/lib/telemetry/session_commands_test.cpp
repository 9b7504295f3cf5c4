#include "lib/telemetry/session_commands.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "irsdk/frame_values.h"
#include "irsdk/full_reader.h"
#include "irsdk/process_check.h"
#include "irsdk/sdk_memory.h"
#include "irsdk/session_info_rows.h"
#include "race_scenario.h"
#include "sdk_block_writer.h"
#include "support/platform_fakes.h"
#include "support/test_env.h"

// POSIX leaves this declaration to the program. It is passed to posix_spawn so that the child gets
// this process's environment.
extern char** environ;

namespace velorin {
using namespace irsdk;  // the fixtures build the reader's own records
namespace {

// The stand-in command in a child process; stopped (SIGTERM, then waited for) when destroyed.
class StandinProcess {
 public:
  // Starts the command with its standard output on a pipe, which wait_ready reads. If the pipe or
  // the spawn fails, pid_ stays or becomes -1 and wait_ready answers false.
  explicit StandinProcess(std::vector<std::string> arguments) {
    const auto program = velorin::testing::binary_dir() / "tools" / "irsdk_standin" / "irsdk-standin";
    arguments.insert(arguments.begin(), program.string());
    std::vector<char*> argv;
    // These pointers go into the strings of arguments, so the vector must not change from here
    // until the spawn. The null entry marks the end of the list.
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child runs these actions in the order added: its standard output becomes the write end,
    // then it drops the read end it has no use for.
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    // The call returns an error number and leaves the pid unspecified on failure, hence the reset
    // to -1. It does not search PATH, so argv[0] must be the program's path.
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_ends[1]);
    // The parent has just closed its write end. The pipe therefore reports end of file when the
    // child exits, and wait_ready notices an early death.
    output_ = pipe_ends[0];
  }
  ~StandinProcess() {
    // The guard matters because kill with -1 would signal every process this user may signal.
    // Waiting after the signal reaps the child, so no zombie stays behind.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (output_ >= 0) ::close(output_);
  }
  // A copy would own the same child and descriptor, and both would then be stopped and closed
  // twice.
  StandinProcess(const StandinProcess&) = delete;
  StandinProcess& operator=(const StandinProcess&) = delete;

  // True once the stand-in said "ready" (its first frame is published), within the time given.
  bool wait_ready(int milliseconds) {
    // Output is collected across reads because the word may arrive split between two of them.
    std::string seen;
    while (pid_ > 0 && seen.find("ready") == std::string::npos) {
      pollfd fd{output_, POLLIN, 0};
      if (::poll(&fd, 1, milliseconds) <= 0) return false;
      char buffer[256];
      ssize_t n = ::read(output_, buffer, sizeof buffer);
      // Zero bytes means the child closed its output without getting ready.
      if (n <= 0) return false;
      seen.append(buffer, static_cast<std::size_t>(n));
    }
    return pid_ > 0;
  }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
};

// The command body over a cache of its own, a counting reader and the fake clock.
class CommandBody : public ::testing::Test {
 protected:
  game_data::TelemetrySnapshot snapshot_named(std::string message) {
    return game_data::make_status_snapshot(false, "iracing-process", std::move(message));
  }
  // Builds a new set of callbacks over the same fixture fields on each call, so a test can flip
  // replay_ or fail_next_ between two commands.
  SessionCommandSources sources() {
    SessionCommandSources s;
    s.cache = &cache_;
    s.lock_failure = RELATIVE_CACHE_LOCK_FAILED;
    s.include_field_data = true;
    s.replay_support = [this] { return replay_; };
    s.read = [this](bool field, bool replay) -> base::Result<game_data::TelemetrySnapshot> {
      // The concurrency test calls this from several threads. The lock keeps the count right even
      // if reads were to overlap, which is exactly what that test must be able to detect.
      std::lock_guard lock(reads_mutex_);
      // Counted before the failure check, so failed reads count too. The number goes into the
      // message and shows which read an answer came from.
      ++reads_;
      last_field_ = field;
      last_replay_ = replay;
      if (fail_next_) return base::fail("Could not map iRacing SDK shared memory.");
      return snapshot_named("read " + std::to_string(reads_));
    };
    return s;
  }

  velorin::testing::FakeClock clock_;
  TelemetrySnapshotCache cache_{SDK_SNAPSHOT_MAX_AGE};
  std::mutex reads_mutex_;
  int reads_ = 0;
  bool last_field_ = false, last_replay_ = false, replay_ = false, fail_next_ = false;
};

// An entry is fresh strictly below the limit: at 249 ms the first read is served again, at 250 ms
// a second one happens. The replay flag changes just before that, showing that it is asked for
// anew.
TEST_F(CommandBody, ServesTheCacheWhileYoungerThan250Milliseconds) {
  auto first = read_cached_snapshot(sources());
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->message, "read 1");
  EXPECT_TRUE(last_field_);
  clock_.advance(std::chrono::milliseconds(249));
  EXPECT_EQ(read_cached_snapshot(sources())->message, "read 1");
  clock_.advance(std::chrono::milliseconds(1));
  replay_ = true;
  EXPECT_EQ(read_cached_snapshot(sources())->message, "read 2");
  EXPECT_TRUE(last_replay_);
  EXPECT_EQ(reads_, 2);
}

TEST_F(CommandBody, FailedReadPassesItsTextAndKeepsTheEntry) {
  ASSERT_TRUE(read_cached_snapshot(sources()).ok());
  // Past the 250 ms limit, so the next call has to read instead of answering from the cache.
  clock_.advance(std::chrono::milliseconds(300));
  fail_next_ = true;
  auto failed = read_cached_snapshot(sources());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Could not map iRacing SDK shared memory.");
  fail_next_ = false;
  bool kept = false;
  // Looks at the entry directly, whatever its age. Asking through the command would read again and
  // overwrite the evidence.
  cache_.with_entry([&](auto& entry) { kept = entry && entry->snapshot.message == "read 1"; });
  EXPECT_TRUE(kept);
}

TEST_F(CommandBody, FailedLockAnswersTheCommandsText) {
  try {
    // An exception thrown while the entry is held marks the cache's lock as failed for good. The
    // command then answers with the lock_failure text and does not call the reader.
    cache_.with_entry([](auto&) { throw std::runtime_error("holder failed"); });
  } catch (const std::runtime_error&) {
  }
  auto answer = read_cached_snapshot(sources());
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "Velorin relative SDK cache lock failed");
  EXPECT_EQ(reads_, 0);
}

TEST_F(CommandBody, OtherGameIsAnsweredUnchangedWithoutTouchingTheCache) {
  auto s = sources();
  // When this callback yields a snapshot, that is the whole answer: there is no read and nothing
  // is stored.
  s.other_game_snapshot = [] {
    return std::optional(game_data::make_status_snapshot(false, "f1-udp", "Waiting for F1 telemetry"));
  };
  auto answer = read_cached_snapshot(s);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer->source, "f1-udp");
  EXPECT_EQ(reads_, 0);
  bool empty = false;
  cache_.with_entry([&](auto& entry) { empty = !entry.has_value(); });
  EXPECT_TRUE(empty);
}

TEST(CommandAnswer, SnapshotJsonOrTheFailureText) {
  auto answer = snapshot_answer(game_data::make_status_snapshot(false, "iracing-process", "Not running."));
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ((*answer)["source"], "iracing-process");
  EXPECT_TRUE((*answer)["telemetry"].is_null());
  // Counts the top-level fields, including telemetry although it is null, so a field added to or
  // dropped from the JSON shows up here.
  EXPECT_EQ(answer->size(), 20u);
  auto failed = snapshot_answer(base::fail("Could not map iRacing SDK shared memory."));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Could not map iRacing SDK shared memory.");
}

// Ten callers meet an empty cache while the clock stands still. One of them reads and the others
// find its entry, which requires the cache to stay locked during the read.
TEST_F(CommandBody, ConcurrentCallsShareOneRead) {
  std::vector<std::thread> callers;
  std::vector<std::string> messages(10);
  for (int i = 0; i < 10; ++i) {
    // Each thread writes its own element of a vector sized beforehand, so no lock is needed. The
    // index is captured by value because the loop goes on changing it.
    callers.emplace_back([&, i] { messages[static_cast<std::size_t>(i)] = read_cached_snapshot(sources())->message; });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(reads_, 1);
  for (const auto& m : messages) EXPECT_EQ(m, "read 1");
}

struct ExpectedRelative {
  std::string name;
  double gap;
};

// The relative list worked out directly from the arrays the stand-in wrote: every other car with a
// usable gap, nearest first, eight at most.
std::vector<ExpectedRelative> expected_relative(const CarIdxArrays& a, int player, int cars,
                                                const irsdk_standin::RaceScenario& race) {
  std::vector<ExpectedRelative> all;
  // The bound is inclusive, so 20 cars means indexes 0 to 20. An index without a usable gap drops
  // out below.
  for (int c = 0; c <= cars; ++c) {
    if (c == player) continue;
    // Positive means ahead in both formulas, although the operands are swapped. With est_time 42
    // against the player's 40 the gap is 2; with f2_time 25 against the player's 30 it is 5, and
    // that value wins whenever it is finite and within 120 seconds.
    double gap = a.est_time[c] - a.est_time[player];
    double f2 = a.f2_time[player] - a.f2_time[c];
    if (std::isfinite(f2) && std::fabs(f2) <= 120) gap = f2;
    if (std::isfinite(gap) && std::fabs(gap) <= 120) all.push_back({race.driver_name(c), gap});
  }
  // Sorting ignores the sign, so gaps of 3, -1 and 2 become -1, 2, 3. Stability keeps equally
  // distant cars in index order, and cutting to eight afterwards drops the farthest.
  std::stable_sort(all.begin(), all.end(),
                   [](const auto& l, const auto& r) { return std::fabs(l.gap) < std::fabs(r.gap); });
  if (all.size() > 8) all.resize(8);
  return all;
}

TEST(SessionCommands, RelativeCommandMatchesARunningTwentyCarStandin) {
  velorin::testing::ScopedObjectNamespace names;
  clear_session_cache();
  RELATIVE_SNAPSHOT_CACHE.empty();
  StandinProcess standin({"--as-simulator", "--cars", "20", "--player", "7", "--rate", "20"});
  ASSERT_TRUE(standin.wait_ready(10000));
  auto answer = get_local_iracing_session_relative();
  ASSERT_TRUE(answer.ok()) << answer.error();
  const desktop::Json& s = *answer;
  ASSERT_EQ(s["connected"], true) << s["source"] << ": " << s["message"];
  EXPECT_EQ(s["source"], "irsdk-shared-memory");
  EXPECT_EQ(s["track_name"], "spa 2024 up");
  EXPECT_EQ(s["driver"]["car_idx"], 7);
  const desktop::Json& telemetry = s["telemetry"];
  ASSERT_TRUE(telemetry.is_object());
  EXPECT_EQ(telemetry["field_data_included"], true);
  ASSERT_TRUE(telemetry["session_time"].is_number());

  // Rebuild the frame the stand-in published at that session time and read its arrays.
  irsdk_standin::RaceScenarioOptions options;
  options.cars = 20;
  options.player_car_idx = 7;
  irsdk_standin::RaceScenario race(options);
  irsdk_standin::SdkBlockWriter writer;
  writer.set_session_info(race.session_info_text());
  race.write_frame(writer, telemetry["session_time"].get<double>());
  writer.publish_frame();
  auto frame = read_frame_values(writer.view(), *read_sdk_header(writer.view()), true);
  ASSERT_TRUE(frame);
  const CarIdxArrays& a = frame->arrays;

  const desktop::Json& cars = telemetry["cars"];
  ASSERT_EQ(cars.size(), 20u);  // the pace car is not in the field
  // Below any position in the list, so the first car passes. After that positions may repeat but
  // not fall.
  std::int64_t previous_position = -1;
  for (const auto& car : cars) {
    const auto c = car["car_idx"].get<std::size_t>();
    EXPECT_EQ(car["name"], race.driver_name(static_cast<int>(c)));
    EXPECT_EQ(car["position"], static_cast<std::int64_t>(a.position[c]));
    EXPECT_DOUBLE_EQ(car["lap_dist_pct"].get<double>(), a.lap_dist_pct[c]);
    EXPECT_LE(previous_position, car["position"].get<std::int64_t>());
    previous_position = car["position"].get<std::int64_t>();
  }

  const auto expected = expected_relative(a, 7, 20, race);
  const desktop::Json& relative = telemetry["relative"];
  ASSERT_EQ(relative.size(), expected.size());
  // Two empty lists would match each other and prove nothing.
  ASSERT_FALSE(relative.empty());
  for (std::size_t i = 0; i < relative.size(); ++i) {
    EXPECT_EQ(relative[i]["name"], expected[i].name);
    EXPECT_DOUBLE_EQ(relative[i]["gap_seconds"].get<double>(), expected[i].gap);
    // A gap of exactly zero counts as ahead.
    EXPECT_EQ(relative[i]["ahead"], expected[i].gap >= 0);
  }

  // The plain command answers the same session without the lists.
  auto plain = get_local_iracing_session();
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ((*plain)["connected"], true);
  EXPECT_EQ((*plain)["telemetry"]["field_data_included"], false);
  EXPECT_TRUE((*plain)["telemetry"]["cars"].empty());
}

}  // namespace
}  // namespace velorin
