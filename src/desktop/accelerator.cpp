/*
 * Turns shortcut texts into a modifier mask plus one canonical key name, and back.
 * parse_accelerator cuts the text at each "+", reads all pieces but the last through modifier_of,
 * and the last through canonical_key. accelerator_text writes the parts in a fixed order, so
 * different spellings of one shortcut end up as the same text. Helpers signal "not found" with 0
 * or an empty string, and only parse_accelerator turns that into an error message.
 */
#include "desktop/accelerator.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>
#include <vector>

namespace velorin::desktop {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // Taking the character as unsigned char matters: std::tolower is undefined for negative values,
  // which bytes above 0x7F can be in a plain char.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string trimmed(std::string_view text) {
  auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

// Expects lower-case input. 0 can mean "not a modifier" because every Modifier has a nonzero bit.
std::uint8_t modifier_of(const std::string& lowered) {
  static const std::array<std::pair<const char*, std::uint8_t>, 11> names = {{
      {"ctrl", MOD_CTRL}, {"control", MOD_CTRL}, {"commandorcontrol", MOD_CTRL}, {"cmdorctrl", MOD_CTRL},
      {"alt", MOD_ALT}, {"option", MOD_ALT}, {"shift", MOD_SHIFT}, {"meta", MOD_META}, {"super", MOD_META},
      {"cmd", MOD_META}, {"command", MOD_META},
  }};
  for (const auto& [name, bit] : names) {
    if (lowered == name) return bit;
  }
  return 0;
}

// Named keys, canonical spelling first; lookups ignore case.
const std::vector<std::pair<std::string, std::string>>& key_aliases() {
  // Each pair holds the lower-case spelling to match and the canonical name it yields. "plus" lets
  // "Ctrl+Plus" mean the same as "Ctrl++".
  static const std::vector<std::pair<std::string, std::string>> aliases = {
      {"space", "Space"}, {"enter", "Enter"}, {"return", "Enter"}, {"tab", "Tab"}, {"backspace", "Backspace"},
      {"delete", "Delete"}, {"del", "Delete"}, {"arrowup", "ArrowUp"}, {"up", "ArrowUp"},
      {"arrowdown", "ArrowDown"}, {"down", "ArrowDown"}, {"arrowleft", "ArrowLeft"}, {"left", "ArrowLeft"},
      {"arrowright", "ArrowRight"}, {"right", "ArrowRight"}, {"home", "Home"}, {"end", "End"},
      {"pageup", "PageUp"}, {"pagedown", "PageDown"}, {"insert", "Insert"}, {"escape", "Escape"},
      {"esc", "Escape"}, {"numpadadd", "NumpadAdd"}, {"numpadsubtract", "NumpadSubtract"},
      {"numpadmultiply", "NumpadMultiply"}, {"numpaddivide", "NumpadDivide"}, {"numpaddecimal", "NumpadDecimal"},
      {"plus", "+"}, {"minus", "-"},
  };
  return aliases;
}

bool function_key(const std::string& lowered) {
  if (lowered.size() < 2 || lowered.size() > 3 || lowered[0] != 'f') return false;
  if (!std::all_of(lowered.begin() + 1, lowered.end(), [](unsigned char c) { return std::isdigit(c); })) return false;
  // At most two digits get here, so stoi cannot throw. "f9" and "f24" pass; "f0", "f01" and "f25"
  // do not.
  int number = std::stoi(lowered.substr(1));
  return number >= 1 && number <= 24 && lowered[1] != '0';
}

std::string canonical_key(const std::string& token) {
  if (token.size() == 1) {
    unsigned char c = static_cast<unsigned char>(token[0]);
    // isgraph refuses the space and control characters; the space bar has to be written "Space".
    // Letters become upper case, so "k" and "K" are one key.
    if (std::isgraph(c)) return std::string(1, static_cast<char>(std::toupper(c)));
    return {};
  }
  const std::string lowered = lower(token);
  if (function_key(lowered)) return "F" + lowered.substr(1);
  for (const auto& [alias, name] : key_aliases()) {
    if (lowered == alias) return name;
  }
  return {};
}

}  // namespace

std::string accelerator_text(const Accelerator& accelerator) {
  std::string text;
  // For the key "+" with Ctrl this gives "Ctrl++", which parse_accelerator reads back.
  for (auto [bit, name] : {std::pair{MOD_CTRL, "Ctrl"}, {MOD_ALT, "Alt"}, {MOD_SHIFT, "Shift"}, {MOD_META, "Meta"}}) {
    if (accelerator.modifiers & bit) text += std::string(name) + "+";
  }
  return text + accelerator.key;
}

base::Result<Accelerator> parse_accelerator(std::string_view text) {
  const std::string invalid = "Invalid shortcut \"" + std::string(text) + "\"";
  // "Ctrl++" and "+" name the plus key itself.
  std::string_view body = text;
  bool plus_key = false;
  if (body == "+" || (body.size() >= 2 && body.substr(body.size() - 2) == "++")) {
    plus_key = true;
    // "Ctrl++" leaves "Ctrl" to split, and the plus key is added as the last token below; a lone
    // "+" leaves nothing to split.
    body.remove_suffix(body.size() == 1 ? 1 : 2);
  }
  std::vector<std::string> tokens;
  if (!body.empty()) {
    for (std::size_t start = 0;;) {
      auto at = body.find('+', start);
      // Empty pieces are kept as tokens, so "Ctrl++K" fails at its empty middle token instead of
      // passing as "Ctrl+K".
      tokens.push_back(trimmed(body.substr(start, at == std::string_view::npos ? at : at - start)));
      if (at == std::string_view::npos) break;
      start = at + 1;
    }
  }
  if (plus_key) tokens.emplace_back("+");
  if (tokens.empty()) return base::fail(invalid + ": no key");

  Accelerator accelerator;
  // The last token is left for the key. "K+Ctrl" therefore fails on "K", while a repeated modifier
  // just sets the same bit again.
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    auto bit = modifier_of(lower(tokens[i]));
    if (!bit) return base::fail(invalid + ": \"" + tokens[i] + "\" is not a modifier");
    accelerator.modifiers |= bit;
  }
  const std::string& last = tokens.back();
  // Reached by "Ctrl+", whose last piece is empty, and by a blank text; an empty text has no
  // tokens and failed earlier.
  if (last.empty()) return base::fail(invalid + ": no key");
  // Tested before the key lookup so that "Ctrl+Shift" is reported as lacking a key, not as having
  // an unknown key "Shift".
  if (modifier_of(lower(last))) return base::fail(invalid + ": no key after the modifiers");
  accelerator.key = canonical_key(last);
  if (accelerator.key.empty()) return base::fail(invalid + ": unknown key \"" + last + "\"");
  return accelerator;
}

}  // namespace velorin::desktop
