#include "irsdk/session_info.h"

#include <charconv>
#include <cmath>
#include <exception>
#include <limits>

#include <yaml-cpp/depthguard.h>

#include "base/text.h"

namespace velorin::irsdk {

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ascii_case_insensitive(std::string_view text, std::string_view lower_word) {
  if (text.size() != lower_word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ascii_lower(text[i]) != lower_word[i]) return false;
  }
  return true;
}

// Digits of `text` as an unsigned magnitude in the given base; nothing on overflow or a bad digit.
std::optional<std::uint64_t> parse_magnitude(std::string_view digits, unsigned base) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, static_cast<int>(base));
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// A plain scalar resolved by the YAML 1.2 core schema.
struct Resolved {
  enum class Kind { Null, Bool, Int, UInt, Float, String, Collection };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t unsigned_integer = 0;
  double number = 0;
  std::string_view text;
};

bool matches_yaml_float(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  std::size_t integer_digits = 0;
  while (i < s.size() && is_ascii_digit(s[i])) ++i, ++integer_digits;
  std::size_t fraction_digits = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_ascii_digit(s[i])) ++i, ++fraction_digits;
    // ".5" and "5." are floats, "." alone is not; "5." needs its integer digits.
  }
  if (integer_digits == 0 && fraction_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    std::size_t exponent_digits = 0;
    while (i < s.size() && is_ascii_digit(s[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  return i == s.size();
}

Resolved resolve_plain(std::string_view s) {
  Resolved r;
  r.text = s;
  using Kind = Resolved::Kind;
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return r;
  if (s == "true" || s == "True" || s == "TRUE") {
    r.kind = Kind::Bool, r.boolean = true;
    return r;
  }
  if (s == "false" || s == "False" || s == "FALSE") {
    r.kind = Kind::Bool, r.boolean = false;
    return r;
  }
  const auto unsigned_result = [&](std::uint64_t magnitude) {
    if (magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      r.kind = Kind::Int, r.integer = static_cast<std::int64_t>(magnitude);
    } else {
      r.kind = Kind::UInt, r.unsigned_integer = magnitude;
    }
    return r;
  };
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o')) {
    if (auto magnitude = parse_magnitude(s.substr(2), s[1] == 'x' ? 16 : 8)) return unsigned_result(*magnitude);
  }
  {
    std::size_t start = (s[0] == '-' || s[0] == '+') ? 1 : 0;
    std::string_view digits = s.substr(start);
    bool all_digits = !digits.empty();
    for (char c : digits) all_digits = all_digits && is_ascii_digit(c);
    if (all_digits) {
      auto magnitude = parse_magnitude(digits, 10);
      if (magnitude && s[0] != '-') return unsigned_result(*magnitude);
      constexpr std::uint64_t negative_limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
      if (magnitude && *magnitude <= negative_limit) {
        r.kind = Kind::Int;
        r.integer = *magnitude == negative_limit ? std::numeric_limits<std::int64_t>::min()
                                                 : -static_cast<std::int64_t>(*magnitude);
        return r;
      }
      // Too long for any integer: read it as the float it spells.
      r.kind = Kind::Float, r.number = parse_decimal_f64(s).value_or(0);
      return r;
    }
  }
  if (matches_yaml_float(s)) {
    r.kind = Kind::Float, r.number = parse_decimal_f64(s).value_or(0);
    return r;
  }
  {
    std::string_view rest = s;
    double sign = 1;
    if (!rest.empty() && (rest[0] == '-' || rest[0] == '+')) {
      sign = rest[0] == '-' ? -1 : 1;
      rest.remove_prefix(1);
    }
    if (rest == ".inf" || rest == ".Inf" || rest == ".INF") {
      r.kind = Kind::Float, r.number = sign * std::numeric_limits<double>::infinity();
      return r;
    }
    if (s == ".nan" || s == ".NaN" || s == ".NAN") {
      r.kind = Kind::Float, r.number = std::numeric_limits<double>::quiet_NaN();
      return r;
    }
  }
  r.kind = Kind::String;
  return r;
}

std::optional<Resolved> resolve(const std::optional<YAML::Node>& value) {
  if (!value || !value->IsDefined()) return std::nullopt;
  const YAML::Node& node = *value;
  if (node.IsNull()) return Resolved{};
  if (node.IsSequence() || node.IsMap()) {
    Resolved r;
    r.kind = Resolved::Kind::Collection;
    return r;
  }
  const std::string& scalar = node.Scalar();
  // "!" is the tag the reader gives a quoted scalar: always a string. A scalar with an explicit tag is
  // read as the value it tags, that is as a plain scalar.
  if (node.Tag() == "!") {
    Resolved r;
    r.kind = Resolved::Kind::String;
    r.text = scalar;
    return r;
  }
  return resolve_plain(scalar);
}

std::string describe_mark(const YAML::Mark& mark) {
  if (mark.is_null()) return {};
  return "line " + std::to_string(mark.line + 1) + ", column " + std::to_string(mark.column + 1) + ": ";
}

}  // namespace

std::string strict_parse_failed_message(std::string_view error_description) {
  std::string message = "iRacing is connected; strict SessionInfo parsing failed (";
  message += error_description;
  message += "), using text fallback.";
  return message;
}

base::Result<YAML::Node> parse_session_yaml(const std::string& text) {
  try {
    return YAML::Load(text);
  } catch (const YAML::DeepRecursion& error) {
    return base::fail(describe_mark(error.mark) + "the document is nested too deeply");
  } catch (const YAML::ParserException& error) {
    return base::fail(describe_mark(error.mark) + error.msg);
  } catch (const YAML::Exception& error) {
    return base::fail(describe_mark(error.mark) + error.msg);
  } catch (const std::exception& error) {
    return base::fail(error.what());
  }
}

std::optional<YAML::Node> yaml_get(const std::optional<YAML::Node>& value, std::string_view key) {
  if (!value || !value->IsDefined() || !value->IsMap()) return std::nullopt;
  const YAML::Node& map = *value;
  for (const auto& entry : map) {
    const YAML::Node& entry_key = entry.first;
    if (entry_key.IsScalar() && entry_key.Scalar() == key) return entry.second;
  }
  return std::nullopt;
}

std::optional<std::int64_t> yaml_to_i64(const std::optional<YAML::Node>& value) {
  auto r = resolve(value);
  if (r && r->kind == Resolved::Kind::Int) return r->integer;
  return std::nullopt;
}

std::optional<std::string> yaml_to_string(const std::optional<YAML::Node>& value) {
  auto r = resolve(value);
  if (r && r->kind == Resolved::Kind::String) return std::string(r->text);
  return std::nullopt;
}

std::optional<std::string> yaml_to_text(const std::optional<YAML::Node>& value) {
  auto r = resolve(value);
  if (!r) return std::nullopt;
  switch (r->kind) {
    case Resolved::Kind::String:
      return std::string(r->text);
    case Resolved::Kind::Int:
      return std::to_string(r->integer);
    case Resolved::Kind::UInt:
      return format_f64_text(static_cast<double>(r->unsigned_integer));
    case Resolved::Kind::Float:
      return format_f64_text(r->number);
    default:
      return std::nullopt;
  }
}

std::optional<double> yaml_to_f64(const std::optional<YAML::Node>& value) {
  auto r = resolve(value);
  if (!r) return std::nullopt;
  switch (r->kind) {
    case Resolved::Kind::Int:
      return static_cast<double>(r->integer);
    case Resolved::Kind::UInt:
      return static_cast<double>(r->unsigned_integer);
    case Resolved::Kind::Float:
      return r->number;
    case Resolved::Kind::String: {
      std::string_view part = first_white_space_part(r->text);
      if (part.empty()) return std::nullopt;
      return parse_decimal_f64(part);
    }
    default:
      return std::nullopt;
  }
}

std::optional<bool> yaml_to_bool(const std::optional<YAML::Node>& value) {
  auto r = resolve(value);
  if (!r) return std::nullopt;
  switch (r->kind) {
    case Resolved::Kind::Bool:
      return r->boolean;
    case Resolved::Kind::Int:
      return r->integer != 0;
    case Resolved::Kind::String: {
      std::string_view word = trim_white_space(r->text);
      if (equals_ascii_case_insensitive(word, "true") || equals_ascii_case_insensitive(word, "yes") || word == "1") {
        return true;
      }
      if (equals_ascii_case_insensitive(word, "false") || equals_ascii_case_insensitive(word, "no") || word == "0") {
        return false;
      }
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

std::optional<std::string> yaml_to_color_text(const std::optional<YAML::Node>& value) {
  auto r = resolve(value);
  if (r && r->kind == Resolved::Kind::Int && r->integer >= 0) {
    char digits[24];
    auto [end, error] = std::to_chars(digits, digits + sizeof digits, r->integer, 16);
    std::string hex(digits, error == std::errc() ? end : digits);
    if (hex.size() < 6) hex.insert(0, 6 - hex.size(), '0');
    return "0x" + hex;
  }
  return yaml_to_text(value);
}

SessionTypeList list_session_types(const std::optional<YAML::Node>& sessions) {
  SessionTypeList types;
  if (!sessions || !sessions->IsDefined() || !sessions->IsSequence()) return types;
  const YAML::Node& list = *sessions;
  for (const auto& entry : list) {
    auto number = yaml_to_i64(yaml_get(entry, "SessionNum"));
    auto name = yaml_to_string(yaml_get(entry, "SessionType"));
    if (number && name) types.emplace_back(*number, std::move(*name));
  }
  return types;
}

namespace {

std::optional<SessionPlayer> build_player(const std::optional<YAML::Node>& driver_info) {
  std::int64_t player_index = yaml_to_i64(yaml_get(driver_info, "DriverCarIdx")).value_or(-1);
  auto drivers = yaml_get(driver_info, "Drivers");
  if (!drivers || !drivers->IsSequence()) return std::nullopt;
  const YAML::Node& list = *drivers;
  for (const auto& entry : list) {
    auto car_idx = yaml_to_i64(yaml_get(entry, "CarIdx"));
    if (!car_idx || *car_idx != player_index) continue;
    SessionPlayer player;
    player.user_name = yaml_to_string(yaml_get(entry, "UserName"));
    player.user_id = yaml_to_i64(yaml_get(entry, "UserID"));
    player.irating = yaml_to_i64(yaml_get(entry, "IRating"));
    player.license_level = yaml_to_i64(yaml_get(entry, "LicLevel"));
    player.license_sub_level = yaml_to_i64(yaml_get(entry, "LicSubLevel"));
    player.license_string = yaml_to_string(yaml_get(entry, "LicString"));
    player.car_path = yaml_to_string(yaml_get(entry, "CarPath"));
    player.car_screen_name = yaml_to_string(yaml_get(entry, "CarScreenName"));
    player.car_class_id = yaml_to_i64(yaml_get(entry, "CarClassID"));
    player.car_idx = car_idx;
    player.shift_first_rpm = yaml_to_f64(yaml_get(driver_info, "DriverCarSLFirstRPM"));
    player.shift_rpm = yaml_to_f64(yaml_get(driver_info, "DriverCarSLShiftRPM"));
    player.shift_last_rpm = yaml_to_f64(yaml_get(driver_info, "DriverCarSLLastRPM"));
    player.shift_blink_rpm = yaml_to_f64(yaml_get(driver_info, "DriverCarSLBlinkRPM"));
    player.redline_rpm = yaml_to_f64(yaml_get(driver_info, "DriverCarRedLine"));
    player.fuel_max_ltr = yaml_to_f64(yaml_get(driver_info, "DriverCarFuelMaxLtr"));
    player.est_lap_time = yaml_to_f64(yaml_get(driver_info, "DriverCarEstLapTime"));
    player.setup_name = yaml_to_string(yaml_get(driver_info, "DriverSetupName"));
    player.rating_reliable = game_data::is_rating_reliable(player.irating, player.license_string);
    return player;
  }
  return std::nullopt;
}

}  // namespace

SessionTemplate build_session_template(const YAML::Node& root, std::int32_t session_info_update) {
  SessionTemplate t;
  t.session_info_update = session_info_update;
  const std::optional<YAML::Node> document = root;
  auto weekend = yaml_get(document, "WeekendInfo");
  auto driver_info = yaml_get(document, "DriverInfo");
  auto session_info = yaml_get(document, "SessionInfo");

  t.track_id = yaml_to_i64(yaml_get(weekend, "TrackID"));
  t.track_name = yaml_to_string(yaml_get(weekend, "TrackName"));
  t.track_display_name = yaml_to_string(yaml_get(weekend, "TrackDisplayName"));
  t.track_config_name = yaml_to_string(yaml_get(weekend, "TrackConfigName"));
  t.track_length = yaml_to_text(yaml_get(weekend, "TrackLength"));
  t.track_pit_speed_limit = yaml_to_text(yaml_get(weekend, "TrackPitSpeedLimit"));
  t.track_weather_type = yaml_to_text(yaml_get(weekend, "TrackWeatherType"));
  t.track_direction = yaml_to_text(yaml_get(weekend, "TrackDirection"));
  t.session_type = yaml_to_string(yaml_get(weekend, "EventType"));
  if (!t.session_type) t.session_type = yaml_to_string(yaml_get(weekend, "SessionType"));
  t.session_id = yaml_to_i64(yaml_get(weekend, "SessionID"));
  t.subsession_id = yaml_to_i64(yaml_get(weekend, "SubSessionID"));
  t.session_types = list_session_types(yaml_get(session_info, "Sessions"));
  t.driver = build_player(driver_info);
  return t;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space_start(std::string_view text) {
  std::size_t position = 0;
  while (position < text.size()) {
    unsigned char byte = static_cast<unsigned char>(text[position]);
    if (byte < 0x80) {
      if (!is_white_space(byte)) break;
      ++position;
      continue;
    }
    std::size_t next = position;
    char32_t c = base::decode_utf8_at(text, next);
    if (!is_white_space(c)) break;
    position = next;
  }
  return text.substr(position);
}

std::string_view trim_white_space(std::string_view text) {
  text = trim_white_space_start(text);
  std::size_t end = text.size();
  while (end > 0) {
    unsigned char byte = static_cast<unsigned char>(text[end - 1]);
    if (byte < 0x80) {
      if (!is_white_space(byte)) break;
      --end;
      continue;
    }
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t next = start;
    char32_t c = base::decode_utf8_at(text, next);
    if (next != end || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view first_white_space_part(std::string_view text) {
  text = trim_white_space_start(text);
  std::size_t position = 0;
  while (position < text.size()) {
    std::size_t next = position;
    char32_t c = base::decode_utf8_at(text, next);
    if (is_white_space(c)) break;
    position = next;
  }
  return text.substr(0, position);
}

std::optional<double> parse_decimal_f64(std::string_view text) {
  std::string_view rest = text;
  bool negative = false;
  if (!rest.empty() && (rest[0] == '-' || rest[0] == '+')) {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  const double sign = negative ? -1.0 : 1.0;
  if (equals_ascii_case_insensitive(rest, "inf") || equals_ascii_case_insensitive(rest, "infinity")) {
    return sign * std::numeric_limits<double>::infinity();
  }
  if (equals_ascii_case_insensitive(rest, "nan")) return std::numeric_limits<double>::quiet_NaN();

  // Check the syntax ourselves; from_chars alone would also take hex floats and "nan(...)".
  std::size_t i = 0;
  std::size_t integer_digits = 0;
  std::size_t fraction_digits = 0;
  while (i < rest.size() && is_ascii_digit(rest[i])) ++i, ++integer_digits;
  if (i < rest.size() && rest[i] == '.') {
    ++i;
    while (i < rest.size() && is_ascii_digit(rest[i])) ++i, ++fraction_digits;
  }
  if (integer_digits + fraction_digits == 0) return std::nullopt;
  const std::size_t mantissa_end = i;
  std::int64_t exponent = 0;
  if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
    ++i;
    bool exponent_negative = false;
    if (i < rest.size() && (rest[i] == '-' || rest[i] == '+')) exponent_negative = rest[i++] == '-';
    std::size_t exponent_digits = 0;
    while (i < rest.size() && is_ascii_digit(rest[i])) {
      if (exponent < 1'000'000) exponent = exponent * 10 + (rest[i] - '0');
      ++i, ++exponent_digits;
    }
    if (exponent_digits == 0) return std::nullopt;
    if (exponent_negative) exponent = -exponent;
  }
  if (i != rest.size()) return std::nullopt;

  double value = 0;
  auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value, std::chars_format::general);
  if (error == std::errc() && end == rest.data() + rest.size()) return negative ? -value : value;
  if (error != std::errc::result_out_of_range) return std::nullopt;
  // Out of range: overflow gives an infinity and underflow zero, as a decimal reading would.
  std::int64_t magnitude = exponent;
  std::string_view mantissa = rest.substr(0, mantissa_end);
  std::size_t point = mantissa.find('.');
  if (point == std::string_view::npos) point = mantissa.size();
  std::size_t first_nonzero = mantissa.find_first_of("123456789");
  if (first_nonzero == std::string_view::npos) return sign * 0.0;
  magnitude += first_nonzero < point ? static_cast<std::int64_t>(point - first_nonzero)
                                     : -static_cast<std::int64_t>(first_nonzero - point - 1);
  return magnitude > 0 ? sign * std::numeric_limits<double>::infinity() : sign * 0.0;
}

std::optional<std::int64_t> parse_decimal_i64(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string_view digits = text;
  bool negative = false;
  if (digits[0] == '+' || digits[0] == '-') {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (!is_ascii_digit(c)) return std::nullopt;
  }
  auto magnitude = parse_magnitude(digits, 10);
  if (!magnitude) return std::nullopt;
  constexpr std::uint64_t max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!negative) {
    if (*magnitude > max) return std::nullopt;
    return static_cast<std::int64_t>(*magnitude);
  }
  if (*magnitude > max + 1) return std::nullopt;
  if (*magnitude == max + 1) return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(*magnitude);
}

std::string format_f64_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[400];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (error != std::errc()) return {};
  return std::string(buffer, end);
}

}  // namespace velorin::irsdk
