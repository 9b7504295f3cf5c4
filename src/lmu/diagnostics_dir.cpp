/*
 * Appends one fixed folder name to the program's data directory.
 */
#include "lmu/diagnostics_dir.h"

#include "platform/environment.h"

namespace velorin::lmu {

std::filesystem::path lmu_diagnostics_dir() { return platform::velorin_data_dir() / "lmu-diagnostics"; }

}  // namespace velorin::lmu
