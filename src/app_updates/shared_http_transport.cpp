// The updater's client over the program's one HTTP client.
#include <algorithm>
#include <cstdio>
#include <string_view>

#include "app_updates/update_client.h"
#include "net/http_client.h"
#include "platform/environment.h"

namespace velorin::app_updates {
namespace {

// The shared client hands over the head and then each piece as it arrives, so the installer goes to the
// disk while it downloads and memory holds one piece.
base::Result<UpdateGetEnd> shared_client_get(const UpdateGet& request, const HeadHandler& on_head,
                                             const PieceHandler& on_piece) {
  net::HttpRequest http;
  http.url = request.url;
  http.headers = request.headers;
  http.total_limit = request.total_limit;
  http.max_body_bytes = static_cast<std::size_t>(request.max_body_bytes);
  const auto step = [](StreamStep next) { return next == StreamStep::stop ? net::HttpSinkStep::stop : net::HttpSinkStep::more; };
  net::HttpSink sink;
  sink.on_head = [&](const net::HttpHead& head) { return step(on_head(UpdateResponseHead{head.status, head.content_length})); };
  sink.on_piece = [&](std::string_view piece) { return step(on_piece(piece)); };
  const net::HttpStreamEnd end = net::http_get_streaming(http, sink);
  if (end.stopped) return UpdateGetEnd::stopped;
  if (end.failure == net::HttpFailure::too_large) return UpdateGetEnd::body_too_large;
  // The client's words ("Could not resolve host: ...") lead with what failed in the updater's own words.
  if (end.failure == net::HttpFailure::setup) return base::fail("Could not start the update request: " + end.error);
  if (end.failure == net::HttpFailure::no_response) return base::fail("Could not reach the update service: " + end.error);
  if (!end.ok()) return base::fail("The update service's answer broke off: " + end.error);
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
