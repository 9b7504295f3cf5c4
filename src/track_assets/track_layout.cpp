/*
 * Answers the layout of one track configuration from the disk cache or, on a miss, from freshly
 * fetched artwork. A cached text is checked and cleaned again before use, so both paths yield the
 * same JSON shape through one builder. Past the cache, a process-wide flag is taken first, then
 * the artwork folder is found, layers are fetched in turn, and the result is stored before it is
 * returned. A failed fetch or check ends the load with its text, while a bad cache file only
 * counts as a miss.
 */
#include "track_assets/track_layout.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "base/text.h"
#include "platform/new_file.h"
#include "platform/regular_file.h"
#include "track_assets/asset_url.h"
#include "track_assets/bundled_track_index.h"
#include "track_assets/svg_layer.h"

namespace velorin::track_assets {
namespace {

std::atomic<bool> TRACK_LAYOUT_BUSY{false};

// `name` is a view into the constant TRACK_LAYER_NAMES table on both paths, never into parsed
// JSON, so it cannot dangle.
struct Layer {
  std::string_view name;
  std::string svg;
};

// Json is an ordered type, so the order of these assignments is the key order of the answer and of
// the cache file.
Json layout_json(std::int64_t track_id, const std::vector<Layer>& layers) {
  Json list = Json::array();
  for (const auto& layer : layers) {
    Json item = Json::object();
    item["name"] = layer.name;
    item["svg"] = layer.svg;
    list.push_back(std::move(item));
  }
  Json layout = Json::object();
  layout["layers"] = std::move(list);
  layout["source"] = TRACK_LAYOUT_SOURCE;
  layout["trackId"] = track_id;
  return layout;
}

// Exact match only: "active" gives 2, "Active" gives nothing.
std::optional<std::size_t> layer_position(std::string_view name) {
  const auto found = std::find(TRACK_LAYER_NAMES.begin(), TRACK_LAYER_NAMES.end(), name);
  if (found == TRACK_LAYER_NAMES.end()) return std::nullopt;
  return static_cast<std::size_t>(found - TRACK_LAYER_NAMES.begin());
}

// With 404 and the phrase "Not Found" the text reads "HTTP status client error (404 Not Found) for
// url (...)"; an empty phrase leaves just the number.
std::string status_text(long status, const std::string& url) {
  std::string text = status < 500 ? "HTTP status client error (" : "HTTP status server error (";
  text += std::to_string(status);
  const auto phrase = net::http_reason_phrase(status);
  if (!phrase.empty()) {
    text += ' ';
    text += phrase;
  }
  return text + ") for url (" + url + ")";
}

base::Result<std::string> fetch_layer(const TrackLayoutSources& sources, const std::string& url) {
  net::HttpRequest request;
  request.url = url;
  request.total_limit = TRACK_LAYER_TIME_LIMIT;
  request.max_body_bytes = TRACK_LAYER_BYTE_LIMIT;
  const net::HttpResponse response = sources.fetch(request);
  // Same words as for an oversized body in the layer checks, so the caller sees one text whichever
  // side notices the size.
  if (response.failure == net::HttpFailure::too_large) return base::fail(std::string(LAYER_TOO_LARGE));
  if (response.failure == net::HttpFailure::no_response || response.failure == net::HttpFailure::body) {
    // The client's words alone ("Could not resolve host: ...") tell a racer nothing; they stay as the detail.
    return base::fail(std::string(TRACK_ARTWORK_OFFLINE) + " " + response.error);
  }
  if (response.failure != net::HttpFailure::none) return base::fail(response.error);
  if (response.status >= 400 && response.status <= 599) return base::fail(status_text(response.status, url));
  // Any other status, a redirect included, hands its body to the layer checks.
  return clean_track_layer(response.body);
}

// Where the layers lie: the index's folder with the six standard file names, or the member site's answer.
base::Result<Json> artwork_metadata(const TrackLayoutSources& sources, std::int64_t track_id) {
  // The built-in index is asked first; a configuration it knows never reaches the member lookup.
  if (const auto folder = bundled_track_folder_url(track_id)) {
    Json layers = Json::object();
    for (std::string_view name : TRACK_LAYER_NAMES) layers[std::string(name)] = std::string(name) + ".svg";
    Json metadata = Json::object();
    metadata["base"] = *folder;
    metadata["layers"] = std::move(layers);
    return metadata;
  }
  // Calling an empty std::function would throw, so a missing lookup becomes an ordinary failure.
  if (!sources.member_metadata) return base::fail("Track metadata lookup is not available");
  return sources.member_metadata(track_id);
}

// Call only while holding the busy guard: the download and the cache write below rely on it to run
// alone.
base::Result<Json> load_past_cache(const TrackLayoutSources& sources, std::int64_t track_id,
                                   const std::filesystem::path& cache_folder) {
  auto metadata = artwork_metadata(sources, track_id);
  if (!metadata) return base::fail(metadata.error());

  // `contains` has to come before `[]`, which on this non-const object would insert a null under a
  // missing key.
  const Json* base = metadata->is_object() && metadata->contains("base") ? &(*metadata)["base"] : nullptr;
  if (!base || !base->is_string()) return base::fail(std::string(TRACK_ASSET_URL_MISSING));
  auto folder = artwork_folder_url(base->get_ref<const std::string&>());
  if (!folder) return base::fail(folder.error());

  const Json* names = metadata->contains("layers") ? &(*metadata)["layers"] : nullptr;
  std::vector<Layer> layers;
  // Walking the fixed names rather than the metadata's own keys gives the layers their order and
  // ignores unknown names. An absent or non-string entry is skipped, but a layer that is named and
  // fails ends the whole load.
  for (std::string_view name : TRACK_LAYER_NAMES) {
    if (!names || !names->is_object()) break;
    const auto entry = names->find(std::string(name));
    if (entry == names->end() || !entry->is_string()) continue;
    auto url = resolve_artwork_url(*folder, entry->get_ref<const std::string&>());
    if (!url) return base::fail(url.error());
    // Tested on the resolved URL and before the fetch, so no request goes out for a refused one.
    if (!is_asset_layer_url(*url)) return base::fail(std::string(UNEXPECTED_TRACK_ASSET_URL));
    auto svg = fetch_layer(sources, *url);
    if (!svg) return base::fail(svg.error());
    layers.push_back({name, std::move(*svg)});
  }
  // Also catches an empty list, for which none_of is true.
  if (std::none_of(layers.begin(), layers.end(), [](const Layer& layer) { return layer.name == "active"; })) {
    return base::fail(std::string(ACTIVE_LAYER_MISSING));
  }
  Json layout = layout_json(track_id, layers);
  store_track_layout(cache_folder, track_id, layout);
  return layout;
}

}  // namespace

std::optional<TrackLayoutBusyGuard> TrackLayoutBusyGuard::take() {
  bool expected = false;
  // The strong form does not fail spuriously, which matters because there is no retry: a failure
  // here means the flag is held. Acquire pairs with the release in the destructor.
  if (!TRACK_LAYOUT_BUSY.compare_exchange_strong(expected, true, std::memory_order_acquire)) return std::nullopt;
  return TrackLayoutBusyGuard();
}

TrackLayoutBusyGuard::~TrackLayoutBusyGuard() {
  // A moved-from guard has `held_` false. Without this test the temporary that take() moves into
  // its optional would clear the flag at once.
  if (held_) TRACK_LAYOUT_BUSY.store(false, std::memory_order_release);
}

std::filesystem::path track_layout_cache_file(const std::filesystem::path& cache_folder, std::int64_t track_id) {
  return cache_folder / TRACK_LAYOUT_CACHE_FOLDER / (std::to_string(track_id) + ".json");
}

std::optional<Json> read_cached_track_layout(std::string_view text, std::int64_t track_id) {
  // Both limits are applied to the raw text, before parsing builds anything from it.
  if (text.size() > TRACK_LAYOUT_CACHE_FILE_LIMIT || !base::json_nesting_within(text, TRACK_LAYOUT_JSON_DEPTH_LIMIT)) {
    return std::nullopt;
  }
  // With exceptions off, malformed text gives a discarded value, which the object test below turns
  // into a miss.
  const Json document = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) return std::nullopt;
  const auto id = document.find("trackId");
  if (id == document.end() || !id->is_number_integer()) return std::nullopt;
  // An unsigned value above INT64_MAX would wrap in the signed read below: 18446744073709551615
  // would become -1.
  if (id->is_number_unsigned() && id->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  if (id->get<std::int64_t>() != track_id) return std::nullopt;
  const auto source = document.find("source");
  if (source == document.end() || !source->is_string() || *source != TRACK_LAYOUT_SOURCE) return std::nullopt;
  const auto list = document.find("layers");
  if (list == document.end() || !list->is_array() || list->empty()) return std::nullopt;

  std::vector<Layer> layers;
  std::optional<std::size_t> previous;
  for (const Json& item : *list) {
    if (!item.is_object()) return std::nullopt;
    const auto name = item.find("name");
    const auto svg = item.find("svg");
    if (name == item.end() || !name->is_string() || svg == item.end() || !svg->is_string()) return std::nullopt;
    const auto position = layer_position(name->get_ref<const std::string&>());
    // Positions must strictly rise: 0 then 2 passes with a gap, while 2 then 2 (a duplicate) or 2
    // then 1 is a miss.
    if (!position || (previous && *position <= *previous)) return std::nullopt;
    previous = position;
    auto cleaned = clean_track_layer(svg->get_ref<const std::string&>());
    if (!cleaned) return std::nullopt;
    layers.push_back({TRACK_LAYER_NAMES[*position], std::move(*cleaned)});
  }
  if (std::none_of(layers.begin(), layers.end(), [](const Layer& layer) { return layer.name == "active"; })) {
    return std::nullopt;
  }
  // Rebuilt rather than returned as parsed, so extra keys in the file are dropped and the cleaned
  // layers are used.
  return layout_json(track_id, layers);
}

void store_track_layout(const std::filesystem::path& cache_folder, std::int64_t track_id, const Json& layout) {
  std::error_code error;
  const auto folder = cache_folder / TRACK_LAYOUT_CACHE_FOLDER;
  std::filesystem::create_directories(folder, error);
  if (error) return;
  // The name is the same for every write of this id, so two writers at once would share the file;
  // the loader calls this under the busy flag.
  const auto temporary = folder / (std::to_string(track_id) + ".tmp");
  {
    // Only a regular file is written (opened without waiting): a pipe under the name would hold the write.
    auto out = platform::open_regular_file_for_writing(temporary, platform::ExistingFile::replace);
    // The replace handler substitutes invalid UTF-8 where dump would otherwise throw. A failed
    // write returns before the rename, leaving an earlier cache file as it was.
    if (!out || !(*out)->write_all(layout.dump(-1, ' ', false, Json::error_handler_t::replace))) return;
  }
  // The inner block has ended, so `out` is destroyed before the rename; Windows can refuse to
  // rename a file that is still open.
  std::filesystem::rename(temporary, track_layout_cache_file(cache_folder, track_id), error);
}

base::Result<Json> load_iracing_track_layout(const TrackLayoutSources& sources, std::int64_t track_id) {
  if (track_id < 1) return base::fail(std::string(NO_TRACK_ID));
  auto cache_folder = sources.cache_folder();
  if (!cache_folder) return base::fail(cache_folder.error());

  // Only a regular file within the limit (a pipe under the cache's name would hold the read).
  if (auto text = platform::read_regular_file(track_layout_cache_file(*cache_folder, track_id),
                                              TRACK_LAYOUT_CACHE_FILE_LIMIT)) {
    if (auto cached = read_cached_track_layout(*text, track_id)) return std::move(*cached);
  }

  // Taken only after a miss, so cached layouts are answered even during another load. A second
  // miss fails at once instead of waiting, and the guard lives until the return, covering the
  // store too.
  auto busy = TrackLayoutBusyGuard::take();
  if (!busy) return base::fail(std::string(TRACK_LAYOUT_BUSY_TEXT));
  return load_past_cache(sources, track_id, *cache_folder);
}

}  // namespace velorin::track_assets
