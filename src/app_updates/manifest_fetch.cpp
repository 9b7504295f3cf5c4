#include "app_updates/manifest_fetch.h"

namespace velorin::app_updates {

base::Result<std::string> nanoseconds_since_1970(std::chrono::system_clock::time_point now) {
  const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  if (since < 0) return base::fail(CLOCK_BEFORE_1970);
  return std::to_string(since);
}

base::Result<std::optional<Release>> fetch_update_manifest(const UpdateClient& client, const SystemClock& clock) {
  auto check_number = nanoseconds_since_1970(clock());
  if (!check_number) return base::fail(check_number.error());

  UpdateGet request;
  request.url = update_manifest_address(*check_number);
  request.headers = {"Cache-Control: no-cache, no-store"};
  request.total_limit = MANIFEST_REQUEST_LIMIT;
  request.max_body_bytes = MAX_MANIFEST_BYTES;

  long status = 0;
  std::string body;
  bool too_large = false;
  const auto on_head = [&](const UpdateResponseHead& head) {
    status = head.status;
    return status >= 200 && status <= 299 && status != 204 ? StreamStep::more : StreamStep::stop;
  };
  const auto on_piece = [&](std::string_view piece) {
    if (body.size() + piece.size() > MAX_MANIFEST_BYTES) {
      too_large = true;
      return StreamStep::stop;
    }
    body.append(piece);
    return StreamStep::more;
  };
  auto end = client.get(std::move(request), on_head, on_piece);
  if (!end) return base::fail(end.error());
  // The transport may stop a body past the cap itself, before the piece reaches on_piece.
  if (*end == UpdateGetEnd::body_too_large) return base::fail(UPDATE_METADATA_TOO_LARGE);
  if (status == 204) return std::optional<Release>();
  if (status < 200 || status > 299) return base::fail(status_failure_text(UPDATE_SERVICE_RETURNED, status));
  if (too_large) return base::fail(UPDATE_METADATA_TOO_LARGE);

  auto release = parse_update_manifest(body);
  if (!release) return base::fail(UPDATE_NOT_READY);
  if (auto valid = validate_release(*release); !valid) return base::fail(valid.error());
  return std::optional<Release>(std::move(*release));
}

}  // namespace velorin::app_updates
