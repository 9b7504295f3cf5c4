/*
 * Drives read_iracing_snapshot from end to end against a real named shared memory block, with a
 * fake clock and a fake process list around it. The writer composes the block, the publisher
 * copies it into shared memory, and the reader goes from process check through mapping, heartbeat
 * and session text to a TelemetrySnapshot. The process cache, the heartbeat, the session cache and
 * the kept view belong to the whole process and outlive a single read, so many tests are about
 * which outcome clears which of them. Smaller tests check the replay rule and the session number
 * directly.
 */
#include "irsdk/full_reader.h"

#include <cstddef>

#include <gtest/gtest.h>

#include "irsdk/process_check.h"
#include "irsdk/session_info_rows.h"
#include "logging/short_block_note.h"
#include "race_scenario.h"
#include "sdk_block_writer.h"
#include "support/platform_fakes.h"
#include "support/session_text_fixture.h"
#include "support/test_env.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/object_names.h"
#include "support/other_user.h"
#endif

namespace velorin::irsdk {
namespace {

using irsdk_standin::SdkBlockWriter;
using irsdk_standin::SdkSharedMemoryPublisher;
using std::chrono::milliseconds;

constexpr const char* simulator = "iRacingSim64DX11.exe";

// Gives each test a running simulator with six cars, player at index 3, and a published block.
// Members are destroyed in reverse order, so the publisher goes before the name space, clock and
// process list it was used with. SetUp renews the shared checks only after the fake clock member
// exists.
class FullReader : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each fake clock starts afresh, so the process-wide checks start afresh too.
    iracing_process_cache().with([](IracingProcessCache& cache) { cache = new_iracing_process_cache(); });
    sdk_heartbeat_state().with([](SdkHeartbeatState& state) { state = new_sdk_heartbeat_state(); });
    clear_session_cache();
    clock_.advance(milliseconds(1000));  // the process check scans on the first read
    std::string error;
    publisher_ = SdkSharedMemoryPublisher::create(&error);
    ASSERT_TRUE(publisher_) << error;
    velorin::testing::SessionTextOptions text;
    text.cars = 6;
    text.player_car_idx = 3;
    writer_.set_session_info(velorin::testing::make_session_text(text));
    writer_.set_value("SessionNum", SdkVarType::integer, 2);
    writer_.set_value("IsOnTrack", SdkVarType::boolean, 1);
    // Index 0 is the pace car, with position 0. Cars 1 and 2 have positions 2 and 1, so a list
    // sorted by position differs from one sorted by index.
    writer_.set_variable("CarIdxPosition", SdkVarType::integer, 8, {0, 2, 1, 3, 4, 5, 6});
    writer_.set_variable("CarIdxLapDistPct", SdkVarType::float32, 8, {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7});
    writer_.set_variable("CarIdxEstTime", SdkVarType::float32, 8, {0, 10, 20, 30, 40, 50, 60});
    publish();
  }
  void TearDown() override {
    // These states are process-wide, and the next test would otherwise begin with this test's
    // session and tick.
    reset_sdk_heartbeat();
    clear_session_cache();
  }

  // publish_frame has to run first: it completes the new frame in the writer's own bytes, which
  // are then copied to shared memory. The function returns void because ASSERT_TRUE needs that.
  void publish() {
    writer_.publish_frame();
    ASSERT_TRUE(publisher_->publish(writer_));
  }
  // One read a little later, with a fresh frame unless told otherwise.
  game_data::TelemetrySnapshot read(bool field = false, bool replay = false, bool new_frame = true) {
    // 100 ms is exactly how long a process scan stays cached, so each read scans again and a
    // change made through processes_ shows at once.
    clock_.advance(milliseconds(100));
    // Publishing would rewrite a truncated block and needs a publisher, so tests that cut the
    // block or drop the publisher pass false here.
    if (new_frame) publish();
    auto result = read_iracing_snapshot(field, replay);
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error());
    // A failed read is reported above and gives an empty snapshot, so the caller's checks can go
    // on without dereferencing an error.
    return result.ok() ? *result : game_data::TelemetrySnapshot{};
  }

  velorin::testing::ScopedAppData app_data_;  // the log of short blocks
  velorin::testing::ScopedObjectNamespace names_;
  velorin::testing::FakeClock clock_;
  velorin::testing::FakeProcessList processes_{{"explorer.exe", simulator}};
  SdkBlockWriter writer_;
  std::unique_ptr<SdkSharedMemoryPublisher> publisher_;
};

// Checks that a snapshot carries no session or telemetry content. session_info_update is left to
// the callers because it differs: it is absent without a process but present for a stale
// heartbeat.
void expect_status_only(const game_data::TelemetrySnapshot& s) {
  EXPECT_FALSE(s.track_name);
  EXPECT_FALSE(s.driver);
  EXPECT_FALSE(s.telemetry);
  EXPECT_TRUE(s.session_types.empty());
  EXPECT_FALSE(s.replay_detected);
}

TEST_F(FullReader, LiveSessionWithFieldData) {
  auto s = read(true);
  EXPECT_TRUE(s.connected);
  EXPECT_EQ(s.source, "irsdk-shared-memory");
  EXPECT_EQ(s.message, SESSION_MESSAGE_CONNECTED);
  EXPECT_EQ(s.session_info_update, writer_.session_info_update());
  EXPECT_EQ(s.track_id, 525);
  EXPECT_EQ(s.session_num, 2);
  EXPECT_EQ(s.session_type, "Race");  // session 2 of the list
  ASSERT_TRUE(s.driver);
  EXPECT_EQ(s.driver->car_idx, 3);
  ASSERT_TRUE(s.telemetry);
  EXPECT_EQ(s.telemetry->field_data_included, true);
  ASSERT_EQ(s.telemetry->cars.size(), 6u);  // the pace car is left out
  // Sorted by position: car 2 holds position 1.
  EXPECT_EQ(s.telemetry->cars[0].car_idx, 2);
  EXPECT_EQ(s.telemetry->cars[0].name, velorin::testing::fixture_driver_name(2));
  // Seven cars have data, and leaving out the player gives six.
  ASSERT_EQ(s.telemetry->relative.size(), 6u);  // the pace car stays in the relative list
  // The player's estimated time is 30 and its neighbours have 20 and 40, so the nearest gaps are
  // 10 seconds long.
  EXPECT_EQ(s.telemetry->relative[0].gap_seconds, -10.0);
  EXPECT_FALSE(s.replay_detected);

  auto light = read(false);
  ASSERT_TRUE(light.telemetry);
  EXPECT_EQ(light.telemetry->field_data_included, false);
  EXPECT_TRUE(light.telemetry->cars.empty());
}

TEST_F(FullReader, ProcessAbsentEmptiesTheCache) {
  read();
  ASSERT_TRUE(clone_session_cache());
  processes_.set({"explorer.exe"});
  // This read still publishes a fresh, connected frame, so the process list alone decides the
  // outcome.
  auto s = read();
  EXPECT_FALSE(s.connected);
  EXPECT_EQ(s.source, "iracing-process");
  EXPECT_EQ(s.message, "iRacing simulator process is not running.");
  EXPECT_FALSE(s.session_info_update);
  expect_status_only(s);
  EXPECT_FALSE(clone_session_cache());
}

// A missing block while the process runs is treated as a pause between sessions: unlike a missing
// process, it leaves the parsed session in the cache.
TEST_F(FullReader, NoSharedMemoryKeepsTheCache) {
  read();
  publisher_.reset();
  auto s = read(false, false, false);
  EXPECT_FALSE(s.connected);
  EXPECT_EQ(s.source, "irsdk-shared-memory");
  EXPECT_EQ(s.message, "iRacing is not currently running a simulator session.");
  expect_status_only(s);
  EXPECT_TRUE(clone_session_cache());
}

TEST_F(FullReader, BlockThatCannotBeMappedIsTheOneFailure) {
  read();
  ASSERT_TRUE(publisher_->truncate(0));  // an empty block exists but gives no view
  clock_.advance(milliseconds(100));
  // Called directly because read() expects every result to be ok. The clock is moved by hand for
  // the same reason.
  auto result = read_iracing_snapshot(false, false);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Could not map iRacing SDK shared memory.");
  EXPECT_TRUE(clone_session_cache());
}

// A block cut short of what its header describes (the session text, the variable table or the values)
// reads as not connected with its message, keeps the session cache, and is read whole again once the
// simulator has written it whole.
TEST_F(FullReader, ABlockCutShortReadsAsNotConnectedUntilItIsWhole) {
  // This first read fills the session cache, which the cuts outside the session text rely on.
  ASSERT_TRUE(read().connected);
  SdkHeader header{};
  // The offsets come from the writer's own header, so the cuts stay in the right places if the
  // layout changes.
  ASSERT_TRUE(platform::copy_from_view(writer_.view(), 0, header));
  const auto at = [](std::int32_t offset) { return static_cast<std::size_t>(offset); };
  struct Case {
    const char* name;
    std::size_t size;
    bool new_session;  // the text is read again: the cut lies inside it
  };
  const Case cases[] = {
      {"inside the session text", at(header.session_info_offset) + 10, true},
      {"inside the variable table", at(header.variable_header_offset) + 200, false},
      {"inside the values", at(header.buffers[0].buffer_offset) + 4, false},
      {"inside the header", 40, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With an unchanged counter the cached parse would be used and the cut text would not be
    // looked at.
    if (c.new_session) writer_.set_session_info_update(header.session_info_update + 1);
    // The block is published whole before it is cut. The read that follows must not publish, or it
    // would restore the block before the reader saw it.
    publish();
    ASSERT_TRUE(publisher_->truncate(c.size));
    auto cut = read(true, false, false);
    EXPECT_FALSE(cut.connected);
    EXPECT_EQ(cut.message, MESSAGE_SHORT_BLOCK);
    expect_status_only(cut);
    // The view is dropped so that the next read maps the block at its new size, while the session
    // cache stays.
    EXPECT_FALSE(sdk_view_kept());
    EXPECT_TRUE(clone_session_cache());
    auto whole = read(true);
    EXPECT_TRUE(whole.connected);
    EXPECT_EQ(whole.track_name, "spa 2024 up");
    EXPECT_FALSE(whole.telemetry->cars.empty());
  }
  const std::string log = velorin::testing::read_file(app_data_.logs() / "velorin.log");
  EXPECT_NE(log.find(logging::short_block_note_text(SDK_MEMORY_NAME)), std::string::npos) << log;
}

#ifndef _WIN32
// A block under the SDK's name that is not this user's alone is no simulator of this user's: the reads
// find no shared memory, and the log says once whose block it is.
class ForeignBlock : public FullReader {
 protected:
  void expect_refused(const std::string& refusal_part) {
    // Several reads are needed to show that the refusal is logged once and not per read. None of
    // them publishes, so the block stays as the test prepared it.
    for (int i = 0; i < 3; ++i) {
      auto s = read(false, false, false);
      EXPECT_FALSE(s.connected);
      EXPECT_EQ(s.message, MESSAGE_NO_SHARED_MEMORY);
      expect_status_only(s);
    }
    const std::string log = velorin::testing::read_file(app_data_.logs() / "velorin.log");
    const auto line = log.find("[WARN] Shared memory \"" + std::string(SDK_MEMORY_NAME) + "\" is not read: ");
    ASSERT_NE(line, std::string::npos) << log;
    // The first refusal line is cut out and searched for the reason. The rest of the log, from the
    // end of that line, must hold no second one.
    const auto line_end = log.find('\n', line);
    EXPECT_NE(log.substr(line, line_end - line).find(refusal_part), std::string::npos) << log;
    EXPECT_EQ(log.find("is not read", line_end), std::string::npos) << "one line for many reads: " << log;
  }
};

TEST_F(ForeignBlock, OneOtherUsersMayWrite) {
  const int descriptor = ::shm_open(platform::posix_object_name(SDK_MEMORY_NAME).c_str(), O_RDWR | O_CLOEXEC, 0);
  ASSERT_GE(descriptor, 0);
  // fchmod sets the mode exactly, whereas the mode given when a block is created is reduced by the
  // umask.
  ASSERT_EQ(::fchmod(descriptor, 0666), 0);
  expect_refused("can be written by other users (mode 0666)");
  // Mode 0644 still lets other users read the block. Only their write permission leads to a
  // refusal, so the same block is now accepted.
  ASSERT_EQ(::fchmod(descriptor, 0644), 0);
  ::close(descriptor);
  EXPECT_TRUE(read().connected);
}

TEST_F(ForeignBlock, OneAnotherUserMade) {
  if (!velorin::testing::running_as_root()) {
    GTEST_SKIP() << "needs root, to make a block as another user (CI runs as root)";
  }
  // The fixture's block must be gone before another user can create one with the same name.
  publisher_.reset();
  // The block made below gives up its name without removing it, so this guard removes it on every
  // way out, including a failed ASSERT.
  struct Removed {
    ~Removed() { platform::remove_shared_memory(SDK_MEMORY_NAME); }
  } removed;
  // The callback reports through its returned text, and the checks below turn that into a test
  // result.
  auto made = velorin::testing::run_as_other_user([&] {
    const auto& bytes = writer_.bytes();
    auto created = platform::create_shared_memory(SDK_MEMORY_NAME, bytes.size());
    if (!created) return "not made: " + created.error();
    std::copy(bytes.begin(), bytes.end(), (*created)->bytes().begin());
    (*created)->release_name();
    return std::string("made");
  });
  ASSERT_TRUE(made) << made.error();
  ASSERT_EQ(*made, "made");
  expect_refused("belongs to nobody");
}
#endif

// Two things lead to the same stale answer: a cleared connected flag at once, and a tick that
// stands still for 850 ms. Both are temporary, and the next connected frame with a new tick is
// read again.
TEST_F(FullReader, DisconnectedOrStaleWithoutReplaySupport) {
  read();
  writer_.set_connected(false);
  auto s = read();
  EXPECT_FALSE(s.connected);
  EXPECT_EQ(s.source, "irsdk-stale-heartbeat");
  EXPECT_EQ(s.message, "iRacing telemetry stopped advancing; the simulator has closed or disconnected.");
  EXPECT_EQ(s.session_info_update, writer_.session_info_update());
  expect_status_only(s);
  // Unlike a missing block, a stale heartbeat empties the session cache.
  EXPECT_FALSE(clone_session_cache());

  writer_.set_connected(true);
  EXPECT_TRUE(read().connected);
  // The last tick change was seen by the read just above. Adding 650 ms here and 100 ms in read()
  // gives 750 ms, still fresh; the next read adds 100 ms and reaches the limit of 850 ms.
  clock_.advance(milliseconds(650));
  EXPECT_TRUE(read(false, false, false).connected);  // the tick has not moved for 750 ms
  auto stale = read(false, false, false);            // 850 ms
  EXPECT_EQ(stale.source, "irsdk-stale-heartbeat");
  auto again = read();
  EXPECT_TRUE(again.connected);
  EXPECT_TRUE(again.track_name);
}

TEST_F(FullReader, ViewIsKeptWhileTheSimulatorRunsAndReleasedWhenItIsGone) {
  // The kept view can be left over from an earlier test, so it is released to start from a known
  // state.
  release_kept_sdk_view();
  EXPECT_EQ(read(true).track_name, "spa 2024 up");
  EXPECT_TRUE(sdk_view_kept());

  // A resized block is mapped afresh: the whole larger text is read, nothing past the old end.
  velorin::testing::SessionTextOptions text;
  // Forty cars make the text longer than the first one. Driver 33 does not exist in the six-car
  // session, so his name can only come from the new text.
  text.cars = 40;
  text.player_car_idx = 33;
  writer_.set_session_info(velorin::testing::make_session_text(text));
  auto grown = read(true);
  ASSERT_TRUE(grown.driver);
  EXPECT_EQ(grown.driver->user_name, velorin::testing::fixture_driver_name(33));
  EXPECT_TRUE(sdk_view_kept());

  // A replaced block (same name, new object) is not read through the old view.
  publisher_.reset();
  auto gone = read(false, false, false);
  EXPECT_EQ(gone.message, "iRacing is not currently running a simulator session.");
  EXPECT_FALSE(sdk_view_kept());
  std::string error;
  publisher_ = SdkSharedMemoryPublisher::create(&error);
  ASSERT_TRUE(publisher_) << error;
  writer_.set_connected(true);
  EXPECT_TRUE(read().connected);
  EXPECT_TRUE(sdk_view_kept());

  // 900 ms and the 100 ms in read() make 1000 ms without a new tick, past the 850 ms limit. A
  // stale heartbeat and a missing process must each release the view, so the reads between them
  // bring it back.
  clock_.advance(milliseconds(900));
  EXPECT_EQ(read(false, false, false).source, "irsdk-stale-heartbeat");
  EXPECT_FALSE(sdk_view_kept());
  EXPECT_TRUE(read().connected);
  processes_.set({"explorer.exe"});
  EXPECT_EQ(read().source, "iracing-process");
  EXPECT_FALSE(sdk_view_kept());
}

TEST_F(FullReader, SessionInformationNotReady) {
  // The override stays in force for every frame published later in this test.
  writer_.override_header(offsetof(SdkHeader, session_info_length), 0);
  read();  // a cached value must survive
  auto s = read();
  EXPECT_TRUE(s.connected);
  EXPECT_EQ(s.source, "irsdk-shared-memory");
  EXPECT_EQ(s.message, "iRacing SDK is active, but session information is still loading.");
  EXPECT_EQ(s.session_info_update, writer_.session_info_update());
  expect_status_only(s);

  // With replay support on, a cleared connected flag is no longer reported as stale; the read goes
  // on and finds the session text missing.
  writer_.set_connected(false);
  auto replay = read(false, true);
  EXPECT_FALSE(replay.connected);
  EXPECT_EQ(replay.message, "Replay Support is waiting for replay telemetry.");
  expect_status_only(replay);
}

TEST_F(FullReader, ReplaySupportOutcomes) {
  writer_.set_connected(false);
  // Without an on-track value the frame numbers cannot mark a replay, so the outcome depends on
  // IsReplayPlaying alone.
  writer_.remove_variable("IsOnTrack");
  writer_.set_value("IsReplayPlaying", SdkVarType::boolean, 0);
  auto waiting = read(false, true);
  EXPECT_FALSE(waiting.connected);
  EXPECT_EQ(waiting.message, "Replay Support is enabled, but no active replay frame is available yet.");
  // Waiting for a replay still delivers session and telemetry. Only connected and the message tell
  // the caller that no replay is active.
  EXPECT_TRUE(waiting.track_name);
  EXPECT_TRUE(waiting.telemetry);
  EXPECT_FALSE(waiting.replay_detected);

  writer_.set_value("IsReplayPlaying", SdkVarType::boolean, 1);
  auto replay = read(false, true);
  EXPECT_TRUE(replay.connected);
  EXPECT_TRUE(replay.replay_detected);
  EXPECT_EQ(replay.message, "Connected to iRacing replay telemetry.");
  EXPECT_TRUE(replay.driver);
}

TEST_F(FullReader, ReplayRuleIsIndependentOfReplaySupport) {
  writer_.set_value("IsOnTrack", SdkVarType::boolean, 0);
  // The car is off the track, and an end value of 3 is just over the live limit of 2, so this is a
  // replay although replay support is off and IsReplayPlaying is absent.
  writer_.set_value("ReplayFrameNum", SdkVarType::integer, 100);
  writer_.set_value("ReplayFrameNumEnd", SdkVarType::integer, 3);
  auto s = read();
  EXPECT_TRUE(s.connected);
  EXPECT_TRUE(s.replay_detected);
  EXPECT_EQ(s.message, "Connected to iRacing replay telemetry.");
}

// A playing flag is enough by itself. Otherwise the on-track value must be present and false, the
// frame number must be there and not negative, and the end value must be above 2. Each false row
// breaks one of these conditions.
TEST(ReplayRule, Table) {
  struct Case {
    std::optional<bool> playing, on_track;
    std::optional<std::int64_t> frame, end;
    bool replay;
  };
  const std::vector<Case> cases = {
      {true, true, {}, {}, true},
      {false, false, 100, 103, true},
      {false, false, 100, 102, true},  // the end counts from the tape's end: no "+2" condition
      {false, false, 100, 2, false},   // at the live end
      {false, false, -1, 50, false},
      {false, std::nullopt, 100, 50, false},  // an absent on-track value does not count
      {false, true, 100, 50, false},
      {false, false, std::nullopt, 50, false},
  };
  for (const Case& c : cases) {
    game_data::TelemetryValues v;
    v.is_replay_playing = c.playing;
    v.is_on_track = c.on_track;
    v.replay_frame_num = c.frame;
    v.replay_frame_num_end = c.end;
    // -99 stands for an absent number in the failure message.
    EXPECT_EQ(is_replay_frame(v), c.replay) << c.frame.value_or(-99) << " " << c.end.value_or(-99);
  }
}

TEST(SessionNumber, NamesTheCurrentSession) {
  game_data::TelemetrySnapshot s;
  s.session_type = "Race weekend";
  // Number 2 appears twice, and the first entry gives the name.
  s.session_types = {{0, "Practice"}, {2, "Race"}, {2, "Heat"}};
  s.telemetry.emplace();
  s.telemetry->session_num = 2;
  apply_session_number(s);
  EXPECT_EQ(s.session_num, 2);
  EXPECT_EQ(s.session_type, "Race");
  // No entry has number 5, so the type must stay as it was. It is set again below because the
  // first call replaced it.
  s.telemetry->session_num = 5;
  s.session_type = "Race weekend";
  apply_session_number(s);
  EXPECT_EQ(s.session_type, "Race weekend");
  s.telemetry.reset();
  apply_session_number(s);
  // Without telemetry the number is cleared, so an old 5 does not remain.
  EXPECT_FALSE(s.session_num);
}

TEST_F(FullReader, SessionCacheFollowsTheCounter) {
  EXPECT_EQ(read().track_name, "spa 2024 up");
  const std::int32_t counter = writer_.session_info_update();
  // New text under the same counter: the cached parse is reused.
  writer_.set_session_info("WeekendInfo:\n TrackName: oulton\n");
  // The counter is put back so that only the text differs. The reader compares counters, not
  // texts, and must still answer with the old track.
  writer_.set_session_info_update(counter);
  EXPECT_EQ(read().track_name, "spa 2024 up");
  writer_.set_session_info_update(counter + 1);
  auto changed = read();
  EXPECT_EQ(changed.track_name, "oulton");
  // The new text has no driver section, so a driver here would be left over from the old parse.
  EXPECT_FALSE(changed.driver);
  ASSERT_TRUE(clone_session_cache());
  EXPECT_EQ(clone_session_cache()->session_info_update, counter + 1);
}

TEST_F(FullReader, UselessParseIsNotCachedAndRejectedTextSaysSo) {
  // The tab makes the strict parser refuse the text, and the fallback finds only a track number.
  // That is returned but is too little to be cached, so no cache entry may appear.
  writer_.set_session_info("WeekendInfo:\n\tTrackID: 5\n");
  auto s = read();
  EXPECT_TRUE(s.connected);
  // rfind with start position 0 matches only at the beginning, so this tests the prefix.
  EXPECT_EQ(s.message.rfind("iRacing is connected; strict SessionInfo parsing failed (", 0), 0u) << s.message;
  EXPECT_TRUE(s.message.ends_with("), using text fallback."));
  EXPECT_EQ(s.track_id, 5);
  EXPECT_FALSE(clone_session_cache());
}

TEST_F(FullReader, RecoveredSessionFromWindows1252Text) {
  // "Jos\xe9" is not UTF-8: the whole text is read as Windows-1252; the tab makes the YAML reader refuse it.
  writer_.set_session_info(
      "WeekendInfo:\n TrackName: imola\n\tTrackID: 11\nDriverInfo:\n DriverCarIdx: 1\n Drivers:\n"
      " - CarIdx: 1\n   UserName: Jos\xe9 P\xe9rez\n   CarNumber: \"4\"\n");
  auto s = read(true);
  EXPECT_EQ(s.message, SESSION_MESSAGE_RECOVERED);
  ASSERT_TRUE(s.driver);
  // The single byte E9 must come out as the character U+00E9 encoded in UTF-8.
  EXPECT_EQ(s.driver->user_name, "Jos\u00e9 P\u00e9rez");
  ASSERT_TRUE(s.telemetry);
  // The block has data for seven cars, but the text names only car 1, and cars without a driver
  // entry are not listed.
  ASSERT_EQ(s.telemetry->cars.size(), 1u);
  EXPECT_EQ(s.telemetry->cars[0].name, "Jos\u00e9 P\u00e9rez");
  auto cached = clone_session_cache();
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->session.message, SESSION_MESSAGE_RECOVERED);
  EXPECT_EQ(read().message, SESSION_MESSAGE_RECOVERED);  // reused with the message it was stored with
}

TEST_F(FullReader, HostileSessionTextsNeverCrash) {
  const std::string failed = "iRacing is connected; strict SessionInfo parsing failed (";
  // Nearly 4 MiB: a real session followed by a long setup section, still read strictly.
  std::string big = velorin::testing::make_session_text();
  // Each added line has 43 bytes. The loop stops at the first size of at least 4194240, so the
  // text ends at 4194282 bytes at most, below the 4194304 of 4 MiB.
  big += "Padding:\n";
  while (big.size() < 4 * 1024 * 1024 - 64) big += " - Entry: 0123456789abcdef0123456789abcdef\n";
  writer_.set_session_info(big);
  auto large = read(true);
  EXPECT_EQ(large.message, SESSION_MESSAGE_CONNECTED);
  EXPECT_EQ(large.track_name, "spa 2024 up");
  ASSERT_TRUE(large.telemetry);

  // 300000 open brackets would exhaust the stack of a parser that recursed without a limit; the
  // expected answer is an ordinary parse failure.
  writer_.set_session_info(std::string(300000, '[') + "\n");
  auto deep = read(true);
  EXPECT_TRUE(deep.connected);
  EXPECT_EQ(deep.message.rfind(failed, 0), 0u) << deep.message.substr(0, 200);
  EXPECT_NE(deep.message.find("nested too deeply"), std::string::npos);

  std::string noise;
  // A fixed seed gives the same noise on each run, so a failure can be repeated. The unsigned
  // multiplication below may wrap around, which is well defined.
  std::uint32_t seed = 99;
  for (int i = 0; i < 200000; ++i) {
    seed = seed * 1664525 + 1013904223;
    noise.push_back(static_cast<char>(1 + (seed >> 24) % 255));  // no zero byte: the text is all of it
  }
  writer_.set_session_info(noise);
  auto garbled = read(true);
  EXPECT_TRUE(garbled.connected);
  EXPECT_FALSE(garbled.driver);
  ASSERT_TRUE(garbled.telemetry);
  EXPECT_TRUE(garbled.telemetry->cars.empty());
}

}  // namespace
}  // namespace velorin::irsdk
