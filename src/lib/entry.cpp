#include "lib/entry.h"

#include <cstdio>

#include "lib/fatal.h"
#include "lib/log.h"

namespace velorin {

// Minimal start until the desktop framework exists: install the fatal hook and write the start line.
int run(int /*argc*/, char** /*argv*/) {
  install_fatal_error_hook();
  (void)write_log("INFO", "Velorin " VELORIN_VERSION " starting.");
  if (auto path = log_file_path()) std::printf("Velorin %s started; log: %s\n", VELORIN_VERSION, path->c_str());
  return 0;
}

}  // namespace velorin
