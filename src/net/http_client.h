#pragma once
// The one HTTP client of the program: a blocking GET with per-request limits. It never uses a proxy and
// never follows a redirect, and it speaks HTTPS only; the local game interface on 127.0.0.1 is the single
// plain-HTTP peer, and only a request that asks for it may reach it.
//
// Thread contract: http_get may be called from any number of threads at once; each call owns its own
// connection and shares nothing with another call.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velorin::net {

struct HttpRequest {
  std::string url;
  std::vector<std::string> headers;            // "Name: value"
  std::chrono::milliseconds connect_limit{0};  // 0: only the whole-request limit applies
  std::chrono::milliseconds total_limit{0};    // connect to the last body byte; 0: none
  std::size_t max_body_bytes = 0;              // 0: no cap; a body of exactly the cap is accepted
  bool allow_loopback_http = false;            // also plain http://127.0.0.1; otherwise https only
};

enum class HttpFailure {
  none,
  setup,        // the request could not be built (a bad or refused address included)
  no_response,  // no complete response head within the limits: refused, reset, timed out, bad certificate
  body,         // the head arrived, then reading the body failed or ran out of time
  too_large,    // the body grew past max_body_bytes
};

struct HttpResponse {
  HttpFailure failure = HttpFailure::none;
  std::string error;  // the client's own text when failure is not none
  long status = 0;    // the final status, once a head arrived
  std::string body;   // the bytes as received (what arrived before a body failure)
  std::string content_type;

  bool ok() const { return failure == HttpFailure::none; }
};

HttpResponse http_get(const HttpRequest& request);

// The standard reason phrase of a status code ("Not Found"), empty when the code has none.
std::string_view http_reason_phrase(long status);

}  // namespace velorin::net
