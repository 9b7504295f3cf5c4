#pragma once
// The walk over a Toolhelp process snapshot, with its three system calls passed in so that tests can make
// any of them fail. Only the Windows platform files and their tests include this.

#include <windows.h>
#include <tlhelp32.h>

#include <optional>
#include <string>
#include <vector>

namespace velorin::platform::win32 {

struct ToolhelpCalls {
  HANDLE(WINAPI* take_snapshot)(DWORD flags, DWORD process_id) = &::CreateToolhelp32Snapshot;
  BOOL(WINAPI* first_entry)(HANDLE snapshot, LPPROCESSENTRY32W entry) = &::Process32FirstW;
  BOOL(WINAPI* next_entry)(HANDLE snapshot, LPPROCESSENTRY32W entry) = &::Process32NextW;
};

// The executable names of the snapshot's entries, in order. Nothing when the snapshot cannot be taken; an
// empty list when it was taken but its first entry cannot be read (a list without even this process, which
// callers that must be sure no simulator runs refuse with a text of their own).
std::optional<std::vector<std::string>> walk_process_snapshot(const ToolhelpCalls& calls = {});

}  // namespace velorin::platform::win32
