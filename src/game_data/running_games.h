#pragma once
// Which of the supported simulators run on this computer, by the executable names of the process list.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velorin::game_data {

// The game key ("ac", "f1", "iracing" or "lmu") of an executable name compared whole after lower-casing
// its ASCII letters; nothing for any other name.
std::optional<std::string_view> running_game_key(std::string_view executable_name);

// The distinct keys of the given names, in ascending byte order.
std::vector<std::string> running_games_in(const std::vector<std::string>& executable_names);

// The same over the platform process list; empty when the list cannot be taken.
std::vector<std::string> detect_running_games();

}  // namespace velorin::game_data
