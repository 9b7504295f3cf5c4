#include "lib/shell/autostart_commands.h"

namespace velorin {

base::Result<bool> read_autostart_entry(const platform::AutostartStore& store) {
  auto found = store.query();
  if (!found) return base::fail("Could not read Windows startup settings: " + found.error());
  return *found;
}

namespace {

base::Result<bool> confirm(const platform::AutostartStore& store, bool wanted) {
  auto found = read_autostart_entry(store);
  if (!found) return found;
  if (*found != wanted) {
    return base::fail(wanted ? "Start with Windows could not be enabled." : "Start with Windows could not be disabled.");
  }
  return *found;
}

}  // namespace

base::Result<bool> write_autostart_entry(const platform::AutostartStore& store, bool wanted) {
  if (wanted) {
    auto path = store.executable_path();
    if (!path) return base::fail("Could not locate Velorin: " + path.error());
    // No query first: adding overwrites an existing entry with the current path.
    auto added = store.add(*path);
    if (!added) return base::fail("Could not update Windows startup settings: " + added.error());
    if (!*added) return base::fail("Windows could not enable Start with Windows.");
    return confirm(store, true);
  }
  auto present = read_autostart_entry(store);
  if (!present) return present;
  if (*present) {
    auto removed = store.remove();
    if (!removed) return base::fail("Could not update Windows startup settings: " + removed.error());
    if (!*removed) return base::fail("Windows could not disable Start with Windows.");
  }
  return confirm(store, false);
}

base::Result<bool> toggle_autostart_entry(const platform::AutostartStore& store) {
  auto current = read_autostart_entry(store);
  if (!current) return current;
  return write_autostart_entry(store, !*current);
}

}  // namespace velorin
