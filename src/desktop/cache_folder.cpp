#include "desktop/cache_folder.h"

#include "desktop/app_config.h"
#include "platform/environment.h"

namespace velorin::desktop {

base::Result<std::filesystem::path> application_cache_folder() {
  const std::filesystem::path local = platform::local_app_data_dir();
  if (local.empty()) return base::fail("The per-user local application data folder is unknown");
  const std::string identifier = application_description().identity.identifier;
  if (identifier.empty()) return base::fail("The application has no identifier");
  return local / identifier;
}

}  // namespace velorin::desktop
