#pragma once
// The LMU content catalog as the readers see it: the asset folder, reading one of its JSON files, and
// LMU_CATALOG_MEMORY, the process-wide catalog that every reader shares.
//
// Thread contract: LMU_CATALOG_MEMORY is one Guarded value holding a shared, read-only catalog (never
// changed once handed out, so readers keep it without the lock and nothing is deep-copied per cycle).
//   writers: the catalog refresh (replace_lmu_catalog_memory) and read_cached_lmu_catalog, which fills an
//            empty memory from "catalog.json";
//   readers: the LMU frame of the game feed (through lookup_lmu_catalog_track) and the content commands.
// The lock is held for the swap of the pointer and, while the memory is empty, for one read of the file;
// a missing or invalid file is tried again at most every 5 s (at once after note_lmu_asset_written), so
// the feed thread does not read the disk in every cycle. A poisoned lock answers nothing.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velorin::lmu {

using LmuCatalog = std::shared_ptr<const nlohmann::json>;

inline constexpr std::uintmax_t LMU_ASSET_FILE_LIMIT = 4'000'000;
inline constexpr int LMU_ASSET_JSON_DEPTH_LIMIT = 256;

// "lmu-assets" in the per-user data folder, beside the diagnostics folder. Touches nothing.
std::filesystem::path lmu_assets_dir();

// The JSON of a file in that folder; nothing when it is missing, unreadable, over the size limit, nested
// deeper than the depth limit, or not JSON.
std::optional<nlohmann::json> read_lmu_asset_json(const std::string& name);


// A shared copy of the catalog, loaded from "catalog.json" first when the memory is empty; null when
// there is none (or the lock is poisoned).
LmuCatalog read_cached_lmu_catalog();

// Puts a freshly built catalog in place; false (and nothing changes) when the lock is poisoned.
bool replace_lmu_catalog_memory(nlohmann::json catalog);

// An asset file was written: the next read of an empty memory goes to the disk at once.
void note_lmu_asset_written();

// "lmu:car:" and the car name in lower case (the full Unicode mapping), the key of a catalog car entry
// and of the fallback for a car the catalog does not know, so one car never has two keys.
std::string lmu_car_key(std::string_view car_name);

// For tests: empties the memory and the retry wait (and clears a poisoning); poisons the lock.
void reset_lmu_catalog_memory_for_tests();
void poison_lmu_catalog_memory_for_tests();

}  // namespace velorin::lmu
