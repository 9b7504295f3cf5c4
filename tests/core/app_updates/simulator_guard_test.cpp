#include <gtest/gtest.h>

#include "app_updates/simulator_guard.h"
#include "support/platform_fakes.h"

namespace velorin::app_updates {
namespace {

TEST(SimulatorGuard, NamesThatCountAsASimulator) {
  const char* simulators[] = {"iRacingSim64DX11.exe", "iracingsim", "IRACINGSIM.EXE", "ACS.EXE", "acs_x86.exe",
                              "F1_25.exe", "f1_26.exe", "f1_25_trial.exe", "F1_26_TRIAL.EXE", "LeMansUltimate.exe",
                              "Le Mans Ultimate.exe"};
  for (const char* name : simulators) EXPECT_TRUE(is_simulator_process_name(name)) << name;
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

  processes.set({});
  EXPECT_EQ(find_running_simulator().error(), PROCESS_LIST_UNREADABLE);
  processes.set_unavailable();
  EXPECT_EQ(find_running_simulator().error(), PROCESS_CHECK_FAILED);
  EXPECT_EQ(ensure_simulators_closed().error(), PROCESS_CHECK_FAILED);
}

}  // namespace
}  // namespace velorin::app_updates
