/*
 * Checks the guard that keeps an update from starting while a simulator runs, first on bare
 * process names, then over a faked process list, and last against the system's own list with a
 * real child process. A list that cannot be read must come back as an error and not as no
 * simulator running.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "app_updates/simulator_guard.h"
#include "platform/named_event.h"
#include "platform/processes.h"
#include "support/platform_child/platform_child.h"
#include "support/platform_fakes.h"
#include "support/test_env.h"

namespace velorin::app_updates {
namespace {

TEST(SimulatorGuard, NamesThatCountAsASimulator) {
  // Case is ignored throughout. The iRacing name matches by its beginning, so a suffix is allowed
  // but a prefix is not; acs.exe must match as a whole, so acs.exe.bak does not count.
  const char* simulators[] = {"iRacingSim64DX11.exe", "iracingsim", "IRACINGSIM.EXE", "ACS.EXE", "acs_x86.exe",
                              "F1_25.exe", "f1_26.exe", "f1_25_trial.exe", "F1_26_TRIAL.EXE", "LeMansUltimate.exe",
                              "Le Mans Ultimate.exe"};
  for (const char* name : simulators) EXPECT_TRUE(is_simulator_process_name(name)) << name;
  // The last literal is split because C is a hexadecimal digit and would otherwise be read as part
  // of the \\x80 escape. Its first letter is an accented A, which must not pass for a plain one.
  const char* others[] = {"", "iracingsi.exe", "my-iRacingSim.exe", "xacs.exe", "acs.exe.bak", "f1_24.exe",
                          "Le Mans Ultimate", "explorer.exe", ("\xC3\x80" "CS.EXE")};
  for (const char* name : others) EXPECT_FALSE(is_simulator_process_name(name)) << name;
}

TEST(SimulatorGuard, OverThePlatformProcessList) {
  testing::FakeProcessList processes({"bash", "velorin"});
  EXPECT_EQ(find_running_simulator().value(), false);
  EXPECT_TRUE(ensure_simulators_closed());

  processes.set({"bash", "F1_25.exe"});
  EXPECT_EQ(find_running_simulator().value(), true);
  EXPECT_EQ(ensure_simulators_closed().error(), CLOSE_SIMULATOR);

  // An empty list is an error, not a sign that no simulator is running.
  processes.set({});
  EXPECT_EQ(find_running_simulator().error(), PROCESS_LIST_UNREADABLE);
  processes.set_unavailable();
  EXPECT_EQ(find_running_simulator().error(), PROCESS_CHECK_FAILED);
  EXPECT_EQ(ensure_simulators_closed().error(), PROCESS_CHECK_FAILED);
}

// A copy of the test child named as Assetto Corsa's executable, seen in the system's own process list.
TEST(SimulatorGuard, ACopyOfTheTestChildNamedAcsIsARunningSimulator) {
  using namespace std::chrono_literals;
  namespace fs = std::filesystem;
  testing::ScopedObjectNamespace space;
  testing::ScopedAppData app_data;
  const std::string name = "Local\\VelorinGuardChild";
  // Both events are created before the child starts, so they exist by the time it looks for them.
  auto ready = platform::create_named_event(name + ".ready");
  auto done = platform::create_named_event(name + ".done");
  ASSERT_TRUE(ready && done);
  const fs::path simulator = app_data.root() / "acs.exe";
  fs::copy_file(testing::platform_child_program(), simulator);
  ASSERT_TRUE(platform::start_detached_process(simulator.string(), {space.name(), name, "64"}));
  // Without this wait the list could be read before the child is up.
  ASSERT_EQ((*ready)->wait(30s), platform::EventWait::signalled) << "the child never signalled";

  // The child is told to finish only after these checks, so it is still in the process list here.
  EXPECT_EQ(find_running_simulator().value(), true);
  EXPECT_EQ(ensure_simulators_closed().error(), CLOSE_SIMULATOR);

  (*done)->signal();
  std::error_code error;  // a running program cannot be removed on Windows: wait until it has ended
  // The comma expression tries the removal and then tests its error, so the loop ends at the first
  // success and gives up after about 30 seconds (3,000 tries, 10 ms apart).
  for (int i = 0; i < 3000 && (fs::remove(simulator, error), error); ++i) std::this_thread::sleep_for(10ms);
}

}  // namespace
}  // namespace velorin::app_updates
