/*
 * Turns numbers and texts into JSON tokens appended to a caller's string. Both number formats
 * start from the same split: shortest_digits gives bare digits and a decimal exponent, fixed_from
 * lays them out in full, and json_number_text chooses between that and exponent form. Nothing is
 * kept between calls: the caller writes the braces, and append_json_key decides on the comma from
 * the last character already written.
 */
#include "lmu/lmu_json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "base/text.h"

namespace velorin::lmu {

namespace {

// The shortest round-trip digits of a finite, non-zero |value| and the decimal exponent of the first.
struct Digits {
  std::string digits;  // no leading or trailing zeros
  int exponent = 0;    // value = 0.d1d2d3... x 10^(exponent + 1)
};

// Takes the scientific form of to_chars apart: 1200 is written "1.2e+03" and becomes "12" with
// exponent 3. The value must be finite, because the split relies on finding an 'e'.
Digits shortest_digits(double magnitude) {
  char buffer[64];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  const std::size_t e = text.find('e');
  Digits result;
  for (char c : text.substr(0, e))
    if (c != '.') result.digits += c;
  while (result.digits.size() > 1 && result.digits.back() == '0') result.digits.pop_back();
  // from_chars accepts a leading minus but no plus, so a '+' is stepped over first.
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), result.exponent);
  return result;
}

// Plain decimal from the digits: "123.45", "0.00012", "1200" (no point added).
std::string fixed_from(const Digits& d) {
  std::string out;
  // 0.00012 has digits "12" and exponent -4, so three zeros go between the point and the digits.
  if (d.exponent < 0) {
    out = "0.";
    out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
    out += d.digits;
    return out;
  }
  // The whole part has exponent + 1 digits: "12345" with exponent 2 splits into 123.45, and "12"
  // with exponent 3 is padded to 1200.
  const auto whole = static_cast<std::size_t>(d.exponent) + 1;
  if (d.digits.size() <= whole) return d.digits + std::string(whole - d.digits.size(), '0');
  return d.digits.substr(0, whole) + "." + d.digits.substr(whole);
}

}  // namespace

std::string json_number_text(double value) {
  if (!std::isfinite(value)) return "null";
  // signbit, unlike a test for < 0, also sees negative zero, which becomes "-0.0".
  const std::string sign = std::signbit(value) ? "-" : "";
  const double magnitude = std::fabs(value);
  if (magnitude == 0) return sign + "0.0";
  const Digits d = shortest_digits(magnitude);
  if (magnitude >= 1e-5 && magnitude < 1e16) {
    std::string text = fixed_from(d);
    if (text.find('.') == std::string::npos) text += ".0";
    return sign + text;
  }
  // A single digit gets no point: 1e16 gives "1e16", while 1.5e-7 gives "1.5e-7".
  std::string text = sign + d.digits.substr(0, 1);
  if (d.digits.size() > 1) text += "." + d.digits.substr(1);
  return text + "e" + std::to_string(d.exponent);
}

std::optional<std::string> plain_decimal_text(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  // Negative zero ends here too and loses its sign, unlike in json_number_text.
  if (value == 0) return std::string("0");
  const std::string sign = value < 0 ? "-" : "";
  return sign + fixed_from(shortest_digits(std::fabs(value)));
}

void append_json_number(std::string& out, double value) { out += json_number_text(value); }
void append_json_number(std::string& out, std::int64_t value) { out += std::to_string(value); }
void append_json_number(std::string& out, std::uint64_t value) { out += std::to_string(value); }
void append_json_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t position = 0; position < text.size();) {
    // decode_utf8_at moves `position` forward, so the loop has no step of its own.
    const char32_t c = base::decode_utf8_at(text, position);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          static constexpr char HEX[] = "0123456789abcdef";
          out += "\\u00";
          out += HEX[c >> 4];
          out += HEX[c & 15];
        } else {
          base::append_utf8(out, c);
        }
    }
  }
  out += '"';
}

void append_json_key(std::string& out, std::string_view name) {
  // `out` must already hold the opening brace, since back() needs a non-empty string.
  if (out.back() != '{') out += ',';
  append_json_string(out, name);
  out += ':';
}

}  // namespace velorin::lmu
