// libFuzzer over the LMU track-map converter and the checks of stored maps, fed through the reader of
// the game's web answers. A map the converter answers must pass the stored-map check, match itself and
// survive the asset writer's text; the same value also goes through the catalog build.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lmu/lmu_resolved_layout.h"
#include "lmu_assets/lmu_asset_files.h"
#include "lmu_assets/lmu_catalog_build.h"
#include "lmu_assets/lmu_rest.h"
#include "lmu_assets/lmu_track_map.h"

namespace {

using namespace velorin;

constexpr std::string_view ID = "0123456789abcdef0123456789ABCDEF01234567";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto answer = lmu_assets::parse_lmu_answer(bytes);
  if (!answer) return 0;
  (void)lmu_assets::check_lmu_track_map(ID, *answer);
  (void)lmu_assets::validate_map_points(*answer);
  (void)lmu_assets::build_lmu_catalog(*answer, *answer);
  auto map = lmu_assets::convert_lmu_track_map(ID, *answer);
  if (!map) return 0;
  if (!lmu_assets::check_lmu_track_map(ID, *map) || !lmu::lmu_maps_match(*map, *map)) std::abort();
  auto reread = lmu_assets::parse_lmu_answer(lmu_assets::serialize_lmu_asset_json(*map));
  if (!reread || !lmu_assets::check_lmu_track_map(ID, *reread)) std::abort();
  return 0;
}
