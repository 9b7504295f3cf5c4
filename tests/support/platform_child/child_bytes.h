#pragma once
// The pattern the platform tests' child process writes into its mapping.

#include <cstddef>

namespace velorin::testing {

inline std::byte platform_child_byte(std::size_t index) { return static_cast<std::byte>((index * 7 + 3) & 0xff); }

}  // namespace velorin::testing
