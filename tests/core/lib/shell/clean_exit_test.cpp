#include "lib/shell/clean_exit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <thread>
#include <unistd.h>

#include "support/test_env.h"

namespace velorin {
namespace {

// A static whose destructor would change the exit code: the clean exit must never run it.
struct ExitCodeChanger {
  ~ExitCodeChanger() { ::_exit(9); }
};

void exit_in_order() {
  static ExitCodeChanger changer;
  (void)changer;
  register_exit_closer("first", [] { std::fputs("closed first;", stderr); });
  register_exit_closer("throwing", [] { throw std::runtime_error("disk gone"); });
  register_exit_closer("third", [] {
    std::fputs("closed third;", stderr);
    register_exit_closer("late", [] { std::fputs("closed late;", stderr); });  // the exit has begun
  });
  // A worker that is still running when the process ends.
  std::thread([] { for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(1)); }).detach();
  end_process_cleanly(3);
}

TEST(CleanExit, ClosersRunInOrderPastAFailureThenTheProcessEndsWithoutDestructors) {
  testing::ScopedAppData data;  // the child's log lands here
  EXPECT_EXIT(exit_in_order(), ::testing::ExitedWithCode(3), "^closed first;closed third;$");
  EXPECT_NE(testing::read_file(data.logs() / "velorin.log").find("[ERROR] Closing throwing at exit failed: disk gone"),
            std::string::npos);
}

TEST(CleanExit, ClosersRunOnce) {
  int runs = 0;
  register_exit_closer("counted", [&] { ++runs; });
  run_exit_closers();
  run_exit_closers();
  register_exit_closer("after", [&] { runs += 10; });
  run_exit_closers();
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace velorin
