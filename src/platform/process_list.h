#pragma once
// The executable names of the running processes, as the Windows process list names them
// ("iRacingSim64DX11.exe"): on Windows the names of a Toolhelp snapshot. On Linux a process is named by
// the last component (after "/" or "\") of its first command-line argument, which under Wine or Proton is
// the Windows path of the program, falling back to the file name of its executable.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velorin::platform {

// Nothing when the list cannot be taken at all; an empty list when it was taken but no entry could be read.
// On Linux only the processes of this process's effective user are listed, as only this user's blocks
// are read there (its shared-memory names are the whole machine's; on Windows they are per session, and
// the list stays whole). With an object namespace (see object_names.h), Linux lists only the processes
// whose environment carries the same VELORIN_OBJECT_NAMESPACE, so runs side by side see only their own
// stand-ins posing as games.
std::optional<std::vector<std::string>> running_process_names();

// The Linux naming rule on its own: the last component of `first_argument` when it has one, else the
// executable's file name.
std::string process_name_from(const std::string& first_argument, const std::string& executable_path);

// Tests replace the list; an empty function restores the system's.
using ProcessListSource = std::function<std::optional<std::vector<std::string>>()>;
void set_process_list_source_for_tests(ProcessListSource source);

namespace detail {
// The system's own list (Linux: /proc; Windows: a Toolhelp snapshot), without the test override.
std::optional<std::vector<std::string>> scan_system_processes();
}  // namespace detail

}  // namespace velorin::platform
