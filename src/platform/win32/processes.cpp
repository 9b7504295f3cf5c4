/*
 * Starts other programs by full path and finds the path of the running one. The system's own tools
 * are located in the Windows or system folder, and each start turns its argument list into a
 * single command line. Starts come in three kinds: released at once, waited for up to a limit, or
 * run hidden to the end with the output drained. Process handles are closed here on each of these
 * routes; only start_program hands one to its caller.
 */
#include "platform/processes.h"

#include <windows.h>

#include <mutex>

#include "platform/autostart.h"
#include "platform/win32/process_start.h"
#include "platform/win32/windows_text.h"

namespace velorin::platform {
namespace win32 {
namespace {

base::Result<std::wstring> program_in(UINT (*folder_of)(LPWSTR, UINT), const wchar_t* name) {
  wchar_t folder[MAX_PATH + 1];
  const UINT length = folder_of(folder, MAX_PATH + 1);
  // On success the length leaves out the terminating zero, so up to MAX_PATH units fit; a larger
  // number is the size the buffer would have needed.
  if (length == 0 || length > MAX_PATH) return base::fail(last_error_text());
  std::wstring path(folder, length);
  // The folder ends in a backslash already when it is the root of a drive.
  if (path.back() != L'\\') path += L'\\';
  return path + name;
}

// Handles are made inheritable only for the moment a tool is started, and one tool at a time, so a tool
// started on another thread never inherits the ends of this one's pipes.
std::mutex inheritance_mutex;

// Owns one handle and closes it on every way out of a function. Closing resets it to null, so an
// early close() followed by the destructor closes once. Copying is deleted because two owners
// would close the same handle twice.
struct Handle {
  HANDLE value = nullptr;
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { close(); }
  void close() {
    if (value != nullptr && value != INVALID_HANDLE_VALUE) ::CloseHandle(value);
    value = nullptr;
  }
};

}  // namespace

base::Result<std::wstring> windows_folder_program(const wchar_t* name) {
  return program_in(&::GetWindowsDirectoryW, name);
}

base::Result<std::wstring> system_folder_program(const wchar_t* name) {
  return program_in(&::GetSystemDirectoryW, name);
}

// Inherits no handles (the FALSE argument), so it needs no inheritance_mutex. The command line
// goes in through data() because CreateProcessW may write into that buffer.
base::Result<void*> start_program(const std::wstring& program, const std::vector<std::string>& arguments) {
  std::wstring command_line = wide(windows_command_line(narrow(program), arguments));
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &started)) {
    return base::fail(last_error_text());
  }
  ::CloseHandle(started.hThread);
  return static_cast<void*>(started.hProcess);
}

base::Result<int> run_opener(const std::wstring& program, const std::vector<std::string>& arguments,
                             std::chrono::milliseconds limit) {
  auto started = start_program(program, arguments);
  if (!started) return base::fail(started.error());
  Handle process;
  process.value = static_cast<HANDLE>(*started);
  // The caller is the UI thread: it never waits on a browser longer than the limit.
  const DWORD waited = ::WaitForSingleObject(process.value, static_cast<DWORD>(limit.count()));
  // Closing the handle does not end the process, so the opener carries on. The caller cannot tell
  // this 0 from an exit code of 0.
  if (waited == WAIT_TIMEOUT) return 0;
  if (waited != WAIT_OBJECT_0) return base::fail(last_error_text());
  DWORD exit_code = 0;
  if (!::GetExitCodeProcess(process.value, &exit_code)) return base::fail(last_error_text());
  return static_cast<int>(exit_code);
}

// Blocks until the tool has ended, with no time limit. A tool that ran and failed is still a
// success here, carrying its nonzero exit code; an error means it could not be started or its code
// could not be read.
base::Result<unsigned long> run_console_tool(const std::wstring& program, const std::vector<std::string>& arguments) {
  std::wstring command_line = wide(windows_command_line(narrow(program), arguments));
  Handle input_read, input_write, output_read, output_write;
  PROCESS_INFORMATION started{};
  {
    // Held from the creation of the pipes until the inheritable ends are closed again below.
    std::lock_guard lock(inheritance_mutex);
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (!::CreatePipe(&input_read.value, &input_write.value, &inheritable, 0) ||
        !::CreatePipe(&output_read.value, &output_write.value, &inheritable, 0)) {
      return base::fail(last_error_text());
    }
    // Our ends stay ours; the input's write end is closed at once, so the tool reads an empty input.
    ::SetHandleInformation(output_read.value, HANDLE_FLAG_INHERIT, 0);
    input_write.close();
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input_read.value;
    startup.hStdOutput = output_write.value;
    startup.hStdError = output_write.value;
    const BOOL created = ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                          CREATE_NO_WINDOW, nullptr, nullptr, &startup, &started);
    // Saved at once, because the closes that follow may overwrite the thread's last error.
    const DWORD error = ::GetLastError();
    input_read.close();
    // Once the tool holds the only write ends, its exit breaks the pipe and ends the read loop
    // below. With this copy still open, ReadFile would wait forever.
    output_write.close();
    if (!created) return base::fail(system_error_text(error));
  }
  ::CloseHandle(started.hThread);
  char buffer[4096];
  DWORD read = 0;
  // Drained before the wait: a tool that fills the pipe blocks until someone reads, and would
  // never exit.
  while (::ReadFile(output_read.value, buffer, sizeof(buffer), &read, nullptr) && read > 0) {
  }
  ::WaitForSingleObject(started.hProcess, INFINITE);
  DWORD exit_code = 0;
  const BOOL known = ::GetExitCodeProcess(started.hProcess, &exit_code);
  const DWORD error = ::GetLastError();
  ::CloseHandle(started.hProcess);
  if (!known) return base::fail(system_error_text(error));
  return static_cast<unsigned long>(exit_code);
}

}  // namespace win32

namespace {

// Decides by the first characters alone and does not look whether the file exists. "C:tool.exe" is
// refused because it depends on the drive's current folder, and so is "\tool.exe", which lacks a
// drive.
bool is_full_path(const std::string& program) {
  // A drive and a root ("C:\...") or a share ("\\server\..."): nothing the system would search for.
  if (program.size() >= 3 && program[1] == ':' && (program[2] == '\\' || program[2] == '/')) return true;
  return program.size() >= 2 && (program[0] == '\\' || program[0] == '/') && (program[1] == '\\' || program[1] == '/');
}

// Takes the lookup's result unopened, so a folder that could not be found is reported as the
// failure of the start. Success means the process was created, not that it did its work.
base::Status start_and_release(const base::Result<std::wstring>& program, const std::vector<std::string>& arguments) {
  if (!program) return base::fail(program.error());
  auto started = win32::start_program(*program, arguments);
  if (!started) return base::fail(started.error());
  ::CloseHandle(static_cast<HANDLE>(*started));
  return base::done();
}

}  // namespace

base::Status start_detached_process(const std::string& program, const std::vector<std::string>& arguments) {
  if (!is_full_path(program)) return base::fail("Not a full path to a program: " + program);
  return start_and_release(win32::wide(program), arguments);
}

base::Status open_folder(const std::string& folder) {
  return start_and_release(win32::windows_folder_program(L"explorer.exe"), {folder});
}

base::Status open_web_link(const std::string& checked_url) {
  return start_and_release(win32::system_folder_program(L"rundll32.exe"), {"url.dll,FileProtocolHandler", checked_url});
}

// Unlike open_web_link, reports the opener's exit code, or 0 if it still runs after
// LINK_OPENER_WAIT.
base::Result<int> open_web_link_and_wait(const std::string& checked_url) {
  auto program = win32::system_folder_program(L"rundll32.exe");
  if (!program) return base::fail(program.error());
  return win32::run_opener(*program, {"url.dll,FileProtocolHandler", checked_url},
                           std::chrono::duration_cast<std::chrono::milliseconds>(LINK_OPENER_WAIT));
}

std::string current_executable_path() {
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    // A cut path answers the full buffer size, so only a smaller length is a whole path. The
    // buffer doubles from 260 to 520 and onwards; the last try, at 33280 units, is beyond the
    // limit checked below.
    if (length < path.size()) {
      path.resize(length);
      return win32::narrow(path);
    }
    if (path.size() >= 32768) return {};  // longer than any Windows path
    path.resize(path.size() * 2);
  }
}

}  // namespace velorin::platform
