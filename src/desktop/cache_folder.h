#pragma once
// The application's per-user cache folder: the per-user local application data folder joined with the
// application identifier (on Windows %LOCALAPPDATA%\com.quendarix.velorin). Reads the environment only;
// never creates the folder.

#include <filesystem>

#include "base/result.h"

namespace velorin::desktop {

base::Result<std::filesystem::path> application_cache_folder();

// The application's local data folder, where the updater downloads installers: the same folder.
inline base::Result<std::filesystem::path> application_local_data_folder() { return application_cache_folder(); }

}  // namespace velorin::desktop
