// libFuzzer over the LMU asset-file reader and the stored-catalog reader: the input is written as
// "catalog.json" into a private data folder, then read back both ways; the same bytes also go through
// the reader of the game's web answers. Nothing may crash, and a catalog that is answered must be one.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "lmu/lmu_catalog.h"
#include "lmu_assets/lmu_rest.h"
#include "platform/environment.h"

namespace {

using namespace velorin;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string folder = (std::filesystem::temp_directory_path() / "velorin-asset-fuzz-XXXXXX").string();
  if (!::mkdtemp(folder.data())) std::abort();
  platform::set_environment_variable("LOCALAPPDATA", folder);
  std::filesystem::create_directories(lmu::lmu_assets_dir());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream file(lmu::lmu_assets_dir() / "catalog.json", std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  (void)lmu::read_lmu_asset_json("catalog.json");
  lmu::reset_lmu_catalog_memory_for_tests();
  if (const auto catalog = lmu::read_cached_lmu_catalog()) {
    if (!catalog->is_object() || !(*catalog)["tracks"].is_array() || !(*catalog)["cars"].is_array()) std::abort();
  }
  (void)lmu_assets::parse_lmu_answer(bytes);
  return 0;
}
