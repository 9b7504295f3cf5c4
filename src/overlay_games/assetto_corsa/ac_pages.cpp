/*
 * Copies one fixed-size text field out of a page and turns its UTF-16 units into UTF-8, joining
 * surrogate pairs on the way.
 */
#include "overlay_games/assetto_corsa/ac_pages.h"

#include <array>

#include "base/text.h"

namespace velorin::overlay_games {
namespace {

bool is_high_surrogate(std::uint16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(std::uint16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string read_utf16_field(ByteView page, std::size_t offset) {
  std::array<std::uint16_t, AC_TEXT_UNITS> units{};
  if (!platform::copy_from_view(page, offset, units)) return {};
  std::size_t length = 0;
  while (length < units.size() && units[length] != 0) ++length;

  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint16_t unit = units[i];
    if (is_high_surrogate(unit) && i + 1 < length && is_low_surrogate(units[i + 1])) {
      // Each half carries ten bits above the 0x10000 base: 0xD83D 0xDE00 gives 0x10000 + 0xF400 +
      // 0x200 = 0x1F600.
      const char32_t code_point = 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (char32_t{units[i + 1]} - 0xDC00);
      base::append_utf8(text, code_point);
      // The low half is used up; without this step it would come round again as unpaired and add a
      // U+FFFD.
      ++i;
    } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      base::append_utf8(text, U'\uFFFD');
    } else {
      base::append_utf8(text, unit);
    }
  }
  return base::strip_control_chars(text);
}

}  // namespace velorin::overlay_games
