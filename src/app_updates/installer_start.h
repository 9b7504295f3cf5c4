#pragma once
// Starting the verified installer: by its absolute path, never a name the system would search for, with
// the installer's arguments, without waiting for it. Needs only the platform layer.

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace velorin::app_updates {

inline const std::vector<std::string> INSTALLER_ARGUMENTS = {"/UPDATE", "/R"};
inline constexpr const char* NOT_AN_ABSOLUTE_PATH = "Not an absolute path to a program: ";

// Fails with NOT_AN_ABSOLUTE_PATH and the path for a relative one, else with the system's text.
base::Status start_program_by_path(const std::filesystem::path& program, const std::vector<std::string>& arguments);

}  // namespace velorin::app_updates
