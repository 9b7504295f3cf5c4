#pragma once
// Writing the JSON files of the LMU asset folder (reading them, and the folder itself, is in
// lmu/lmu_catalog.h beside the catalog memory that reads "catalog.json").
//
// Files are written compact, with object members in ascending byte order of their keys and every number
// in the LMU number form, under a temporary name that one rename puts in place: a reader sees the old or
// the new complete file, never a partial one.

#include <string>

#include <nlohmann/json.hpp>

namespace velorin::lmu_assets {

// The compact text of `value`: no white space, members in key order, numbers by the LMU number writer,
// invalid UTF-8 in texts replaced rather than refused.
std::string serialize_lmu_asset_json(const nlohmann::json& value);

// Best effort: creates the folder with its parents, writes "<name>.<ns since 1970>.tmp", renames it onto
// `name` and removes the temporary file if it is still there. A text over the reader's size limit is not
// written. Every failure leaves the older file as it was and is logged at WARN; nothing is reported.
void write_lmu_asset_json(const std::string& name, const nlohmann::json& value);

}  // namespace velorin::lmu_assets
