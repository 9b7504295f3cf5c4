#pragma once
// The icon the program file carries. A Windows program file holds resources: its icon group 32512, loaded at
// the system's icon size, is the default window icon. Linux program files hold none; there the desktop
// backend draws the icon from the embedded page assets.

#include <cstdint>
#include <optional>
#include <vector>

namespace velorin::platform {

struct IconPixels {
  std::vector<std::uint8_t> rgba;  // rows top-down, four bytes a pixel
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Whether program files carry their icon on this system (Windows: yes; Linux: no).
bool program_files_carry_icons();

// The running program's icon group 32512 at the system icon size (SM_CXICON by SM_CYICON, 32 for a metric
// that is not positive). Nothing when it cannot be loaded or converted, and always nothing where program
// files carry no icons. Writes nothing anywhere: a missing icon is the caller's to report.
std::optional<IconPixels> program_file_icon();

}  // namespace velorin::platform
