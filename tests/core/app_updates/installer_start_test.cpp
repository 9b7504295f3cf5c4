#include "app_updates/installer_start.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/platform_child/platform_child.h"
#include "support/test_env.h"

namespace velorin::app_updates {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Removing a program that is still running fails on Windows: waits (bounded) until it has ended.
void remove_when_ended(const fs::path& program) {
  std::error_code error;
  for (int i = 0; i < 3000 && (fs::remove(program, error), error); ++i) std::this_thread::sleep_for(10ms);
}

// The test child stands in for the verified installer, in an attempt folder whose name holds a space and a
// letter outside ASCII, as a user's folder may; it writes the arguments it was given beside itself.
TEST(InstallerStart, StartsTheInstallerByItsAbsolutePathWithItsArguments) {
  testing::ScopedAppData app_data;
  const fs::path folder = app_data.root() / fs::path(u8"update attempt \u00e9");
  fs::create_directories(folder);
  const fs::path child = testing::platform_child_program();
  const fs::path installer = folder / ("Velorin-Setup" + child.extension().string());
  fs::copy_file(child, installer);

  ASSERT_TRUE(start_program_by_path(installer, INSTALLER_ARGUMENTS));
  const fs::path recorded = folder / "arguments.txt";
  for (int i = 0; i < 3000 && !fs::exists(recorded); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(testing::read_file(recorded), "/UPDATE\n/R\n");
  remove_when_ended(installer);

  // A name alone could be answered by a planted program of that name: it is never started.
  const auto relative = start_program_by_path("Velorin-Setup.exe", INSTALLER_ARGUMENTS);
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error(), std::string(NOT_AN_ABSOLUTE_PATH) + "Velorin-Setup.exe");
}

}  // namespace
}  // namespace velorin::app_updates
