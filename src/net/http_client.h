#pragma once
// The one HTTP client of the program: a blocking GET with per-request limits. It never uses a proxy and
// never follows a redirect, and it speaks HTTPS only; the local game interface on 127.0.0.1 is the single
// plain-HTTP peer, and only a request that asks for it may reach it.
//
// http_get_streaming is the same request with the head handed over first and the body in pieces as they
// arrive, so a large download never sits whole in memory; http_get collects those pieces.
//
// Thread contract: every call may be made from any number of threads at once; each request owns its own
// connection and shares nothing with another. A sink's handlers run on the calling thread; the callback
// of http_get_async on the network thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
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

// The same request without holding a thread of the caller's: it is handed to the client's one network
// thread, which drives every such request side by side, and `done` is called there with the response
// once the request has ended (at once on the calling thread when it cannot even be set up). `done`
// should be short: it holds up the other requests while it runs.
void http_get_async(const HttpRequest& request, std::function<void(HttpResponse)> done);

// The final head (after any 1xx), handed over before the first body byte.
struct HttpHead {
  long status = 0;
  std::optional<std::uint64_t> content_length;  // when the response declares one
  std::string content_type;                     // empty when not given
};

enum class HttpSinkStep { more, stop };

struct HttpSink {
  std::function<HttpSinkStep(const HttpHead&)> on_head;        // once per response that reaches its head
  std::function<HttpSinkStep(std::string_view)> on_piece;      // each piece in arrival order, never empty
};

struct HttpStreamEnd {
  HttpFailure failure = HttpFailure::none;
  std::string error;     // the client's own text when failure is not none
  long status = 0;       // the final status, once a head arrived
  bool stopped = false;  // a handler asked to stop; failure stays none
  std::uint64_t received = 0;  // body bytes handed to the sink

  bool ok() const { return failure == HttpFailure::none; }
};

// The limits of the request apply as for http_get; a piece that would pass max_body_bytes is not handed
// over (failure too_large).
HttpStreamEnd http_get_streaming(const HttpRequest& request, const HttpSink& sink);

// The standard reason phrase of a status code ("Not Found"), empty when the code has none.
std::string_view http_reason_phrase(long status);

}  // namespace velorin::net
