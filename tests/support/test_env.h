#pragma once
// Test helpers: a fresh per-user data folder (LOCALAPPDATA) for each test, removed afterwards.

#include <filesystem>
#include <optional>
#include <string>

namespace velorin::testing {

class ScopedAppData {
 public:
  ScopedAppData();
  ~ScopedAppData();
  ScopedAppData(const ScopedAppData&) = delete;
  ScopedAppData& operator=(const ScopedAppData&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path logs() const { return root_ / "Quendarix" / "Velorin" / "logs"; }

 private:
  std::filesystem::path root_;
  std::optional<std::string> previous_;
};

std::string read_file(const std::filesystem::path& path);

// The source tree (for fixtures) and the build tree (for tools), from the test's environment.
std::filesystem::path source_dir();
std::filesystem::path binary_dir();

}  // namespace velorin::testing
