// The update manifest reader and the release rules over arbitrary bytes: they must neither crash nor hang,
// and a record that passes the rules names the installer address of its own version.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app_updates/release.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto release = velorin::app_updates::parse_update_manifest(body);
  if (!release) return 0;
  if (velorin::app_updates::validate_release(*release)) {
    if (release->url != velorin::app_updates::installer_address(release->version)) std::abort();
    if (release->size < 2 || release->size > velorin::app_updates::MAX_INSTALLER_BYTES) std::abort();
  }
  (void)velorin::app_updates::release_is_newer(*release, "2.4.16");
  return 0;
}
