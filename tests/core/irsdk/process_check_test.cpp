/*
 * Checks how the simulator's process is recognised and how long its answers and ticks stay valid.
 * Names are taken from the process list and matched, and the scan result is cached for 100 ms. The
 * heartbeat separately decides from the connected flag and the tick whether the data still
 * advances. The timing tests use their own guarded state and a fake clock, so they do not touch
 * the process-wide state. A guarded state becomes poisoned when a callback throws inside it, and
 * both checks must still answer then.
 */
#include <gtest/gtest.h>

#include "irsdk/process_check.h"
#include "platform/process_list.h"
#include "support/platform_fakes.h"

namespace velorin::irsdk {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::FakeProcessList;

// Case does not matter and the .exe ending may be missing, but the rest must match whole: a
// trailing space or a " (1)" is enough to refuse a name.
TEST(ProcessCheck, AcceptedNames) {
  for (const char* name : {"iRacingSim64DX11.exe", "IRACINGSIM64DX11.EXE", "iracingsim64dx11.exe", "iRacingSim64DX11"})
    EXPECT_TRUE(is_iracing_process_name(name)) << name;
  for (const char* name : {"iRacingSim64DX11 (1).exe", "iRacingSim64DX12.exe", "iRacingSim64DX11.exe ", "", "iRacingUI.exe"})
    EXPECT_FALSE(is_iracing_process_name(name)) << name;
}

TEST(ProcessCheck, LinuxNamesComeFromTheFirstArgument) {
  // Under Wine the executable is the loader, so only the first argument names the Windows program.
  // Its path is cut at backslashes as well as slashes; an empty argument falls back to the
  // executable path.
  EXPECT_EQ(platform::process_name_from("C:\\iRacing\\iRacingSim64DX11.exe", "/usr/bin/wine64-preloader"),
            "iRacingSim64DX11.exe");
  EXPECT_EQ(platform::process_name_from("/usr/bin/python3", "/usr/bin/python3.11"), "python3");
  EXPECT_EQ(platform::process_name_from("", "/usr/lib/thing"), "thing");
  auto names = platform::running_process_names();
  ASSERT_TRUE(names);
  EXPECT_FALSE(names->empty());
}

TEST(ProcessCheck, FindsTheSimulatorInTheList) {
  FakeProcessList processes({"bash", "IRACINGSIM64DX11.EXE"});
  EXPECT_TRUE(find_iracing_process());
  processes.set({"bash"});
  EXPECT_FALSE(find_iracing_process());
  // A list that cannot be read counts as no simulator, not as an error.
  processes.set_unavailable();
  EXPECT_FALSE(find_iracing_process());
}

TEST(ProcessCheck, ScanIsCachedForOneHundredMilliseconds) {
  FakeClock clock;
  base::Guarded<IracingProcessCache> cache(new_iracing_process_cache());
  int scans = 0;
  bool running = true;
  auto scan = [&] {
    ++scans;
    return running;
  };
  EXPECT_TRUE(iracing_process_running(cache, scan));
  EXPECT_EQ(scans, 1) << "the first call scans at once";
  // The simulator stops now, but at 99 ms the cached true is still returned without a scan.
  running = false;
  clock.advance(99ms);
  EXPECT_TRUE(iracing_process_running(cache, scan));
  EXPECT_EQ(scans, 1);
  clock.advance(1ms);
  EXPECT_FALSE(iracing_process_running(cache, scan));
  EXPECT_EQ(scans, 2) << "100 ms exactly has expired";

  // A poisoned cache scans every time and never fails.
  EXPECT_THROW(cache.with([](IracingProcessCache&) -> int { throw std::runtime_error("x"); }), std::runtime_error);
  running = true;
  EXPECT_TRUE(iracing_process_running(cache, scan));
  EXPECT_TRUE(iracing_process_running(cache, scan));
  // The two scans before the poisoning and one for each call after it make four.
  EXPECT_EQ(scans, 4);
}

TEST(Heartbeat, StaleAfter850MillisecondsWithoutATickChange) {
  FakeClock clock;
  base::Guarded<SdkHeartbeatState> state(new_sdk_heartbeat_state());
  struct Step {
    std::chrono::milliseconds at;
    bool connected;
    std::optional<std::int32_t> tick;
    bool fresh;
  };
  // Times count from the start. Tick 11 arrives at 900 ms, so 1749 is still fresh and 1750, 850 ms
  // later, is not. An absent tick after a known one is no change: the limit at 5850 runs from tick
  // 9 at 5000, not from 5100.
  const Step steps[] = {
      {0ms, true, 10, true},     {849ms, true, 10, true},   {850ms, true, 10, false},
      {900ms, true, 11, true},   {1749ms, true, 11, true},  {1750ms, true, 11, false},
      {1760ms, true, 9, true},   // backwards counts as a change
      {1770ms, false, 9, false}, // disconnected: false and reset
      {5000ms, true, 9, true},   // after a reset the first call is fresh whatever the tick
      {5100ms, true, std::nullopt, true}, {5849ms, true, std::nullopt, true}, {5850ms, true, std::nullopt, false},
  };
  auto start = clock.now();
  for (const auto& step : steps) {
    // The clock moves by the difference to the step's time, so the table can hold absolute times.
    clock.advance(std::chrono::duration_cast<std::chrono::milliseconds>(step.at - (clock.now() - start)));
    EXPECT_EQ(check_sdk_heartbeat(state, step.connected, step.tick), step.fresh) << step.at.count() << " ms";
  }
}

TEST(Heartbeat, AbsentTickAfterResetIsRecordedAsAbsent) {
  FakeClock clock;
  base::Guarded<SdkHeartbeatState> state(new_sdk_heartbeat_state());
  // With no tick seen before, an absent one starts the 850 ms as a real one would.
  EXPECT_TRUE(check_sdk_heartbeat(state, true, std::nullopt));
  clock.advance(849ms);
  EXPECT_TRUE(check_sdk_heartbeat(state, true, std::nullopt));
  clock.advance(1ms);
  EXPECT_FALSE(check_sdk_heartbeat(state, true, std::nullopt));
  EXPECT_TRUE(check_sdk_heartbeat(state, true, 3)) << "a tick where there was none is a change";
  reset_sdk_heartbeat(state);
  EXPECT_FALSE(state.with([](SdkHeartbeatState& s) { return s.seen; }));
}

TEST(Heartbeat, PoisonedStateAnswersFresh) {
  base::Guarded<SdkHeartbeatState> state(new_sdk_heartbeat_state());
  EXPECT_THROW(state.with([](SdkHeartbeatState&) -> int { throw std::runtime_error("x"); }), std::runtime_error);
  // With the state unusable, only the connected flag counts: set means fresh, cleared means not.
  EXPECT_TRUE(check_sdk_heartbeat(state, true, 1));
  EXPECT_FALSE(check_sdk_heartbeat(state, false, 1));
  reset_sdk_heartbeat(state);  // does nothing, does not throw
}

}  // namespace
}  // namespace velorin::irsdk
