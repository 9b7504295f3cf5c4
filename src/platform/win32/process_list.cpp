#include <windows.h>
#include <tlhelp32.h>

#include <cwchar>

#include "platform/process_list.h"
#include "platform/win32/windows_text.h"

namespace velorin::platform::detail {

std::optional<std::vector<std::string>> scan_system_processes() {
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<std::string> names;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  if (!::Process32FirstW(snapshot, &entry)) {
    ::CloseHandle(snapshot);
    return std::nullopt;
  }
  do {
    // The name ends at its first zero unit, or at the end of the field when it has none.
    const std::size_t length = ::wcsnlen(entry.szExeFile, MAX_PATH);
    if (length > 0) names.push_back(win32::narrow(std::wstring_view(entry.szExeFile, length)));
    entry.dwSize = sizeof(entry);
  } while (::Process32NextW(snapshot, &entry));
  ::CloseHandle(snapshot);
  return names;
}

}  // namespace velorin::platform::detail
