#pragma once
// The record start-up builds once, on a thread of its own, and hands to the framework: the description
// with the window table, the package identity, the default window icon, the grant, the asset set and the
// page API scripts. Read-only once built.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop/app.h"
#include "desktop/app_config.h"
#include "desktop/asset_set.h"
#include "desktop/grant.h"
#include "base/result.h"

namespace velorin::desktop {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build;
};

// "major.minor.patch[-pre][+build]" with numbers without leading zeros.
base::Result<SemanticVersion> parse_semantic_version(const std::string& text);

struct PackageIdentity {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct AppContext {
  ApplicationDescription description;
  PackageIdentity package;
  std::optional<RgbaImage> default_window_icon;
  Grant runtime_authority;
  AssetSet assets;
  std::vector<std::string> page_api_scripts;  // GLOBAL_API_SCRIPTS, in order
};

// Loads the program's own icon at the standard icon size; nothing when it cannot be loaded.
using IconLoader = std::function<std::optional<RgbaImage>(const AssetSet& assets)>;

// The program's own icon as RGBA pixels at the standard icon size: on Windows the program file's icon group
// (platform/program_icon.h), elsewhere the application image of the asset set scaled to 32 x 32; nothing
// when it is missing or does not decode. Defined by the desktop backend.
std::optional<RgbaImage> load_program_icon(const AssetSet& assets);

// Builds every part of the record in order; a version that does not parse is a fatal error (panic).
AppContext generate_app_context(AssetSet assets, const IconLoader& load_icon = {});
AppContext build_app_context(AssetSet assets, const IconLoader& load_icon = {});

}  // namespace velorin::desktop
