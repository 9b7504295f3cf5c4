#include "game_data/running_games.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/process_list.h"

namespace velorin::game_data {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 6> KNOWN_EXECUTABLES = {{
    {"acs.exe", "ac"},
    {"acs_x86.exe", "ac"},
    {"f1_25.exe", "f1"},
    {"f1_26.exe", "f1"},
    {"iracingsim64dx11.exe", "iracing"},
    {"le mans ultimate.exe", "lmu"},
}};

std::string lower_ascii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace

std::optional<std::string_view> running_game_key(std::string_view executable_name) {
  const std::string lower = lower_ascii(executable_name);
  for (const auto& [name, key] : KNOWN_EXECUTABLES) {
    if (lower == name) return key;
  }
  return std::nullopt;
}

std::vector<std::string> running_games_in(const std::vector<std::string>& executable_names) {
  std::vector<std::string> games;
  for (const auto& name : executable_names) {
    auto key = running_game_key(name);
    if (key && std::find(games.begin(), games.end(), *key) == games.end()) games.emplace_back(*key);
  }
  std::sort(games.begin(), games.end());
  return games;
}

std::vector<std::string> detect_running_games() {
  auto names = platform::running_process_names();
  if (!names) return {};
  return running_games_in(*names);
}

}  // namespace velorin::game_data
