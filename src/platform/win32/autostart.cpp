// Start at sign-in on Windows: the Run value, read, written and deleted only by running reg.exe from the
// system folder.
#include "platform/autostart.h"

#include "platform/processes.h"
#include "platform/win32/process_start.h"

namespace velorin::platform {
namespace {

// Whether the tool ended with exit code 0; a failure only when it could not be run at all.
base::Result<bool> run_reg(const std::vector<std::string>& arguments) {
  auto program = win32::system_folder_program(L"reg.exe");
  if (!program) return base::fail(program.error());
  auto exit_code = win32::run_console_tool(*program, arguments);
  if (!exit_code) return base::fail(exit_code.error());
  return *exit_code == 0;
}

base::Result<std::string> running_executable_path() {
  std::string path = current_executable_path();
  if (path.empty()) return base::fail("The path of the running program is not known.");
  return path;
}

}  // namespace

AutostartStore system_autostart_store() {
  AutostartStore store;
  store.query = [] { return run_reg(reg_query_arguments()); };
  store.add = [](const std::string& executable_path) { return run_reg(reg_add_arguments(executable_path)); };
  store.remove = [] { return run_reg(reg_delete_arguments()); };
  store.executable_path = running_executable_path;
  return store;
}

}  // namespace velorin::platform
