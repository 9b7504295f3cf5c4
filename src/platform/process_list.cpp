// The process list's test override and the Linux naming rule; the scan itself is the system's.
#include "platform/process_list.h"

#include <mutex>

namespace velorin::platform {
namespace {

// Guards source_override, which one thread may replace while another reads it.
std::mutex source_mutex;
ProcessListSource source_override;

std::string last_component(const std::string& path) {
  // Both separators count: "C:\Games\sim.exe" gives "sim.exe". A path ending in one gives an empty
  // name, which sends process_name_from to the executable's path.
  auto cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

std::string process_name_from(const std::string& first_argument, const std::string& executable_path) {
  std::string name = last_component(first_argument);
  if (!name.empty()) return name;
  return last_component(executable_path);
}

std::optional<std::vector<std::string>> running_process_names() {
  ProcessListSource source;
  {
    // Copied under the lock but called after its release, so a source may itself replace the
    // override without deadlock.
    std::lock_guard lock(source_mutex);
    source = source_override;
  }
  return source ? source() : detail::scan_system_processes();
}

void set_process_list_source_for_tests(ProcessListSource source) {
  std::lock_guard lock(source_mutex);
  source_override = std::move(source);
}

}  // namespace velorin::platform
