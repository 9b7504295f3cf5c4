#pragma once
// JSON form of the telemetry records: compact, keys in declaration order, every key on every write,
// null for an absent value and for a number that is not finite, lists never null. Texts that are not
// valid UTF-8 are written with U+FFFD in place of each bad byte.

#include <nlohmann/json.hpp>
#include <string>

#include "game_data/telemetry_snapshot.h"

namespace velorin::game_data {

nlohmann::ordered_json car_entry_json(const CarEntry& entry);
nlohmann::ordered_json relative_entry_json(const RelativeEntry& entry);
nlohmann::ordered_json telemetry_values_json(const TelemetryValues& values);
nlohmann::ordered_json player_driver_info_json(const PlayerDriverInfo& driver);
nlohmann::ordered_json telemetry_snapshot_json(const TelemetrySnapshot& snapshot);

// Append the compact JSON text of the record to `out`.
void serialize_car_entry(const CarEntry& entry, std::string& out);
void serialize_relative_entry(const RelativeEntry& entry, std::string& out);
void serialize_telemetry_values(const TelemetryValues& values, std::string& out);
void serialize_player_driver_info(const PlayerDriverInfo& driver, std::string& out);
void serialize_telemetry_snapshot(const TelemetrySnapshot& snapshot, std::string& out);

// Compact text of any of the JSON values above, by the same rules.
std::string compact_json_text(const nlohmann::ordered_json& value);

}  // namespace velorin::game_data
