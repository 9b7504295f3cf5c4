// The export command's checks over arbitrary page text: the contents check and the dialog-answer reading
// must neither crash nor hang, and an accepted text always parses as a JSON object.

#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "lap_files/lap_export.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (velorin::lap_files::check_lap_export_contents(text)) {
    if (!nlohmann::json::accept(text)) __builtin_trap();
  }
  (void)velorin::lap_files::local_path_from_dialog_answer(text, false);
  (void)velorin::lap_files::local_path_from_dialog_answer(text, true);
  (void)velorin::lap_files::suggested_lap_file_name(text);
  return 0;
}
