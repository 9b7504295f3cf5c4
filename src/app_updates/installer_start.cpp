#include "app_updates/installer_start.h"

#include "platform/processes.h"

namespace velorin::app_updates {

base::Status start_program_by_path(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  // The narrow form of a path is UTF-8 here, as the platform layer takes its texts.
  if (!program.is_absolute()) return base::fail(NOT_AN_ABSOLUTE_PATH + program.string());
  return platform::start_detached_process(program.string(), arguments);
}

}  // namespace velorin::app_updates
