#pragma once
// The setup hook: runs once on the UI thread after every window of the table exists.

#include <string>
#include <vector>

#include "desktop/app.h"

namespace velorin {

// Kept by run() at start so the hook can look for the Start-with-Windows flag.
void remember_process_arguments(int argc, char** argv);

// True when some argument (the program path included) is exactly "--autostart".
bool launched_with_autostart_flag();
bool launched_with_autostart_flag(const std::vector<std::string>& arguments);

// Start line, the four worker threads in order, the tray, and "main" hidden after an autostart.
base::Status setup_app(const desktop::AppHandle& app);

}  // namespace velorin
