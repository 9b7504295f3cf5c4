/*
 * Decides from process names whether a simulator is running. find_running_simulator takes the list
 * and matches each name until one fits; ensure_simulators_closed turns a match, and equally a
 * check that failed, into a failure, so doubt blocks the caller.
 */
#include "app_updates/simulator_guard.h"

#include <array>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/process_list.h"

namespace velorin::app_updates {
namespace {

constexpr std::string_view IRACING_PREFIX = "iracingsim";
// Entries must be lower case, because the candidate name is lowered before the exact comparison.
constexpr std::array<std::string_view, 8> SIMULATOR_PROCESS_NAMES = {
    "acs.exe",         "acs_x86.exe",     "f1_25.exe",           "f1_26.exe",
    "f1_25_trial.exe", "f1_26_trial.exe", "lemansultimate.exe", "le mans ultimate.exe",
};

// No value means the list could not be taken, which the caller reports differently from an empty
// list.
std::optional<std::vector<std::string>> process_names() {
#ifdef VELORIN_TEST_HOOKS
  // End-to-end runs share the machine with other simulator stand-ins: they name the processes the guard
  // sees in a file, one per line.
  if (auto listed = platform::environment_variable("VELORIN_TEST_PROCESS_LIST_FILE")) {
    std::ifstream file(*listed);
    if (!file) return std::nullopt;
    std::vector<std::string> names;
    for (std::string line; std::getline(file, line);) names.push_back(line);
    return names;
  }
#endif
  return platform::running_process_names();
}

}  // namespace

bool is_simulator_process_name(std::string_view executable_name) {
  if (executable_name.empty()) return false;
  std::string name(executable_name);
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Searching backwards from position 0 tests only the start: "iRacingSim64.exe" matches,
  // "my-iracingsim.exe" does not.
  if (name.rfind(IRACING_PREFIX, 0) == 0) return true;
  for (auto simulator : SIMULATOR_PROCESS_NAMES) {
    if (name == simulator) return true;
  }
  return false;
}

base::Result<bool> find_running_simulator() {
  const auto names = process_names();
  if (!names) return base::fail(PROCESS_CHECK_FAILED);
  // Without this test an empty list would pass the loop and count as no simulator running.
  if (names->empty()) return base::fail(PROCESS_LIST_UNREADABLE);
  for (const auto& name : *names) {
    if (is_simulator_process_name(name)) return true;
  }
  return false;
}

base::Status ensure_simulators_closed() {
  auto running = find_running_simulator();
  if (!running) return base::fail(running.error());
  if (*running) return base::fail(CLOSE_SIMULATOR);
  return base::done();
}

}  // namespace velorin::app_updates
