/*
 * Performs one blocking GET to the game on the loopback address and turns the outcome into parsed
 * JSON or a text for the user. lmu_rest_get builds the address from lmu_web_port, sorts the
 * client's failures by how far the exchange got, and hands a complete body to parse_lmu_answer.
 */
#include "lmu_assets/lmu_rest.h"

#include <charconv>

#include "base/text.h"
#include "lmu/lmu_catalog.h"
#include "net/http_client.h"
#include "platform/environment.h"

namespace velorin::lmu_assets {

namespace {

bool is_error_status(long status) { return status >= 400 && status <= 599; }

std::string status_description(long status) {
  std::string text = "HTTP status " + std::to_string(status);
  const std::string_view reason = net::http_reason_phrase(status);
  // The space is added with the phrase, so a status without one reads just "HTTP status 599".
  if (!reason.empty()) text += " " + std::string(reason);
  return text;
}

}  // namespace

std::uint16_t lmu_web_port() {
#ifdef VELORIN_TEST_HOOKS
  if (const auto text = platform::environment_variable("VELORIN_TEST_LMU_WEB_PORT")) {
    unsigned port = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), port);
    // The whole text must be a port number: "6397x", "0" and "70000" all fall through to the
    // default.
    if (error == std::errc() && end == text->data() + text->size() && port > 0 && port <= 65535) {
      return static_cast<std::uint16_t>(port);
    }
  }
#endif
  return LMU_WEB_PORT;
}

base::Result<nlohmann::json> parse_lmu_answer(std::string_view body) {
  // The depth scan comes first so a deeply nested body never reaches the parser.
  if (!base::json_nesting_within(body, LMU_RESPONSE_DEPTH_LIMIT)) return base::fail(std::string(LMU_RESPONSE_UNREADABLE));
  // The false turns parse exceptions off; bad JSON comes back as a discarded value, tested next.
  nlohmann::json value = nlohmann::json::parse(body, nullptr, false);
  if (value.is_discarded()) return base::fail(std::string(LMU_RESPONSE_UNREADABLE));
  return value;
}

base::Result<nlohmann::json> lmu_rest_get(std::string_view resource_path) {
  net::HttpRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(lmu_web_port()) + "/rest/" + std::string(resource_path);
  request.total_limit = LMU_REQUEST_LIMIT;
  request.max_body_bytes = LMU_RESPONSE_LIMIT;
  request.allow_loopback_http = true;
  const net::HttpResponse response = net::http_get(request);

  // These two failures leave no status to judge; the others wait until the status has been looked
  // at.
  switch (response.failure) {
    case net::HttpFailure::setup: return base::fail(response.error);
    case net::HttpFailure::no_response: return base::fail(std::string(LMU_NO_RESPONSE));
    default: break;
  }
  // The status is judged before the body, as soon as the head has arrived.
  if (is_error_status(response.status)) return base::fail(std::string(LMU_STATUS_PREFIX) + status_description(response.status));
  // Reached only when the status is no error, so a 500 with an oversized body is reported as a
  // 500.
  if (response.failure == net::HttpFailure::too_large) return base::fail(std::string(LMU_RESPONSE_TOO_LARGE));
  if (response.failure != net::HttpFailure::none) return base::fail(std::string(LMU_ANSWER_BROKE_OFF) + response.error);
  return parse_lmu_answer(response.body);
}

}  // namespace velorin::lmu_assets
