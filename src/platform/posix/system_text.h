#pragma once
// The text of an errno value as the POSIX layer reports it.

#include <cstring>
#include <string>

namespace velorin::platform {

inline std::string system_text(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

}  // namespace velorin::platform
