/*
 * Reads and writes UTF-8 one scalar value at a time. Except for json_nesting_within, which scans
 * raw bytes, the functions that walk a text step through it with decode_utf8_at; it moves the
 * position forward on every path, so their loops end even on broken input. filter_chars decodes,
 * filters and encodes again, and the trimming functions differ only in the limit and the predicate
 * they hand it.
 */
#include "base/text.h"

#include <algorithm>

namespace velorin::base {

// The caller must ensure position < text.size(), since the lead byte is read unchecked. Each
// continuation byte shifts in six bits: E2 82 AC starts as 0x2, becomes 0x82, then 0x20AC.
char32_t decode_utf8_at(std::string_view text, std::size_t& position) {
  constexpr char32_t replacement = 0xFFFD;
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  unsigned char lead = byte(position);
  if (lead < 0x80) {
    ++position;
    return lead;
  }
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  // C0 and C1 could only start overlong forms of ASCII, and F5 and above would pass U+10FFFF, so
  // neither counts as a lead byte.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    ++position;
    return replacement;
  }
  // Only the lead byte is consumed, so a text ending in E2 82 yields two replacements, one for
  // each byte.
  if (position + length > text.size()) {
    ++position;
    return replacement;
  }
  for (std::size_t i = 1; i < length; ++i) {
    unsigned char next = byte(position + i);
    if ((next & 0xC0) != 0x80) {
      ++position;
      return replacement;
    }
    value = (value << 6) | (next & 0x3F);
  }
  // Some bad sequences have well-formed bytes and show only in the value: E0 80 80 gives 0
  // (overlong), ED A0 80 gives the surrogate 0xD800, F4 90 80 80 gives 0x110000.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    ++position;
    return replacement;
  }
  position += length;
  return value;
}

// Does not check the code point. The output of filter_chars stays valid because decode_utf8_at
// returns only scalar values.
void append_utf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool is_control_char(char32_t code_point) {
  return code_point <= 0x1F || (code_point >= 0x7F && code_point <= 0x9F);
}

bool is_valid_utf8(std::string_view text) {
  std::size_t position = 0;
  while (position < text.size()) {
    std::size_t before = position;
    char32_t value = decode_utf8_at(text, position);
    // A real U+FFFD takes three bytes; a replacement for a bad byte advances one.
    if (value == 0xFFFD && position - before == 1) return false;
  }
  return true;
}

namespace {

template <class Keep>
std::string filter_chars(std::string_view text, std::size_t max_chars, Keep keep) {
  std::string out;
  // Comparing first keeps max_chars * 4 from wrapping when strip_control_chars passes the largest
  // size_t. This is only an estimate: a bad byte grows to the three bytes of U+FFFD.
  out.reserve(max_chars >= text.size() ? text.size() : std::min(text.size(), max_chars * 4));
  std::size_t kept = 0;
  std::size_t position = 0;
  while (kept < max_chars && position < text.size()) {
    char32_t value = decode_utf8_at(text, position);
    // Dropped characters don't use up the limit: "a\nbc" with control characters dropped and
    // max_chars 2 gives "ab".
    if (!keep(value)) continue;
    append_utf8(out, value);
    ++kept;
  }
  return out;
}

}  // namespace

std::string sanitize_text(std::string_view text, std::size_t max_chars) {
  return filter_chars(text, max_chars, [](char32_t c) { return !is_control_char(c); });
}

std::string truncate_chars(std::string_view text, std::size_t max_chars) {
  return filter_chars(text, max_chars, [](char32_t) { return true; });
}

std::string strip_control_chars(std::string_view text) {
  return filter_chars(text, static_cast<std::size_t>(-1), [](char32_t c) { return !is_control_char(c); });
}

std::size_t count_chars(std::string_view text) {
  std::size_t count = 0;
  std::size_t position = 0;
  while (position < text.size()) {
    decode_utf8_at(text, position);
    ++count;
  }
  return count;
}

// Checks depth only, not whether the JSON is well formed. With limit 1, "[1][2]" passes and
// "[[1]]" fails at its second bracket.
bool json_nesting_within(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Skips the escaped byte, so \" does not end the string.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;  // a stray closer is the parser's error to report; it never buys room for more openers
    }
  }
  return true;
}

}  // namespace velorin::base
