#pragma once
// Strict reading of the simulator's session-information document (a YAML text) into the session
// template: track, session, session list and the player's driver record. Every value is taken out of
// the tree by one of a few conversions that never fail; a missing or ill-typed key is simply absent.
// The line-based text reader (session_info_text.h) runs afterwards and fills what is still absent.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "game_data/telemetry_snapshot.h"
#include "base/result.h"

namespace velorin::irsdk {

inline constexpr const char* SESSION_SOURCE_SHARED_MEMORY = "irsdk-shared-memory";
inline constexpr const char* SESSION_MESSAGE_CONNECTED =
    "Connected directly to the running iRacing simulator through the local SDK.";
inline constexpr const char* SESSION_MESSAGE_RECOVERED =
    "Connected directly to iRacing; Velorin recovered session metadata from the SDK text fallback parser.";

// The message of a template whose document the YAML reader rejected.
std::string strict_parse_failed_message(std::string_view error_description);

// The player's record as the session information gives it (the snapshot's "driver").
using SessionPlayer = game_data::PlayerDriverInfo;

using SessionTypeList = std::vector<std::pair<std::int64_t, std::string>>;

// What the session information yields before any per-frame value is added. The full reader lays it
// into a snapshot; the session cache keeps it between reads.
struct SessionTemplate {
  bool connected = true;
  const char* source = SESSION_SOURCE_SHARED_MEMORY;
  std::optional<std::int32_t> session_info_update;
  std::optional<std::int64_t> track_id;
  std::optional<std::string> track_name;
  std::optional<std::string> track_display_name;
  std::optional<std::string> track_config_name;
  std::optional<std::string> track_length;
  std::optional<std::string> track_pit_speed_limit;
  std::optional<std::string> track_weather_type;
  std::optional<std::string> track_direction;
  std::optional<std::string> session_type;
  std::optional<std::int64_t> session_id;
  std::optional<std::int64_t> subsession_id;
  SessionTypeList session_types;
  std::optional<SessionPlayer> driver;
  std::string message = SESSION_MESSAGE_CONNECTED;
};

// One node of a parsed session document: null, scalar, sequence or mapping. Nodes share the document
// they came from (read-only, freed with its last node), so they are cheap to copy and safe to keep.
// Aliases are links to the anchored node, never copies; what they stand for is counted against the
// node limit below.
class SessionNode {
 public:
  enum class Kind : std::uint8_t { Null, Scalar, Sequence, Map };
  struct Document;

  SessionNode() = default;  // a null node

  Kind kind() const;
  bool is_null() const { return kind() == Kind::Null; }
  bool is_scalar() const { return kind() == Kind::Scalar; }
  bool is_sequence() const { return kind() == Kind::Sequence; }
  bool is_map() const { return kind() == Kind::Map; }
  // The text of a scalar (empty for anything else), and whether the document fixes it as a string:
  // quoted, block or tagged "!". Other scalars are typed by their plain text.
  std::string_view scalar() const;
  bool is_string_scalar() const;
  // Items of a sequence, or entries of a mapping; 0 for anything else.
  std::size_t size() const;
  SessionNode item(std::size_t index) const;   // of a sequence
  SessionNode key(std::size_t index) const;    // of a mapping
  SessionNode value(std::size_t index) const;  // of a mapping

 private:
  friend base::Result<SessionNode> parse_session_yaml(const std::string& text);
  SessionNode(std::shared_ptr<const Document> document, std::uint32_t index)
      : document_(std::move(document)), index_(index) {}
  SessionNode child(std::size_t position) const;

  std::shared_ptr<const Document> document_;
  std::uint32_t index_ = 0;
};

// Limits of the strict reader, far above any real session text: a deeper document, a larger text or
// one with more nodes is refused with an error instead of being read. Nodes are counted as the document
// reads once its aliases are expanded: an alias counts every node of what it repeats.
inline constexpr std::size_t SESSION_YAML_MAX_DEPTH = 1000;
inline constexpr std::size_t SESSION_YAML_MAX_BYTES = 16 * 1024 * 1024;
inline constexpr std::size_t SESSION_YAML_MAX_NODES = 2 * 1024 * 1024;

// What a session keeps of its document, whatever the document repeats: a session holds at most 64 cars
// (one driver row each), a handful of sessions, and short names. These are copied into every snapshot,
// so a text cannot make each read copy megabytes. A longer text is cut at a character boundary.
inline constexpr std::size_t SESSION_DRIVER_ROWS_MAX = 64;
inline constexpr std::size_t SESSION_TYPES_MAX = 64;
inline constexpr std::size_t SESSION_TEXT_MAX_CHARS = 256;

// A text taken out of the session document, cut to SESSION_TEXT_MAX_CHARS characters.
std::string bounded_session_text(std::string_view text);

// Parses the first document of the text with the YAML reader. The failure is the reader's description
// of the error (with its line and column); a document beyond the limits above is refused the same way.
// The tree links an alias to its anchored node, so expanding costs no memory; only the count grows.
base::Result<SessionNode> parse_session_yaml(const std::string& text);

// The entry of a mapping whose key is exactly `key`; absent when the value is not a mapping.
std::optional<SessionNode> yaml_get(const std::optional<SessionNode>& value, std::string_view key);

// The conversions. Absent in, absent out; none of them fails.
std::optional<std::int64_t> yaml_to_i64(const std::optional<SessionNode>& value);  // YAML integers only
std::optional<std::string> yaml_to_string(const std::optional<SessionNode>& value);  // YAML strings only
std::optional<std::string> yaml_to_text(const std::optional<SessionNode>& value);
std::optional<double> yaml_to_f64(const std::optional<SessionNode>& value);
std::optional<bool> yaml_to_bool(const std::optional<SessionNode>& value);

// Class colours: a YAML integer becomes "0x" plus (at least) six lower-case hex digits, the form the
// simulator writes, so the pages never read a decimal text as hex; anything else by yaml_to_text.
std::optional<std::string> yaml_to_color_text(const std::optional<SessionNode>& value);

SessionTypeList list_session_types(const std::optional<SessionNode>& sessions);

SessionTemplate build_session_template(const SessionNode& root, std::int32_t session_info_update);

// Shared by the strict and the text readers.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_white_space_start(std::string_view text);
std::string_view first_white_space_part(std::string_view text);  // empty when there is none
// Decimal floating-point text: optional sign, digits with an optional point, optional exponent;
// inf, infinity and nan in any letter case.
std::optional<double> parse_decimal_f64(std::string_view text);
// Optional sign and decimal digits, within the signed 64-bit range, nothing else.
std::optional<std::int64_t> parse_decimal_i64(std::string_view text);
// The shortest decimal text that reads back to the same value, without exponent; 72.0 gives "72".
std::string format_f64_text(double value);

}  // namespace velorin::irsdk
