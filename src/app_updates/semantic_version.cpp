/*
 * Turns version text into a SemanticVersion and back, and orders two of them. Parsing splits the
 * text into a core, a pre-release and a build part, and one rejected part rejects the whole text.
 * Comparison leans on what parsing has ensured: a numeric pre-release identifier has no leading
 * zero, so its length already tells its magnitude.
 */
#include "app_updates/semantic_version.h"

#include <algorithm>
#include <limits>

namespace velorin::app_updates {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// True for empty text as well, so the parsers here test for emptiness before they rely on it.
bool all_digits(std::string_view text) { return std::all_of(text.begin(), text.end(), is_digit); }

std::optional<std::uint64_t> parse_number(std::string_view text) {
  // "0" passes, while "", "01" and "1a" are rejected.
  if (text.empty() || !all_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned arithmetic would wrap silently. With value
    // 1844674407370955161, digit 5 still fits and gives the 64-bit maximum; digit 6 lowers the
    // bound to 1844674407370955160 and is rejected.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::vector<std::string>> parse_identifiers(std::string_view text, bool numeric_without_leading_zero) {
  std::vector<std::string> identifiers;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view identifier = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Catches stray dots too: "rc." leaves an empty identifier after its last dot, and "a..b" one
    // in the middle.
    if (identifier.empty() || !std::all_of(identifier.begin(), identifier.end(), is_identifier_char)) return std::nullopt;
    // "0" and "01a" pass; "01" fails only when the flag is set, as it is for pre-releases but not
    // for build metadata.
    if (numeric_without_leading_zero && all_digits(identifier) && identifier.size() > 1 && identifier[0] == '0') {
      return std::nullopt;
    }
    identifiers.emplace_back(identifier);
    if (dot == std::string_view::npos) return identifiers;
    start = dot + 1;
  }
}

std::string join(const std::vector<std::string>& identifiers) {
  std::string text;
  for (const auto& identifier : identifiers) {
    // Non-empty text stands for "not the first identifier", which holds because parsed identifiers
    // are never empty.
    if (!text.empty()) text += '.';
    text += identifier;
  }
  return text;
}

// Numeric identifiers compare as numbers (of any length: no leading zeros, so the longer is larger), and
// order before alphanumeric ones, which compare by their bytes.
std::strong_ordering compare_identifier(const std::string& left, const std::string& right) {
  const bool left_numeric = all_digits(left);
  const bool right_numeric = all_digits(right);
  if (left_numeric && right_numeric) {
    // "9" sorts before "10" by length; at equal length, byte order is numeric order, as with "10"
    // and "12".
    if (left.size() != right.size()) return left.size() <=> right.size();
    return left.compare(right) <=> 0;
  }
  if (left_numeric != right_numeric) return left_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return left.compare(right) <=> 0;
}

std::strong_ordering compare_identifier_lists(const std::vector<std::string>& left, const std::vector<std::string>& right) {
  const std::size_t common = std::min(left.size(), right.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (auto order = compare_identifier(left[i], right[i]); order != 0) return order;
  }
  // When the shared identifiers are equal the shorter list comes first, so "rc" orders before
  // "rc.1".
  return left.size() <=> right.size();
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  std::string_view core = text;
  std::optional<std::string_view> pre_release;
  std::optional<std::string_view> build;
  // The '+' must be cut off before looking for '-', because build metadata may contain hyphens:
  // "1.2.3+a-b" has no pre-release. Later hyphens stay in the pre-release, so "1.2.3-a-b" yields
  // "a-b".
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    build = core.substr(plus + 1);
    core = core.substr(0, plus);
  }
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    pre_release = core.substr(dash + 1);
    core = core.substr(0, dash);
  }
  SemanticVersion version;
  std::uint64_t* numbers[] = {&version.major, &version.minor, &version.patch};
  std::size_t start = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t dot = core.find('.', start);
    const bool last = i == 2;
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    auto number = parse_number(core.substr(start, last ? std::string_view::npos : dot - start));
    if (!number) return std::nullopt;
    *numbers[i] = *number;
    // After the third number dot is npos and this wraps to 0, which is harmless because the loop
    // ends there.
    start = dot + 1;
  }
  // A present but empty part differs from an absent one: "1.2.3-" reaches the identifier parser
  // and is rejected, "1.2.3" skips it.
  if (pre_release) {
    auto identifiers = parse_identifiers(*pre_release, true);
    if (!identifiers) return std::nullopt;
    version.pre_release = std::move(*identifiers);
  }
  if (build) {
    auto identifiers = parse_identifiers(*build, false);
    if (!identifiers) return std::nullopt;
    version.build = std::move(*identifiers);
  }
  return version;
}

// A parsed version renders to exactly the text it came from, since parsing refuses leading zeros
// in the numbers and keeps identifiers verbatim.
std::string render_semantic_version(const SemanticVersion& version) {
  std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." + std::to_string(version.patch);
  if (!version.pre_release.empty()) text += "-" + join(version.pre_release);
  if (!version.build.empty()) text += "+" + join(version.build);
  return text;
}

std::strong_ordering compare_semantic_versions(const SemanticVersion& left, const SemanticVersion& right) {
  if (auto order = left.major <=> right.major; order != 0) return order;
  if (auto order = left.minor <=> right.minor; order != 0) return order;
  if (auto order = left.patch <=> right.patch; order != 0) return order;
  const bool left_release = left.pre_release.empty();
  const bool right_release = right.pre_release.empty();
  // 1.0.0 orders after 1.0.0-rc.1. If both lack a pre-release, the list comparison below finds
  // them equal and build metadata decides.
  if (left_release != right_release) return left_release ? std::strong_ordering::greater : std::strong_ordering::less;
  if (auto order = compare_identifier_lists(left.pre_release, right.pre_release); order != 0) return order;
  const bool left_plain = left.build.empty();
  const bool right_plain = right.build.empty();
  // The opposite of the pre-release rule: 1.0.0 orders before 1.0.0+5.
  if (left_plain != right_plain) return left_plain ? std::strong_ordering::less : std::strong_ordering::greater;
  return compare_identifier_lists(left.build, right.build);
}

}  // namespace velorin::app_updates
