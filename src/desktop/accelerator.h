#pragma once
// Accelerator texts of the global shortcuts ("Ctrl+Shift+K", "Alt+F9", "NumpadAdd"): modifiers first,
// then exactly one key. Modifier names are matched without regard to case; key names are those the
// hotkey recorder writes (upper-case letters, digits, named keys, F1-F24, one typed character).

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velorin::desktop {

enum Modifier : std::uint8_t { MOD_CTRL = 1, MOD_ALT = 2, MOD_SHIFT = 4, MOD_META = 8 };

struct Accelerator {
  std::uint8_t modifiers = 0;  // Modifier bits
  std::string key;             // canonical key name: "K", "1", "F9", "ArrowUp", "NumpadAdd", "-"
  bool operator==(const Accelerator&) const = default;
};

// The canonical text: modifiers in the order Ctrl, Alt, Shift, Meta, then the key, joined by "+".
std::string accelerator_text(const Accelerator& accelerator);

base::Result<Accelerator> parse_accelerator(std::string_view text);

}  // namespace velorin::desktop
