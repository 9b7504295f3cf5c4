#include "platform/program_icon.h"

namespace velorin::platform {

// ELF program files carry no resources.
bool program_files_carry_icons() { return false; }

std::optional<IconPixels> program_file_icon() { return std::nullopt; }

}  // namespace velorin::platform
