/*
 * Builds the catalog of tracks and cars from two lists of JSON records. Tracks are taken over one
 * by one when their id is a valid layout id, while car records that share a key are merged into
 * one entry. Fields are read through helpers that turn a missing or wrongly typed member into
 * empty text or false, so a bad record costs its own data and not the whole catalog. Just a list
 * that is no array or is too long makes the build fail.
 */
#include "lmu_assets/lmu_catalog_build.h"

#include <map>
#include <unordered_set>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "base/text.h"
#include "lmu/lmu_catalog.h"
#include "lmu_assets/lmu_track_map.h"

namespace velorin::lmu_assets {

namespace {

// Needs a real JSON true: a missing member, the text "true" or the number 1 all give false.
bool record_flag(const nlohmann::json& record, std::string_view key) {
  if (!record.is_object()) return false;
  const auto found = record.find(key);
  return found != record.end() && found->is_boolean() && found->get<bool>();
}

// The car name: the last comma-separated segment of "fullPathTree", trimmed.
std::string car_name(const nlohmann::json& vehicle) {
  const std::string path = lmu_record_text(vehicle, "fullPathTree");
  // "GT3, 2025, Car 7 " gives "Car 7", and a path without a comma is taken whole. A path that ends
  // in a comma gives empty text, and build_lmu_catalog then skips the record.
  const std::size_t comma = path.rfind(',');
  return trim_unicode_white_space(comma == std::string::npos ? std::string_view(path)
                                                             : std::string_view(path).substr(comma + 1));
}

struct CarEntry {
  nlohmann::json entry;
  // The descriptions already in the entry's "aliases", kept apart so that a repeat is found
  // without searching the JSON array.
  std::unordered_set<std::string> aliases_seen;
};

}  // namespace

std::string lmu_record_text(const nlohmann::json& record, std::string_view key) {
  if (!record.is_object()) return {};
  const auto found = record.find(key);
  if (found == record.end() || !found->is_string()) return {};
  return base::sanitize_text(found->get_ref<const std::string&>(), LMU_RECORD_TEXT_LIMIT);
}

std::string lmu_lower_case(std::string_view text) {
  const auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  std::string out;
  // The root locale keeps keys the same on every computer; under a Turkish locale, "I" would
  // become a dotless i.
  icu::UnicodeString(unicode).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

std::string trim_unicode_white_space(std::string_view text) {
  // begin at the end of the text means that no visible character was found yet. For "  a b " begin
  // becomes 2 and end moves to 3 and then 5, giving "a b" with its inner space. Text of white
  // space alone leaves begin above end and gives empty text.
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t position = 0; position < text.size();) {
    const std::size_t start = position;
    // Moves `position` past the character it decodes, which is what advances the loop.
    const char32_t code_point = base::decode_utf8_at(text, position);
    if (u_isUWhiteSpace(static_cast<UChar32>(code_point))) continue;
    if (begin == text.size()) begin = start;
    end = position;
  }
  return begin < end ? std::string(text.substr(begin, end - begin)) : std::string();
}

std::vector<nlohmann::json> collect_lmu_track_records(const nlohmann::json& records) {
  std::vector<nlohmann::json> tracks;
  if (!records.is_array()) return tracks;
  for (const auto& record : records) {
    const std::string id = lmu_record_text(record, "id");
    // Checked in its listed spelling, which "listedId" keeps; "id" and "key" use the lower-case
    // form.
    if (!is_lmu_layout_id(id)) continue;
    const std::string lower_id = lmu_lower_case(id);
    const std::string name = lmu_record_text(record, "properTrackName");
    tracks.push_back({{"aliases", {lmu_record_text(record, "trackName"), name}},
                      {"id", lower_id},
                      {"key", "lmu:" + lower_id},
                      {"layout", lmu_record_text(record, "eventName")},
                      {"length", lmu_record_text(record, "trackLength")},
                      {"listedId", id},
                      {"name", name},
                      {"owned", record_flag(record, "isOwned")},
                      {"scene", lmu_record_text(record, "sceneDesc")}});
  }
  return tracks;
}

base::Result<nlohmann::json> build_lmu_catalog(const nlohmann::json& track_list, const nlohmann::json& vehicle_list) {
  // Both sizes are checked before any record is read, so an oversized list costs no work.
  if (!track_list.is_array() || track_list.size() > LMU_TRACK_LIST_LIMIT) {
    return base::fail(std::string(LMU_TRACK_CATALOG_INVALID));
  }
  if (!vehicle_list.is_array() || vehicle_list.size() > LMU_VEHICLE_LIST_LIMIT) {
    return base::fail(std::string(LMU_CAR_CATALOG_INVALID));
  }

  std::map<std::string, CarEntry> cars;  // byte order of the keys
  for (const auto& vehicle : vehicle_list) {
    const std::string name = car_name(vehicle);
    if (name.empty()) continue;
    const std::string key = lmu::lmu_car_key(name);
    // The first record with a key creates the entry and gives its name; later ones with the same
    // key can add aliases and ownership.
    auto [place, created] = cars.try_emplace(key);
    CarEntry& car = place->second;
    if (created) {
      car.entry = {{"aliases", nlohmann::json::array()}, {"key", key}, {"name", name}, {"owned", false}};
    }
    // Set but never taken back: one owned record among several with the same key makes the car
    // owned, whatever their order.
    if (record_flag(vehicle, "isOwned")) car.entry["owned"] = true;
    std::string desc = lmu_record_text(vehicle, "desc");
    // The set takes a copy first, so the text can then be moved into the array. Aliases keep the
    // order of the vehicle list.
    if (!desc.empty() && car.aliases_seen.insert(desc).second) car.entry["aliases"].push_back(std::move(desc));
  }

  nlohmann::json car_list = nlohmann::json::array();
  // Walking the map lists the cars in ascending key order, so the order of the vehicle list does
  // not affect it.
  for (auto& [key, car] : cars) car_list.push_back(std::move(car.entry));
  nlohmann::json catalog = {{"cached", false}, {"cars", std::move(car_list)}, {"schema", 1}};
  catalog["tracks"] = collect_lmu_track_records(track_list);
  return catalog;
}

}  // namespace velorin::lmu_assets
