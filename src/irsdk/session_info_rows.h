#pragma once
// The field's drivers as rows (car index, name, number, car, class, rating, licence, spectator and
// pace-car flags), built once per parse, and the process-wide session cache that keeps the parsed
// template and rows for as long as the simulator's session-information counter stays the same.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "irsdk/session_info.h"
#include "irsdk/session_info_text.h"

namespace velorin::irsdk {

struct SessionDriverRow {
  std::int64_t car_idx = 0;
  std::string name;
  std::optional<std::string> car_number;
  std::optional<std::string> car_name;
  std::optional<std::int64_t> class_id;
  std::optional<std::string> class_name;
  std::optional<std::string> class_color;
  std::optional<std::int64_t> irating;
  std::optional<std::string> license_string;
  bool is_spectator = false;
  bool is_pace_car = false;

  bool operator==(const SessionDriverRow&) const = default;
};

// Both forms keep one row per car index (the first entry of a car wins) and at most
// SESSION_DRIVER_ROWS_MAX rows.
// From the entries of the tree's DriverInfo "Drivers" list; entries without an integer "CarIdx" give no row.
std::vector<SessionDriverRow> build_session_driver_rows(const SessionNode& root);
// From the text's driver blocks; blocks without a usable "CarIdx" give no row.
std::vector<SessionDriverRow> build_session_driver_rows(const std::vector<SessionTextBlock>& blocks);

// The parse of one session-information text: the template after both readers, and the rows.
struct ParsedSession {
  SessionTemplate session;
  std::vector<SessionDriverRow> rows;
};

// Strict reading, then the text reader over its template, then the rows from the tree when it gives
// any, else from the text blocks.
ParsedSession parse_session_information(const std::string& text, std::int32_t session_info_update);

// Whether a parse is worth keeping: a track name, a track display name, a driver, or any row.
bool is_useful_session(const ParsedSession& parsed);

struct CachedSession {
  SessionTemplate session;
  std::vector<SessionDriverRow> rows;
  std::int32_t session_info_update = 0;
};

// IracingSessionCache: written by the full reader (store after a useful parse, clear when the
// simulator is gone or stale), read by every full read; the detail thread and command workers may read
// at the same time. One lock guards it and is held only to copy in or out. After a holder failed, the
// copy yields nothing and store and clear do nothing.
std::optional<CachedSession> clone_session_cache();
// The cached value itself, shared read-only: what a read takes on every frame instead of a copy.
std::shared_ptr<const CachedSession> share_session_cache();
void store_session_cache(const SessionTemplate& session, const std::vector<SessionDriverRow>& rows,
                         std::int32_t session_info_update);
void clear_session_cache();

// For tests of the failed-lock paths.
namespace testing_hooks {
void poison_session_cache();
void heal_session_cache();
}  // namespace testing_hooks

}  // namespace velorin::irsdk
