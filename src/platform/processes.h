#pragma once
// Starting other programs and handing links and folders to the desktop.

#include <chrono>
#include <string>
#include <vector>

#include "base/result.h"

namespace velorin::platform {

// Starts a program with its arguments, does not wait for it. Fails with the system's error text.
base::Status start_detached_process(const std::string& program, const std::vector<std::string>& arguments);

// Opens a folder in the desktop's file manager (Windows: explorer.exe by full path; Linux: xdg-open).
base::Status open_folder(const std::string& folder);

// Opens an already checked web address in the default browser (Windows: rundll32 url.dll by full path).
base::Status open_web_link(const std::string& checked_url);

// The same, waiting for the opener to end, and answering its exit code (0: the link was handed over), or the
// system's error text when it cannot be started. An opener may run a browser in the foreground or hang,
// so one still running after LINK_OPENER_WAIT counts as having handed the link over (it runs on alone).
inline constexpr auto LINK_OPENER_WAIT = std::chrono::seconds(5);
base::Result<int> open_web_link_and_wait(const std::string& checked_url);

// Full path of the running executable.
std::string current_executable_path();

}  // namespace velorin::platform
