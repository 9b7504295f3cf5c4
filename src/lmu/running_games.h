#pragma once
// Which supported simulators run on this computer, by the executable names of the process list.

#include <string>
#include <string_view>
#include <vector>

namespace velorin::lmu {

// The game key of one executable name ("acs.exe" gives "ac"), compared whole after lower-casing A to Z;
// empty for any other name.
std::string_view game_key_of_executable(std::string_view executable_name);

// Distinct game keys in ascending byte order ("ac", "f1", "iracing", "lmu"); empty when the process list
// cannot be taken.
std::vector<std::string> detect_running_games();

}  // namespace velorin::lmu
