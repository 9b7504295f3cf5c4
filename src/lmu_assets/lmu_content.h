#pragma once
// The LMU content commands' bodies: the catalog, one layout's track map and the resolution of the
// running layout. Each is plain blocking code run as a command task; the game is asked through `fetch`
// (lmu_rest_get in the program, a fake in tests), and what was learned is kept in the asset folder so it
// stays available while the game is not running.
//
// No lock is held across a request: the catalog memory is taken only to copy or replace its value, the
// resolved layout only to replace the pair.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace velorin::lmu_assets {

// One request to the game's local web interface: the parsed answer or the failure text.
using LmuFetch = std::function<base::Result<nlohmann::json>(std::string_view resource_path)>;

// The track name the game reports right now; nothing while the monitor has no sample.
using LmuLiveTrack = std::function<std::optional<std::string>()>;

inline constexpr std::string_view LMU_CATALOG_BUSY = "Catalog busy";
inline constexpr std::string_view LMU_LAYOUT_NOT_UNIQUE =
    "LMU has not uniquely identified this layout. Its measured laps remain available; choose the exact "
    "layout manually in Corner Notes.";
inline constexpr std::string_view LMU_TRACK_CHANGED = "Track changed while resolving its map";

// The kept catalog ("cached" true) unless a refresh is asked or none is kept; then the game's, written to
// "catalog.json" and put in memory ("cached" false). A failed refresh answers the kept catalog with
// "warning" set to the failure, or fails with it when none is kept. A refresh that would empty the
// catalog's track list counts as an invalid track list.
base::Result<nlohmann::json> load_lmu_catalog(bool refresh, const LmuFetch& fetch);

// The map of one layout: the kept "map-<id>.json" when it passes the check (unless a refresh is asked),
// else the game's converted answer, written to that file. A failed read falls back to the kept file.
// An id that is not 40 hexadecimal digits is refused before anything is read. The file name and the
// map's key use the id in lower case, as the catalog's keys do; the game is asked under the id its
// catalog entry listed, and a kept catalog from before listed ids were kept is refreshed first.
base::Result<nlohmann::json> load_lmu_track_map(std::string_view id, bool refresh, const LmuFetch& fetch);

// The catalog track entry of the layout the game has loaded under `track`, remembered as the resolved
// layout: the one entry whose aliases hold the name (ASCII letters without case), or, among several or
// none, the one whose kept map matches the game's live map.
base::Result<nlohmann::json> resolve_lmu_track(std::string_view track, const LmuFetch& fetch,
                                               const LmuLiveTrack& live_track);

// The sample's track of the LMU status.
std::optional<std::string> lmu_status_track();

}  // namespace velorin::lmu_assets
