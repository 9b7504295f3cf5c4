#include "net/http_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "platform/environment.h"

namespace velorin::net {
namespace {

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

void append(List& list, const std::string& item) {
  curl_slist* grown = curl_slist_append(list.get(), item.c_str());
  if (grown) {
    (void)list.release();
    list.reset(grown);
  }
}

struct Transfer {
  HttpResponse* response;
  std::size_t cap;
  bool head_done = false;
  bool over_cap = false;
};

// A head is complete at the blank line that ends a final (not 1xx) status block.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    const auto space = line.find(' ');
    long status = 0;
    if (space != std::string_view::npos) {
      for (std::size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        status = status * 10 + (line[i] - '0');
      }
    }
    transfer->response->status = status;
  } else if ((line == "\r\n" || line == "\n") && transfer->response->status >= 200) {
    transfer->head_done = true;
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  transfer->head_done = true;
  std::string& body = transfer->response->body;
  if (transfer->cap != 0 && (body.size() > transfer->cap || length > transfer->cap - body.size())) {
    transfer->over_cap = true;
    return CURL_WRITEFUNC_ERROR;
  }
  body.append(data, length);
  return length;
}

// Whether the address is plain http to 127.0.0.1, judged by curl's own URL parser.
bool is_loopback_http(const std::string& url) {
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

HttpResponse failed(HttpFailure failure, std::string error) {
  HttpResponse response;
  response.failure = failure;
  response.error = std::move(error);
  return response;
}

}  // namespace

HttpResponse http_get(const HttpRequest& request) {
  init_curl_once();
  const bool plain = request.allow_loopback_http && is_loopback_http(request.url);
  Easy easy(curl_easy_init());
  if (!easy) return failed(HttpFailure::setup, "could not create the HTTP client");
  CURL* handle = easy.get();

  HttpResponse response;
  Transfer transfer{&response, request.max_body_bytes};
  char error_text[CURL_ERROR_SIZE] = {};
  List headers;
  for (const auto& header : request.headers) append(headers, header);
  List connect_to;

  bool set = curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str()) == CURLE_OK;
  set = set && curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, plain ? "http" : "https") == CURLE_OK;
  set = set && curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
  set = set && curl_easy_setopt(handle, CURLOPT_PROXY, "") == CURLE_OK;
  set = set && curl_easy_setopt(handle, CURLOPT_NOPROXY, "*") == CURLE_OK;
  set = set && curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  set = set && curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text) == CURLE_OK;
  set = set && curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK;
  set = set && curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer) == CURLE_OK;
  set = set && curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK;
  set = set && curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer) == CURLE_OK;
  set = set && curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, nullptr) == CURLE_OK;
  if (headers) set = set && curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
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

  const CURLcode code = curl_easy_perform(handle);
  if (code == CURLE_OK) {
    char* type = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) response.content_type = type;
    long status = 0;
    if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK) response.status = status;
    return response;
  }
  response.error = error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(code));
  if (transfer.over_cap) {
    response.failure = HttpFailure::too_large;
  } else if (code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL) {
    response.failure = HttpFailure::setup;
  } else {
    response.failure = transfer.head_done ? HttpFailure::body : HttpFailure::no_response;
  }
  return response;
}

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
