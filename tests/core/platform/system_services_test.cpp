// Threads, environment and folders, and starting programs: the same cases for every system's
// implementation.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "platform/environment.h"
#include "platform/processes.h"
#include "platform/threads.h"
#include "support/test_env.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/win32/process_start.h"
#include "support/platform_child/platform_child.h"
#else
#include <pthread.h>
#include <sys/resource.h>
#include <sys/utsname.h>

#include <cstdio>
#include <fstream>
#endif

namespace velorin::platform {
namespace {

namespace fs = std::filesystem;

std::string current_thread_name() {
#ifdef _WIN32
  using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  const auto get_description = reinterpret_cast<GetDescription>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  if (get_description == nullptr) return "(no thread names)";
  PWSTR description = nullptr;
  if (FAILED(get_description(::GetCurrentThread(), &description))) return {};
  std::string name;
  for (PWSTR c = description; *c != 0; ++c) name += static_cast<char>(*c);  // the tests' names are ASCII
  ::LocalFree(description);
  return name;
#else
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  return name;
#endif
}

TEST(Threads, JoinableAndDetachedThreadsRunTheirBodyWithTheirName) {
  std::string seen_name;
  StartedThread started;
  auto launched = start_thread(
      [&] {
        set_current_thread_name("velorin-test");
        seen_name = current_thread_name();
        raise_current_thread_priority();
      },
      512 * 1024, false, &started);
  ASSERT_TRUE(launched) << launched.error();
  ASSERT_TRUE(started.join);
  started.join();
  if (seen_name != "(no thread names)") {
    EXPECT_EQ(seen_name, "velorin-test");
  }

  std::atomic<bool> ran{false};
  ASSERT_TRUE(start_thread([&] { ran = true; }, 0, true));
  for (int i = 0; i < 500 && !ran; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(ran);
}

#ifndef _WIN32
// The calling thread's scheduler slice in ns, when the kernel takes a slice of the caller's choosing
// (Linux 6.12 and later).
std::optional<long long> own_slice() {
  utsname system{};
  int major = 0;
  int minor = 0;
  if (::uname(&system) != 0 || std::sscanf(system.release, "%d.%d", &major, &minor) != 2) return std::nullopt;
  if (major < 6 || (major == 6 && minor < 12)) return std::nullopt;
  std::ifstream sched("/proc/thread-self/sched");
  for (std::string line; std::getline(sched, line);) {
    if (line.rfind("se.slice", 0) == 0) return std::stoll(line.substr(line.find(':') + 1));
  }
  return std::nullopt;
}
#endif

// On a thread of its own: the slice holds for the thread and what it starts, and the nice value stays.
TEST(Threads, ShortTimeSlicesAreInheritedAndKeepTheNiceValue) {
  std::optional<bool> asked;
  [[maybe_unused]] std::optional<long long> own;
  [[maybe_unused]] std::optional<long long> inherited;
  [[maybe_unused]] int nice_before = 0;
  [[maybe_unused]] int nice_after = 0;
  auto body = [&] {
#ifndef _WIN32
    (void)::setpriority(PRIO_PROCESS, 0, 3);  // this thread only; lowering a priority needs no rights
    nice_before = ::getpriority(PRIO_PROCESS, 0);
#endif
    asked = prefer_short_time_slices();
#ifndef _WIN32
    nice_after = ::getpriority(PRIO_PROCESS, 0);
    own = own_slice();
    StartedThread child;
    if (start_thread([&] { inherited = own_slice(); }, 0, false, &child)) child.join();
#endif
  };
  StartedThread started;
  ASSERT_TRUE(start_thread(body, 0, false, &started));
  started.join();
#ifdef _WIN32
  EXPECT_EQ(asked, false);
#else
  EXPECT_EQ(asked, true);
  EXPECT_EQ(nice_after, nice_before);
  if (own) {
    EXPECT_EQ(*own, 300000);
    EXPECT_EQ(inherited, own);
  }
#endif
}

TEST(Environment, VariablesAndTheUserFolders) {
  ASSERT_TRUE(set_environment_variable("VELORIN_TEST_VARIABLE", "a\xc3\xa9z"));
  EXPECT_EQ(environment_variable("VELORIN_TEST_VARIABLE"), "a\xc3\xa9z");
  ASSERT_TRUE(unset_environment_variable("VELORIN_TEST_VARIABLE"));
  EXPECT_EQ(environment_variable("VELORIN_TEST_VARIABLE"), std::nullopt);

  testing::ScopedAppData app_data;
  EXPECT_EQ(local_app_data_dir(), app_data.root());
  EXPECT_EQ(velorin_data_dir(), app_data.root() / "Quendarix" / "Velorin");
  EXPECT_TRUE(fs::is_directory(temporary_dir()));
#ifdef _WIN32
  EXPECT_STREQ(system_name(), "windows");
#else
  EXPECT_STREQ(system_name(), "linux");
#endif
}

TEST(Processes, TheRunningExecutableAndAProgramThatCannotStart) {
  const fs::path self = current_executable_path();
  EXPECT_TRUE(self.is_absolute()) << self;
  EXPECT_NE(self.stem().string().find("system_services_test"), std::string::npos) << self;
  EXPECT_TRUE(fs::is_regular_file(self));

  const auto missing = (self.parent_path() / "no-such-program").string();
  const auto not_started = start_detached_process(missing, {"x"});
  ASSERT_FALSE(not_started);
  EXPECT_FALSE(not_started.error().empty());
#ifdef _WIN32
  // Only a full path starts a program: nothing is searched for in the working folder or PATH.
  EXPECT_FALSE(start_detached_process("cmd.exe", {"/c", "exit"}));
#endif
}

#ifdef _WIN32
// The link opener is waited for on the UI thread: an opener that never ends is given up on (and counts
// as having handed the link over); one that ends answers its own code.
TEST(Processes, ALinkOpenerIsWaitedForOnlySoLong) {
  const std::wstring child = testing::platform_child_program().wstring();
  const auto hung = win32::run_opener(child, {"/HANG"}, std::chrono::milliseconds(300));
  ASSERT_TRUE(hung) << hung.error();
  EXPECT_EQ(*hung, 0);
  const auto ended = win32::run_opener(child, {"/EXIT", "3"}, std::chrono::seconds(30));
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_EQ(*ended, 3);
  EXPECT_FALSE(win32::run_opener(child + L".missing", {}, std::chrono::seconds(1)));
}
#endif

}  // namespace
}  // namespace velorin::platform
