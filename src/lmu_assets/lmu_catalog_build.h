#pragma once
// Building the LMU catalog (LmuCatalog) from the game's track list and vehicle list.
//
// Every text taken from a record has its control characters dropped and is cut to 200 characters; a
// key that is missing or not a JSON text reads as "", a flag is true only for the JSON value true.
// Layout ids and keys are lower-cased here, so one layout never has two keys; "listedId" keeps the id
// as the game listed it, because the game's own routes take only that spelling.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace velorin::lmu_assets {

inline constexpr std::string_view LMU_TRACK_CATALOG_INVALID = "Invalid LMU track catalog";
inline constexpr std::string_view LMU_CAR_CATALOG_INVALID = "Invalid LMU car catalog";
inline constexpr std::size_t LMU_TRACK_LIST_LIMIT = 1'000;
inline constexpr std::size_t LMU_VEHICLE_LIST_LIMIT = 10'000;
inline constexpr std::size_t LMU_RECORD_TEXT_LIMIT = 200;

// record[key] when it is a JSON text, else ""; control characters dropped, at most 200 characters.
std::string lmu_record_text(const nlohmann::json& record, std::string_view key);

// The full Unicode lower-case mapping (not ASCII only).
std::string lmu_lower_case(std::string_view text);

// `text` without Unicode White_Space at either end.
std::string trim_unicode_white_space(std::string_view text);

// The catalog track entries of the game's track records, in list order; a record whose id is not 40
// hexadecimal digits is left out. Never fails.
std::vector<nlohmann::json> collect_lmu_track_records(const nlohmann::json& records);

// {cached: false, cars, schema: 1, tracks}; cars merged by key and ordered by key.
base::Result<nlohmann::json> build_lmu_catalog(const nlohmann::json& track_list, const nlohmann::json& vehicle_list);

}  // namespace velorin::lmu_assets
