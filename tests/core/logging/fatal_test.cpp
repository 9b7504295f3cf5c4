/*
 * Checks how a failure ends up as a fatal log line: through a handler called directly, through a
 * worker thread that throws, and through a process that terminates. The tests that log read
 * velorin.log back from a ScopedAppData folder, which is made before anything is written. The
 * terminating case runs in a death-test child, and the parent reads the file that child left
 * behind.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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
  // The newline in the message must come out as a space, so that one panic stays one log line.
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
    // The position travels inside the thrown exception, so it is still there when the handler
    // turns the exception into a PanicInfo.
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
  std::atomic<bool> ran_past_throw{false};
  // The thread's body holds the token; once the thread has ended, the body and the token are gone.
  auto token = std::make_shared<int>(0);
  // Taken before the move below, which leaves `token` empty; a weak pointer made after it would be
  // expired from the start.
  std::weak_ptr<int> held = token;
  ASSERT_TRUE(logging::spawn_worker_thread("velorin-test-worker", [&, token = std::move(token)] {
    if (*token == 0) throw std::runtime_error("worker failed");
    ran_past_throw = true;
  }));
  for (int i = 0; i < 1000 && !held.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(held.expired()) << "the worker thread did not end";
  EXPECT_FALSE(ran_past_throw);

  const std::string log = read_file(app_data.logs() / "velorin.log");
  std::vector<std::string> fatal_lines;
  // Each match is cut from the tag up to its newline, so the timestamp in front stays out of the
  // comparison.
  for (std::size_t at = log.find("[FATAL] "); at != std::string::npos; at = log.find("[FATAL] ", at + 1)) {
    fatal_lines.push_back(log.substr(at, log.find('\n', at) - at));
  }
  // A plain std::runtime_error carries no source position, hence <unknown>:0:0.
  EXPECT_EQ(fatal_lines,
            (std::vector<std::string>{"[FATAL] Velorin hit an unhandled panic: panicked at <unknown>:0:0: worker failed"}));

  // The process goes on: this thread is here, and a new worker thread runs to its end.
  std::atomic<bool> next_ran{false};
  ASSERT_TRUE(logging::spawn_worker_thread("velorin-test-next", [&] { next_ran = true; }));
  for (int i = 0; i < 1000 && !next_ran; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(next_ran);
}

TEST(FatalHookDeathTest, UncaughtExceptionOnMainThreadExitsWith101) {
  ScopedAppData app_data;
  // The block runs in a child process, so the installed hook does not stay behind in this one; the
  // text is matched against the child's stderr.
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
