// Start at sign-in on Linux: the XDG entry of the running program.
#include <system_error>

#include "platform/autostart.h"

namespace velorin::platform {
namespace fs = std::filesystem;

namespace {

base::Result<std::string> running_executable_path() {
  std::error_code error;
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  if (error) return base::fail(error.message());
  return path.string();
}

}  // namespace

AutostartStore system_autostart_store() {
  // The folder is looked up at each run, like the registry: a changed XDG_CONFIG_HOME is followed.
  AutostartStore store;
  store.query = [] { return xdg_autostart_store(xdg_autostart_entry_path(), running_executable_path).query(); };
  store.add = [](const std::string& path) {
    return xdg_autostart_store(xdg_autostart_entry_path(), running_executable_path).add(path);
  };
  store.remove = [] { return xdg_autostart_store(xdg_autostart_entry_path(), running_executable_path).remove(); };
  store.executable_path = running_executable_path;
  return store;
}

}  // namespace velorin::platform
