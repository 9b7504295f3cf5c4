/*
 * Performs HTTP GETs through libcurl, either blocking on the caller's thread or handed to one
 * shared network thread. Both ways use the same steps: a Call is prepared with its options, curl
 * drives it while the header and body callbacks feed an HttpSink, and the curl result plus the
 * flags those callbacks left are turned into an HttpStreamEnd. The collecting calls are the
 * streaming path with a sink that appends to a response body. Curl keeps raw pointers into a Call,
 * so it has to stay at one address until its transfer has ended.
 */
#include "net/http_client.h"

#include <curl/curl.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "logging/fatal.h"
#include "net/http_head.h"
#include "platform/environment.h"

namespace velorin::net {
namespace {

// Runs before the first easy or multi handle is made; call_once makes concurrent first requests
// wait until the global set-up is complete.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;

// curl_slist_append returns the list's first node, which for a non-empty list is the pointer
// already owned. Ownership is released before the reset, since resetting to the same pointer would
// free the list that was just extended. On failure it returns null and the old list stays owned
// and unchanged.
void append(List& list, const std::string& item) {
  curl_slist* grown = curl_slist_append(list.get(), item.c_str());
  if (grown) {
    (void)list.release();
    list.reset(grown);
  }
}

// What the two curl callbacks and conclude share about one transfer. Curl reports any abort by a
// callback as its own write error, so over_cap and stopped record the real cause for conclude to
// tell apart.
struct Transfer {
  CURL* handle = nullptr;
  const HttpSink* sink = nullptr;
  std::size_t cap = 0;
  HttpHeadLines head;
  bool head_done = false;
  bool over_cap = false;
  bool stopped = false;
  std::uint64_t received = 0;
};

// Hands the head to the sink once; false when the sink asks to stop.
bool deliver_head(Transfer& transfer) {
  // Set before the handler runs, so the head counts as delivered even when the sink has no on_head
  // or asks to stop.
  transfer.head_done = true;
  if (!transfer.sink->on_head) return true;
  HttpHead head;
  head.status = transfer.head.status;
  // A chunked body's length is whatever the chunks add up to, whatever else the head says.
  if (!transfer.head.chunked) head.content_length = transfer.head.content_length;
  // The string belongs to the curl handle, so it is copied into the head and not freed here.
  char* type = nullptr;
  if (curl_easy_getinfo(transfer.handle, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) head.content_type = type;
  if (transfer.sink->on_head(head) == HttpSinkStep::stop) {
    transfer.stopped = true;
    return false;
  }
  return true;
}

// A head is complete at the blank line that ends a final (not 1xx) status block.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (transfer->head_done) return size * count;  // trailers of a chunked body
  // Returning 0 for a non-empty line differs from the length curl passed, which makes curl abort
  // the transfer.
  if (read_http_head_line(transfer->head, line) && !deliver_head(*transfer)) return 0;
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  // Covers body bytes that come before any head was recognised, so the sink still gets its head
  // ahead of the first piece.
  if (!transfer->head_done && !deliver_head(*transfer)) return CURL_WRITEFUNC_ERROR;
  // Here 0 equals the length offered, so curl takes it as success; the sink is spared an empty
  // piece.
  if (length == 0) return 0;
  // Subtracting from the cap avoids an overflowing sum, and the first test keeps the subtraction
  // from wrapping. With a cap of 100 and 90 received, a piece of 10 passes (10 > 10 is false); one
  // more byte is then refused, as 1 > 0. The refused piece is dropped whole and not counted.
  if (transfer->cap != 0 && (transfer->received > transfer->cap || length > transfer->cap - transfer->received)) {
    transfer->over_cap = true;
    return CURL_WRITEFUNC_ERROR;
  }
  // Counted before the handler runs, so a piece on which the sink stops is still included in the
  // received total.
  transfer->received += length;
  if (transfer->sink->on_piece && transfer->sink->on_piece(std::string_view(data, length)) == HttpSinkStep::stop) {
    transfer->stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return length;
}

// Whether the address is plain http to 127.0.0.1, judged by curl's own URL parser.
bool is_loopback_http(const std::string& url) {
  // Using the parser of the library that will make the connection keeps this check and the
  // transfer in agreement about which part of the address is the host. The comparison is on text:
  // a port makes no difference, but the name "localhost" does not match.
  CURLU* parsed = curl_url();
  if (!parsed) return false;
  bool loopback = false;
  char* scheme = nullptr;
  char* host = nullptr;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    loopback = std::string_view(scheme) == "http" && std::string_view(host) == "127.0.0.1";
  }
  curl_free(scheme);
  curl_free(host);
  curl_url_cleanup(parsed);
  return loopback;
}

// For failures before any transfer: status and received stay 0.
HttpStreamEnd failed(HttpFailure failure, std::string error) {
  HttpStreamEnd end;
  end.failure = failure;
  end.error = std::move(error);
  return end;
}

// Everything one transfer keeps until it ends (curl holds pointers into it).
struct Call {
  // Curl does not copy the header and connect-to lists or the error buffer, so they live here
  // beside the handle. Moving a Call after prepare would leave curl with stale pointers.
  Easy easy;
  Transfer transfer;
  char error_text[CURL_ERROR_SIZE] = {};
  List headers;
  List connect_to;
};

// Sets the transfer up in `call`; a failure when it cannot be.
std::optional<HttpStreamEnd> prepare(Call& call, const HttpRequest& request, const HttpSink& sink) {
  init_curl_once();
  // The request's flag alone is not enough: the address must also be plain http to the loopback
  // host. An https address with the flag set still goes the https way.
  const bool plain = request.allow_loopback_http && is_loopback_http(request.url);
  call.easy.reset(curl_easy_init());
  if (!call.easy) return failed(HttpFailure::setup, "could not create the HTTP client");
  CURL* handle = call.easy.get();

  Transfer& transfer = call.transfer;
  transfer.handle = handle;
  transfer.sink = &sink;
  transfer.cap = request.max_body_bytes;
  char* error_text = call.error_text;
  List& headers = call.headers;
  for (const auto& header : request.headers) append(headers, header);
  List& connect_to = call.connect_to;

  // Each step runs only if the ones before it succeeded, so one failed option is enough to refuse
  // the request below instead of sending it with a restriction missing.
  bool set = curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str()) == CURLE_OK;
  // Exactly one scheme is allowed per request, so curl itself rejects an address of any other
  // scheme before connecting.
  set = set && curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, plain ? "http" : "https") == CURLE_OK;
  // A 3xx answer therefore comes back as an ordinary response with its own status, and the scheme
  // and host checks need to hold for one address only.
  set = set && curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
  set = set && curl_easy_setopt(handle, CURLOPT_PROXY, "") == CURLE_OK;
  // The asterisk matches every host, so proxy variables in the environment have no effect.
  set = set && curl_easy_setopt(handle, CURLOPT_NOPROXY, "*") == CURLE_OK;
  // Keeps curl from using signals for its timeouts, which would be unsafe in a process with many
  // threads.
  set = set && curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  set = set && curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text) == CURLE_OK;
  set = set && curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK;
  set = set && curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer) == CURLE_OK;
  set = set && curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK;
  set = set && curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer) == CURLE_OK;
  // Null means curl neither asks for compression nor decodes it, so the cap, the received count
  // and the declared length all refer to the same bytes.
  set = set && curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, nullptr) == CURLE_OK;
  if (headers) set = set && curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
  // Peers are checked against the system's trust store: on Linux that is curl's default bundle (the
  // distribution's certificates); Windows keeps its roots in its own store, which curl reads only when asked.
  if (std::string_view(platform::system_name()) == "windows") {
    set = set && curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA)) == CURLE_OK;
  }
  if (request.connect_limit.count() > 0) {
    set = set && curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                                  static_cast<long>(request.connect_limit.count())) == CURLE_OK;
  }
  if (request.total_limit.count() > 0) {
    set = set && curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_limit.count())) ==
                     CURLE_OK;
  }
#ifdef VELORIN_TEST_HOOKS
  // End-to-end runs reach local stand-ins under the real host names and trust their test authority.
  if (auto authority = platform::environment_variable("VELORIN_TEST_CA_FILE")) {
    set = set && curl_easy_setopt(handle, CURLOPT_CAINFO, authority->c_str()) == CURLE_OK;
  }
  if (auto routes = platform::environment_variable("VELORIN_TEST_CONNECT_TO")) {
    std::string_view rest = *routes;
    // Takes one comma-separated route per round; empty ones are skipped, so "a,,b" gives a and b.
    // Without a further comma, substr takes the remainder and rest becomes empty, which ends the
    // loop.
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      const std::string route(rest.substr(0, comma));
      if (!route.empty()) append(connect_to, route);
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
    if (connect_to) set = set && curl_easy_setopt(handle, CURLOPT_CONNECT_TO, connect_to.get()) == CURLE_OK;
  }
#endif
  if (!set) return failed(HttpFailure::setup, "could not configure the HTTP client");
  return std::nullopt;
}

// How a prepared transfer ended; on success `final_type` (when given) receives the response's content type.
HttpStreamEnd conclude(Call& call, CURLcode code, std::string* final_type) {
  CURL* handle = call.easy.get();
  const Transfer& transfer = call.transfer;
  const char* error_text = call.error_text;
  HttpStreamEnd end;
  // Taken from the parsed head so that a transfer which fails or is stopped midway still reports
  // its status.
  end.status = transfer.head.status;
  end.received = transfer.received;
  if (code == CURLE_OK) {
    char* type = nullptr;
    if (final_type && curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) *final_type = type;
    long status = 0;
    if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK) end.status = status;
    return end;
  }
  // Checked before any failure is assigned: a stop the sink asked for also arrives as a curl
  // error, but must end with failure none.
  if (transfer.stopped) {
    end.stopped = true;
    return end;
  }
  end.error = error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(code));
  // A refused address never connects; a peer that answered in something other than HTTP (HTTP/0.9)
  // gives the same code after it did, and that is no response, not a request that could not be built.
  char* peer = nullptr;
  const bool connected = curl_easy_getinfo(handle, CURLINFO_PRIMARY_IP, &peer) == CURLE_OK && peer && peer[0] != '\0';
  if (transfer.over_cap) {
    end.failure = HttpFailure::too_large;
    end.error = "the answer is larger than " + std::to_string(transfer.cap) + " bytes";  // curl's words name its write callback
  } else if (code == CURLE_URL_MALFORMAT || (code == CURLE_UNSUPPORTED_PROTOCOL && !connected)) {
    end.failure = HttpFailure::setup;
  } else {
    // A delivered head means the answer had begun. A timeout while connecting is thus no_response,
    // and the same timeout halfway through the body is body.
    end.failure = transfer.head_done ? HttpFailure::body : HttpFailure::no_response;
  }
  return end;
}

// One transfer on the calling thread.
HttpStreamEnd perform(const HttpRequest& request, const HttpSink& sink, std::string* final_type) {
  // Lives on this stack frame, which is enough because curl_easy_perform returns only once the
  // transfer has ended.
  Call call;
  if (auto setup_failed = prepare(call, request, sink)) return std::move(*setup_failed);
  return conclude(call, curl_easy_perform(call.easy.get()), final_type);
}

// A sink that collects the whole body into `response`.
HttpSink collecting(HttpResponse& response) {
  // The sink refers to the response without owning it, so the response must outlive the transfer
  // and stay at its address.
  HttpSink sink;
  sink.on_piece = [&response](std::string_view piece) {
    response.body.append(piece);
    return HttpSinkStep::more;
  };
  return sink;
}

// Leaves the body alone, so the bytes that arrived before a failure remain available to the
// caller.
void settle(HttpResponse& response, HttpStreamEnd end) {
  response.failure = end.failure;
  response.error = std::move(end.error);
  response.status = end.status;
  if (!response.ok()) response.content_type.clear();
}

// The requests that hold no thread of their callers: one network thread drives them all through one
// multi handle, and hands each response to its callback there.
class Network {
 public:
  // Held by unique_ptr throughout: handing a request from queue to loop moves the pointer, not the
  // object, so curl's pointers into call and the sink's reference to response stay valid.
  struct Request {
    Call call;
    HttpResponse response;
    HttpSink sink;
    std::function<void(HttpResponse)> done;
  };

  static Network& instance() {
    static Network* network = new Network();  // never destroyed: transfers may run while the process ends
    return *network;
  }

  void add(std::unique_ptr<Request> request) {
    if (!multi_) {
      request->response.failure = HttpFailure::setup;
      request->response.error = "could not create the HTTP client";
      finish(*request);
      return;
    }
    bool start = false;
    {
      // The flag is set under the same lock as the push, so of several concurrent first callers
      // exactly one starts the thread. That caller need not wake the loop, which empties the queue
      // before its first wait. The others do; a wakeup sent while no poll is running makes the
      // next poll return at once.
      std::lock_guard lock(mutex_);
      incoming_.push_back(std::move(request));
      start = !started_;
      started_ = true;
    }
    if (start) {
      auto spawned = logging::spawn_worker_thread("http-network", [this] { loop(); });
      if (!spawned) fail_waiting("could not start the network thread: " + spawned.error());
      return;
    }
    (void)curl_multi_wakeup(multi_);
  }

 private:
  Network() {
    init_curl_once();
    multi_ = curl_multi_init();
  }

  // Without a network thread every request waiting, and every later one, ends with the reason.
  void fail_waiting(const std::string& reason) {
    std::vector<std::unique_ptr<Request>> waiting;
    {
      // Emptying the queue and clearing the flag in one locked step means a request is either
      // failed in this batch or finds started_ false and tries to start the thread again. The
      // callbacks run after the lock is released, so one may issue a new request without
      // deadlocking.
      std::lock_guard lock(mutex_);
      waiting.swap(incoming_);
      started_ = false;
    }
    for (auto& request : waiting) {
      request->response.failure = HttpFailure::setup;
      request->response.error = reason;
      finish(*request);
    }
  }

  static void finish(Request& request) {
    // An exception from a callback is swallowed, because on the network thread it would otherwise
    // leave the loop that serves all other requests.
    try {
      request.done(std::move(request.response));
    } catch (...) {
    }
  }

  // Each round takes in new requests, lets curl progress, completes what has ended, then waits up
  // to 1000 ms for socket activity or a wakeup. It never returns.
  void loop() {
    // Owns the requests curl is working on, keyed by easy handle because that is what a completion
    // message carries. Touched by this thread alone, so it needs no lock.
    std::map<CURL*, std::unique_ptr<Request>> running;
    for (;;) {
      std::vector<std::unique_ptr<Request>> arrived;
      {
        std::lock_guard lock(mutex_);
        arrived.swap(incoming_);
      }
      for (auto& request : arrived) {
        CURL* handle = request->call.easy.get();
        if (curl_multi_add_handle(multi_, handle) != CURLM_OK) {
          request->response.failure = HttpFailure::setup;
          request->response.error = "could not start the request";
          finish(*request);
          continue;
        }
        running.emplace(handle, std::move(request));
      }
      int active = 0;
      (void)curl_multi_perform(multi_, &active);
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        auto found = running.find(message->easy_handle);
        if (found == running.end()) continue;
        // Copied out first, since the message is no longer valid once its handle is removed from
        // the multi handle.
        const CURLcode code = message->data.result;
        // Ownership moves to this local so that the request outlives the map entry, the handle's
        // removal and the callback. It is destroyed at the end of the round, when curl no longer
        // uses the handle.
        std::unique_ptr<Request> request = std::move(found->second);
        running.erase(found);
        (void)curl_multi_remove_handle(multi_, request->call.easy.get());
        settle(request->response, conclude(request->call, code, &request->response.content_type));
        finish(*request);
      }
      (void)curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

  // Set in the constructor and not changed afterwards, so add reads it without the lock. Other
  // threads use it only for curl_multi_wakeup, which curl permits from any thread.
  CURLM* multi_ = nullptr;
  // Guards incoming_ and started_.
  std::mutex mutex_;
  std::vector<std::unique_ptr<Request>> incoming_;
  bool started_ = false;
};

}  // namespace

HttpStreamEnd http_get_streaming(const HttpRequest& request, const HttpSink& sink) {
  // No content type is requested here, because the sink's on_head already receives it.
  return perform(request, sink, nullptr);
}

HttpResponse http_get(const HttpRequest& request) {
  HttpResponse response;
  const HttpSink sink = collecting(response);
  settle(response, perform(request, sink, &response.content_type));
  return response;
}

// The request is needed only during this call: curl copies the address and the header strings
// while prepare runs on the calling thread. The sink is bound to the response inside the
// heap-allocated request, not to a local, because the transfer goes on after this function
// returns.
void http_get_async(const HttpRequest& request, std::function<void(HttpResponse)> done) {
  auto pending = std::make_unique<Network::Request>();
  pending->done = std::move(done);
  pending->sink = collecting(pending->response);
  if (auto setup_failed = prepare(pending->call, request, pending->sink)) {
    settle(pending->response, std::move(*setup_failed));
    pending->done(std::move(pending->response));
    return;
  }
  Network::instance().add(std::move(pending));
}

// The views point at string literals and stay valid for the whole run. A code without a case, such
// as 306 or 299, gives an empty view.
std::string_view http_reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

}  // namespace velorin::net
