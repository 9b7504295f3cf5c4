#pragma once
// One fetch of the update manifest, shared by the update check and the installer download.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "app_updates/release.h"
#include "app_updates/update_client.h"
#include "base/result.h"

namespace velorin::app_updates {

inline constexpr std::chrono::milliseconds MANIFEST_REQUEST_LIMIT{20'000};

inline constexpr const char* UPDATE_SERVICE_RETURNED = "Update service returned ";
inline constexpr const char* UPDATE_METADATA_TOO_LARGE = "Update metadata is too large.";
inline constexpr const char* UPDATE_NOT_READY = "Update information is not ready on the website.";
inline constexpr const char* CLOCK_BEFORE_1970 = "The system clock is set before 1970.";

using SystemClock = std::function<std::chrono::system_clock::time_point()>;

// The clock as whole nanoseconds since 1970 in decimal, or CLOCK_BEFORE_1970.
base::Result<std::string> nanoseconds_since_1970(std::chrono::system_clock::time_point now);

// A validated release, nothing when nothing is published (204), or the failure text the page shows.
base::Result<std::optional<Release>> fetch_update_manifest(const UpdateClient& client, const SystemClock& clock);

}  // namespace velorin::app_updates
