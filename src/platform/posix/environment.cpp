#include "platform/environment.h"

#include <unistd.h>

#include <cstdlib>

#include "base/text.h"

namespace velorin::platform {

std::optional<std::string> environment_variable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  if (!base::is_valid_utf8(text)) return std::nullopt;
  return text;
}

bool set_environment_variable(const std::string& name, const std::string& value) {
  return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

bool unset_environment_variable(const std::string& name) { return ::unsetenv(name.c_str()) == 0; }

std::filesystem::path local_app_data_dir() {
  if (auto local = environment_variable("LOCALAPPDATA"); local && !local->empty()) return *local;
  if (auto xdg = environment_variable("XDG_DATA_HOME"); xdg && !xdg->empty()) return *xdg;
  if (auto home = environment_variable("HOME"); home && !home->empty())
    return std::filesystem::path(*home) / ".local" / "share";
  return temporary_dir();
}

std::filesystem::path velorin_data_dir() { return local_app_data_dir() / "Quendarix" / "Velorin"; }

std::filesystem::path temporary_dir() {
  std::error_code error;
  auto dir = std::filesystem::temp_directory_path(error);
  return error ? std::filesystem::path("/tmp") : dir;
}

bool running_as_administrator() { return ::geteuid() == 0; }

const char* system_name() { return "linux"; }

}  // namespace velorin::platform
