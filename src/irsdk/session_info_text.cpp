/*
 * Recovers session values from raw text without parsing its structure. One scan finds the first
 * usable value of a key, another gathers the driver blocks, and small converters turn the texts
 * into numbers and flags. parse_session_info_text combines them over a template that the strict
 * reader may already have filled. Lookups keep nothing between calls and scan from the start of
 * the text each time. An absent value passes through the converters as absent or false, so calls
 * can be nested without checks.
 */
#include "irsdk/session_info_text.h"

#include <algorithm>
#include <iterator>

#include "base/text.h"

namespace velorin::irsdk {

namespace {

using base::ascii_lower;
using base::equals_ascii_case_insensitive;

// Calls fn(line) for every line: pieces between line feeds, a carriage return before the line feed
// belonging to the break. Stops early when fn answers true.
template <class F>
void for_each_line(std::string_view text, F&& fn) {
  std::size_t start = 0;
  // The bound includes text.size(), so the piece after a final line feed is reported too: "a\n"
  // gives "a" and then an empty line, and an empty text gives one empty line.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (fn(line)) return;
    if (last) return;
    start = end + 1;
  }
}

// The track identifier takes the whole value, so "219 km" is no identifier.
std::optional<std::int64_t> text_value_to_track_id(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  return parse_decimal_i64(*value);
}

}  // namespace

std::optional<std::string> trim_session_text_value(std::string_view raw) {
  std::string_view value = trim_white_space(raw);
  if (value.empty()) return std::nullopt;
  // The size check keeps a lone quote character from counting as both the opening and the closing
  // one. One matching pair is removed, and white space inside it is kept.
  if (value.size() >= 2 && ((value.front() == '"' && value.back() == '"') ||
                            (value.front() == '\'' && value.back() == '\''))) {
    value = value.substr(1, value.size() - 2);
    if (value.empty()) return std::nullopt;
  }
  // Tested after unquoting, so a quoted "null" or "~" counts as absent as well.
  if (value == "~" || equals_ascii_case_insensitive(value, "null")) return std::nullopt;
  return bounded_session_text(value);
}

std::optional<std::string> find_session_text_value(std::string_view text, std::string_view key) {
  std::optional<std::string> found;
  for_each_line(text, [&](std::string_view line) {
    line = trim_white_space_start(line);
    std::size_t dashes = 0;
    while (dashes < line.size() && line[dashes] == '-') ++dashes;
    // Dropping the dashes lets the key of a list item match: "- CarIdx: 3" is read as "CarIdx: 3".
    line = trim_white_space_start(line.substr(dashes));
    // The length test comes first because line[key.size()] must exist. The key has to start the
    // line and be followed at once by the colon, so "CarIdx" matches neither "DriverCarIdx: 4" nor
    // "CarIdx : 4".
    if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ':') return false;
    found = trim_session_text_value(line.substr(key.size() + 1));
    // A matching line with an empty or null value does not end the search; a later line may still
    // supply one.
    return found.has_value();
  });
  return found;
}

std::vector<SessionTextBlock> parse_session_text_drivers(std::string_view text) {
  constexpr std::string_view block_start = "- CarIdx:";
  std::vector<SessionTextBlock> blocks;
  // Held as numbers, so "7" and "+7" are the same car.
  std::vector<std::int64_t> kept_indexes;
  bool driver_mode = false;
  std::optional<SessionTextBlock> current;
  // A block's index is known only once it ends: a later "CarIdx:" line inside it replaces the first.
  const auto end_block = [&] {
    if (!current) return;
    auto car_idx = text_value_to_i64(block_value(*current, "CarIdx"));
    if (car_idx && std::find(kept_indexes.begin(), kept_indexes.end(), *car_idx) == kept_indexes.end()) {
      kept_indexes.push_back(*car_idx);
      blocks.push_back(std::move(*current));
    }
    current.reset();
  };
  for_each_line(text, [&](std::string_view raw_line) {
    std::string_view line = trim_white_space(raw_line);
    if (!driver_mode) {
      // Once set, this mode stays on to the end of the text, because indentation is not looked at
      // and nothing marks the end of the list.
      driver_mode = line == "Drivers:";
      return false;
    }
    if (line == "Drivers:") return false;
    if (line.starts_with(block_start)) {
      // The previous block must be closed before the limit is tested, or the count would miss it.
      // When the limit is reached, current is empty and the end_block after the scan does nothing.
      end_block();
      if (blocks.size() >= SESSION_DRIVER_ROWS_MAX) return true;
      // The block opens even if its index is unusable. Otherwise the lines that follow would be
      // added to the driver before it.
      current.emplace();
      if (auto value = trim_session_text_value(line.substr(block_start.size()))) {
        current->insert_or_assign("CarIdx", std::move(*value));
      }
      return false;
    }
    // Passes over lines ahead of the first block and list items that do not start with a "CarIdx"
    // key.
    if (!current || line.starts_with("-")) return false;
    std::size_t colon = line.find(':');
    // The split is at the first colon, so "UserName: A: B" keeps "A: B" as the name.
    if (colon == std::string_view::npos || colon == 0) return false;
    std::string_view key = trim_white_space(line.substr(0, colon));
    if (std::find(std::begin(SESSION_TEXT_DRIVER_KEYS), std::end(SESSION_TEXT_DRIVER_KEYS), key) ==
        std::end(SESSION_TEXT_DRIVER_KEYS)) {
      return false;
    }
    if (auto value = trim_session_text_value(line.substr(colon + 1))) {
      // Within a block the last usable value of a key wins, while an empty one leaves the earlier
      // value alone.
      current->insert_or_assign(std::string(key), std::move(*value));
    }
    return false;
  });
  // The last block has no following start line to close it.
  end_block();
  return blocks;
}

// Taking only the first part lets a value carry a unit: "219 km" gives 219. A first part with
// anything but a sign and digits, such as "12.5", gives nothing.
std::optional<std::int64_t> text_value_to_i64(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string_view part = first_white_space_part(*value);
  if (part.empty()) return std::nullopt;
  return parse_decimal_i64(part);
}

std::optional<double> text_value_to_f64(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string_view part = first_white_space_part(*value);
  if (part.empty()) return std::nullopt;
  return parse_decimal_f64(part);
}

// Judges the whole trimmed text and not its first part, so "yes 1" is false.
bool text_value_to_bool(const std::optional<std::string>& value) {
  if (!value) return false;
  std::string_view word = trim_white_space(*value);
  return equals_ascii_case_insensitive(word, "true") || equals_ascii_case_insensitive(word, "yes") || word == "1";
}

std::optional<std::string> block_value(const SessionTextBlock& block, std::string_view key) {
  auto found = block.find(key);
  if (found == block.end()) return std::nullopt;
  return found->second;
}

void parse_session_info_text(SessionTemplate& session, std::string_view text) {
  // Has to be taken before the first fill, since the fills below change the very fields it tests.
  const bool recovery = !session.track_name && !session.track_display_name && !session.driver;
  const auto fill = [&](std::optional<std::string>& target, std::string_view key) {
    // The scan is made only for a field that is still absent, so a value from the strict reader
    // costs no search.
    if (!target) target = find_session_text_value(text, key);
  };
  fill(session.track_name, "TrackName");
  if (!session.track_id) session.track_id = text_value_to_track_id(find_session_text_value(text, "TrackID"));
  fill(session.track_display_name, "TrackDisplayName");
  fill(session.track_config_name, "TrackConfigName");
  fill(session.track_length, "TrackLength");
  fill(session.track_pit_speed_limit, "TrackPitSpeedLimit");
  fill(session.track_weather_type, "TrackWeatherType");
  fill(session.track_direction, "TrackDirection");
  if (!session.session_type) {
    // The event type is preferred, and the first session type in the text stands in when there is
    // none.
    session.session_type = find_session_text_value(text, "EventType");
    if (!session.session_type) session.session_type = find_session_text_value(text, "SessionType");
  }

  auto player_index = text_value_to_i64(find_session_text_value(text, "DriverCarIdx"));
  // A driver from the strict reader is kept as it is; its block fields are not completed from the
  // text.
  if (player_index && !session.driver) {
    // The blocks are needed only to find the player; the rows are built from them separately.
    for (const SessionTextBlock& block : parse_session_text_drivers(text)) {
      // player_index holds a value here, so a block without a readable index can never match.
      if (text_value_to_i64(block_value(block, "CarIdx")) != player_index) continue;
      SessionPlayer player;
      player.user_name = block_value(block, "UserName");
      player.user_id = text_value_to_i64(block_value(block, "UserID"));
      player.irating = text_value_to_i64(block_value(block, "IRating"));
      player.license_level = text_value_to_i64(block_value(block, "LicLevel"));
      player.license_sub_level = text_value_to_i64(block_value(block, "LicSubLevel"));
      player.car_class_id = text_value_to_i64(block_value(block, "CarClassID"));
      player.license_string = block_value(block, "LicString");
      player.car_path = block_value(block, "CarPath");
      player.car_screen_name = block_value(block, "CarScreenName");
      if (!player.car_screen_name) player.car_screen_name = block_value(block, "CarScreenNameShort");
      player.car_idx = player_index;
      // Derived from the rating and the licence text, so both must be set before this call.
      player.rating_reliable = game_data::is_rating_reliable(player.irating, player.license_string);
      session.driver = std::move(player);
      break;
    }
  }

  // These keys are searched in the whole text and not in the player's block, and they also fill
  // gaps in a driver that came from the strict reader.
  if (session.driver) {
    SessionPlayer& player = *session.driver;
    const auto fill_number = [&](std::optional<double>& target, std::string_view key) {
      if (!target) target = text_value_to_f64(find_session_text_value(text, key));
    };
    fill_number(player.shift_first_rpm, "DriverCarSLFirstRPM");
    fill_number(player.shift_rpm, "DriverCarSLShiftRPM");
    fill_number(player.shift_last_rpm, "DriverCarSLLastRPM");
    fill_number(player.shift_blink_rpm, "DriverCarSLBlinkRPM");
    fill_number(player.redline_rpm, "DriverCarRedLine");
    fill_number(player.fuel_max_ltr, "DriverCarFuelMaxLtr");
    fill_number(player.est_lap_time, "DriverCarEstLapTime");
    if (!player.setup_name) player.setup_name = find_session_text_value(text, "DriverSetupName");
  }

  // The message changes only if the strict reader found no track name and no driver, and the text
  // then gave one. A template that already had a track name keeps its message even when the text
  // adds the driver.
  if (recovery && (session.track_name || session.track_display_name || session.driver)) {
    session.message = SESSION_MESSAGE_RECOVERED;
  }
}

}  // namespace velorin::irsdk
