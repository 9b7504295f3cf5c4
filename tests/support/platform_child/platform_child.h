#pragma once
// The platform tests' child process: where it lies, and the pattern it writes into its mapping.

#include <cstddef>
#include <filesystem>

#include "platform/processes.h"

namespace velorin::testing {

#ifdef _WIN32
inline constexpr const char* PLATFORM_CHILD_NAME = "velorin-platform-child.exe";
#else
inline constexpr const char* PLATFORM_CHILD_NAME = "velorin-platform-child";
#endif

// Built beside every test that starts it.
inline std::filesystem::path platform_child_program() {
  return std::filesystem::path(platform::current_executable_path()).parent_path() / PLATFORM_CHILD_NAME;
}

inline std::byte platform_child_byte(std::size_t index) { return static_cast<std::byte>((index * 7 + 3) & 0xff); }

}  // namespace velorin::testing
