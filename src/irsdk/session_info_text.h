#pragma once
// The line-based reader of the session-information text. The simulator's document is meant to be
// YAML but is not always valid YAML (driver names with ": ", tabs, odd quoting), so this reader knows
// no YAML at all: it finds "Key: value" lines anywhere in the text and splits the driver list into
// blocks. It fills only what the strict reader left absent and never overwrites a value.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "irsdk/session_info.h"

namespace velorin::irsdk {

// One driver of the text's driver list: key text to value text (trimmed, unquoted, never empty).
using SessionTextBlock = std::map<std::string, std::string, std::less<>>;

// The keys a driver block keeps: those the driver rows and the player's record read. Lines of any other
// key (the sections after the list land in its last block) are passed over.
inline constexpr std::string_view SESSION_TEXT_DRIVER_KEYS[] = {
    "CarIdx",        "UserName",     "UserID",           "CarNumber",     "CarNumberRaw", "CarScreenNameShort",
    "CarScreenName", "CarPath",      "CarClassID",       "CarClassShortName", "CarClassColor", "IRating",
    "LicLevel",      "LicSubLevel",  "LicString",        "IsSpectator",   "CarIsPaceCar",
};

// Trimmed and unquoted; cut to SESSION_TEXT_MAX_CHARS characters.
std::optional<std::string> trim_session_text_value(std::string_view raw);

// The value of the first line "<key>: <value>" (after leading white space and "-" marks) that gives one.
std::optional<std::string> find_session_text_value(std::string_view text, std::string_view key);

// One block per car index, the first block of a car winning, and at most SESSION_DRIVER_ROWS_MAX
// blocks; a block without a usable "CarIdx" (by text_value_to_i64) is left out, as it would give no row
// and never be the player. The reading stops at the block after the last one kept.
std::vector<SessionTextBlock> parse_session_text_drivers(std::string_view text);

// First white-space-separated part: optional sign and decimal digits only.
std::optional<std::int64_t> text_value_to_i64(const std::optional<std::string>& value);
std::optional<double> text_value_to_f64(const std::optional<std::string>& value);
// "true", "yes" and "1" (ASCII case ignored) are true; anything else, and absent, false.
bool text_value_to_bool(const std::optional<std::string>& value);

// A block's value for a key, absent when the block lacks it.
std::optional<std::string> block_value(const SessionTextBlock& block, std::string_view key);

// Fills the absent keys of the template from the text; may replace the message by the recovery one.
void parse_session_info_text(SessionTemplate& session, std::string_view text);

}  // namespace velorin::irsdk
