// The updater's client over the program's one HTTP client.
#include <algorithm>
#include <cstdio>

#include "app_updates/update_client.h"
#include "net/http_client.h"
#include "platform/environment.h"

namespace velorin::app_updates {
namespace {

constexpr std::size_t PIECE_BYTES = 1 << 16;

// The shared client hands over the whole body, so it is passed on in pieces; the caps it enforces while
// receiving keep that buffer within the caller's limit.
base::Result<UpdateGetEnd> shared_client_get(const UpdateGet& request, const HeadHandler& on_head, const PieceHandler& on_piece) {
  net::HttpRequest http;
  http.url = request.url;
  http.headers = request.headers;
  http.total_limit = request.total_limit;
  http.max_body_bytes = static_cast<std::size_t>(request.max_body_bytes);
  const net::HttpResponse response = net::http_get(http);
  if (response.failure == net::HttpFailure::too_large) return UpdateGetEnd::body_too_large;
  if (!response.ok()) return base::fail(response.error);
  if (on_head(UpdateResponseHead{response.status, std::nullopt}) == StreamStep::stop) return UpdateGetEnd::stopped;
  const std::string_view body = response.body;
  for (std::size_t start = 0; start < body.size(); start += PIECE_BYTES) {
    if (on_piece(body.substr(start, std::min(PIECE_BYTES, body.size() - start))) == StreamStep::stop) {
      return UpdateGetEnd::stopped;
    }
  }
  return UpdateGetEnd::complete;
}

std::chrono::milliseconds client_limit() {
#ifdef VELORIN_TEST_HOOKS
  // End-to-end runs shorten the wait on a stalled body.
  if (auto value = platform::environment_variable("VELORIN_TEST_UPDATE_CLIENT_LIMIT_MS")) {
    try {
      const long long limit = std::stoll(*value);
      if (limit > 0) return std::chrono::milliseconds(limit);
    } catch (const std::exception&) {
    }
  }
#endif
  return UPDATE_CLIENT_LIMIT;
}

}  // namespace

base::Result<UpdateClient> build_update_http_client() { return UpdateClient(shared_client_get, client_limit()); }

std::string status_failure_text(std::string_view prefix, long status) {
  char code[8];
  std::snprintf(code, sizeof code, "%03ld", std::clamp(status, 0L, 999L));
  std::string_view reason = net::http_reason_phrase(status);
  if (reason.empty()) reason = "<unknown status code>";
  return std::string(prefix) + code + " " + std::string(reason) + ".";
}

}  // namespace velorin::app_updates
