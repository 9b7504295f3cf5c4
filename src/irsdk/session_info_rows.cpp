/*
 * Reads a session text in two ways, as a strict tree and line by line, and takes the driver rows
 * from the first of the two that yields some. The two row builders mirror each other field by
 * field, so a new row field has to be filled in both. Parsing touches no shared state. The cache
 * is one guarded pointer to a constant value: readers copy the pointer, and a store or clear
 * replaces it whole.
 */
#include "irsdk/session_info_rows.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "base/guarded.h"

namespace velorin::irsdk {

namespace {

std::string default_driver_name(std::int64_t car_idx) { return "Car " + std::to_string(car_idx); }

// The rows of a session: one per car index, the first entry of a car winning, and no more than a
// session has cars, however often the document repeats an entry.
class RowList {
 public:
  bool full() const { return rows_.size() >= SESSION_DRIVER_ROWS_MAX; }
  bool has(std::int64_t car_idx) const {
    return std::any_of(rows_.begin(), rows_.end(), [&](const SessionDriverRow& row) { return row.car_idx == car_idx; });
  }
  // Checks neither the limit nor duplicates: the builders ask full() and has() before they add.
  void add(SessionDriverRow row) { rows_.push_back(std::move(row)); }
  // Empties the list by moving it out, so this is the last call a builder makes on it.
  std::vector<SessionDriverRow> take() { return std::move(rows_); }

 private:
  std::vector<SessionDriverRow> rows_;
};

// Held as a shared constant: a store replaces the pointer, so a read in progress keeps its own value.
base::Guarded<std::shared_ptr<const CachedSession>>& session_cache() {
  // Built on first use, and the language makes that first construction safe between threads.
  static base::Guarded<std::shared_ptr<const CachedSession>> cache;
  return cache;
}

}  // namespace

std::vector<SessionDriverRow> build_session_driver_rows(const SessionNode& root) {
  RowList rows;
  auto drivers = yaml_get(yaml_get(root, "DriverInfo"), "Drivers");
  // No list means no rows, which sends parse_session_information on to the text blocks.
  if (!drivers || !drivers->is_sequence()) return rows.take();
  const SessionNode& list = *drivers;
  for (std::size_t i = 0, n = list.size(); i < n && !rows.full(); ++i) {
    const std::optional<SessionNode> entry = list.item(i);
    auto car_idx = yaml_to_i64(yaml_get(entry, "CarIdx"));
    // A later entry of a car already held is dropped whole. It is not merged, even if it has
    // fields the first one lacked.
    if (!car_idx || rows.has(*car_idx)) continue;
    SessionDriverRow row;
    row.car_idx = *car_idx;
    // An entry without a name still gives a row: index 7 becomes "Car 7".
    row.name = yaml_to_string(yaml_get(entry, "UserName")).value_or(default_driver_name(*car_idx));
    row.car_number = yaml_to_text(yaml_get(entry, "CarNumber"));
    if (!row.car_number) row.car_number = yaml_to_text(yaml_get(entry, "CarNumberRaw"));
    // The short name comes first here, while the player's record in parse_session_info_text
    // prefers the long one.
    row.car_name = yaml_to_string(yaml_get(entry, "CarScreenNameShort"));
    if (!row.car_name) row.car_name = yaml_to_string(yaml_get(entry, "CarScreenName"));
    row.class_id = yaml_to_i64(yaml_get(entry, "CarClassID"));
    row.class_name = yaml_to_string(yaml_get(entry, "CarClassShortName"));
    row.class_color = yaml_to_color_text(yaml_get(entry, "CarClassColor"));
    row.irating = yaml_to_i64(yaml_get(entry, "IRating"));
    row.license_string = yaml_to_string(yaml_get(entry, "LicString"));
    row.is_spectator = yaml_to_bool(yaml_get(entry, "IsSpectator")).value_or(false);
    row.is_pace_car = yaml_to_bool(yaml_get(entry, "CarIsPaceCar")).value_or(false);
    rows.add(std::move(row));
  }
  return rows.take();
}

std::vector<SessionDriverRow> build_session_driver_rows(const std::vector<SessionTextBlock>& blocks) {
  RowList rows;
  for (const SessionTextBlock& block : blocks) {
    // Blocks from parse_session_text_drivers are already unique and limited. The checks here keep
    // the same rule for a list built any other way.
    if (rows.full()) break;
    auto car_idx = text_value_to_i64(block_value(block, "CarIdx"));
    if (!car_idx || rows.has(*car_idx)) continue;
    SessionDriverRow row;
    row.car_idx = *car_idx;
    row.name = block_value(block, "UserName").value_or(default_driver_name(*car_idx));
    row.car_number = block_value(block, "CarNumber");
    if (!row.car_number) row.car_number = block_value(block, "CarNumberRaw");
    row.car_name = block_value(block, "CarScreenNameShort");
    if (!row.car_name) row.car_name = block_value(block, "CarScreenName");
    row.class_id = text_value_to_i64(block_value(block, "CarClassID"));
    row.class_name = block_value(block, "CarClassShortName");
    row.class_color = block_value(block, "CarClassColor");
    row.irating = text_value_to_i64(block_value(block, "IRating"));
    row.license_string = block_value(block, "LicString");
    // No fallback is needed as in the tree form, since the converter already answers false for an
    // absent value.
    row.is_spectator = text_value_to_bool(block_value(block, "IsSpectator"));
    row.is_pace_car = text_value_to_bool(block_value(block, "CarIsPaceCar"));
    rows.add(std::move(row));
  }
  return rows.take();
}

ParsedSession parse_session_information(const std::string& text, std::int32_t session_info_update) {
  ParsedSession parsed;
  base::Result<SessionNode> tree = parse_session_yaml(text);
  if (tree) {
    parsed.session = build_session_template(*tree, session_info_update);
  } else {
    // The rest of the template stays at its defaults, so the text reader finds every field it
    // handles still open.
    parsed.session.session_info_update = session_info_update;
    parsed.session.message = strict_parse_failed_message(tree.error());
  }
  // Has to follow the strict template, because it fills only gaps. It may also replace the failure
  // message set above once it finds a track or a driver.
  parse_session_info_text(parsed.session, text);
  if (tree) parsed.rows = build_session_driver_rows(*tree);
  // This also covers a tree that parsed well but held no usable driver entry, not only a failed
  // strict reading.
  if (parsed.rows.empty()) parsed.rows = build_session_driver_rows(parse_session_text_drivers(text));
  return parsed;
}

// Other fields do not count: a parse that found only a track length and a session type is not
// useful.
bool is_useful_session(const ParsedSession& parsed) {
  const SessionTemplate& s = parsed.session;
  return s.track_name || s.track_display_name || s.driver || !parsed.rows.empty();
}

std::shared_ptr<const CachedSession> share_session_cache() {
  std::shared_ptr<const CachedSession> shared;
  // Under the lock only the pointer is copied. A null result means either an empty cache or a lock
  // whose holder failed, and callers cannot tell the two apart.
  session_cache().try_with([&](std::shared_ptr<const CachedSession>& held) { shared = held; });
  return shared;
}

std::optional<CachedSession> clone_session_cache() {
  std::shared_ptr<const CachedSession> shared = share_session_cache();
  if (!shared) return std::nullopt;
  try {
    // The deep copy runs without the lock. The local pointer keeps the value alive even if another
    // thread stores or clears meanwhile.
    return *shared;
  } catch (const std::exception&) {
    return std::nullopt;  // a copy that could not be made: the caller parses
  }
}

void store_session_cache(const SessionTemplate& session, const std::vector<SessionDriverRow>& rows,
                         std::int32_t session_info_update) {
  // Copied before taking the lock, so the lock only swaps the pointer.
  std::shared_ptr<const CachedSession> fresh;
  try {
    fresh = std::make_shared<const CachedSession>(CachedSession{session, rows, session_info_update});
  } catch (const std::exception&) {
    // When the copy fails, the earlier cached value stays in place with its own counter.
    return;
  }
  session_cache().try_with([&](std::shared_ptr<const CachedSession>& held) { held = std::move(fresh); });
}

void clear_session_cache() {
  std::shared_ptr<const CachedSession> released;
  // Moved out under the lock, freed after it.
  session_cache().try_with([&](std::shared_ptr<const CachedSession>& held) { released = std::move(held); });
}

namespace testing_hooks {

void poison_session_cache() {
  try {
    // The exception has to leave the callback while the lock is held, as that is what marks the
    // lock as failed until heal_session_cache runs.
    session_cache().with([](std::shared_ptr<const CachedSession>&) -> int { throw std::runtime_error("poison"); });
  } catch (const std::exception&) {
  }
}

void heal_session_cache() { session_cache().clear_poison(); }

}  // namespace testing_hooks

}  // namespace velorin::irsdk
