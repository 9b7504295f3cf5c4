/*
 * Answers the catalog, a layout's map and the running layout from kept copies where it can, and
 * from the game otherwise. Resolution builds on the other two: it takes candidates from the
 * catalog and compares their maps with the live one. A map request may in turn refresh the catalog
 * to learn the id spelling the game listed. Failures come back as texts in base::Result, and a
 * usable kept copy wins over a failed fetch.
 */
#include "lmu_assets/lmu_content.h"

#include <algorithm>
#include <vector>

#include "lmu/lmu_catalog.h"
#include "lmu/lmu_resolved_layout.h"
#include "lmu/lmu_status.h"
#include "lmu_assets/lmu_asset_files.h"
#include "lmu_assets/lmu_catalog_build.h"
#include "lmu_assets/lmu_track_map.h"

namespace velorin::lmu_assets {

namespace {

// Passes the id check in convert_lmu_track_map; the live map converted under it is only compared
// in memory and never written to a file.
constexpr std::string_view LIVE_MAP_ID = "0000000000000000000000000000000000000000";

// The flag is set on a copy, so the shared catalog in memory stays as it was stored.
std::optional<nlohmann::json> cached_catalog_copy() {
  const lmu::LmuCatalog kept = lmu::read_cached_lmu_catalog();
  if (!kept) return std::nullopt;
  nlohmann::json copy = *kept;
  copy["cached"] = true;
  return copy;
}

bool has_tracks(const lmu::LmuCatalog& catalog) {
  if (!catalog) return false;
  const auto tracks = catalog->find("tracks");
  return tracks != catalog->end() && tracks->is_array() && !tracks->empty();
}

// The requests run one after the other, and a failed track list ends the refresh before the
// vehicles are asked for.
base::Result<nlohmann::json> fetch_and_build(const LmuFetch& fetch) {
  auto track_list = fetch("sessions/getTracksAll");
  if (!track_list) return base::fail(track_list.error());
  auto vehicle_list = fetch("sessions/getAllVehicles");
  if (!vehicle_list) return base::fail(vehicle_list.error());
  auto catalog = build_lmu_catalog(*track_list, *vehicle_list);
  if (!catalog) return catalog;
  // A game that lists no layouts (still loading, or a fault) must not wipe a catalog that has them.
  if ((*catalog)["tracks"].empty() && has_tracks(lmu::read_cached_lmu_catalog())) {
    return base::fail(std::string(LMU_TRACK_CATALOG_INVALID));
  }
  return catalog;
}

// Whether every track entry keeps the id as the game listed it (catalogs written by earlier versions
// kept only the lower-cased id).
bool lists_game_ids(const nlohmann::json& catalog) {
  const auto tracks = catalog.find("tracks");
  // A catalog without a track array, like one with an empty array, counts as listing its ids, so
  // it does not start a refresh.
  if (tracks == catalog.end() || !tracks->is_array()) return true;
  return std::all_of(tracks->begin(), tracks->end(), [](const nlohmann::json& track) {
    const auto listed = track.find("listedId");
    return listed != track.end() && listed->is_string();
  });
}

// The spelling of `layout` (lower case) that the game's routes take: the listed id of its catalog entry,
// else `as_given`.
std::string game_layout_id(const nlohmann::json& catalog, const std::string& layout, std::string_view as_given) {
  const auto tracks = catalog.find("tracks");
  if (tracks != catalog.end() && tracks->is_array()) {
    for (const auto& track : *tracks) {
      if (lmu::sanitized_json_text(track, "id") != layout) continue;
      const std::string listed = lmu::sanitized_json_text(track, "listedId");
      // The listed id goes into a request path, so it must be 40 hexadecimal digits and differ
      // from `layout` in letter case alone; otherwise the search goes on and may end at
      // `as_given`.
      if (is_lmu_layout_id(listed) && lmu_lower_case(listed) == layout) return listed;
    }
  }
  return std::string(as_given);
}

std::string layout_id_for_request(const std::string& layout, std::string_view as_given, const LmuFetch& fetch) {
  const lmu::LmuCatalog kept = lmu::read_cached_lmu_catalog();
  // With no catalog in memory the caller's spelling is used; a map request does not load a catalog
  // just for this.
  if (!kept) return std::string(as_given);
  if (lists_game_ids(*kept)) return game_layout_id(*kept, layout, as_given);
  // A failed refresh answers the kept catalog again; the next map request tries once more.
  auto refreshed = load_lmu_catalog(true, fetch);
  // `kept` still holds the earlier catalog, so even a refresh that fails outright leaves something
  // to search.
  return game_layout_id(refreshed ? *refreshed : *kept, layout, as_given);
}

}  // namespace

base::Result<nlohmann::json> load_lmu_catalog(bool refresh, const LmuFetch& fetch) {
  if (!refresh) {
    if (auto kept = cached_catalog_copy()) return std::move(*kept);
  }
  auto built = fetch_and_build(fetch);
  if (!built) {
    auto kept = cached_catalog_copy();
    // With nothing kept, the caller gets the fetch failure itself.
    if (!kept) return built;
    (*kept)["warning"] = built.error();
    return std::move(*kept);
  }
  write_lmu_asset_json("catalog.json", *built);
  // Comes after the file write, so a busy failure here does not undo what was written to disk.
  if (!lmu::replace_lmu_catalog_memory(*built)) return base::fail(std::string(LMU_CATALOG_BUSY));
  return built;
}

base::Result<nlohmann::json> load_lmu_track_map(std::string_view id, bool refresh, const LmuFetch& fetch) {
  if (!is_lmu_layout_id(id)) return base::fail(std::string(LMU_LAYOUT_ID_INVALID));
  const std::string layout = lmu_lower_case(id);
  const std::string file_name = lmu_track_map_file_name(layout);
  std::optional<nlohmann::json> kept = lmu::read_lmu_asset_json(file_name);
  // A kept map that fails the check counts as absent: it is neither answered now nor used as the
  // fallback below.
  if (kept && !check_lmu_track_map(layout, *kept)) kept.reset();
  if (!refresh && kept) return std::move(*kept);

  // Joins the request and the conversion into one result, so that a failure of either takes the
  // same fallback to the kept map.
  auto converted = [&]() -> base::Result<nlohmann::json> {
    auto answer = fetch("race/track/" + layout_id_for_request(layout, id, fetch) + "/trackmap");
    if (!answer) return base::fail(answer.error());
    return convert_lmu_track_map(layout, *answer);
  }();
  if (!converted) {
    // Unlike the catalog, the kept map carries no warning, so the caller cannot tell that the
    // refresh failed.
    if (kept) return std::move(*kept);
    return converted;
  }
  write_lmu_asset_json(file_name, *converted);
  return converted;
}

base::Result<nlohmann::json> resolve_lmu_track(std::string_view track, const LmuFetch& fetch,
                                               const LmuLiveTrack& live_track) {
  auto catalog = load_lmu_catalog(false, fetch);
  if (!catalog) return base::fail(catalog.error());
  const std::vector<nlohmann::json> candidates =
      lmu::find_lmu_catalog_entries(*catalog, "tracks", track, lmu::AliasComparison::ascii_case_ignored);

  std::optional<nlohmann::json> chosen;
  // A single name match is taken without asking for the live map. With an empty list nothing can
  // match below, and the call ends as not unique.
  if (candidates.size() == 1) {
    chosen = candidates.front();
  } else {
    auto answer = fetch("watch/trackmap");
    if (!answer) return base::fail(answer.error());
    auto live_map = convert_lmu_track_map(LIVE_MAP_ID, *answer);
    if (!live_map) return base::fail(live_map.error());
    std::vector<const nlohmann::json*> matches;
    for (const auto& candidate : candidates) {
      // May cost a request per candidate: three candidates without kept maps need three besides
      // the live map. One whose map cannot be had is passed over instead of failing the whole
      // resolution.
      auto map = load_lmu_track_map(lmu::sanitized_json_text(candidate, "id"), false, fetch);
      if (map && lmu::lmu_maps_match(*live_map, *map)) matches.push_back(&candidate);
    }
    if (matches.size() != 1) {
      // Two matches are as useless as none; clearing keeps an earlier resolution from being taken
      // for the current track.
      lmu::clear_resolved_lmu_layout();
      return base::fail(std::string(LMU_LAYOUT_NOT_UNIQUE));
    }
    chosen = *matches.front();
  }

  // The slow steps are over: store nothing for a track the game has left meanwhile.
  const auto now = live_track();
  // A monitor without a sample also counts as a change. The resolved layout is left as it was.
  if (!now || *now != track) return base::fail(std::string(LMU_TRACK_CHANGED));
  const std::string id = lmu::sanitized_json_text(*chosen, "id");
  auto stored = lmu::set_resolved_lmu_layout(std::string(track), id);
  if (!stored) return base::fail(stored.error());
  // Puts the chosen layout's map on disk for the page's next request; its outcome does not matter here.
  (void)load_lmu_track_map(id, false, fetch);
  return std::move(*chosen);
}

std::optional<std::string> lmu_status_track() {
  const lmu::LmuStatus status = lmu::build_lmu_status();
  if (!status.sample) return std::nullopt;
  return status.sample->track;
}

}  // namespace velorin::lmu_assets
