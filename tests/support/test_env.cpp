#include "support/test_env.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/environment.h"

namespace velorin::testing {

ScopedAppData::ScopedAppData() {
  std::random_device random;
  root_ = std::filesystem::temp_directory_path() /
          ("velorin-test-" + std::to_string(random()) + "-" + std::to_string(random()));
  std::filesystem::create_directories(root_);
  previous_ = platform::environment_variable("LOCALAPPDATA");
  platform::set_environment_variable("LOCALAPPDATA", root_.string());
}

ScopedAppData::~ScopedAppData() {
  if (previous_) {
    platform::set_environment_variable("LOCALAPPDATA", *previous_);
  } else {
    platform::unset_environment_variable("LOCALAPPDATA");
  }
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::filesystem::path source_dir() {
  const char* dir = std::getenv("VELORIN_SOURCE_DIR");
  return dir ? std::filesystem::path(dir) : std::filesystem::current_path();
}

std::filesystem::path binary_dir() {
  const char* dir = std::getenv("VELORIN_BINARY_DIR");
  return dir ? std::filesystem::path(dir) : std::filesystem::current_path();
}

}  // namespace velorin::testing
