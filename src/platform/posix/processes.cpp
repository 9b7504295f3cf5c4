/*
 * Starts other programs with this process's environment and finds the path of the running
 * executable. Folders and links go to xdg-open, either without waiting or by polling for its exit
 * code within a time limit. A child that is not waited for here is left to a detached thread,
 * which collects its exit status.
 */
#include "platform/processes.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <thread>

extern char** environ;

namespace velorin::platform {

base::Status start_detached_process(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<std::string> owned;
  owned.reserve(arguments.size() + 1);
  owned.push_back(program);
  owned.insert(owned.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers are taken only once `owned` is complete, since a growing vector could move its
  // strings and leave them dangling.
  for (auto& argument : owned) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  // posix_spawnp returns the error number itself, so errno is not consulted.
  int error = posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (error != 0) return base::fail(std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")");
  // Reap in the background so the child never lingers as a zombie; nobody waits for its result.
  std::thread([child] { int status = 0; ::waitpid(child, &status, 0); }).detach();
  return base::done();
}

base::Status open_folder(const std::string& folder) { return start_detached_process("xdg-open", {folder}); }

base::Status open_web_link(const std::string& checked_url) {
  return start_detached_process("xdg-open", {checked_url});
}

base::Result<int> open_web_link_and_wait(const std::string& checked_url) {
  std::string program = "xdg-open";
  std::string argument = checked_url;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t child = 0;
  int error = posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv, environ);
  if (error != 0) return base::fail(std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")");
  const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(LINK_OPENER_WAIT).count();
  // Counts the sleeps, not the clock: 5000 ms in steps of 20 allows at most 250 polls.
  for (std::int64_t waited_ms = 0; waited_ms < limit; waited_ms += 20) {
    int status = 0;
    const pid_t ended = ::waitpid(child, &status, WNOHANG);
    if (ended == child) {
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      // Follows the shell's convention for a child ended by a signal: signal 9 gives 137.
      return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    }
    if (ended < 0) return base::fail(std::string(std::strerror(errno)) + " (os error " + std::to_string(errno) + ")");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Still running at the limit, so the thread takes over the wait and 0 is answered, as for a
  // successful exit.
  std::thread([child] { int status = 0; ::waitpid(child, &status, 0); }).detach();
  return 0;
}

std::string current_executable_path() {
  std::error_code error;
  // The error_code overload reports failure without throwing, and the caller then gets an empty
  // string.
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
}

}  // namespace velorin::platform
