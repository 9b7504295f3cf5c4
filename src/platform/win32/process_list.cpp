#include "platform/process_list.h"

#include <cwchar>

#include "platform/win32/process_snapshot.h"
#include "platform/win32/windows_text.h"

namespace velorin::platform {

std::optional<std::vector<std::string>> win32::walk_process_snapshot(const ToolhelpCalls& calls) {
  HANDLE snapshot = calls.take_snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<std::string> names;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  if (!calls.first_entry(snapshot, &entry)) {
    ::CloseHandle(snapshot);
    return names;
  }
  do {
    // The name ends at its first zero unit, or at the end of the field when it has none.
    const std::size_t length = ::wcsnlen(entry.szExeFile, MAX_PATH);
    if (length > 0) names.push_back(win32::narrow(std::wstring_view(entry.szExeFile, length)));
    entry.dwSize = sizeof(entry);
  } while (calls.next_entry(snapshot, &entry));
  ::CloseHandle(snapshot);
  return names;
}

std::optional<std::vector<std::string>> detail::scan_system_processes() { return win32::walk_process_snapshot(); }

}  // namespace velorin::platform
