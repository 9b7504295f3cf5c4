#include "platform/process_list.h"

#include <filesystem>
#include <fstream>
#include <mutex>

namespace velorin::platform {
namespace {

std::mutex source_mutex;
ProcessListSource source_override;

std::string last_component(const std::string& path) {
  auto cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::optional<std::vector<std::string>> scan_proc() {
  std::error_code error;
  std::filesystem::directory_iterator entries("/proc", error);
  if (error) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& entry : entries) {
    const std::string pid = entry.path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
    std::string first_argument;
    if (cmdline) std::getline(cmdline, first_argument, '\0');
    std::error_code link_error;
    auto executable = std::filesystem::read_symlink(entry.path() / "exe", link_error);
    std::string name = process_name_from(first_argument, link_error ? std::string() : executable.string());
    if (!name.empty()) names.push_back(std::move(name));  // processes that ended meanwhile leave nothing
  }
  return names;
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
    std::lock_guard lock(source_mutex);
    source = source_override;
  }
  return source ? source() : scan_proc();
}

void set_process_list_source_for_tests(ProcessListSource source) {
  std::lock_guard lock(source_mutex);
  source_override = std::move(source);
}

}  // namespace velorin::platform
