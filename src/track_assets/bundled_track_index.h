#pragma once
// The built-in index from iRacing track configuration id to the folder of that configuration's artwork on
// the public asset server, compiled in from data/iracing-track-folders.json.
//
// Thread contract: the index is parsed once, on the first lookup (concurrent first callers wait for that one
// parse); afterwards it is only read, from any thread, without a lock.

#include <cstdint>
#include <optional>
#include <string_view>

namespace velorin::track_assets {

// The compiled-in text (defined by a source made at build time from the data file).
std::string_view bundled_track_index_text();

// Parses the compiled-in text into the process-wide index; runs once. A text that does not parse as a
// JSON object is a fault of the build: it throws std::logic_error ("Bundled track URL index must be valid
// JSON"), which ends the program.
void init_bundled_track_index();

// The folder address (https, the asset host of config/hosts.inc, ending in "/") for the track id, or
// nothing when the index does not hold it. The text lives as long as the process.
std::optional<std::string_view> bundled_track_folder_url(std::int64_t track_id);

}  // namespace velorin::track_assets
