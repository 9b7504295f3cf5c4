/*
 * Covers the way of a track map from the game's list of typed points to the stored form, and the
 * check a stored map has to pass when it is read again. convert_lmu_track_map sorts circuit and
 * pit points into separate lists and refuses bad ids, bad coordinates and shapes too small for a
 * circuit. check_lmu_track_map and validate_map_points are looser in some respects, as the last
 * test shows. Inputs start from a good circle of points with one thing changed, so each failure
 * has a single cause.
 */
#include "lmu_assets/lmu_track_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "lmu_assets/lmu_asset_files.h"

namespace velorin::lmu_assets {
namespace {

using json = nlohmann::json;

// Letters in both cases on purpose: the conversion puts the id into the key exactly as given, and
// the stored check compares it the same way.
const std::string ID = "0123456789abcdef0123456789ABCDEF01234567";

// A null argument leaves the field out altogether, which is how a missing coordinate or type is
// written in these tests.
json item(const json& type, const json& x, const json& y, const json& z) {
  json out = json::object();
  if (!type.is_null()) out["type"] = type;
  if (!x.is_null()) out["x"] = x;
  if (!y.is_null()) out["y"] = y;
  if (!z.is_null()) out["z"] = z;
  return out;
}

// `count` circuit points on a circle of radius `radius` in the ground plane.
json circuit(std::size_t count, double radius = 500) {
  json items = json::array();
  for (std::size_t i = 0; i < count; ++i) {
    const double angle = 6.283185307179586 * static_cast<double>(i) / static_cast<double>(count);
    items.push_back(item(0, radius * std::cos(angle), 3.0, radius * std::sin(angle)));
  }
  return items;
}

// Takes items by value, so the caller's list stays as it was.
json with(json items, const std::vector<json>& more) {
  for (const auto& extra : more) items.push_back(extra);
  return items;
}

TEST(LmuTrackMap, ConversionFailures) {
  const json bad_z = item(1, 1, 2, nullptr);
  struct Case {
    const char* what;
    std::string id;
    json answer;
    std::string error;
  };
  // The item limit counts the whole list, relevant or not: 20 + 29,981 = 30,001. The minimum of 20
  // counts circuit points only, so 500 pit points do not make up for the missing one.
  const std::vector<Case> cases = {
      {"id of 39 digits", ID.substr(1), circuit(20), "Invalid LMU layout ID"},
      {"id with a g", "g" + ID.substr(1), circuit(20), "Invalid LMU layout ID"},
      {"not a list", ID, json::object(), "Invalid LMU track map"},
      {"30,001 items, most irrelevant", ID, with(circuit(20), std::vector<json>(29981, json::object())),
       "Invalid LMU track map"},
      {"pit point without z", ID, with(circuit(20), {bad_z}), "Invalid LMU map coordinates"},
      {"coordinate a text", ID, with(circuit(20), {item(0, "1", 0, 0)}), "Invalid LMU map coordinates"},
      {"coordinate past 1e7", ID, with(circuit(20), {item(0, 10'000'000.5, 0, 0)}), "Invalid LMU map coordinates"},
      {"19 circuit points, 500 pit points", ID, with(circuit(19), std::vector<json>(500, item(1, 0, 0, 0))),
       "LMU has no usable geometry for this layout yet"},
      {"3,000 apart in height only", ID, [] {
         // The height climbs in steps of 150 to 2,850 while x and z stay at 5. The size is
         // measured in the ground plane, where this map is a single point.
         json items = json::array();
         for (int i = 0; i < 20; ++i) items.push_back(item(0, 5, i * 150, 5));
         return items;
       }(), "LMU map is too small to be a circuit"},
  };
  for (const auto& c : cases) {
    auto map = convert_lmu_track_map(c.id, c.answer);
    ASSERT_FALSE(map.ok()) << c.what;
    EXPECT_EQ(map.error(), c.error) << c.what;
  }
}

TEST(LmuTrackMap, ConversionKeepsOrderAndSkipsOtherTypes) {
  // Items of another type are skipped without looking at their coordinates.
  const json skipped = json::array({item(2, nullptr, nullptr, nullptr), item(-1, "x", 0, 0), item(0.0, 1e300, 0, 0),
                                    item(nullptr, nullptr, nullptr, nullptr), item("0", 1, 1, 1)});
  // 20 circuit points, 5 skipped items and 29,975 empty objects make exactly 30,000.
  json answer = with(with(circuit(20), skipped), std::vector<json>(29975, json::object()));
  ASSERT_EQ(answer.size(), 30000u);
  answer.push_back(item(1, 12, -1, 10'000'000));  // exactly the bound
  // Index 20 is the first item after the circuit points, so all 20 of those remain.
  answer.erase(answer.begin() + 20);             // back to 30,000 items
  auto map = convert_lmu_track_map(ID, answer);
  ASSERT_TRUE(map.ok()) << map.error();
  EXPECT_EQ((*map)["key"], "lmu:" + ID);
  EXPECT_EQ((*map)["source"], "lmu-game");
  EXPECT_EQ((*map)["schema"], 1);
  ASSERT_EQ((*map)["points"].size(), 20u);
  // A stored point is a list of x, y and z. Comparing one from the middle shows that the order was
  // kept.
  EXPECT_DOUBLE_EQ((*map)["points"][5][0].get<double>(), circuit(20)[5]["x"].get<double>());
  // Integers become floating point, written with ".0".
  EXPECT_EQ(serialize_lmu_asset_json((*map)["pit"]), "[[12.0,-1.0,10000000.0]]");
  // What the conversion produces has to pass the stored check, or a map just written would count
  // as unusable on the next load.
  EXPECT_TRUE(check_lmu_track_map(ID, *map));
}

TEST(LmuTrackMap, DiagonalOfExactly100Passes) {
  json answer = json::array();
  // The points alternate between (0, 0) and (60, 80), and the square root of 3,600 + 6,400 is 100,
  // so the minimum size is inclusive.
  for (int i = 0; i < 20; ++i) answer.push_back(item(0, i % 2 ? 60 : 0, 0, i % 2 ? 80 : 0));
  auto map = convert_lmu_track_map(ID, answer);
  ASSERT_TRUE(map.ok()) << map.error();
  // Without pit points the list is empty rather than missing.
  EXPECT_EQ((*map)["pit"], json::array());
}

TEST(LmuTrackMap, StoredMapCheck) {
  const json good = *convert_lmu_track_map(ID, circuit(20));
  // Copies the good map and changes one field; a null value removes the field instead.
  auto changed = [&](const char* key, const json& value) {
    json copy = good;
    if (value.is_null()) copy.erase(key);
    else copy[key] = value;
    return copy;
  };
  // One of the 20 points is replaced, so the count stays valid and only the shape of that point is
  // wrong.
  json four_numbers = good["points"];
  four_numbers[3] = {1, 2, 3, 4};
  json holds_text = good["points"];
  holds_text[3] = {1, "2", 3};
  struct Case {
    const char* what;
    std::string id;
    json stored;
    bool usable;
  };
  // The pit list is not looked at, so it may be malformed or missing. The schema has to be the
  // integer 1, and the key must match the id letter for letter.
  const std::vector<Case> cases = {
      {"as converted", ID, good, true},
      {"pit malformed", ID, changed("pit", "nonsense"), true},
      {"pit missing", ID, changed("pit", nullptr), true},
      {"schema 1.0", ID, changed("schema", 1.0), false},
      {"schema 2", ID, changed("schema", 2), false},
      {"key of the lower-case id", ID, changed("key", "lmu:0123456789abcdef0123456789abcdef01234567"), false},
      {"other source", ID, changed("source", "other"), false},
      {"19 points", ID, changed("points", json(std::vector<json>(good["points"].begin(), good["points"].end() - 1))), false},
      {"a point of four numbers", ID, changed("points", four_numbers), false},
      {"a point holding a text", ID, changed("points", holds_text), false},
      {"not an object", ID, json::array(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(check_lmu_track_map(c.id, c.stored), c.usable) << c.what;

  // The 1e7 bound and the size check belong to the conversion only.
  json far = json(std::vector<json>(20, json{1e9, 0, 1e9}));
  EXPECT_TRUE(validate_map_points(far));
  EXPECT_FALSE(validate_map_points(json(std::vector<json>(30001, json{0, 0, 0}))));
  EXPECT_FALSE(validate_map_points(json(std::vector<json>(20, json{std::numeric_limits<double>::infinity(), 0, 0}))));
}

}  // namespace
}  // namespace velorin::lmu_assets
