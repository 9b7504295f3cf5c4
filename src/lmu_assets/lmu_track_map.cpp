/*
 * Turns the game's mixed item list into a map record with separate track and pit points, and
 * decides whether a stored record may be used again. Conversion is strict about coordinates, point
 * count and extent, and gives either a whole record or a failure text. The stored-record check
 * tests the fields conversion writes, apart from the pit list, so a change to the record's form
 * must be made in both.
 */
#include "lmu_assets/lmu_track_map.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace velorin::lmu_assets {

namespace {

// An item's "type" when it is the integer 0 or 1 (0.0 is a decimal number, not the integer).
std::optional<int> map_item_type(const nlohmann::json& item) {
  if (!item.is_object()) return std::nullopt;
  const auto type = item.find("type");
  // The text "1", true and 1.0 are all refused here, and the item is then skipped by the
  // conversion.
  if (type == item.end() || !type->is_number_integer()) return std::nullopt;
  if (*type == 0) return 0;
  if (*type == 1) return 1;
  return std::nullopt;
}

std::optional<double> coordinate(const nlohmann::json& item, const char* key) {
  const auto found = item.find(key);
  if (found == item.end() || !found->is_number()) return std::nullopt;
  const double value = found->get<double>();
  // The finite test is needed besides the bound, since a NaN compares false with any limit.
  // Exactly 10,000,000 still passes.
  if (!std::isfinite(value) || std::fabs(value) > LMU_MAP_COORDINATE_BOUND) return std::nullopt;
  return value;
}

bool is_finite_number(const nlohmann::json& value) { return value.is_number() && std::isfinite(value.get<double>()); }

}  // namespace

bool is_lmu_layout_id(std::string_view id) {
  return id.size() == 40 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

std::string lmu_track_map_file_name(std::string_view id) { return "map-" + std::string(id) + ".json"; }

base::Result<nlohmann::json> convert_lmu_track_map(std::string_view id, const nlohmann::json& answer) {
  if (!is_lmu_layout_id(id)) return base::fail(std::string(LMU_LAYOUT_ID_INVALID));
  // The limit counts all items, including those skipped below for their type.
  if (!answer.is_array() || answer.size() > LMU_MAP_ITEM_LIMIT) return base::fail(std::string(LMU_TRACK_MAP_INVALID));

  nlohmann::json points = nlohmann::json::array();
  nlohmann::json pit = nlohmann::json::array();
  double min_x = 0, max_x = 0, min_z = 0, max_z = 0;
  for (const auto& item : answer) {
    const auto type = map_item_type(item);
    if (!type) continue;
    const auto x = coordinate(item, "x");
    // Each coordinate is read only if the one before it was good, so testing z alone covers all
    // three.
    const auto y = x ? coordinate(item, "y") : std::nullopt;
    const auto z = y ? coordinate(item, "z") : std::nullopt;
    // One bad coordinate in a track or pit item fails the whole map; a gap would otherwise distort
    // the line unnoticed.
    if (!z) return base::fail(std::string(LMU_MAP_COORDINATES_INVALID));
    if (*type == 1) {
      // Pit points count neither towards the minimum number of points nor towards the extent.
      pit.push_back({*x, *y, *z});
      continue;
    }
    // The first point sets the box. Starting from the zeros would stretch it to the origin, and a
    // tiny shape near x = 5000 would pass as large.
    if (points.empty()) {
      min_x = max_x = *x;
      min_z = max_z = *z;
    } else {
      min_x = std::min(min_x, *x), max_x = std::max(max_x, *x);
      min_z = std::min(min_z, *z), max_z = std::max(max_z, *z);
    }
    points.push_back({*x, *y, *z});
  }
  if (points.size() < LMU_MAP_MIN_POINTS) return base::fail(std::string(LMU_MAP_NO_GEOMETRY));
  const double dx = max_x - min_x;
  const double dz = max_z - min_z;
  // Only x and z count. An extent of 60 by 80 gives a diagonal of exactly 100 and passes; 60 by 79
  // gives about 99.2 and is refused.
  if (std::sqrt(dx * dx + dz * dz) < LMU_MAP_MIN_DIAGONAL) return base::fail(std::string(LMU_MAP_TOO_SMALL));

  return nlohmann::json{{"key", "lmu:" + std::string(id)},
                        {"pit", std::move(pit)},
                        {"points", std::move(points)},
                        {"schema", 1},
                        {"source", "lmu-game"}};
}

bool check_lmu_track_map(std::string_view id, const nlohmann::json& stored) {
  if (!stored.is_object()) return false;
  const auto schema = stored.find("schema");
  if (schema == stored.end() || !schema->is_number_integer() || *schema != 1) return false;
  const auto key = stored.find("key");
  // The key ties the content to its layout, so a file copied under another layout's name is
  // refused. The comparison minds letter case; load_lmu_track_map passes the lower-case id on both
  // sides.
  if (key == stored.end() || !key->is_string() || key->get_ref<const std::string&>() != "lmu:" + std::string(id)) return false;
  const auto source = stored.find("source");
  if (source == stored.end() || !source->is_string() || source->get_ref<const std::string&>() != "lmu-game") return false;
  const auto points = stored.find("points");
  return points != stored.end() && validate_map_points(*points);
}

bool validate_map_points(const nlohmann::json& list) {
  if (!list.is_array() || list.size() < LMU_MAP_MIN_POINTS || list.size() > LMU_MAP_ITEM_LIMIT) return false;
  return std::all_of(list.begin(), list.end(), [](const nlohmann::json& point) {
    return point.is_array() && point.size() == 3 && std::all_of(point.begin(), point.end(), is_finite_number);
  });
}

}  // namespace velorin::lmu_assets
