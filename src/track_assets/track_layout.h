#pragma once
// iRacing's official artwork of one track configuration as a set of SVG layers (a track layout):
// the per-user disk cache, the busy flag that lets one load past the cache at a time, and the loader that
// finds the configuration's folder (the built-in index, or the member site through the caller's lookup),
// fetches the layers one after another from the public asset server, checks and cleans them, answers the
// layout and stores it.
//
// A layout, the answer and the content of a cache file: {"layers": [{"name", "svg"}...], "source":
// "iRacing track assets", "trackId": id}, keys in that order, layers in the order of TRACK_LAYER_NAMES,
// never empty and always holding "active".
//
// Thread contract: loads may run on any number of threads at once. Only TRACK_LAYOUT_BUSY is shared: it
// is taken by one compare-and-swap after a cache miss and released on every exit of that load, so at most
// one metadata lookup, download and cache write runs in the process. Readers of the cache never see a
// half-written file: files are written under "<id>.tmp" and renamed.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "net/http_client.h"

namespace velorin::track_assets {

using Json = nlohmann::ordered_json;

inline constexpr std::array<std::string_view, 6> TRACK_LAYER_NAMES = {"background", "inactive", "active",
                                                                      "pitroad",    "start-finish", "turns"};
inline constexpr std::string_view TRACK_LAYOUT_SOURCE = "iRacing track assets";
inline constexpr std::string_view TRACK_LAYOUT_CACHE_FOLDER = "track-layouts-v1";
inline constexpr std::size_t TRACK_LAYOUT_CACHE_FILE_LIMIT = 4'000'000;
inline constexpr int TRACK_LAYOUT_JSON_DEPTH_LIMIT = 256;
inline constexpr std::chrono::seconds TRACK_LAYER_TIME_LIMIT{15};

inline constexpr std::string_view NO_TRACK_ID = "No configuration TrackID was recorded for this session.";
inline constexpr std::string_view TRACK_LAYOUT_BUSY_TEXT = "Another track layout is loading. Retry shortly.";
inline constexpr std::string_view TRACK_ASSET_URL_MISSING = "Track asset URL is missing";
inline constexpr std::string_view UNEXPECTED_TRACK_ASSET_URL = "Unexpected track asset URL; layout was not loaded.";
inline constexpr std::string_view ACTIVE_LAYER_MISSING = "Active configuration outline is unavailable";
// Leads the client's own text when the asset server could not be reached (no answer, or the body broke off).
inline constexpr std::string_view TRACK_ARTWORK_OFFLINE = "Track artwork needs an internet connection.";

// Holds TRACK_LAYOUT_BUSY for as long as it lives (moves hand it on).
class TrackLayoutBusyGuard {
 public:
  // The flag taken, or nothing when another load holds it.
  static std::optional<TrackLayoutBusyGuard> take();
  TrackLayoutBusyGuard(TrackLayoutBusyGuard&& other) noexcept : held_(other.held_) { other.held_ = false; }
  TrackLayoutBusyGuard& operator=(TrackLayoutBusyGuard&&) = delete;
  TrackLayoutBusyGuard(const TrackLayoutBusyGuard&) = delete;
  ~TrackLayoutBusyGuard();

 private:
  TrackLayoutBusyGuard() = default;
  bool held_ = true;
};


// The cache file of a configuration inside the application cache folder.
std::filesystem::path track_layout_cache_file(const std::filesystem::path& cache_folder, std::int64_t track_id);

// The cache-file reader: the layout that `text` holds for `track_id` when it passes the checks of a fresh
// load (at most the file limit, JSON within the depth limit, the integer id, known layers in order each
// passing the layer checks, an "active" layer), with its layers cleaned; nothing otherwise (a miss).
std::optional<Json> read_cached_track_layout(std::string_view text, std::int64_t track_id);

// Writes the layout compactly to "<id>.tmp" in the cache folder (made with its parents) and renames it
// over "<id>.json". Every failure is ignored: the cache is only a shortcut.
void store_track_layout(const std::filesystem::path& cache_folder, std::int64_t track_id, const Json& layout);

// What a load needs from outside: the application cache folder, the member-site lookup of a configuration
// the index does not know ({"base", "layers"} as the member site gave it, or its failure text; called only
// while this load holds the busy flag) and the HTTP GET.
struct TrackLayoutSources {
  std::function<base::Result<std::filesystem::path>()> cache_folder;
  std::function<base::Result<Json>(std::int64_t track_id)> member_metadata;
  std::function<net::HttpResponse(const net::HttpRequest&)> fetch = net::http_get;
};

// The body of get_track_layout: the layout of the configuration, or the text that says why not.
base::Result<Json> load_iracing_track_layout(const TrackLayoutSources& sources, std::int64_t track_id);

}  // namespace velorin::track_assets
