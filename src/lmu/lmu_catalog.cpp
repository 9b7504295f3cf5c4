/*
 * Loads the car and track catalog from a JSON file in the data folder and keeps it in guarded
 * memory for later callers. read_cached_lmu_catalog returns the kept copy or tries the file,
 * remembering a failure so that frequent callers do not hit the disk each time. Replacing the
 * catalog or noting a written asset clears that memory of failure.
 */
#include "lmu/lmu_catalog.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "base/guarded.h"
#include "base/text.h"
#include "platform/clock.h"
#include "platform/environment.h"

namespace velorin::lmu {

namespace {

constexpr auto MISSING_RETRY = std::chrono::seconds(5);

struct CatalogMemory {
  LmuCatalog catalog;
  std::optional<platform::MonotonicTime> last_failed_read;
};

base::Guarded<CatalogMemory>& catalog_memory() {
  static base::Guarded<CatalogMemory> memory;
  return memory;
}

// Checks only the outer shape, not the array entries. The schema must be the integer 1; a stored
// 1.0 is a float and is refused.
bool counts_as_catalog(const nlohmann::json& value) {
  if (!value.is_object()) return false;
  const auto schema = value.find("schema");
  const auto tracks = value.find("tracks");
  const auto cars = value.find("cars");
  return schema != value.end() && schema->is_number_integer() && *schema == 1 && tracks != value.end() &&
         tracks->is_array() && cars != value.end() && cars->is_array();
}

}  // namespace

std::string lmu_car_key(std::string_view car_name) {
  std::string key = "lmu:car:";
  // The root locale keeps keys independent of the user's language; Turkish rules, for example,
  // would lowercase "I" differently. toUTF8String appends, so "GT3 Car" gives "lmu:car:gt3 car".
  icu::UnicodeString::fromUTF8(icu::StringPiece(car_name.data(), static_cast<std::int32_t>(car_name.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(key);
  return key;
}

std::filesystem::path lmu_assets_dir() { return platform::velorin_data_dir() / "lmu-assets"; }

std::optional<nlohmann::json> read_lmu_asset_json(const std::string& name) {
  const std::filesystem::path path = lmu_assets_dir() / name;
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error || size > LMU_ASSET_FILE_LIMIT) return std::nullopt;
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string text;
  // One byte more than the limit is requested, so a file that grew after the size check shows up
  // as too long.
  text.resize(static_cast<std::size_t>(LMU_ASSET_FILE_LIMIT) + 1);
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  // Reaching the end early sets the fail and eof bits, which is normal here; only bad means a real
  // read error.
  if (file.bad()) return std::nullopt;
  text.resize(static_cast<std::size_t>(file.gcount()));
  // Nesting is checked before parsing, so the parser never sees deeper text.
  if (text.size() > LMU_ASSET_FILE_LIMIT || !base::json_nesting_within(text, LMU_ASSET_JSON_DEPTH_LIMIT)) return std::nullopt;
  nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

LmuCatalog read_cached_lmu_catalog() {
  LmuCatalog catalog;
  // The file is read inside the lock, so simultaneous first callers cause one read. If the body
  // does not run, the result stays null.
  catalog_memory().try_with([&](CatalogMemory& memory) {
    if (!memory.catalog) {
      const auto now = platform::monotonic_now();
      // After a failure at 100 s, calls before 105 s return null without touching the file.
      if (memory.last_failed_read && platform::elapsed_between(*memory.last_failed_read, now) < MISSING_RETRY) return;
      auto stored = read_lmu_asset_json("catalog.json");
      if (stored && counts_as_catalog(*stored)) {
        memory.catalog = std::make_shared<const nlohmann::json>(std::move(*stored));
        memory.last_failed_read.reset();
      } else {
        memory.last_failed_read = now;
      }
    }
    catalog = memory.catalog;
  });
  return catalog;
}

bool replace_lmu_catalog_memory(nlohmann::json catalog) {
  auto shared = std::make_shared<const nlohmann::json>(std::move(catalog));
  return catalog_memory().try_with([&](CatalogMemory& memory) {
    memory.catalog = std::move(shared);
    memory.last_failed_read.reset();
  });
}

// A catalog already in memory stays; only the wait after a failed read is lifted.
void note_lmu_asset_written() {
  catalog_memory().try_with([](CatalogMemory& memory) { memory.last_failed_read.reset(); });
}

void reset_lmu_catalog_memory_for_tests() {
  // Poison has to go first, so that the reset below can enter the guard.
  catalog_memory().clear_poison();
  catalog_memory().try_with([](CatalogMemory& memory) { memory = {}; });
}

void poison_lmu_catalog_memory_for_tests() {
  try {
    catalog_memory().with([](CatalogMemory&) { throw std::runtime_error("poisoned on purpose"); });
  } catch (const std::exception&) {
  }
}

}  // namespace velorin::lmu
