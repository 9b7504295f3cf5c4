#pragma once

#include <filesystem>

namespace velorin::lmu {

// Where the Le Mans Ultimate diagnostic recordings go: <local app data>/Quendarix/Velorin/lmu-diagnostics.
// Reads the environment only; never creates the folder.
std::filesystem::path lmu_diagnostics_dir();

}  // namespace velorin::lmu
