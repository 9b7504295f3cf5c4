#include "logging/process_end.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <unistd.h>

#include "logging/log.h"
#include "support/test_env.h"

namespace velorin::logging {
namespace {

// A static whose destructor would change the exit code: the end must never run it.
struct ExitCodeChanger {
  ~ExitCodeChanger() { ::_exit(9); }
};

std::string last_line(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text.substr(text.rfind('\n') + 1);  // the whole text when it is one line
}

void end_in_order() {
  static ExitCodeChanger changer;
  (void)changer;
  // A worker that logs all along: the reason still comes last.
  std::thread([] {
    for (;;) (void)write_log("INFO", "worker still busy");
  }).detach();
  register_exit_closer("first", [] { std::fputs("closed first;", stderr); });
  register_exit_closer("throwing", [] { throw std::runtime_error("disk gone"); });
  register_exit_closer("third", [] {
    std::fputs("closed third;", stderr);
    register_exit_closer("late", [] { std::fputs("closed late;", stderr); });  // the end has begun
    // Another end meanwhile neither changes the code nor the reason.
    std::thread([] { end_process(8, "WARN", "second; quitting."); }).detach();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  });
  set_end_reason("INFO", "Asked to end; quitting.");
  end_process(3);
}

TEST(ProcessEnd, ClosersRunInOrderPastAFailureThenTheReasonIsTheLastLineAndNoDestructorRuns) {
  testing::ScopedAppData data;  // the child's log lands here
  EXPECT_EXIT(end_in_order(), ::testing::ExitedWithCode(3), "^closed first;closed third;$");
  const std::string log = testing::read_file(data.logs() / "velorin.log");
  EXPECT_NE(log.find("[ERROR] Closing throwing at exit failed: disk gone"), std::string::npos);
  EXPECT_EQ(log.find("second; quitting."), std::string::npos);
  EXPECT_NE(last_line(log).find("[INFO] Asked to end; quitting."), std::string::npos) << last_line(log);
}

TEST(ProcessEnd, AHangingCloserStillEndsTheProcessWithItsReason) {
  testing::ScopedAppData data;
  EXPECT_EXIT(
      {
        register_exit_closer("stuck", [] {
          for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
        });
        end_process(1, "WARN", "Display connection lost; quitting.");
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_NE(last_line(testing::read_file(data.logs() / "velorin.log")).find("[WARN] Display connection lost; quitting."),
            std::string::npos);
}

TEST(ProcessEnd, AnEndWithoutAReasonWritesNoLineAndClosersRunOnce) {
  testing::ScopedAppData data;
  EXPECT_EXIT(end_process(0), ::testing::ExitedWithCode(0), "");
  EXPECT_FALSE(std::filesystem::exists(data.logs() / "velorin.log"));

  int runs = 0;
  register_exit_closer("counted", [&] { ++runs; });
  run_exit_closers();
  run_exit_closers();
  register_exit_closer("after", [&] { runs += 10; });
  run_exit_closers();
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace velorin::logging
