#pragma once
// LMU track maps (LmuTrackMap): the conversion of the game's point list into the map record kept as
// "map-<id>.json", and the check that a kept file may still be answered.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace velorin::lmu_assets {

inline constexpr std::string_view LMU_LAYOUT_ID_INVALID = "Invalid LMU layout ID";
inline constexpr std::string_view LMU_TRACK_MAP_INVALID = "Invalid LMU track map";
inline constexpr std::string_view LMU_MAP_COORDINATES_INVALID = "Invalid LMU map coordinates";
inline constexpr std::string_view LMU_MAP_NO_GEOMETRY = "LMU has no usable geometry for this layout yet";
inline constexpr std::string_view LMU_MAP_TOO_SMALL = "LMU map is too small to be a circuit";

inline constexpr std::size_t LMU_MAP_ITEM_LIMIT = 30'000;
inline constexpr std::size_t LMU_MAP_MIN_POINTS = 20;
inline constexpr double LMU_MAP_COORDINATE_BOUND = 10'000'000.0;
inline constexpr double LMU_MAP_MIN_DIAGONAL = 100.0;

// Exactly 40 characters, each 0-9, a-f or A-F.
bool is_lmu_layout_id(std::string_view id);

// "map-<id>.json".
std::string lmu_track_map_file_name(std::string_view id);

// {key: "lmu:" + id, pit, points, schema: 1, source: "lmu-game"} or one of the texts above.
base::Result<nlohmann::json> convert_lmu_track_map(std::string_view id, const nlohmann::json& answer);

// Whether a value read from "map-<id>.json" may be answered as the map of `id` ("pit" is not looked at).
bool check_lmu_track_map(std::string_view id, const nlohmann::json& stored);

// 20 to 30,000 items, each a list of exactly three finite numbers.
bool validate_map_points(const nlohmann::json& list);

}  // namespace velorin::lmu_assets
