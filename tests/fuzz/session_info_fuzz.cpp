// Session-information readers over arbitrary text: the strict YAML reading, the line-based text reader
// and both forms of the driver rows must neither crash nor hang on any input, nor keep more than a
// session holds however the text repeats itself (the corpus holds alias texts).

#include <cstddef>
#include <cstdint>
#include <string>

#include "irsdk/session_info_rows.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  velorin::irsdk::ParsedSession parsed = velorin::irsdk::parse_session_information(text, 1);
  if (parsed.session.driver && parsed.session.driver->car_idx) {
    // The player found by either reader is the one the text names.
    volatile auto index = *parsed.session.driver->car_idx;
    (void)index;
  }
  // Whatever the text repeats, a session keeps at most one row a car and short texts.
  if (parsed.rows.size() > velorin::irsdk::SESSION_DRIVER_ROWS_MAX) __builtin_trap();
  for (std::size_t i = 0; i < parsed.rows.size(); ++i) {
    if (parsed.rows[i].name.size() > 4 * velorin::irsdk::SESSION_TEXT_MAX_CHARS) __builtin_trap();
    for (std::size_t j = 0; j < i; ++j) {
      if (parsed.rows[j].car_idx == parsed.rows[i].car_idx) __builtin_trap();
    }
  }
  auto blocks = velorin::irsdk::parse_session_text_drivers(text);
  if (blocks.size() > velorin::irsdk::SESSION_DRIVER_ROWS_MAX) __builtin_trap();
  for (const auto& block : blocks) {
    if (block.empty()) continue;
    volatile std::size_t first = block.begin()->second.size();
    if (first == 0) __builtin_trap();  // stored values are never empty
  }
  return 0;
}
