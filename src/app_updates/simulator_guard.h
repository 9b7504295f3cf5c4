#pragma once
// Updates are installed, and reminded of, only while no simulator runs: the simulators are found by the
// executable names of the platform process list.

#include <string_view>

#include "base/result.h"

namespace velorin::app_updates {

inline constexpr const char* PROCESS_CHECK_FAILED = "Could not check running processes; update installation was cancelled.";
inline constexpr const char* PROCESS_LIST_UNREADABLE = "Could not verify simulators are closed.";
inline constexpr const char* CLOSE_SIMULATOR = "Close your simulator before installing the update.";

// Whether an executable name is a simulator's: ASCII letters lower-cased, then any name beginning with
// "iracingsim" or one of the exact names of the other simulators.
bool is_simulator_process_name(std::string_view executable_name);

// True when a running process is a simulator. A list that cannot be taken, or that names no process at
// all (not even this one), is a failure.
base::Result<bool> find_running_simulator();

// Success only when no simulator runs.
base::Status ensure_simulators_closed();

}  // namespace velorin::app_updates
