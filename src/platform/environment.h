#pragma once
// Process environment and per-user folders. Pure reads: nothing here creates a folder.

#include <filesystem>
#include <optional>
#include <string>

namespace velorin::platform {

// The variable's value when it is set and is valid UTF-8 text; otherwise nothing.
std::optional<std::string> environment_variable(const std::string& name);

// Replaces (never extends) the variable in this process's environment.
bool set_environment_variable(const std::string& name, const std::string& value);
bool unset_environment_variable(const std::string& name);

// The per-user local application data folder: LOCALAPPDATA when set, else the platform's own
// (Windows: the known folder; Linux: XDG_DATA_HOME, default ~/.local/share).
std::filesystem::path local_app_data_dir();

// Velorin's own folder under it: <local app data>/Quendarix/Velorin.
std::filesystem::path velorin_data_dir();

std::filesystem::path temporary_dir();

// The system this program was built for, as the diagnostics name it: "windows" or "linux".
const char* system_name();

// Whether this process runs with administrator (root) rights.
bool running_as_administrator();

}  // namespace velorin::platform
