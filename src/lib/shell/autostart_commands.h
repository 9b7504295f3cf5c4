#pragma once
// Start with Windows: the two functions the three commands run on the blocking pool. The system's record is
// the only state; each call reads it afresh and every change is confirmed by reading it again.

#include "base/result.h"
#include "platform/autostart.h"

namespace velorin {

// One query: whether the entry exists.
base::Result<bool> read_autostart_entry(const platform::AutostartStore& store);

// Brings the entry to `wanted` and confirms it by a second query; answers the state found.
base::Result<bool> write_autostart_entry(const platform::AutostartStore& store, bool wanted);

// toggle: the opposite of the state read.
base::Result<bool> toggle_autostart_entry(const platform::AutostartStore& store);

inline constexpr const char* AUTOSTART_WORKER_FAILED = "Startup settings worker failed: ";

}  // namespace velorin
