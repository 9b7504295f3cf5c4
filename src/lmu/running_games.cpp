/*
 * Takes the names of the running processes, maps each through a fixed table to a game key and
 * returns the distinct keys sorted.
 */
#include "lmu/running_games.h"

#include <algorithm>

#include "platform/process_list.h"

namespace velorin::lmu {

namespace {

struct KnownExecutable {
  std::string_view name;  // lower-cased
  std::string_view game;
};

constexpr KnownExecutable KNOWN_EXECUTABLES[] = {
    {"acs.exe", "ac"},          {"acs_x86.exe", "ac"},
    {"f1_25.exe", "f1"},        {"f1_26.exe", "f1"},
    {"iracingsim64dx11.exe", "iracing"},
    {"le mans ultimate.exe", "lmu"},
};

}  // namespace

std::string_view game_key_of_executable(std::string_view executable_name) {
  std::string lowered(executable_name);
  // Changes ASCII letters alone, independent of the locale; the names in the table must therefore
  // be lower-case or they would never match.
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const auto& known : KNOWN_EXECUTABLES)
    if (known.name == lowered) return known.game;
  return {};
}

std::vector<std::string> detect_running_games() {
  std::vector<std::string> games;
  const auto names = platform::running_process_names();
  if (!names) return games;
  for (const auto& name : *names) {
    const std::string_view game = game_key_of_executable(name);
    // Several executables can share a key: with acs.exe and acs_x86.exe both running, "ac" is
    // listed once.
    if (!game.empty() && std::find(games.begin(), games.end(), game) == games.end()) games.emplace_back(game);
  }
  std::sort(games.begin(), games.end());
  return games;
}

}  // namespace velorin::lmu
