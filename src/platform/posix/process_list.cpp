#include <filesystem>
#include <fstream>

#include "platform/process_list.h"

namespace velorin::platform::detail {

std::optional<std::vector<std::string>> scan_system_processes() {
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

}  // namespace velorin::platform::detail
