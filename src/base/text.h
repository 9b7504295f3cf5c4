#pragma once
// Character-counting text helpers. Counts are Unicode scalar values, never bytes or UTF-16 units.
// Input that is not valid UTF-8 is read with each bad byte as U+FFFD, so the output is always valid UTF-8.

#include <cstddef>
#include <string>
#include <string_view>

namespace velorin::base {

// Drops control characters (U+0000..U+001F, U+007F..U+009F) and keeps at most max_chars of the rest.
std::string sanitize_text(std::string_view text, std::size_t max_chars);

// Keeps the first max_chars characters unchanged; never splits a character.
std::string truncate_chars(std::string_view text, std::size_t max_chars);

// Drops every control character, with no limit.
std::string strip_control_chars(std::string_view text);

bool is_control_char(char32_t code_point);
// Unicode's White_Space property: the same 25 code points as ICU's u_isUWhiteSpace (checked against it
// by a test), here so that the parts built without ICU (the Windows core) trim as the rest does.
bool is_white_space(char32_t code_point);
bool is_valid_utf8(std::string_view text);

// Decodes one scalar value at `position` and advances it; a malformed sequence yields U+FFFD and one byte.
char32_t decode_utf8_at(std::string_view text, std::size_t& position);
void append_utf8(std::string& out, char32_t code_point);

// Number of scalar values (bad bytes count one each).
std::size_t count_chars(std::string_view text);

// Whether the arrays and objects of a JSON text nest at most `limit` deep (strings skipped). Checked before
// parsing outside text, so a deeply nested body never reaches the parser's recursion.
bool json_nesting_within(std::string_view text, int limit);

// The nesting an outside JSON answer may have, where its reader sets no tighter bound.
inline constexpr int OUTSIDE_JSON_NESTING_LIMIT = 256;

// ASCII case folding for keywords of outside formats; other bytes stay as they are.
inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `text` spells `lower_word` (given in lower case) in any ASCII letter case.
inline bool equals_ascii_case_insensitive(std::string_view text, std::string_view lower_word) {
  if (text.size() != lower_word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ascii_lower(text[i]) != lower_word[i]) return false;
  }
  return true;
}

}  // namespace velorin::base
