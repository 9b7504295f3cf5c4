// libFuzzer over the Assetto Corsa page parser and its text fields. Inputs are read two ways: cut into
// the three pages (short pages included), and laid over complete live pages written by the stand-in with
// the live status kept, so every conversion and text decode is reached. Each result is serialised as the
// windows receive it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ac_page_writer.h"
#include "game_data/telemetry_json.h"
#include "overlay_games/assetto_corsa/ac_reader.h"

namespace {

using namespace velorin;
using overlay_games::AC_GRAPHICS_PAGE_SIZE;
using overlay_games::AC_PHYSICS_PAGE_SIZE;
using overlay_games::AC_STATIC_PAGE_SIZE;

void parse(platform::ByteView physics, platform::ByteView graphics, platform::ByteView statics) {
  const auto snapshot = overlay_games::build_assetto_corsa_snapshot(physics, graphics, statics);
  (void)game_data::telemetry_snapshot_json(snapshot).dump();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const platform::ByteView input(reinterpret_cast<const std::byte*>(data), size);

  auto cut = [&](std::size_t offset, std::size_t length) {
    if (offset >= input.size()) return platform::ByteView();
    return input.subspan(offset, std::min(length, input.size() - offset));
  };
  parse(cut(0, AC_PHYSICS_PAGE_SIZE), cut(AC_PHYSICS_PAGE_SIZE, AC_GRAPHICS_PAGE_SIZE),
        cut(AC_PHYSICS_PAGE_SIZE + AC_GRAPHICS_PAGE_SIZE, AC_STATIC_PAGE_SIZE));

  const auto pages = ac_standin::make_live_ac_pages();
  std::vector<std::byte> physics = ac_standin::page_bytes(pages.physics);
  std::vector<std::byte> graphics = ac_standin::page_bytes(pages.graphics);
  std::vector<std::byte> statics = ac_standin::page_bytes(pages.statics);
  std::size_t used = 0;
  for (auto* page : {&physics, &graphics, &statics}) {
    const std::size_t length = std::min(page->size(), input.size() - used);
    if (length > 0) std::memcpy(page->data(), input.data() + used, length);
    used += length;
  }
  std::memcpy(graphics.data() + offsetof(overlay_games::AcGraphicsPage, status), &overlay_games::AC_STATUS_LIVE,
              sizeof(std::int32_t));
  parse(physics, graphics, statics);

  for (std::size_t offset = 0; offset < input.size() && offset < 128; offset += 7) {
    (void)overlay_games::read_utf16_field(input, offset);
  }
  return 0;
}
