// The system's process list as the readers scan it ten times a second: a process started after a
// scan is named by the next one, one that replaced its program in place is named anew, one that ended
// is gone, and another user's is not listed, nor one outside this process's object namespace (Linux).
// (The Windows list is a Toolhelp snapshot taken whole each time.)

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/object_names.h"
#include "platform/process_list.h"
#include "support/other_user.h"
#include "support/platform_fakes.h"

#ifndef _WIN32
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velorin::platform {
namespace {

using namespace std::chrono_literals;

bool listed(const std::string& name) {
  const auto names = detail::scan_system_processes();
  return names && std::find(names->begin(), names->end(), name) != names->end();
}

// Scans until `wanted` holds, for at most 10 s.
template <typename Check>
bool soon(Check wanted) {
  for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
    if (wanted()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// A shell named `first` that, once a line arrives on its input, replaces itself in place with a
// program named `second`.
struct Child {
  pid_t pid = -1;
  int input = -1;
  // With `own_environment` the child inherits this process's environment; without it, that environment
  // less its VELORIN_OBJECT_NAMESPACE, plus `object_namespace` when one is given.
  Child(const std::string& first, const std::string& second, const char* object_namespace = nullptr,
        bool own_environment = true) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[0], 0);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[1]);
    const std::string script = "read line; exec -a " + second + " sleep 30";
    const char* argv[] = {first.c_str(), "-c", script.c_str(), nullptr};
    std::vector<std::string> variables;
    for (char** variable = environ; !own_environment && *variable != nullptr; ++variable) {
      if (std::string_view(*variable).rfind("VELORIN_OBJECT_NAMESPACE=", 0) != 0) variables.emplace_back(*variable);
    }
    if (object_namespace != nullptr) variables.push_back(std::string("VELORIN_OBJECT_NAMESPACE=") + object_namespace);
    std::vector<char*> environment;
    for (auto& variable : variables) environment.push_back(variable.data());
    environment.push_back(nullptr);
    if (::posix_spawn(&pid, "/bin/bash", &actions, nullptr, const_cast<char**>(argv),
                      own_environment ? environ : environment.data()) != 0) {
      pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_ends[0]);
    input = pipe_ends[1];
  }
  void replace_program() const { (void)!::write(input, "\n", 1); }
  void end() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~Child() {
    end();
    if (input >= 0) ::close(input);
  }
};

TEST(ProcessList, NamesNewReplacedAndEndedProcesses) {
  const std::string tag = std::to_string(::getpid());
  const std::string first = "velorin-list-first-" + tag;
  const std::string second = "velorin-list-second-" + tag;
  ASSERT_FALSE(listed(first));  // a listing exists that this process is new to

  Child child(first, second);
  ASSERT_GT(child.pid, 0);
  // Started after that listing. (Read in the middle of its exec, a process has no command line yet.)
  EXPECT_TRUE(soon([&] { return listed(first); }));

  child.replace_program();
  EXPECT_TRUE(soon([&] { return listed(second) && !listed(first); }));

  child.end();
  EXPECT_FALSE(listed(second));
}

// Only this user's processes are listed: a program another user runs under a game's name is not this
// user's game. Seen from the other side: a scan made as nobody does not list a process of root.
TEST(ProcessList, ListsOnlyThisUsersProcesses) {
  if (!testing::running_as_root()) GTEST_SKIP() << "needs root, to scan as another user (CI runs as root)";
  const std::string name = "velorin-list-root-" + std::to_string(::getpid());
  Child child(name, name);
  ASSERT_GT(child.pid, 0);
  ASSERT_TRUE(soon([&] { return listed(name); }));
  auto seen = testing::run_as_other_user([&] { return std::string(listed(name) ? "listed" : "not listed"); });
  ASSERT_TRUE(seen) << seen.error();
  EXPECT_EQ(*seen, "not listed");
}

// Runs side by side on one machine each set their own object namespace; a stand-in of one run posing as
// a game must not be the other run's game. The children run in this namespace, in none, in another.
TEST(ProcessList, WithANamespaceListsOnlyItsProcesses) {
  testing::ScopedObjectNamespace space;
  const std::string name = "velorin-list-space-" + std::to_string(::getpid());
  const std::string other = space.name() + "-other";
  Child inside(name, name);  // inherits this process's namespace
  Child outside(name + "-none", name + "-none", nullptr, false);
  Child elsewhere(name + "-other", name + "-other", other.c_str(), false);
  ASSERT_GT(inside.pid, 0);
  ASSERT_GT(outside.pid, 0);
  ASSERT_GT(elsewhere.pid, 0);
  // Without a namespace, a scan lists all three once they run.
  platform::set_object_namespace("");
  ASSERT_TRUE(soon([&] { return listed(name) && listed(name + "-none") && listed(name + "-other"); }));

  platform::set_object_namespace(space.name());
  EXPECT_TRUE(listed(name));
  EXPECT_FALSE(listed(name + "-none"));
  EXPECT_FALSE(listed(name + "-other"));
}

}  // namespace
}  // namespace velorin::platform
#endif
