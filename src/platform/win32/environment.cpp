/*
 * Reads and changes the process's environment variables, and finds the user's data folders and
 * whether the process is elevated. The folder lookups build on the variable reader and fall back
 * step by step, ending at the temporary folder.
 */
#include "platform/environment.h"

#include <shlobj.h>
#include <windows.h>

#include "platform/win32/windows_text.h"

namespace velorin::platform {

std::optional<std::string> environment_variable(const std::string& name) {
  const std::wstring wide_name = win32::wide(name);
  std::wstring value(256, L'\0');
  // A value of 300 units answers 301 on the first pass, the buffer grows to 301, and the second
  // pass answers 300, which fits. It loops because another thread may lengthen the value between
  // two calls.
  while (true) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      // Zero means either unset or set but empty; the last error, cleared before the call, tells
      // them apart.
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (length < value.size()) {
      value.resize(length);
      break;
    }
    value.resize(length);  // the size asked for, with its terminating zero
  }
  // The conversion would hide unpaired surrogates behind U+FFFD; such a value is not valid text.
  const std::string text = win32::narrow(value);
  if (win32::wide(text) != value) return std::nullopt;
  return text;
}

bool set_environment_variable(const std::string& name, const std::string& value) {
  return ::SetEnvironmentVariableW(win32::wide(name).c_str(), win32::wide(value).c_str()) != 0;
}

bool unset_environment_variable(const std::string& name) {
  // A null value deletes the variable, while an empty string would leave it set and empty.
  return ::SetEnvironmentVariableW(win32::wide(name).c_str(), nullptr) != 0;
}

std::filesystem::path local_app_data_dir() {
  // An empty variable counts as unset, since it would give a relative data path.
  if (auto local = environment_variable("LOCALAPPDATA"); local && !local->empty()) {
    return std::filesystem::path(win32::wide(*local));
  }
  wchar_t* known = nullptr;
  std::filesystem::path folder;
  if (::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &known) == S_OK) folder = known;
  // The buffer is the caller's to free even when the call fails.
  if (known != nullptr) ::CoTaskMemFree(known);
  return folder.empty() ? temporary_dir() : folder;
}

std::filesystem::path velorin_data_dir() { return local_app_data_dir() / "Quendarix" / "Velorin"; }

std::filesystem::path temporary_dir() {
  std::error_code error;
  auto dir = std::filesystem::temp_directory_path(error);
  return error ? std::filesystem::path("C:\\Windows\\Temp") : dir;
}

// Answers for the token, not the account: an administrator running without elevation gets false,
// as does a failed query.
bool running_as_administrator() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const bool elevated =
      ::GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size) && elevation.TokenIsElevated;
  ::CloseHandle(token);
  return elevated;
}

const char* system_name() { return "windows"; }

}  // namespace velorin::platform
