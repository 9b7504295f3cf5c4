#pragma once
// Which catalog layout the running LMU session is on, and the catalog lookups built on it. LMU names the
// track only by a name that several layouts of one venue share, so the track resolver settles the layout
// by its shape and remembers (track text, layout id) here until the session moves on.
//
// Thread contract: RESOLVED_LMU_LAYOUT is one Guarded optional pair, created empty on first use.
//   writers: the track resolver (set, clear) and the monitor's per-cycle store (clear, while it holds the
//            LMU_MONITOR lock: the only place two locks nest, always in that order);
//   readers: lookup_lmu_catalog_track on the game-feed thread, which copies the pair.
// The lock is held only to copy, replace or empty the pair, never while the catalog or a map is read.
// A poisoned lock: set fails, clear does nothing, the lookup treats the memory as empty.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace velorin::lmu {

struct ResolvedLmuLayout {
  std::string track_text;  // the LMU track name exactly as the resolver was asked about it
  std::string layout_id;   // the catalog track entry's id
};

base::Status set_resolved_lmu_layout(std::string track_text, std::string layout_id);
void clear_resolved_lmu_layout();
std::optional<ResolvedLmuLayout> copy_resolved_lmu_layout();

enum class AliasComparison { exact, ascii_case_ignored };

// The entries of catalog[list] ("tracks" or "cars"), in list order, with an alias equal to `text`.
std::vector<nlohmann::json> find_lmu_catalog_entries(const nlohmann::json& catalog, std::string_view list,
                                                     std::string_view text, AliasComparison comparison);

// Two track maps of at least 20 points, the same count, every x and z closer than 0.5.
bool lmu_maps_match(const nlohmann::json& a, const nlohmann::json& b);

// object[key] when it is a text, else empty; control characters dropped, at most 200 characters.
std::string sanitized_json_text(const nlohmann::json& object, std::string_view key);

struct LmuCatalogMatch {
  std::optional<nlohmann::json> track;
  std::optional<nlohmann::json> car;
};

// The catalog's track entry for the LMU track text (its only candidate, or the resolved layout's among
// several) and car entry (only when exactly one matches).
LmuCatalogMatch lookup_lmu_catalog_track(std::string_view track_text, std::string_view car_text);

}  // namespace velorin::lmu
