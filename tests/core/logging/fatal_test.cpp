#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "logging/fatal.h"
#include "logging/log.h"
#include "support/test_env.h"

namespace velorin {
namespace {

using testing::ScopedAppData;
using testing::read_file;

TEST(FatalHook, LogsOneFatalLineThenRunsThePreviousHandler) {
  ScopedAppData app_data;
  int previous_calls = 0;
  logging::PanicInfo info{"src/lib/x.cpp", 12, 7, std::string("boom\nsecond line")};
  logging::log_panic([&](const logging::PanicInfo&) { ++previous_calls; }, info);
  EXPECT_EQ(previous_calls, 1);
  const std::string log = read_file(app_data.logs() / "velorin.log");
  EXPECT_NE(log.find("[FATAL] "), std::string::npos);
  EXPECT_NE(log.find("panicked at src/lib/x.cpp:12:7: boom second line\n"), std::string::npos) << log;

  logging::PanicInfo bare{"a.cpp", 1, 2, std::nullopt};
  EXPECT_EQ(logging::describe_panic(bare), "panicked at a.cpp:1:2");
}

TEST(FatalHook, PanicRemembersWhereItWasRaised) {
  logging::PanicInfo info;
  try {
    logging::panic("bad state");
  } catch (...) {
    info = logging::panic_info_from(std::current_exception());
  }
  EXPECT_NE(info.file.find("fatal_test.cpp"), std::string::npos);
  EXPECT_GT(info.line, 0u);
  EXPECT_EQ(info.message, "bad state");
}

TEST(FatalHook, WorkerThreadFailureEndsOnlyThatThread) {
  ScopedAppData app_data;
  std::atomic<bool> reached_end{false};
  ASSERT_TRUE(logging::spawn_worker_thread("velorin-test-worker", [&] {
    reached_end = true;
    throw std::runtime_error("worker failed");
  }));
  for (int i = 0; i < 200 && read_file(app_data.logs() / "velorin.log").find("worker failed") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(reached_end);
  EXPECT_NE(read_file(app_data.logs() / "velorin.log").find("[FATAL] "), std::string::npos);
  // This (main) thread is still here to check.
  SUCCEED();
}

TEST(FatalHookDeathTest, UncaughtExceptionOnMainThreadExitsWith101) {
  ScopedAppData app_data;
  EXPECT_EXIT(
      {
        logging::install_fatal_error_hook();
        // What the runtime does with an exception nobody catches.
        try {
          throw std::runtime_error("main thread failed");
        } catch (...) {
          std::terminate();
        }
      },
      ::testing::ExitedWithCode(logging::FATAL_EXIT_CODE), "main thread failed");
  EXPECT_NE(read_file(app_data.logs() / "velorin.log").find("[FATAL] "), std::string::npos);
}

}  // namespace
}  // namespace velorin
