#include "game_data/telemetry_snapshot.h"

namespace velorin::game_data {

bool is_rating_reliable(const std::optional<std::int64_t>& irating, const std::optional<std::string>& license_string) {
  if (!irating || *irating <= 99) return false;
  return !(license_string && *license_string == "R 0.01");
}

TelemetrySnapshot make_status_snapshot(bool connected, SourceTag source, std::string message,
                                       std::optional<std::int32_t> session_info_update) {
  TelemetrySnapshot snapshot;
  snapshot.connected = connected;
  snapshot.source = source;
  snapshot.message = std::move(message);
  snapshot.session_info_update = session_info_update;
  return snapshot;
}

TelemetrySnapshot clone_telemetry_snapshot(const TelemetrySnapshot& snapshot) { return snapshot; }

TelemetrySnapshot strip_field_data(TelemetrySnapshot snapshot) {
  if (snapshot.telemetry) {
    snapshot.telemetry->field_data_included = false;
    snapshot.telemetry->relative.clear();
    snapshot.telemetry->cars.clear();
  }
  return snapshot;
}

}  // namespace velorin::game_data
