/*
 * Fetches the season calendar with one asynchronous GET and turns the response into JSON or a
 * failure text. get_public_schedule sends the prepared request, and its callback passes the
 * response through read_public_schedule to the caller. The checks run from transport to status,
 * body and JSON, and the first that fails decides the text.
 */
#include "lib/member_site/public_schedule.h"

#include <chrono>

#include "base/text.h"
#include "net/hosts.h"

namespace velorin {
namespace {

// UTF-8 with every bad sequence as U+FFFD.
std::string lossy_utf8(std::string bytes) {
  // Valid text is returned as it came. A repair can lengthen it, since U+FFFD takes three bytes:
  // "a", a stray 0xFF and "b" grow from 3 bytes to 5.
  if (base::is_valid_utf8(bytes)) return bytes;
  std::string repaired;
  repaired.reserve(bytes.size() + 16);
  std::size_t position = 0;
  while (position < bytes.size()) base::append_utf8(repaired, base::decode_utf8_at(bytes, position));
  return repaired;
}

}  // namespace

net::HttpRequest public_schedule_request() {
  net::HttpRequest request;
  request.url = std::string(net::SEASON_CALENDAR_URL);
  request.headers.push_back(std::string("User-Agent: Velorin/") + VELORIN_VERSION);
  request.connect_limit = std::chrono::seconds(4);
  request.total_limit = std::chrono::seconds(10);
  request.max_body_bytes = SCHEDULE_BODY_LIMIT;
  return request;
}

base::Result<desktop::Json> read_public_schedule(const net::HttpResponse& response) {
  if (response.failure == net::HttpFailure::setup) {
    return base::fail("Could not initialize the schedule client: " + response.error);
  }
  if (response.failure == net::HttpFailure::no_response) {
    return base::fail("Could not reach the schedule service: " + response.error);
  }
  // A failed body read may come without its status (0): then the client's text is the answer.
  const bool status_known = response.ok() || response.status != 0;
  // Comes before the body checks, so a 503 whose body broke off is reported as HTTP 503. Redirect
  // statuses that arrive here fail as well.
  if (status_known && (response.status < 200 || response.status > 299)) {
    const auto reason = net::http_reason_phrase(response.status);
    return base::fail("Schedule service returned HTTP " + std::to_string(response.status) + " " +
                      (reason.empty() ? std::string("<unknown status code>") : std::string(reason)));
  }
  // Must stand before the general check below, which would otherwise report an oversized body as a
  // broken-off answer.
  if (response.failure == net::HttpFailure::too_large) return base::fail(std::string(SCHEDULE_TOO_LARGE));
  if (!response.ok()) return base::fail("The schedule service's answer broke off: " + response.error);
  const std::string text = lossy_utf8(response.body);
  if (!base::json_nesting_within(text, base::OUTSIDE_JSON_NESTING_LIMIT)) {
    return base::fail("Schedule data was invalid: the data nests deeper than " +
                      std::to_string(base::OUTSIDE_JSON_NESTING_LIMIT) +
                      " levels");
  }
  try {
    return desktop::Json::parse(text);
  } catch (const desktop::Json::exception& error) {
    return base::fail(std::string("Schedule data was invalid: ") + error.what());
  }
}

void get_public_schedule(std::function<void(base::Result<desktop::Json>)> answer) {
  net::http_get_async(public_schedule_request(), [answer = std::move(answer)](net::HttpResponse response) {
    // Only a placeholder; the try block replaces it with the result or with the exception's text.
    base::Result<desktop::Json> value = base::fail("");
    try {
      value = read_public_schedule(response);
    } catch (const std::exception& error) {
      value = base::fail(error.what());
    }
    // Outside the try block, so an exception thrown by `answer` itself does not lead to a second
    // call.
    answer(std::move(value));
  });
}

}  // namespace velorin
