// libFuzzer over what the artwork loader reads from outside: a downloaded SVG layer (the checks and the
// cleaning, which must also clean its own output to itself) and a cache file (the reader, which either
// misses or answers a layout whose layers pass the layer checks again). The first input byte chooses.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "track_assets/svg_layer.h"
#include "track_assets/track_layout.h"

using namespace velorin::track_assets;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    const auto cleaned = clean_track_layer(input);
    if (!cleaned) return 0;
    const auto again = clean_track_layer(*cleaned);
    if (!again || *again != *cleaned) std::abort();
    return 0;
  }
  const auto layout = read_cached_track_layout(input, 411);
  if (!layout) return 0;
  bool active = false;
  for (const auto& layer : (*layout)["layers"]) {
    const auto& svg = layer["svg"].get_ref<const std::string&>();
    const auto again = clean_track_layer(svg);
    if (!again || *again != svg) std::abort();
    active = active || layer["name"] == "active";
  }
  if (!active || (*layout)["trackId"] != 411) std::abort();
  return 0;
}
