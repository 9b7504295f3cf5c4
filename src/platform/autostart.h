#pragma once
// Start at sign-in. The system keeps the only record: on Windows the value "Velorin" under the user's Run
// key, read, written and deleted only by running reg.exe; on Linux an XDG autostart entry. Both start the
// program with --autostart. Nothing here caches the state; every query looks again.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velorin::platform {

// The record's primitive operations. A Failure is the system's text for an operation that could not be
// carried out at all (on Windows: reg.exe could not be started); `add` and `remove` answer false when
// they ran but the system refused (reg.exe ended with a non-zero exit code).
struct AutostartStore {
  std::function<base::Result<bool>()> query;  // whether the entry exists
  std::function<base::Result<bool>(const std::string& executable_path)> add;
  std::function<base::Result<bool>()> remove;
  std::function<base::Result<std::string>()> executable_path;  // the running program's full path
};

// The running system's store (Linux: the XDG entry below).
AutostartStore system_autostart_store();

// --- Windows: the registry tool's runs, built as pure functions so they are tested on every platform ---

inline constexpr std::string_view WINDOWS_RUN_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view AUTOSTART_VALUE_NAME = "Velorin";
inline constexpr std::string_view AUTOSTART_FLAG = "--autostart";

// A double quote, the path, a double quote, a blank, "--autostart".
std::string autostart_value_data(std::string_view executable_path);

std::vector<std::string> reg_query_arguments();
std::vector<std::string> reg_add_arguments(std::string_view executable_path);
std::vector<std::string> reg_delete_arguments();

// The Windows command line for a program and its arguments, by the usual convention: the program in double
// quotes; an argument that is empty or holds a blank or tab in double quotes; a double quote inside as
// backslash-quote, with the backslashes right before it (or before the closing quote) doubled.
std::string windows_command_line(std::string_view program, const std::vector<std::string>& arguments);

// --- Linux: the XDG autostart entry ---

// $XDG_CONFIG_HOME/autostart when XDG_CONFIG_HOME is an absolute path, else ~/.config/autostart.
std::filesystem::path xdg_autostart_dir();
std::filesystem::path xdg_autostart_entry_path();  // <dir>/velorin.desktop

// The entry's text for the program at `executable_path`.
std::string xdg_autostart_entry(std::string_view executable_path);

// The Exec value that starts `executable_path` with --autostart, quoted and escaped for a desktop entry.
std::string xdg_exec_value(std::string_view executable_path);

// Whether an entry's text leaves the program to start: false when its [Desktop Entry] group says
// Hidden=true (how desktops record a user's "off" in a copy of the entry).
bool xdg_entry_is_enabled(std::string_view entry_text);

// The store over a given entry path and executable-path source (tests point it at a temporary folder).
AutostartStore xdg_autostart_store(std::filesystem::path entry_path,
                                   std::function<base::Result<std::string>()> executable_path);

}  // namespace velorin::platform
