#include "irsdk/direct_reader.h"

#include <atomic>
#include <cmath>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "irsdk/process_check.h"
#include "sdk_block_writer.h"
#include "logging/short_block_note.h"
#include "support/platform_fakes.h"
#include "support/test_env.h"

namespace velorin::irsdk {
namespace {

using game_data::FastTelemetrySnapshot;
using irsdk_standin::SdkBlockWriter;
using irsdk_standin::SdkSharedMemoryPublisher;
using std::chrono::milliseconds;

constexpr const char* simulator = "iRacingSim64DX11.exe";

class DirectReader : public ::testing::Test {
 protected:
  void SetUp() override {
    iracing_process_cache().with([](IracingProcessCache& cache) { cache = new_iracing_process_cache(); });
    sdk_heartbeat_state().with([](SdkHeartbeatState& state) { state = new_sdk_heartbeat_state(); });
    clock_.advance(milliseconds(1000));
    std::string error;
    publisher_ = SdkSharedMemoryPublisher::create(&error);
    ASSERT_TRUE(publisher_) << error;
    writer_.set_value("SessionTime", SdkVarType::float64, 125.5);
    writer_.set_value("Gear", SdkVarType::integer, 3);
    writer_.set_value("Speed", SdkVarType::float32, 54.0);
    writer_.set_value("IsOnTrack", SdkVarType::boolean, 1);
    writer_.set_value("SessionFlags", SdkVarType::bit_field, 0x10004);
    writer_.set_value("CarLeftRight", SdkVarType::integer, 1);
    writer_.set_value("PlayerCarMyIncidentCount", SdkVarType::integer, 2);
  }
  void TearDown() override { reset_sdk_heartbeat(); }

  void publish() {
    writer_.publish_frame();
    ASSERT_TRUE(publisher_->publish(writer_));
  }
  base::Result<FastTelemetrySnapshot> read(bool replay = false, bool new_frame = true) {
    clock_.advance(milliseconds(16));
    if (new_frame) publish();
    return read_fast_telemetry(reader_, replay);
  }
  FastTelemetrySnapshot read_ok(bool replay = false) {
    auto result = read(replay);
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error());
    return result.ok() ? *result : FastTelemetrySnapshot{};
  }

  velorin::testing::ScopedAppData app_data_;  // the log of short blocks
  velorin::testing::ScopedObjectNamespace names_;
  velorin::testing::FakeClock clock_;
  velorin::testing::FakeProcessList processes_{{simulator}};
  SdkBlockWriter writer_;
  std::unique_ptr<SdkSharedMemoryPublisher> publisher_;
  DirectSdkReader reader_;
};

// The reader keeps its view from frame to frame on every system, walks the table once for a layout, and
// lets go only on its own triggers (the simulator gone, not connected, a stale heartbeat), each followed
// by a fresh open on the next frame.
TEST_F(DirectReader, LiveFrameKeepsMappingAndWalksTableOnce) {
  auto s = read_ok();
  EXPECT_TRUE(s.connected);
  EXPECT_EQ(s.source, SOURCE_FRAME_EVENT);
  EXPECT_EQ(s.telemetry.tick_count, writer_.current_tick());
  EXPECT_EQ(s.telemetry.session_time, 125.5);
  EXPECT_EQ(s.telemetry.gear, 3);
  EXPECT_EQ(s.telemetry.speed_mps, 54.0);
  EXPECT_EQ(s.telemetry.session_flags, 0x10004u);
  EXPECT_EQ(s.telemetry.car_left_right, 1);
  EXPECT_EQ(s.telemetry.incidents, 2);
  EXPECT_FALSE(s.telemetry.rpm);  // not published
  EXPECT_TRUE(reader_.mapping_open());

  for (int frame = 1; frame < 60; ++frame) {
    writer_.set_value("Gear", SdkVarType::integer, 1 + frame % 6);
    s = read_ok();
    ASSERT_EQ(s.telemetry.gear, 1 + frame % 6) << frame;
    ASSERT_EQ(s.telemetry.tick_count, writer_.current_tick()) << frame;
  }
  EXPECT_EQ(reader_.cache_builds(), 1);
  EXPECT_EQ(reader_.mapping_opens(), 1);

  struct Trigger {
    const char* name;
    std::function<void()> release;
    std::function<void()> restore;
  };
  const Trigger triggers[] = {
      {"the simulator process gone", [&] { processes_.set({"explorer.exe"}); clock_.advance(milliseconds(200)); },
       [&] { processes_.set({simulator}); clock_.advance(milliseconds(200)); }},
      {"not connected", [&] { writer_.set_connected(false); }, [&] { writer_.set_connected(true); }},
      {"a stale heartbeat", [&] { clock_.advance(milliseconds(900)); }, [] {}},
  };
  int opens = reader_.mapping_opens();
  for (const auto& trigger : triggers) {
    SCOPED_TRACE(trigger.name);
    trigger.release();
    const bool new_frame = std::string_view(trigger.name) != "a stale heartbeat";
    auto released = read(false, new_frame);
    ASSERT_TRUE(released.ok()) << released.error();
    EXPECT_FALSE(released->connected);
    EXPECT_FALSE(reader_.mapping_open());
    EXPECT_FALSE(reader_.has_variable_cache());
    trigger.restore();
    EXPECT_TRUE(read_ok().connected);
    EXPECT_EQ(reader_.mapping_opens(), ++opens);
    EXPECT_EQ(reader_.cache_builds(), opens);
  }
}

TEST_F(DirectReader, ValueWindows) {
  struct Case {
    const char* name;
    SdkVarType type;
    double value;
    std::function<bool(const game_data::FastTelemetryValues&)> expect;
  };
  using V = game_data::FastTelemetryValues;
  const Case cases[] = {
      {"SessionTime", SdkVarType::float64, 604800, [](const V& v) { return v.session_time == 604800.0; }},
      {"SessionTime", SdkVarType::float64, 604800.5, [](const V& v) { return !v.session_time; }},
      {"Speed", SdkVarType::float32, -0.1, [](const V& v) { return !v.speed_mps; }},
      {"SteeringWheelAngleMax", SdkVarType::float32, 0.005, [](const V& v) { return !v.steering_wheel_angle_max; }},
      {"Gear", SdkVarType::integer, -1, [](const V& v) { return v.gear == -1; }},
      {"Gear", SdkVarType::float32, -0.5, [](const V& v) { return v.gear == 0; }},
      {"Gear", SdkVarType::integer, 13, [](const V& v) { return !v.gear; }},
      {"CarLeftRight", SdkVarType::float32, 2.9, [](const V& v) { return v.car_left_right == 2; }},
      {"Lap", SdkVarType::float32, -0.0, [](const V& v) { return v.lap == 0; }},
      {"Throttle", SdkVarType::float32, NAN, [](const V& v) { return !v.throttle; }},
      {"EngineWarnings", SdkVarType::bit_field, 4294967295.0, [](const V& v) { return v.engine_warnings == 0xffffffffu; }},
  };
  for (const auto& c : cases) {
    writer_.set_value(c.name, c.type, c.value);
    DirectSdkReader fresh;  // the block changes shape between cases
    clock_.advance(milliseconds(16));
    publish();
    const auto s = read_fast_telemetry(fresh, false);
    ASSERT_TRUE(s.ok());
    EXPECT_TRUE(c.expect(s->telemetry)) << c.name << " = " << c.value;
  }
}

TEST_F(DirectReader, IncidentsFallBackToTeamCount) {
  writer_.remove_variable("PlayerCarMyIncidentCount");
  writer_.set_value("PlayerCarTeamIncidentCount", SdkVarType::integer, 4);
  EXPECT_EQ(read_ok().telemetry.incidents, 4);
  writer_.remove_variable("PlayerCarTeamIncidentCount");
  DirectSdkReader fresh;
  publish();
  auto s = read_fast_telemetry(fresh, false);
  ASSERT_TRUE(s.ok());
  EXPECT_FALSE(s->telemetry.incidents);
}

TEST_F(DirectReader, DuplicateNamesAndEmptyCounts) {
  writer_.add_raw_variable("Gear", static_cast<std::int32_t>(SdkVarType::integer), 1, {5});
  writer_.add_raw_variable("RPM", static_cast<std::int32_t>(SdkVarType::float32), 0, {});
  const auto s = read_ok();
  EXPECT_EQ(s.telemetry.gear, 5);  // the later header counts
  EXPECT_FALSE(s.telemetry.rpm);
}

TEST_F(DirectReader, CacheRebuiltWhenTableLayoutChanges) {
  // RPM is the last header; a count one short hides it from the first cache.
  writer_.set_value("RPM", SdkVarType::float32, 7000);
  const auto header = read_sdk_header(writer_.view());
  writer_.override_header(offsetof(SdkHeader, variable_count), header->variable_count - 1);
  auto s = read_ok();
  EXPECT_FALSE(s.telemetry.rpm);
  writer_.set_value("RPM", SdkVarType::float32, 7100);
  s = read_ok();
  EXPECT_EQ(reader_.cache_builds(), 1);
  writer_.clear_header_overrides();
  s = read_ok();
  EXPECT_EQ(reader_.cache_builds(), 2);
  EXPECT_EQ(s.telemetry.rpm, 7100.0);
}

TEST_F(DirectReader, AnsweredStates) {
  // The simulator not running: heartbeat reset and everything released.
  read_ok();
  processes_.set({"explorer.exe"});
  clock_.advance(milliseconds(200));
  auto s = read_ok();
  EXPECT_EQ(s.source, SOURCE_IRACING_PROCESS);
  EXPECT_FALSE(s.connected);
  EXPECT_FALSE(reader_.mapping_open());
  EXPECT_FALSE(sdk_heartbeat_state().with([](SdkHeartbeatState& st) { return st.seen; }));

  // Connected bit clear without replays: released; with replays and IsReplayPlaying: a frame.
  processes_.set({simulator});
  clock_.advance(milliseconds(200));
  writer_.set_connected(false);
  s = read_ok();
  EXPECT_EQ(s.source, SOURCE_FRAME_EVENT);
  EXPECT_FALSE(s.connected);
  EXPECT_FALSE(reader_.mapping_open());
  writer_.set_value("IsReplayPlaying", SdkVarType::boolean, 1);
  s = read_ok(true);
  EXPECT_TRUE(s.connected);
  EXPECT_EQ(s.telemetry.gear, 3);
  EXPECT_TRUE(reader_.mapping_open());

  // A tick that stops moving goes stale after 850 ms.
  writer_.set_connected(true);
  read_ok();
  clock_.advance(milliseconds(900));
  auto stale = read(false, false);
  ASSERT_TRUE(stale.ok());
  EXPECT_EQ(stale->source, SOURCE_STALE_HEARTBEAT);
  EXPECT_FALSE(reader_.mapping_open());
}

TEST_F(DirectReader, MissingMappingIsRetried) {
  publisher_.reset();
  auto s = read_fast_telemetry(reader_, false);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->source, SOURCE_FRAME_EVENT);
  EXPECT_FALSE(s->connected);
  std::string error;
  publisher_ = SdkSharedMemoryPublisher::create(&error);
  ASSERT_TRUE(publisher_) << error;
  EXPECT_TRUE(read_ok().connected);
}

TEST_F(DirectReader, ReplayRule) {
  writer_.set_connected(false);
  writer_.set_value("IsOnTrack", SdkVarType::boolean, 0);
  struct Case {
    std::optional<double> end;
    bool replay;
  };
  for (const Case c : {Case{103, true}, Case{3, true}, Case{2, false}, Case{std::nullopt, false}}) {
    writer_.set_value("ReplayFrameNum", SdkVarType::integer, 100);
    if (c.end) {
      writer_.set_value("ReplayFrameNumEnd", SdkVarType::integer, *c.end);
    } else {
      writer_.remove_variable("ReplayFrameNumEnd");
    }
    DirectSdkReader fresh;  // the table changes shape between cases
    clock_.advance(milliseconds(16));
    publish();
    auto s = read_fast_telemetry(fresh, true);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->connected, c.replay) << (c.end ? *c.end : -1);
  }
}

TEST_F(DirectReader, BoundsFailuresKeepTheMapping) {
  read_ok();
  struct Case {
    std::size_t field;
    std::int32_t value;
    std::string_view failure;  // empty: accepted
  };
  const std::size_t first_offset = offsetof(SdkHeader, buffers) + offsetof(SdkBufferEntry, buffer_offset);
  const Case cases[] = {
      {offsetof(SdkHeader, variable_count), 0, DIRECT_TABLE_NOT_READY_TEXT},
      {offsetof(SdkHeader, variable_count), 4097, DIRECT_TABLE_NOT_READY_TEXT},
      {offsetof(SdkHeader, variable_header_offset), 0x1000001, DIRECT_TABLE_NOT_READY_TEXT},
      {first_offset, 0, DIRECT_BUFFER_OFFSET_TEXT},
      {first_offset, 67'108'865, DIRECT_BUFFER_OFFSET_TEXT},
      {first_offset, 67'108'864, ""},
  };
  for (const auto& c : cases) {
    writer_.clear_header_overrides();
    writer_.override_header(c.field, c.value);
    // Every buffer carries the offset under test, so the newest one does too.
    if (c.field == first_offset) {
      for (int b = 1; b < SDK_MAX_BUFFERS; ++b) writer_.override_header(c.field + 16 * b, c.value);
    }
    auto s = read();
    if (c.failure.empty()) {
      // Inside the bound, but far past the block's end: the block does not hold its values.
      ASSERT_TRUE(s.ok()) << c.value;
      EXPECT_FALSE(s->connected);
      EXPECT_FALSE(reader_.mapping_open());
    } else {
      ASSERT_FALSE(s.ok()) << c.value;
      EXPECT_EQ(s.error(), c.failure);
      EXPECT_TRUE(reader_.mapping_open());
    }
  }
}

#ifndef _WIN32
// A block that no longer holds what its header describes (cut under the view, or re-created short) reads
// as not connected, is released, and is read whole again once the simulator has written it whole. Only a
// POSIX block can shrink or be replaced under a view; a Windows section keeps its size while it is
// mapped, and a stale heartbeat lets go of one the simulator replaced (above).
TEST_F(DirectReader, ABlockCutUnderTheViewReadsAsNotConnectedUntilItIsWhole) {
  ASSERT_EQ(read_ok().telemetry.gear, 3);
  const auto first_buffer = [&] {
    SdkHeader header{};
    EXPECT_TRUE(platform::copy_from_view(platform::ByteView(writer_.bytes()), 0, header));
    return static_cast<std::size_t>(header.buffers[0].buffer_offset);
  };
  struct Case {
    const char* name;
    std::function<void()> change;
    bool values_while_changed;  // the gear still reads from the changed block itself
  };
  const Case cases[] = {
      {"cut inside the variable table", [&] { ASSERT_TRUE(publisher_->truncate(sizeof(SdkHeader) + 200)); }, false},
      {"cut inside the buffers", [&] { ASSERT_TRUE(publisher_->truncate(first_buffer() + 8)); }, false},
      {"cut to the header", [&] { ASSERT_TRUE(publisher_->truncate(sizeof(SdkHeader))); }, false},
      {"cut inside the header", [&] { ASSERT_TRUE(publisher_->truncate(40)); }, false},
      {"grown so the buffers move",
       [&] {
         const std::size_t before = first_buffer();
         writer_.set_session_info(std::string(256 * 1024, 'x'));
         publish();
         ASSERT_GT(first_buffer(), before + 200 * 1024);
       },
       true},
      {"re-created under its name",
       [&] {
         publisher_.reset();
         std::string error;
         publisher_ = SdkSharedMemoryPublisher::create(&error);
         ASSERT_TRUE(publisher_) << error;
         publish();
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    auto changed = read(false, false);
    ASSERT_TRUE(changed.ok()) << changed.error();
    if (c.values_while_changed) {
      EXPECT_TRUE(changed->connected);
      EXPECT_EQ(changed->telemetry.gear, 3);
    } else {
      EXPECT_FALSE(changed->connected);
      EXPECT_EQ(changed->source, SOURCE_FRAME_EVENT);
      EXPECT_FALSE(changed->telemetry.gear);
      EXPECT_FALSE(reader_.mapping_open());
    }
    EXPECT_EQ(read_ok().telemetry.gear, 3);  // the next frame restores the full block
  }

  // Grown back to its size, but its table not written again yet: opened so, nothing is cached from it.
  ASSERT_TRUE(publisher_->truncate(sizeof(SdkHeader) + 200));
  ASSERT_TRUE(publisher_->truncate(writer_.bytes().size()));
  DirectSdkReader fresh;
  clock_.advance(milliseconds(16));
  auto unwritten = read_fast_telemetry(fresh, false);
  ASSERT_TRUE(unwritten.ok()) << unwritten.error();
  EXPECT_FALSE(unwritten->connected);
  EXPECT_FALSE(fresh.has_variable_cache());
  publish();
  auto written = read_fast_telemetry(fresh, false);
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(written->telemetry.gear, 3);
}

// The block is cut and grown back under every read of a running reader: no read faults or fails, each
// answers a frame (gear 0 when it meets the block rewritten) or the not-connected snapshot, and the
// reader reads whole frames once the block stays whole.
TEST_F(DirectReader, SurvivesABlockCutAndGrownUnderItsReads) {
  clock_.advance(std::chrono::minutes(2));  // past an earlier test's line for the same block
  ASSERT_TRUE(read_ok().connected);
  SdkHeader header{};
  ASSERT_TRUE(platform::copy_from_view(platform::ByteView(writer_.bytes()), 0, header));
  const std::size_t cuts[] = {100, static_cast<std::size_t>(header.variable_header_offset) + 300,
                              static_cast<std::size_t>(header.buffers[0].buffer_offset) + 8};
  std::atomic<bool> stop = false;
  std::thread flipper([&] {
    for (std::size_t i = 0; !stop; ++i) {
      (void)publisher_->truncate(cuts[i % 3]);
      writer_.publish_frame();
      (void)publisher_->publish(writer_);
    }
  });
  int not_connected = 0;
  for (int i = 0; i < 3000; ++i) {
    clock_.advance(milliseconds(1));
    auto s = read_fast_telemetry(reader_, false);
    ASSERT_TRUE(s.ok()) << s.error();
    if (s->connected) {
      EXPECT_TRUE(s->telemetry.gear == 3 || s->telemetry.gear == 0) << s->telemetry.gear.value_or(-1);
    } else {
      ++not_connected;
      EXPECT_FALSE(s->telemetry.gear);
    }
  }
  stop = true;
  flipper.join();
  publish();
  EXPECT_EQ(read_ok().telemetry.gear, 3);

  // However often the block was found short, the log names it once.
  const std::string log = velorin::testing::read_file(app_data_.logs() / "velorin.log");
  const std::string note = logging::short_block_note_text(SDK_MEMORY_NAME);
  const auto first = log.find(note);
  if (not_connected > 0) {
    EXPECT_NE(first, std::string::npos) << log;
  }
  if (first != std::string::npos) {
    EXPECT_EQ(log.find(note, first + 1), std::string::npos) << log;
  }
}
#endif

TEST_F(DirectReader, FrameWait) {
  // No event yet: unavailable without waiting, and the next wait tries again.
  velorin::testing::ScopedObjectNamespace other_names;
  auto waited = wait_for_sdk_frame(reader_, milliseconds(4));
  ASSERT_TRUE(waited.ok());
  EXPECT_EQ(*waited, SdkFrameWait::unavailable);
  EXPECT_FALSE(reader_.event_open());

  std::string error;
  auto other = SdkSharedMemoryPublisher::create(&error);
  ASSERT_TRUE(other) << error;
  waited = wait_for_sdk_frame(reader_, milliseconds(1));
  ASSERT_TRUE(waited.ok());
  EXPECT_EQ(*waited, SdkFrameWait::timed_out);
  EXPECT_TRUE(reader_.event_open());
  ASSERT_TRUE(other->publish(writer_));
  waited = wait_for_sdk_frame(reader_, milliseconds(100));
  ASSERT_TRUE(waited.ok());
  EXPECT_EQ(*waited, SdkFrameWait::signalled);

  close_sdk_mapping(reader_);
  EXPECT_FALSE(reader_.event_open());
}

}  // namespace
}  // namespace velorin::irsdk
