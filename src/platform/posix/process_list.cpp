#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/object_names.h"
#include "platform/process_list.h"

namespace velorin::platform::detail {
namespace {

// Reading a process's command line takes its memory map's lock and costs tens of microseconds a
// process (a whole desktop's list about 10 ms), and the readers scan ten times a second. So a scan reads
// a process again only until two reads in a row gave the same name: a process listed again is the same
// process (a number comes back only after the whole range has been used), but a young one may still be
// starting its program (read mid-exec, its command line is empty). Every second all are read again, so
// a program replaced in place later (exec) is named anew within that second.
constexpr auto READ_ALL_EVERY = std::chrono::seconds(1);

struct KnownProcess {
  std::string name;  // empty: a process without a name (a kernel thread, one that ended)
  bool settled = false;
  std::optional<std::string> space;  // its object namespace, read only when the scan has one of its own
};

struct KnownProcesses {
  std::mutex mutex;
  std::unordered_map<long, KnownProcess> processes;  // by process number
  std::chrono::steady_clock::time_point read_all_at{};
  bool listed = false;
};

KnownProcesses& known_processes() {
  static KnownProcesses known;
  return known;
}

// The first command-line argument, up to its terminating zero.
std::string first_argument_of(const std::string& directory) {
  const int fd = ::open((directory + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string argument;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    const std::string_view chunk(buffer, static_cast<std::size_t>(got));
    const auto end = chunk.find('\0');
    argument.append(chunk.substr(0, end));
    if (end != std::string_view::npos || argument.size() > 65536) break;
  }
  ::close(fd);
  return argument;
}

std::string name_of(const std::string& directory) {
  std::string name = process_name_from(first_argument_of(directory), "");
  if (!name.empty()) return name;
  // Only without a usable first argument: the executable's link is a second lookup of the process.
  char target[PATH_MAX];
  const ssize_t length = ::readlink((directory + "/exe").c_str(), target, sizeof target);
  return length > 0 ? process_name_from("", std::string(target, static_cast<std::size_t>(length))) : std::string();
}

// The process's VELORIN_OBJECT_NAMESPACE, empty when it has none or its environment cannot be read.
std::string object_namespace_of(const std::string& directory) {
  const int fd = ::open((directory + "/environ").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string environment;
  char buffer[4096];
  for (ssize_t got; environment.size() < (1u << 20) && (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
    environment.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  constexpr std::string_view KEY = "VELORIN_OBJECT_NAMESPACE=";
  for (std::size_t at = 0; at < environment.size();) {
    const auto end = std::min(environment.find('\0', at), environment.size());
    const std::string_view entry(environment.data() + at, end - at);
    if (entry.substr(0, KEY.size()) == KEY) return std::string(entry.substr(KEY.size()));
    at = end + 1;
  }
  return {};
}

}  // namespace

std::optional<std::vector<std::string>> scan_system_processes() {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return std::nullopt;
  KnownProcesses& known = known_processes();
  std::lock_guard lock(known.mutex);
  const auto now = std::chrono::steady_clock::now();
  const bool read_all = !known.listed || now - known.read_all_at >= READ_ALL_EVERY;
  if (read_all) known.read_all_at = now;
  std::unordered_map<long, KnownProcess> listed;
  std::vector<std::string> names;
  const uid_t user = ::geteuid();
  // With an object namespace (tests and stand-ins side by side on one machine), a game is a process of
  // the same namespace: another run's stand-in posing as a game is not this run's game.
  const std::string space = object_namespace();
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || pid <= 0) continue;
    // Only this user's processes: another user's program named like a game is not that game for this
    // user (its folder belongs to the process's effective user).
    struct stat owner {};
    if (::fstatat(::dirfd(proc), entry->d_name, &owner, 0) != 0 || owner.st_uid != user) continue;
    const auto found = known.processes.find(pid);
    KnownProcess process;
    if (found != known.processes.end() && found->second.settled && !read_all) {
      process = std::move(found->second);
    } else {
      process.name = name_of(std::string("/proc/") + entry->d_name);
      process.settled = found != known.processes.end() && found->second.name == process.name;
    }
    bool counted = !process.name.empty();  // processes that ended meanwhile leave nothing
    if (counted && !space.empty()) {
      if (!process.space) process.space = object_namespace_of(std::string("/proc/") + entry->d_name);
      counted = *process.space == space;
    }
    if (counted) names.push_back(process.name);
    listed.emplace(pid, std::move(process));
  }
  ::closedir(proc);
  known.processes = std::move(listed);
  known.listed = true;
  return names;
}

}  // namespace velorin::platform::detail
