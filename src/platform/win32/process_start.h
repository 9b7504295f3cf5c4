#pragma once
// Starting programs by full path, shared by the process and autostart files. Only the Windows platform
// files include this.

#include <chrono>
#include <string>
#include <vector>

#include "base/result.h"

namespace velorin::platform::win32 {

// <Windows folder>\<name> and <system folder>\<name>: the system's tools are started from where the system
// keeps them, never found by a search that a planted copy could answer.
base::Result<std::wstring> windows_folder_program(const wchar_t* name);
base::Result<std::wstring> system_folder_program(const wchar_t* name);

// Starts `program` (a full path) with default creation flags and answers the process handle, which the
// caller closes.
base::Result<void*> start_program(const std::wstring& program, const std::vector<std::string>& arguments);

// Starts an opener of links and waits for it at most `limit`: its exit code, or 0 when it still runs then
// (it goes on alone, its handle closed).
base::Result<int> run_opener(const std::wstring& program, const std::vector<std::string>& arguments,
                             std::chrono::milliseconds limit);

// Runs a console tool with no window (CREATE_NO_WINDOW and no other flag), its input empty and its output
// read to the end and discarded; waits for it and answers its exit code.
base::Result<unsigned long> run_console_tool(const std::wstring& program, const std::vector<std::string>& arguments);

}  // namespace velorin::platform::win32
