#pragma once
// The one JSON writer of the LMU status, the capture file and the asset files, so every number of them
// has the same form: the shortest text that reads back; plain decimal for 1e-5 <= |x| < 1e16 with ".0"
// on whole numbers; otherwise mantissa, "e", an optional "-" and the exponent without "+" or leading
// zeros; a number that is not finite is null. Texts are JSON strings with the standard escapes, other
// characters as UTF-8; a byte that is not UTF-8 becomes U+FFFD rather than an error.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace velorin::lmu {

void append_json_number(std::string& out, double value);
void append_json_number(std::string& out, std::int64_t value);
void append_json_number(std::string& out, std::uint64_t value);
void append_json_string(std::string& out, std::string_view text);
void append_json_bool(std::string& out, bool value);
// The member name of an object being written, with the comma before every member but the first.
void append_json_key(std::string& out, std::string_view name);

template <class T>
void append_json_optional(std::string& out, const std::optional<T>& value) {
  if (!value) out += "null";
  else if constexpr (std::is_same_v<T, bool>) append_json_bool(out, *value);
  else if constexpr (std::is_same_v<T, std::string>) append_json_string(out, *value);
  else if constexpr (std::is_floating_point_v<T>) append_json_number(out, static_cast<double>(*value));
  else if constexpr (std::is_signed_v<T>) append_json_number(out, static_cast<std::int64_t>(*value));
  else append_json_number(out, static_cast<std::uint64_t>(*value));
}

std::string json_number_text(double value);

// The shortest decimal text that reads back as `value`, never with an exponent, and a whole number
// without a decimal point ("13.626", "5"). Nothing for a value that is not finite.
std::optional<std::string> plain_decimal_text(double value);

}  // namespace velorin::lmu
